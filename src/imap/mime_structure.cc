/*
 * Parses a message into a tree of parts and writes that tree as IMAP's envelope and body structure
 * texts. ParsedMessage keeps the text and parses it once, in its constructor; parts and headers
 * record offsets into that text. ParsePart reads a header, takes the content fields from it and
 * then calls itself for the parts of a multipart or for an enclosed message, within limits on
 * depth and number of parts. Envelope and Body walk the finished tree, and address fields are
 * split into tokens and parsed when Envelope needs them. Malformed input is read as far as it
 * goes.
 */
#include "imap/mime_structure.h"

#include "imap/command_parser.h"
#include "imap/limits.h"
#include "imap/message_text.h"

namespace haldwick::imap {

namespace {

bool SameName(std::string_view a, std::string_view b) { return AsciiUpper(a) == AsciiUpper(b); }

// The end of the line that starts at `pos` (the position of its CR LF, or
// `end` for a last line without one).
std::size_t LineEnd(std::string_view text, std::size_t pos, std::size_t end) {
  std::size_t crlf = text.find("\r\n", pos);
  // A CR LF that reaches past `end` belongs to the enclosing text, so it does not end a line here.
  return crlf == std::string_view::npos || crlf + 2 > end ? end : crlf;
}

// The header that starts at `begin`, up to and including its empty line.
// Returns where the body begins.
std::size_t ParseHeader(std::string_view text, std::size_t begin, std::size_t end,
                        MimeHeader* header) {
  header->begin = begin;
  std::size_t pos = begin;
  while (pos < end) {
    std::size_t line_end = LineEnd(text, pos, end);
    std::size_t next = line_end == end ? end : line_end + 2;
    if (line_end == pos) {  // the empty line
      pos = next;
      break;
    }
    char first = text[pos];
    if ((first == ' ' || first == '\t') && !header->fields.empty()) {
      header->fields.back().end = next;
    } else {
      // Looked for in this line only: a header of lines without a colon must
      // not make every line search the rest of the message.
      std::size_t colon = text.substr(pos, line_end - pos).find(':');
      if (colon != std::string_view::npos) colon += pos;
      if (colon != std::string_view::npos && colon > pos) {
        HeaderField field;
        std::string_view name = text.substr(pos, colon - pos);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        field.name = std::string(name);
        field.begin = pos;
        field.end = next;
        header->fields.push_back(std::move(field));
      }
      // A line without a colon is no field; it stays in the header's octets.
    }
    pos = next;
  }
  // Values wait until the loop is done because a folded line moves its field's end; the first
  // colon from field.begin is the one that made the line a field.
  for (HeaderField& field : header->fields) {
    std::size_t colon = text.find(':', field.begin);
    field.value = UnfoldValue(text.substr(colon + 1, field.end - colon - 1));
  }
  // Header and body meet at this offset; a header with no empty line runs to `end` and leaves the
  // body empty.
  header->end = pos;
  return pos;
}

// Comments, in parentheses and possibly nested, are skipped; returns the
// position after the comment that starts at `i`.
std::size_t SkipComment(std::string_view s, std::size_t i) {
  int depth = 0;
  for (; i < s.size(); ++i) {
    // An escaped parenthesis must not change the depth, and a comment left open runs to the end of
    // the text. For "(a(b)c)" the depth goes 1, 2, 1, 0.
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return s.size();
}

// A quoted string at `i` (its opening quote); appends its content.
std::size_t ReadQuoted(std::string_view s, std::size_t i, std::string* out) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out->push_back(s[++i]);
    } else if (s[i] == '"') {
      return i + 1;
    } else {
      out->push_back(s[i]);
    }
  }
  return s.size();
}

bool IsMimeSpecial(char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
      return true;
    default:
      // Space and control characters stop a name too; the cast keeps bytes from 0x80 up from
      // counting as negative and so as controls.
      return static_cast<unsigned char>(c) <= ' ';
  }
}

std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    if (s[i] == '(') {
      i = SkipComment(s, i);
    } else if (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n') {
      ++i;
    } else {
      break;
    }
  }
  return i;
}

