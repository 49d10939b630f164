/*
 * Splits one complete client command, with its literals in place, into a tag, an upper-cased name
 * and a tree of arguments, and writes strings back in the protocol's form. Run reads tag and name,
 * then calls ParseArgument once for each argument; lists call it again for their elements. The
 * methods share one read position and one error text, and the first error ends the parse. What a
 * command's arguments mean is not checked here.
 */
#include "imap/command_parser.h"

#include <cctype>

#include "imap/limits.h"

namespace haldwick::imap {

namespace {

// The cast keeps octets from 0x80 up from turning negative where char is signed and so counting as
// controls.
bool IsCtl(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// Serves for one Run. A parse method that returns false has set error_; one that returns true has
// left pos_ just behind what it read.
class Parser {
 public:
  explicit Parser(std::string_view wire) : in_(wire) {}

  ParseResult Run() {
    ParseResult result;
    Command command;
    std::size_t n = 0;
    while (n < in_.size() && IsTagChar(in_[n])) ++n;
    // A line that holds just a tag passes this test and fails at the next one, where the answer
    // can already carry the tag.
    if (n == 0 || (n < in_.size() && in_[n] != ' ')) {
      // There is no usable tag to answer with, so the error goes out untagged.
      result.tag = "*";
      result.error = in_.empty() ? "Empty command line: a command starts with a tag"
                                 : "Missing or invalid tag: a command starts with a tag of "
                                   "letters and digits";
      return result;
    }
    command.tag = std::string(in_.substr(0, n));
    // Set before the rest is read, so that a later error still names the command it answers.
    result.tag = command.tag;
    pos_ = n;
    if (pos_ == in_.size() || in_[pos_] != ' ') {
      result.error = "Missing command: the tag must be followed by a space and a command name";
      return result;
    }
    ++pos_;
    std::size_t start = pos_;
    while (pos_ < in_.size() && std::isalnum(static_cast<unsigned char>(in_[pos_]))) ++pos_;
    if (pos_ == start || (pos_ < in_.size() && in_[pos_] != ' ')) {
      result.error = "Missing or invalid command name: a command name is a word of letters";
      return result;
    }
    for (char c : in_.substr(start, pos_ - start)) {
      command.name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    // The check of the name, and the one at the end of each round, see to it that a round starts
    // on a space. For a1 FETCH 1:* (FLAGS) the rounds yield the atom 1:* and a list of one atom.
    while (error_.empty() && pos_ < in_.size()) {
      // in_[pos_] is a space here.
      ++pos_;
      // Catches a trailing space as well as a doubled one, and ensures that ParseArgument has a
      // character to look at.
      if (pos_ == in_.size() || in_[pos_] == ' ') {
        error_ = "Unexpected space: arguments are separated by exactly one space";
        break;
      }
      Argument argument;
      if (!ParseArgument(&argument, 0)) break;
      command.arguments.push_back(std::move(argument));
      // ParseAtom stops at a closing parenthesis and leaves it to ParseList; outside a list it
      // ends up here.
      if (pos_ < in_.size() && in_[pos_] != ' ') {
        error_ = in_[pos_] == ')' ? "Unbalanced parentheses: a \")\" without its \"(\""
                                  : "Missing space between arguments";
      }
    }
    if (!error_.empty()) {
      result.error = error_;
      return result;
    }
    result.command = std::move(command);
    return result;
  }

 private:
  // The first character decides the form. The caller must have checked that pos_ is inside the
  // input and not on a space. Depth counts the lists around this argument.
  bool ParseArgument(Argument* out, int depth) {
    char c = in_[pos_];
    if (c == '"') return ParseQuoted(out);
    if (c == '{') return ParseLiteral(out);
    if (c == '(') return ParseList(out, depth);
    return ParseAtom(out);
  }

  // Stores the text without its quotes and escapes. Octets from 0x80 up pass unchanged.
  bool ParseQuoted(Argument* out) {
    out->kind = Argument::Kind::kString;
    ++pos_;
    while (pos_ < in_.size()) {
      char c = in_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos_ == in_.size()) break;
        char e = in_[pos_++];
        if (e != '"' && e != '\\') {
          error_ = "Invalid escape in quoted string: only \\\" and \\\\ may be escaped";
          return false;
        }
        out->text.push_back(e);
        continue;
      }
      if (c == '\r' || c == '\n' || c == '\0') {
        error_ = "Line break or NUL in quoted string: send such text as a literal";
        return false;
      }
      out->text.push_back(c);
    }
    error_ = "Unterminated quoted string: a closing \" is missing";
    return false;
  }

  bool ParseLiteral(Argument* out) {
    out->kind = Argument::Kind::kString;
    out->literal = true;
    ++pos_;
    std::size_t size = 0;
    std::size_t digits = 0;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      size = size * 10 + static_cast<std::size_t>(in_[pos_] - '0');
      // Tested at each digit, so size is within the limit before the next multiplication and a
      // long run of digits cannot overflow it.
      if (size > kMaxLiteralBytes) {
        error_ = "Literal too big";
        return false;
      }
      ++pos_;
      ++digits;
    }
    // The + is accepted but not recorded: both forms give the same argument.
    if (pos_ < in_.size() && in_[pos_] == '+') ++pos_;
    // pos_ is at most the input's length, so substr does not throw; a shorter remainder just
    // compares unequal.
    if (digits == 0 || in_.substr(pos_, 3) != "}\r\n") {
      error_ = "Invalid literal: a literal is {size} or {size+} at the end of a line";
      return false;
    }
    pos_ += 3;
    // Written as a subtraction from what is left, which cannot wrap, as pos_ is within the input.
    if (in_.size() - pos_ < size) {
      error_ = "Literal shorter than announced";
      return false;
    }
    // Copied by count and not scanned for syntax: quotes, parentheses and line ends in it are
    // data. The command goes on right behind the last octet.
    out->text = std::string(in_.substr(pos_, size));
    pos_ += size;
    if (out->text.find('\0') != std::string::npos) {
      error_ = "NUL in literal: literals may hold any octet but NUL";
      return false;
    }
    return true;
  }

