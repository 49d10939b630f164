/*
 * Cuts a client's byte stream into whole commands and enforces the size limits on the way. Next
 * looks at buffer_, moves what it accepts into command_ and stops at the first event the caller
 * has to act on, so the caller repeats it until kNeedMore or kFatal. The parsing state outlives a
 * call, so a line or a literal may be split across chunks. After kCommand, TakeCommand must come
 * before the next call, or the next line is joined to the old command.
 */
#include "imap/command_reader.h"

#include <utility>

#include "imap/command_parser.h"
#include "imap/limits.h"

namespace haldwick::imap {

namespace {

// The literal announcement at the end of `line`: {digits} or {digits+}.
// Returns false when the line ends otherwise. `too_big` is set when the
// number exceeds `limit` (its digits are not converted further).
bool LiteralAtEnd(std::string_view line, std::size_t limit, std::size_t* size, bool* plus,
                  bool* too_big) {
  if (line.empty() || line.back() != '}') return false;
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return false;
  std::string_view inside = line.substr(open + 1, line.size() - open - 2);
  *plus = !inside.empty() && inside.back() == '+';
  if (*plus) inside.remove_suffix(1);
  if (inside.empty()) return false;
  std::size_t n = 0;
  *too_big = false;
  for (char c : inside) {
    if (c < '0' || c > '9') return false;
    // Past the limit n stops growing, so a long run of digits cannot overflow it, yet the rest is
    // still checked: with a limit of 100, {1234} stops at 123 and {123x} is no announcement.
    if (!*too_big) {
      n = n * 10 + static_cast<std::size_t>(c - '0');
      if (n > limit) *too_big = true;
    }
  }
  *size = n;
  return true;
}

}  // namespace

std::string TagOf(std::string_view command_start) {
  std::size_t n = 0;
  while (n < command_start.size() && n < 64 && IsTagChar(command_start[n])) ++n;
  // A space must follow the tag within reach: "a1 NOOP" gives a1, while a tag of 65 characters
  // stops the scan at 64 and gives "*".
  if (n == 0 || n == command_start.size() || command_start[n] != ' ') return "*";
  return std::string(command_start.substr(0, n));
}

CommandReader::Outcome CommandReader::Refuse(std::string reason) {
  // The tag has to be taken before command_ is cleared.
  refused_tag_ = TagOf(command_);
  refusal_ = std::move(reason);
  command_.clear();
  in_literal_ = false;
  literal_left_ = 0;
  return Outcome::kRefused;
}

void CommandReader::DiscardPending() {
  buffer_.clear();
  command_.clear();
  in_literal_ = false;
  literal_left_ = 0;
  skipping_line_ = false;
}

std::string CommandReader::TakeCommand() {
  std::string command = std::move(command_);
  command_.clear();
  return command;
}

CommandReader::Outcome CommandReader::Next() {
  std::size_t used = 0;
  Outcome outcome = Outcome::kNeedMore;
  for (;;) {
    std::string_view rest = std::string_view(buffer_).substr(used);
    if (in_literal_) {
      std::size_t take = std::min(literal_left_, rest.size());
      command_.append(rest.substr(0, take));
      used += take;
      literal_left_ -= take;
      if (literal_left_ > 0) break;
      in_literal_ = false;
      continue;
    }
    std::size_t end = rest.find("\r\n");
    if (skipping_line_) {
      if (end == std::string_view::npos) {
        // Keep a last CR: its LF may come in the next chunk.
        used += rest.empty() || rest.back() != '\r' ? rest.size() : rest.size() - 1;
        break;
      }
      used += end + 2;
      skipping_line_ = false;
      continue;
    }
    // The part of the current line already in command_ counts as well.
    std::size_t line_start = command_.rfind("\r\n");
    std::size_t line_so_far =
        line_start == std::string::npos ? command_.size() : command_.size() - line_start - 2;
    std::size_t line_length = end == std::string_view::npos ? rest.size() : end;
    if (line_so_far + line_length > kMaxCommandLineBytes) {
      // Refuse reads the tag from command_, which is still empty when a command's first line is
      // the long one, so a piece of the line goes in first.
      command_.append(rest.substr(0, std::min<std::size_t>(rest.size(), 64)));
      skipping_line_ = end == std::string_view::npos;
      used += end == std::string_view::npos ? rest.size() : end + 2;
      if (skipping_line_ && rest.back() == '\r') --used;
      outcome = Refuse("Command line too long: at most " + std::to_string(kMaxCommandLineBytes) +
                       " octets per line are accepted");
      break;
    }
    if (end == std::string_view::npos) break;  // keep the partial line buffered
    std::string_view line = rest.substr(0, end);
    command_.append(line);
    used += end + 2;
    if (command_.size() > kMaxCommandBytes) {
      skipping_line_ = false;
      outcome = Refuse("Command too long: at most " + std::to_string(kMaxCommandBytes) +
                       " octets in all are accepted");
      break;
    }
    std::size_t size = 0;
    bool plus = false;
    bool too_big = false;
    if (!LiteralAtEnd(command_, kMaxLiteralBytes, &size, &plus, &too_big)) {
      outcome = Outcome::kCommand;
      break;
    }
    if (too_big || command_.size() + size > kMaxCommandBytes) {
      std::string reason =
          "Literal too big: at most " + std::to_string(kMaxLiteralBytes) + " octets are accepted";
      // After a plain {n} the client still waits and has sent no data, so the next line is a new
      // command and a refusal is enough.
      if (plus) {
        Refuse(std::move(reason));
        outcome = Outcome::kFatal;
      } else {
        outcome = Refuse(std::move(reason));
      }
      break;
    }
    command_.append("\r\n");
    in_literal_ = true;
    literal_left_ = size;
    if (!plus) {
      outcome = Outcome::kContinuation;
      break;
    }
  }
  // The ways out of the loop meet here, so used must count just the octets dealt with; a partial
  // line stays buffered and is searched again from its start.
  buffer_.erase(0, used);
  return outcome;
}

}  // namespace haldwick::imap