std::optional<std::string> FieldValue(const MimeHeader& header, std::string_view name) {
  const HeaderField* field = header.Find(name);
  if (field == nullptr) return std::nullopt;
  return field->value;
}

void ReadContentFields(const MimeHeader& header, bool in_digest, MimePart* part) {
  // In a digest the default type is a message; a usable Content-Type below replaces it.
  if (in_digest) {
    part->type = "MESSAGE";
    part->subtype = "RFC822";
  }
  if (const HeaderField* field = header.Find("Content-Type")) {
    MimeValue value = ParseMimeValue(field->value);
    std::size_t slash = value.value.find('/');
    // Type and subtype must both be there: "text" or "text/" leaves the earlier type and
    // parameters in place.
    if (slash != std::string::npos && slash > 0 && slash + 1 < value.value.size()) {
      part->type = AsciiUpper(value.value.substr(0, slash));
      part->subtype = AsciiUpper(value.value.substr(slash + 1));
      part->parameters = std::move(value.parameters);
    }
  }
  if (part->type == "TEXT") {
    bool has_charset = false;
    for (const auto& p : part->parameters) has_charset = has_charset || p.first == "CHARSET";
    if (!has_charset) part->parameters.insert(part->parameters.begin(), {"CHARSET", "US-ASCII"});
  }
  part->id = FieldValue(header, "Content-ID");
  part->description = FieldValue(header, "Content-Description");
  part->md5 = FieldValue(header, "Content-MD5");
  part->location = FieldValue(header, "Content-Location");
  if (std::optional<std::string> encoding = FieldValue(header, "Content-Transfer-Encoding")) {
    MimeValue value = ParseMimeValue(*encoding);
    if (!value.value.empty()) part->encoding = AsciiUpper(value.value);
  }
  if (const HeaderField* field = header.Find("Content-Disposition")) {
    MimeValue value = ParseMimeValue(field->value);
    if (!value.value.empty()) {
      part->disposition = AsciiUpper(value.value);
      part->disposition_parameters = std::move(value.parameters);
    }
  }
  if (std::optional<std::string> language = FieldValue(header, "Content-Language")) {
    std::size_t i = 0;
    std::string_view s = *language;
    while (i < s.size()) {
      // After this skip comes a comma, the start of a language or the end of the text, so each
      // round moves on; "en, de" gives two languages.
      i = SkipBlanks(s, i);
      std::size_t start = i;
      while (i < s.size() && s[i] != ',' && s[i] != ' ' && s[i] != '(') ++i;
      if (i > start) part->languages.emplace_back(s.substr(start, i - start));
      if (i < s.size() && s[i] == ',') ++i;
    }
  }
}

std::size_t CountLines(std::string_view body) {
  std::size_t lines = 0;
  for (char c : body) lines += c == '\n' ? 1 : 0;
  // A last line without a line end counts too: "a", CR LF, "b" is 2 lines, while an empty body has
  // 0.
  if (!body.empty() && body.back() != '\n') ++lines;
  return lines;
}

// A delimiter line of `boundary` starting at `pos`: returns 1 for "--b",
// 2 for the closing "--b--", 0 for neither.
int DelimiterAt(std::string_view text, std::size_t pos, std::size_t line_end,
                std::string_view boundary) {
  std::string_view line = text.substr(pos, line_end - pos);
  if (line.size() < boundary.size() + 2 || line.substr(0, 2) != "--" ||
      line.substr(2, boundary.size()) != boundary) {
    return 0;
  }
  std::string_view rest = line.substr(boundary.size() + 2);
  int kind = 1;
  if (rest.substr(0, 2) == "--") {
    kind = 2;
    rest.remove_prefix(2);
  }
  // Just blanks may follow, so boundary "b" does not match a line "--bc", which may be the
  // delimiter of another multipart.
  for (char c : rest) {
    if (c != ' ' && c != '\t') return 0;
  }
  return kind;
}

void ParsePart(std::string_view text, std::size_t begin, std::size_t end, bool in_digest, int depth,
               std::size_t* parts, MimePart* part);