  bool ParseList(Argument* out, int depth) {
    // The outermost list has depth 0. Refusing before the recursion bounds the stack that nested
    // parentheses can use.
    if (depth >= kMaxNestingDepth) {
      error_ = "Lists nested too deeply: at most " + std::to_string(kMaxNestingDepth) +
               " levels are accepted";
      return false;
    }
    out->kind = Argument::Kind::kList;
    ++pos_;
    // The empty list is accepted at this point alone; later a closing parenthesis must follow an
    // element.
    if (pos_ < in_.size() && in_[pos_] == ')') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (pos_ == in_.size()) {
        error_ = "Unbalanced parentheses: a \")\" is missing";
        return false;
      }
      // The second half refuses a space before the closing parenthesis, as in (A ). Looking one
      // back is within bounds, since the opening parenthesis was read before.
      if (in_[pos_] == ' ' || (in_[pos_] == ')' && in_[pos_ - 1] == ' ')) {
        error_ = "Unexpected space: list elements are separated by exactly one space";
        return false;
      }
      Argument item;
      if (!ParseArgument(&item, depth + 1)) return false;
      out->items.push_back(std::move(item));
      if (pos_ == in_.size()) {
        error_ = "Unbalanced parentheses: a \")\" is missing";
        return false;
      }
      if (in_[pos_] == ')') {
        ++pos_;
        return true;
      }
      if (in_[pos_] != ' ') {
        error_ = "Missing space between list elements";
        return false;
      }
      ++pos_;
    }
  }

  // An atom in the wide sense commands use: a sequence set ("1:*"), a flag
  // ("\Seen"), a list wildcard ("%"), or a fetch item whose brackets may
  // hold spaces and a list ("BODY[HEADER.FIELDS (FROM TO)]<0.100>").
  bool ParseAtom(Argument* out) {
    out->kind = Argument::Kind::kAtom;
    std::size_t start = pos_;
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      // Skips to the closing bracket so that the spaces and parentheses inside stay part of the
      // atom. Brackets inside quotes do not count, and an escaped quote does not end the quotes. A
      // second opening bracket or a control character stops the scan and is refused below.
      if (c == '[') {
        std::size_t close = pos_ + 1;
        bool quoted = false;
        for (; close < in_.size(); ++close) {
          char d = in_[close];
          if (IsCtl(d)) break;
          if (quoted && d == '\\') {
            if (close + 1 == in_.size()) break;
            ++close;
            continue;
          }
          if (d == '"') quoted = !quoted;
          if (!quoted && (d == ']' || d == '[')) break;
        }
        if (close == in_.size() || in_[close] != ']') {
          error_ = "Unbalanced brackets: a \"]\" is missing";
          return false;
        }
        pos_ = close + 1;
        // The atom goes on behind the bracket, which keeps a partial range such as <0.100> in the
        // same argument.
        continue;
      }
      if (c == ' ' || c == '(' || c == ')' || c == '{' || c == '"' || IsCtl(c)) break;
      ++pos_;
    }
    // Nothing was read: the argument starts with a character that no form can start with. pos_ is
    // still inside the input here.
    if (pos_ == start) {
      error_ = IsCtl(in_[pos_]) ? "Control character in command: send such text as a literal"
                                : "Unexpected \"" + std::string(1, in_[pos_]) + "\"";
      return false;
    }
    // An atom may be followed by the end, a space or a closing parenthesis, which the callers
    // judge; the other stopping characters are errors.
    if (pos_ < in_.size() &&
        (IsCtl(in_[pos_]) || in_[pos_] == '"' || in_[pos_] == '{' || in_[pos_] == '(')) {
      error_ = IsCtl(in_[pos_]) ? "Control character in command: send such text as a literal"
                                : "Unexpected \"" + std::string(1, in_[pos_]) + "\" in an atom";
      return false;
    }
    out->text = std::string(in_.substr(start, pos_ - start));
    return true;
  }

  // A view, so the wire text must outlive the parser. Arguments copy what they take.
  std::string_view in_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// Strings and lists give the empty text, so a quoted word never matches a keyword.
std::string Argument::Keyword() const {
  if (kind != Kind::kAtom) return "";
  std::string upper;
  for (char c : text)
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return upper;
}

// The closing bracket is refused although some places allow it; those callers add it themselves.
bool IsAtomChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || IsCtl(c)) return false;
  switch (c) {
    case '(':
    case ')':
    case '{':
    case ' ':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']':
      return false;
    default:
      return true;
  }
}

// The + is kept out because a line that starts with it is the server's request for more input.
bool IsTagChar(char c) { return c != '+' && (IsAtomChar(c) || c == ']'); }

ParseResult ParseCommand(std::string_view wire) { return Parser(wire).Run(); }

// Writes a quoted string where it can: a"b becomes "a\"b". Text of 1024 octets or more, or with a
// line break, a NUL or an octet from 0x80 up, becomes a literal, whose count is in octets, not
// characters.
std::string QuoteString(std::string_view text) {
  bool plain = text.size() < 1024;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0' || static_cast<unsigned char>(c) >= 0x80) plain = false;
  }
  if (!plain) return "{" + std::to_string(text.size()) + "}\r\n" + std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// An absent text is NIL, while an empty one is a pair of quotes; the client can tell them apart.
std::string NString(const std::optional<std::string>& text) {
  return text ? QuoteString(*text) : "NIL";
}

}  // namespace haldwick::imap
