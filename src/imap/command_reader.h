// CommandReader: cuts the bytes a client sends into whole IMAP commands.
//
// A command is one line, or several when it carries literals: a line that
// ends in {n} (synchronising) or {n+} (non-synchronising, RFC 7888) is
// followed by n octets of literal data and then the rest of the command.
// The reader keeps the command in its wire form, literals inline, for
// ParseCommand; it tells its caller when the client waits for the "+"
// continuation of a synchronising literal.
//
// Bytes go in with Add, in chunks of any size; Next then says what they
// hold. Pure: no I/O, no threads.
#ifndef HALDWICK_IMAP_COMMAND_READER_H_
#define HALDWICK_IMAP_COMMAND_READER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace haldwick::imap {

class CommandReader {
 public:
  enum class Outcome {
    // The bytes so far end inside a command; Add more.
    kNeedMore,
    // The client sent a synchronising literal's announcement and waits for
    // a continuation ("+ ...") before it sends the literal; then Add more.
    kContinuation,
    // A whole command is ready: TakeCommand.
    kCommand,
    // The command was refused (refusal() says why, refused_tag() is its tag
    // or "*"): answer it with a tagged BAD. The reader has skipped it and
    // goes on with the next command.
    kRefused,
    // The client sent a non-synchronising literal over the limit. Its data
    // is already on its way and cannot be told from commands, so the session
    // must answer BAD and close: reading on would run the literal's bytes as
    // commands.
    kFatal,
  };

  void Add(std::string_view bytes) { buffer_.append(bytes); }
  Outcome Next();

  // The command's wire form without its final CR LF. Only after kCommand.
  std::string TakeCommand();
  const std::string& refusal() const { return refusal_; }
  const std::string& refused_tag() const { return refused_tag_; }

  // Bytes received beyond the last whole command (the STARTTLS rule: after
  // it nothing sent in the clear may be read).
  bool HasPendingBytes() const { return !buffer_.empty() || !command_.empty(); }
  void DiscardPending();

 private:
  Outcome Refuse(std::string reason);

  std::string buffer_;   // received, not yet looked at
  std::string command_;  // the command so far, in wire form
  std::size_t literal_left_ = 0;
  bool in_literal_ = false;
  bool skipping_line_ = false;  // dropping the rest of a refused line
  std::string refusal_;
  std::string refused_tag_;
};

// The tag at the start of `command_start` when it looks like one, else "*".
std::string TagOf(std::string_view command_start);

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_COMMAND_READER_H_