void ParseMultipartBody(std::string_view text, std::string_view boundary, int depth,
                        std::size_t* parts, MimePart* part) {
  bool digest = part->subtype == "DIGEST";
  std::size_t pos = part->body_begin;
  std::size_t end = part->body_end;
  // npos means that no delimiter has been met yet; lines before the first one are preamble and go
  // into no part.
  std::size_t part_begin = std::string_view::npos;
  while (pos < end) {
    std::size_t line_end = LineEnd(text, pos, end);
    int kind = DelimiterAt(text, pos, line_end, boundary);
    if (kind != 0) {
      // The count in *parts is shared by the whole message; once it reaches the limit, further
      // parts are left out without an error.
      if (part_begin != std::string_view::npos && *parts < kMaxMimeParts) {
        // The CR LF before a delimiter belongs to the delimiter.
        std::size_t part_end = pos >= part_begin + 2 ? pos - 2 : part_begin;
        // With boundary "b", the text "--b", CR LF, CR LF, "hi", CR LF, "--b--" at offset 0 has
        // part_begin 5 and part_end 11 - 2 = 9, so the part's body is "hi", offsets 7 to 9.
        part->children.emplace_back();
        ++*parts;
        // The pointer stays good during the call, since the callee adds to the child's own vectors
        // and not to this one.
        ParsePart(text, part_begin, part_end, digest, depth + 1, parts, &part->children.back());
      }
      if (kind == 2) return;
      part_begin = line_end == end ? end : line_end + 2;
    }
    pos = line_end == end ? end : line_end + 2;
  }
  // No closing delimiter was met, so the open part runs to the end of the body.
  if (part_begin != std::string_view::npos && *parts < kMaxMimeParts) {
    part->children.emplace_back();
    ++*parts;
    ParsePart(text, part_begin, end, digest, depth + 1, parts, &part->children.back());
  }
}

void ParsePart(std::string_view text, std::size_t begin, std::size_t end, bool in_digest, int depth,
               std::size_t* parts, MimePart* part) {
  part->body_begin = ParseHeader(text, begin, end, &part->header);
  part->body_end = end;
  ReadContentFields(part->header, in_digest, part);
  part->lines = CountLines(text.substr(part->body_begin, part->size()));
  // At the depth limit a container becomes a plain octet-stream part with no children, so the
  // recursion ends and Body writes it as a leaf.
  if (depth >= kMaxMimeDepth) {
    if (part->IsMultipart() || part->IsMessage()) {
      part->type = "APPLICATION";
      part->subtype = "OCTET-STREAM";
      part->parameters.clear();
    }
    return;
  }
  if (part->IsMultipart()) {
    std::string boundary;
    for (const auto& p : part->parameters) {
      if (p.first == "BOUNDARY") boundary = p.second;
    }
    if (!boundary.empty()) ParseMultipartBody(text, boundary, depth, parts, part);
    if (part->children.empty()) {
      // A multipart has at least one part in BODYSTRUCTURE's grammar: an
      // empty text stands for the missing ones.
      MimePart empty;
      empty.header.begin = empty.header.end = empty.body_begin = empty.body_end = part->body_end;
      empty.parameters = {{"CHARSET", "US-ASCII"}};
      part->children.push_back(std::move(empty));
    }
  } else if (part->IsMessage()) {
    part->encapsulated.emplace_back();
    // The digest default covers a digest's direct children, hence false here. An enclosed message
    // adds to the depth but not to *parts.
    ParsePart(text, part->body_begin, part->body_end, false, depth + 1, parts,
              &part->encapsulated.back());
  }
}

std::string ParameterList(const Parameters& parameters) {
  if (parameters.empty()) return "NIL";
  std::string out = "(";
  for (const auto& p : parameters) {
    if (out.size() > 1) out += ' ';
    out += QuoteString(p.first) + ' ' + QuoteString(p.second);
  }
  return out + ")";
}

