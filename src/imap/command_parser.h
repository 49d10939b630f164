// ParseCommand: one IMAP command, in the wire form that CommandReader
// gives, split into its tag, its name and its arguments (RFC 3501 section
// 9, with RFC 7888's non-synchronising literals).
//
// The arguments keep the shape the command's own grammar needs: atoms
// (numbers, sequence sets, flags, fetch items with their [section]<partial>),
// strings (quoted or literal, already unescaped) and parenthesised lists.
// The commands then take their arguments from that shape. Pure.
#ifndef HALDWICK_IMAP_COMMAND_PARSER_H_
#define HALDWICK_IMAP_COMMAND_PARSER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace haldwick::imap {

struct Argument {
  enum class Kind { kAtom, kString, kList };
  Kind kind = Kind::kAtom;
  std::string text;             // atom or string
  std::vector<Argument> items;  // list
  bool literal = false;         // a string sent as a literal

  bool IsAtom() const { return kind == Kind::kAtom; }
  bool IsString() const { return kind == Kind::kString; }
  bool IsList() const { return kind == Kind::kList; }
  // An astring: an atom or a string.
  bool IsAString() const { return kind != Kind::kList; }
  // The atom's text in upper case (for keywords); "" for other kinds.
  std::string Keyword() const;
};

struct Command {
  std::string tag;
  std::string name;  // upper case
  std::vector<Argument> arguments;
};

struct ParseResult {
  std::optional<Command> command;
  // When command is empty: the tag if one could be read ("*" otherwise) and
  // why the command was refused, for a tagged BAD.
  std::string tag;
  std::string error;
};

ParseResult ParseCommand(std::string_view wire);

// The character classes of RFC 3501's formal syntax.
bool IsAtomChar(char c);
bool IsTagChar(char c);  // an ASTRING-CHAR other than "+"

// `text` as a quoted string, or as a literal when a quoted string cannot
// carry it (CR, LF, NUL, 8-bit octets) or it is long.
std::string QuoteString(std::string_view text);
// QuoteString, or NIL for an absent value.
std::string NString(const std::optional<std::string>& text);

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_COMMAND_PARSER_H_
