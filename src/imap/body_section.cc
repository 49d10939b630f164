/*
 * Turns the text of a body fetch item into a BodySection, names it again for the response and cuts
 * its octets from a parsed message. ParseBodySection checks the syntax alone, without a message,
 * so a well-formed section may still name a part that is not there; SectionText answers that with
 * an empty text, not an error. SectionText relies on the parser for part numbers of at least 1.
 * The functions keep no state between calls.
 */
#include "imap/body_section.h"

#include <algorithm>

#include "imap/command_parser.h"
#include "imap/message_text.h"

namespace haldwick::imap {

namespace {

// Reads decimal digits at *i and leaves *i behind them, on most failures too. At most 11 digits
// are taken, which cannot overflow the 64-bit sum: 4294967295 passes, 4294967296 is refused. With
// nonzero set, 0 and a leading zero such as 01 are refused as well; without it 007 reads as 7.
bool ReadNumber(std::string_view s, std::size_t* i, std::uint32_t* out, bool nonzero) {
  std::size_t start = *i;
  std::uint64_t n = 0;
  while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9' && *i - start < 11) {
    n = n * 10 + static_cast<std::uint64_t>(s[*i] - '0');
    ++*i;
  }
  if (*i == start || n > 0xffffffffu || (nonzero && (n == 0 || s[start] == '0'))) return false;
  *out = static_cast<std::uint32_t>(n);
  return true;
}

// The names of HEADER.FIELDS: "(" astring *(SP astring) ")".
bool ReadFieldList(std::string_view s, std::vector<std::string>* fields) {
  // The shortest list is one letter in parentheses, so the empty list () is refused here.
  if (s.size() < 3 || s.front() != '(' || s.back() != ')') return false;
  s = s.substr(1, s.size() - 2);
  std::size_t i = 0;
  // Each round reads one name and then needs the end or a single space. A double or trailing space
  // makes the next name empty, which fails.
  for (;;) {
    std::string name;
    if (i < s.size() && s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        // A backslash takes the next character as it is, so an escaped quote does not end the
        // name.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        name.push_back(s[i]);
      }
      if (i == s.size()) return false;
      ++i;
    } else {
      // IsAtomChar refuses the closing bracket, but a field name given as an astring may hold it.
      while (i < s.size() && s[i] != ' ' && (IsAtomChar(s[i]) || s[i] == ']'))
        name.push_back(s[i++]);
    }
    if (name.empty()) return false;
    fields->push_back(std::move(name));
    if (i == s.size()) return true;
    if (s[i] != ' ') return false;
    ++i;
  }
}

bool Listed(const std::vector<std::string>& fields, std::string_view name) {
  std::string upper = AsciiUpper(name);
  return std::any_of(fields.begin(), fields.end(),
                     [&](const std::string& f) { return AsciiUpper(f) == upper; });
}

// With listed true it keeps the named fields, with false all the others. The result follows the
// order of the message, not of the request, and a field that occurs twice is kept or dropped both
// times. The blank line is added even when no field is left.
std::string HeaderFields(const ParsedMessage& message, const MimeHeader& header,
                         const std::vector<std::string>& fields, bool listed) {
  std::string out;
  for (const HeaderField& field : header.fields) {
    if (Listed(fields, field.name) == listed) out += message.Slice(field.begin, field.end);
  }
  return out + "\r\n";
}

}  // namespace