// Writes the extension data that both kinds of part share, with a space in front; Body puts the
// parameters or the MD5 before it.
std::string Extensions(const MimePart& part) {
  std::string out = " ";
  out += part.disposition ? "(" + QuoteString(*part.disposition) + " " +
                                ParameterList(part.disposition_parameters) + ")"
                          : "NIL";
  out += ' ';
  if (part.languages.empty()) {
    out += "NIL";
  } else {
    out += '(';
    for (std::size_t i = 0; i < part.languages.size(); ++i) {
      if (i > 0) out += ' ';
      out += QuoteString(part.languages[i]);
    }
    out += ')';
  }
  out += ' ' + NString(part.location);
  return out;
}

// --- Addresses (RFC 5322 section 3.4) -------------------------------------

struct Token {
  enum Kind { kWord, kQuoted, kSpecial, kDomainLiteral } kind;
  // A quoted string is held without its quotes and escapes, a domain literal with its brackets.
  std::string text;
};

// Comments and blanks vanish here, so the parser need not know of them: "a . b" and "a.b" give the
// same three tokens.
std::vector<Token> AddressTokens(std::string_view s) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while ((i = SkipBlanks(s, i)) < s.size()) {
    char c = s[i];
    if (c == '"') {
      Token t{Token::kQuoted, ""};
      i = ReadQuoted(s, i, &t.text);
      tokens.push_back(std::move(t));
    } else if (c == '[') {
      std::size_t close = s.find(']', i);
      close = close == std::string_view::npos ? s.size() : close + 1;
      tokens.push_back({Token::kDomainLiteral, std::string(s.substr(i, close - i))});
      i = close;
    } else if (c == '<' || c == '>' || c == '@' || c == ',' || c == ';' || c == ':' || c == '.') {
      tokens.push_back({Token::kSpecial, std::string(1, c)});
      ++i;
    } else {
      std::size_t start = i;
      while (i < s.size() &&
             std::string_view("()<>@,;:.\"[] \t\r\n").find(s[i]) == std::string_view::npos)
        ++i;
      // The loop ends because each round uses up at least one character; without this step a stray
      // ")" would hold it forever.
      if (i == start) ++i;  // a stray character such as "\" or "]"
      tokens.push_back({Token::kWord, std::string(s.substr(start, i - start))});
    }
  }
  return tokens;
}

bool IsSpecial(const std::vector<Token>& t, std::size_t i, char c) {
  return i < t.size() && t[i].kind == Token::kSpecial && t[i].text[0] == c;
}

struct Address {
  // These stand in the order ENVELOPE wants them. A group is framed by an entry with a mailbox
  // alone and one with nothing set.
  std::optional<std::string> name, route, mailbox, host;
};

std::string AddressText(const Address& a) {
  return "(" + NString(a.name) + " " + NString(a.route) + " " + NString(a.mailbox) + " " +
         NString(a.host) + ")";
}

// Reads the tokens from left to right through the cursor i_, which the methods share and move
// forward. List uses the tokens up, so it gives its result once for an object.
class AddressParser {
 public:
  explicit AddressParser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  std::vector<Address> List() {
    std::vector<Address> out;
    while (i_ < t_.size()) {
      if (IsSpecial(t_, i_, ',')) {
        ++i_;
        continue;
      }
      // Looks ahead past words and dots: a ":" next means a group, while "<", "@" or "," means a
      // plain mailbox. "Team: a@x, b@y;" gives four entries: the group's start, two mailboxes and
      // the group's end.
      std::size_t j = i_;
      while (j < t_.size() && !(t_[j].kind == Token::kSpecial && t_[j].text != ".")) ++j;
      if (IsSpecial(t_, j, ':')) {
        Address start;
        start.mailbox = Phrase(i_, j);
        out.push_back(start);
        i_ = j + 1;
        while (i_ < t_.size() && !IsSpecial(t_, i_, ';')) {
          if (IsSpecial(t_, i_, ',')) {
            ++i_;
            continue;
          }
          MailboxOrSkip(&out);
        }
        if (i_ < t_.size()) ++i_;  // the ";"
        out.push_back(Address{});  // the group's end
      } else {
        MailboxOrSkip(&out);
      }
    }
    return out;
  }

 private:
  // The display name from tokens [from, to): words and quoted strings,
  // joined by one space; dots stay attached.
  std::optional<std::string> Phrase(std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k < to; ++k) {
      // No space goes before a dot but one goes after it, so the tokens J, "." and Doe give "J.
      // Doe".
      bool dot = t_[k].kind == Token::kSpecial;
      if (!out.empty() && !dot) out += ' ';
      out += t_[k].text;
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  // A local part or a domain: words, quoted strings and dots up to a stop.
  std::string DotText(bool local) {
    std::string out;
    while (i_ < t_.size()) {
      const Token& t = t_[i_];
      if (t.kind == Token::kSpecial && t.text != ".") break;
      if (t.kind == Token::kQuoted && local) {
        // The tokenizer took the quotes off; a local part such as "a b" needs them back to stay
        // one word.
        out += QuotedForm(t.text);
      } else {
        out += t.text;
      }
      ++i_;
    }
    return out;
  }

  static std::string QuotedForm(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  // A mailbox, or at least one token passed over: a stray ";" or ">" must
  // not stop the list.
  void MailboxOrSkip(std::vector<Address>* out) {
    std::size_t before = i_;
    Mailbox(out);
    if (i_ == before) ++i_;
  }

  void Mailbox(std::vector<Address>* out) {
    Address a;
    // Decides between the two forms: a "<" before the next "," or ";" makes the words ahead of it
    // the display name.
    std::size_t j = i_;
    while (j < t_.size() && !IsSpecial(t_, j, '<') && !IsSpecial(t_, j, ',') &&
           !IsSpecial(t_, j, ';')) {
      ++j;
    }
    if (IsSpecial(t_, j, '<')) {
      a.name = Phrase(i_, j);
      i_ = j + 1;
      if (IsSpecial(t_, i_, '@')) {  // an obsolete route: @a,@b:
        std::string route;
        while (i_ < t_.size() && !IsSpecial(t_, i_, ':') && !IsSpecial(t_, i_, '>')) {
          route += t_[i_++].text;
        }
        if (IsSpecial(t_, i_, ':')) ++i_;
        // Commas and "@" are kept and the colon is not, so "@a,@b:" gives the route "@a,@b".
        a.route = route;
      }
      AddrSpec(&a);
      while (i_ < t_.size() && !IsSpecial(t_, i_, '>') && !IsSpecial(t_, i_, ',')) ++i_;
      if (IsSpecial(t_, i_, '>')) ++i_;
    } else {
      AddrSpec(&a);
    }
    // Whatever does not fit (stray words after an address) is passed over.
    while (i_ < t_.size() && !IsSpecial(t_, i_, ',') && !IsSpecial(t_, i_, ';')) ++i_;
    // With neither a mailbox nor a name nothing is added; "Bob <>" still gives an entry, with
    // mailbox and host empty.
    if (a.mailbox || a.name) {
      if (!a.mailbox) a.mailbox = "";
      // A NIL host marks a group in the ENVELOPE; a missing domain is empty.
      if (!a.host) a.host = "";
      out->push_back(std::move(a));
    }
  }

  void AddrSpec(Address* a) {
    std::string local = DotText(true);
    if (!local.empty()) a->mailbox = local;
    if (IsSpecial(t_, i_, '@')) {
      ++i_;
      a->host = DotText(false);
    }
  }

  std::vector<Token> t_;
  std::size_t i_ = 0;
};

}  // namespace

const HeaderField* MimeHeader::Find(std::string_view name) const {
  for (const HeaderField& field : fields) {
    if (field.name.size() == name.size() && SameName(field.name, name)) return &field;
  }
  return nullptr;
}

// Splits a value such as "text/plain; charset=utf-8" into the text before the first ";" and its
// parameters. Parameter names are upper-cased; the main value and the parameters' values keep
// their case, so callers fold them where needed.
MimeValue ParseMimeValue(std::string_view s) {
  MimeValue out;
  std::size_t i = SkipBlanks(s, 0);
  // type "/" subtype, with blanks or comments allowed around the slash.
  while (i < s.size() && s[i] != ';') {
    if (s[i] == '(' || s[i] == ' ' || s[i] == '\t') {
      i = SkipBlanks(s, i);
      continue;
    }
    out.value.push_back(s[i++]);
  }
  while (i < s.size()) {
    // Each path through the loop leaves i on a ";" or at the end, which is what makes the + 1
    // right.
    i = SkipBlanks(s, i + 1);  // past the ";"
    std::size_t start = i;
    while (i < s.size() && !IsMimeSpecial(s[i])) ++i;
    std::string name = AsciiUpper(s.substr(start, i - start));
    i = SkipBlanks(s, i);
    if (i >= s.size() || s[i] != '=') {
      while (i < s.size() && s[i] != ';') ++i;
      continue;
    }
    i = SkipBlanks(s, i + 1);
    std::string value;
    if (i < s.size() && s[i] == '"') {
      i = ReadQuoted(s, i, &value);
    } else {
      // Fewer characters stop a value than stop a name, so an unquoted boundary such as a=b/c is
      // taken whole.
      start = i;
      while (i < s.size() && s[i] != ';' && s[i] != ' ' && s[i] != '\t' && s[i] != '(') ++i;
      value = std::string(s.substr(start, i - start));
    }
    i = SkipBlanks(s, i);
    while (i < s.size() && s[i] != ';') ++i;
    if (!name.empty()) out.parameters.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

std::string EnvelopeAddresses(std::string_view value) {
  std::vector<Address> list = AddressParser(AddressTokens(value)).List();
  // A field with no readable address becomes NIL, since ENVELOPE's grammar has no empty address
  // list.
  if (list.empty()) return "NIL";
  std::string out = "(";
  for (const Address& a : list) out += AddressText(a);
  return out + ")";
}

ParsedMessage::ParsedMessage(std::string text) : text_(std::move(text)) {
  // The count starts at 1 for the root; text_ is filled before the parse, whose offsets refer to
  // it.
  std::size_t parts = 1;
  ParsePart(text_, 0, text_.size(), false, 0, &parts, &root_);
}

std::string ParsedMessage::Envelope(const MimePart& message) const {
  const MimeHeader& h = message.header;
  auto addresses = [&](std::string_view name) -> std::string {
    const HeaderField* field = h.Find(name);
    return field == nullptr ? "NIL" : EnvelopeAddresses(field->value);
  };
  std::string from = addresses("From");
  std::string sender = addresses("Sender");
  std::string reply_to = addresses("Reply-To");
  // A missing or unreadable Sender or Reply-To repeats From, as IMAP asks. A real list starts with
  // "(", so it cannot be taken for "NIL".
  if (sender == "NIL") sender = from;
  if (reply_to == "NIL") reply_to = from;
  return "(" + NString(FieldValue(h, "Date")) + " " + NString(FieldValue(h, "Subject")) + " " +
         from + " " + sender + " " + reply_to + " " + addresses("To") + " " + addresses("Cc") +
         " " + addresses("Bcc") + " " + NString(FieldValue(h, "In-Reply-To")) + " " +
         NString(FieldValue(h, "Message-ID")) + ")";
}

std::string ParsedMessage::Body(const MimePart& part, bool extensions) const {
  std::string out = "(";
  if (part.IsMultipart()) {
    for (const MimePart& child : part.children) out += Body(child, extensions);
    out += " " + QuoteString(part.subtype);
    if (extensions) out += " " + ParameterList(part.parameters) + Extensions(part);
    return out + ")";
  }
  out += QuoteString(part.type) + " " + QuoteString(part.subtype) + " " +
         ParameterList(part.parameters) + " " + NString(part.id) + " " + NString(part.description) +
         " " + QuoteString(part.encoding) + " " + std::to_string(part.size());
  // An enclosed message adds its envelope, its structure and then the line count; text adds just
  // the line count.
  if (part.IsMessage() && !part.encapsulated.empty()) {
    const MimePart& inner = part.encapsulated.front();
    out += " " + Envelope(inner) + " " + Body(inner, extensions) + " " + std::to_string(part.lines);
  } else if (part.type == "TEXT") {
    out += " " + std::to_string(part.lines);
  }
  if (extensions) out += " " + NString(part.md5) + Extensions(part);
  return out + ")";
}

}  // namespace haldwick::imap