std::optional<BodySection> ParseBodySection(std::string_view item, std::string* error) {
  BodySection section;
  // Offsets found in this copy are used on item too, so upper-casing must not change the length.
  std::string upper = AsciiUpper(item);
  std::size_t open = upper.find('[');
  // The last bracket is taken, as a field name in the list may itself hold one.
  std::size_t close = upper.rfind(']');
  std::string_view head = std::string_view(upper).substr(0, open);
  if (open == std::string::npos || close == std::string::npos || close < open ||
      (head != "BODY" && head != "BODY.PEEK")) {
    *error = "Invalid fetch item: a body section is BODY[section] or BODY.PEEK[section]";
    return std::nullopt;
  }
  section.peek = head == "BODY.PEEK";
  std::string_view inside = item.substr(open + 1, close - open - 1);
  std::string_view inside_upper = std::string_view(upper).substr(open + 1, close - open - 1);
  // Returns nullopt so that a failing check can set the reason and leave in one statement.
  auto bad = [&](const char* why) {
    *error = std::string("Invalid body section \"") + std::string(inside) + "\": " + why;
    return std::nullopt;
  };
  std::size_t i = 0;
  // Takes the leading part numbers: 1.2.MIME gives 1 and 2 and stops with i on the M, while 1.2
  // ends with nothing left, which means the whole part. A dot at the end or a doubled dot is
  // refused.
  while (i < inside.size() && inside[i] >= '0' && inside[i] <= '9') {
    std::uint32_t n = 0;
    if (!ReadNumber(inside, &i, &n, true)) return bad("part numbers start at 1");
    section.parts.push_back(n);
    if (i == inside.size()) break;
    if (inside[i] != '.') return bad("part numbers are separated by dots");
    ++i;
    if (i == inside.size() || inside[i] == '.') {
      return bad("a dot must be followed by a part number or a name");
    }
  }
  std::string_view rest = inside_upper.substr(i);
  std::size_t space = rest.find(' ');
  // Without a space the count is npos and word is all of rest. HEADER, TEXT and MIME demand just
  // that, so text after them is refused.
  std::string_view word = rest.substr(0, space);
  if (rest.empty()) {
    section.text = BodySection::Text::kAll;
  } else if (word == "HEADER" && space == std::string_view::npos) {
    section.text = BodySection::Text::kHeader;
  } else if (word == "TEXT" && space == std::string_view::npos) {
    section.text = BodySection::Text::kText;
  } else if (word == "MIME" && space == std::string_view::npos && !section.parts.empty()) {
    // Needs a part number before it: a bare BODY[MIME] drops to the refusal below.
    section.text = BodySection::Text::kMime;
  } else if ((word == "HEADER.FIELDS" || word == "HEADER.FIELDS.NOT") &&
             space != std::string_view::npos) {
    section.text = word == "HEADER.FIELDS" ? BodySection::Text::kHeaderFields
                                           : BodySection::Text::kHeaderFieldsNot;
    // Cut from the item as sent, not from the upper-cased copy, because ResponseName repeats the
    // names in the client's spelling. In 1.HEADER.FIELDS (A) i is 2 and space is 13, so the list
    // starts at 16.
    if (!ReadFieldList(inside.substr(i + space + 1), &section.fields)) {
      return bad("HEADER.FIELDS takes a list of field names in parentheses");
    }
  } else {
    return bad(
        "use HEADER, HEADER.FIELDS (...), HEADER.FIELDS.NOT (...), TEXT, MIME or part "
        "numbers");
  }
  std::string_view partial = std::string_view(item).substr(close + 1);
  if (!partial.empty()) {
    std::size_t k = 1;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    // For <0.10> the start is read at 1, the dot found at 2, the length read from 3, and k ends on
    // the > at 5, the last of 6 characters. The order of the tests matters: the bounds are checked
    // before partial[k] is read.
    if (partial.front() != '<' || !ReadNumber(partial, &k, &start, false) || k >= partial.size() ||
        partial[k] != '.' || !(++k, ReadNumber(partial, &k, &length, true)) ||
        k + 1 != partial.size() || partial[k] != '>') {
      *error = "Invalid partial range: write <start.length>, with a length of at least 1";
      return std::nullopt;
    }
    section.partial_start = start;
    section.partial_length = length;
  }
  return section;
}

// Parts 1 and 2 with kMime give BODY[1.2.MIME]. A peek request is named BODY as well, and of a
// partial range the start alone is shown.
std::string BodySection::ResponseName() const {
  std::string out = "BODY[";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += std::to_string(parts[i]);
  }
  // Indexed by the value of Text, so the order here must stay that of the enum.
  const char* names[] = {"", "HEADER", "HEADER.FIELDS", "HEADER.FIELDS.NOT", "TEXT", "MIME"};
  if (text != Text::kAll) {
    if (!parts.empty()) out += '.';
    out += names[static_cast<int>(text)];
  }
  if (!fields.empty()) {
    out += " (";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ' ';
      bool atom = std::all_of(fields[i].begin(), fields[i].end(), IsAtomChar);
      // A name that had to be quoted in the request, such as one with a space, is quoted again.
      out += atom ? fields[i] : QuoteString(fields[i]);
    }
    out += ')';
  }
  out += ']';
  if (partial_start) out += "<" + std::to_string(*partial_start) + ">";
  return out;
}

// Walks the part numbers from the root, with context as the entity whose children the next number
// counts. For 2.1 it takes the root's second child, steps into it if it is a multipart or an
// enclosed message, and takes number 1 there.
std::string SectionText(const ParsedMessage& message, const BodySection& section) {
  const MimePart* context = &message.root();
  const MimePart* part = nullptr;
  for (std::size_t i = 0; i < section.parts.size(); ++i) {
    std::uint32_t n = section.parts[i];
    if (context->IsMultipart()) {
      if (n > context->children.size()) return "";
      part = &context->children[n - 1];
    } else if (n == 1) {
      part = context;  // the one body of a message that is not multipart
    } else {
      return "";
    }
    // Going deeper is needed just when another number follows; the last part may be a leaf.
    if (i + 1 < section.parts.size()) {
      if (part->IsMultipart()) {
        context = part;
      } else if (part->IsMessage() && !part->encapsulated.empty()) {
        context = &part->encapsulated.front();
      } else {
        return "";
      }
    }
  }
  // HEADER, HEADER.FIELDS and TEXT of a part are those of the message inside
  // a message/rfc822 part.
  const MimePart* target = part == nullptr ? &message.root() : part;
  // The whole part and MIME are left out: they concern the part itself, not a message inside it.
  bool message_text = section.text == BodySection::Text::kHeader ||
                      section.text == BodySection::Text::kHeaderFields ||
                      section.text == BodySection::Text::kHeaderFieldsNot ||
                      section.text == BodySection::Text::kText;
  if (part != nullptr && message_text) {
    // So BODY[1.TEXT] of a plain text part is empty, while BODY[1] gives its body.
    if (!part->IsMessage() || part->encapsulated.empty()) return "";
    target = &part->encapsulated.front();
  }
  std::string text;
  switch (section.text) {
    case BodySection::Text::kAll:
      // Without part numbers this is the message with its header; with them, the part's body
      // without its MIME header.
      text = part == nullptr ? message.text()
                             : std::string(message.Slice(part->body_begin, part->body_end));
      break;
    case BodySection::Text::kHeader:
      text = message.Slice(target->header.begin, target->header.end);
      break;
    case BodySection::Text::kHeaderFields:
      text = HeaderFields(message, target->header, section.fields, true);
      break;
    case BodySection::Text::kHeaderFieldsNot:
      text = HeaderFields(message, target->header, section.fields, false);
      break;
    case BodySection::Text::kText:
      text = message.Slice(target->body_begin, target->body_end);
      break;
    case BodySection::Text::kMime:
      text = message.Slice(target->header.begin, target->header.end);
      break;
  }
  if (section.partial_start) {
    // A start at or past the end gives the empty text, and the test keeps substr from throwing. A
    // length past the end is cut: <8.5> of 10 octets gives 2.
    if (*section.partial_start >= text.size()) return "";
    return text.substr(*section.partial_start, section.partial_length);
  }
  return text;
}

}  // namespace haldwick::imap
