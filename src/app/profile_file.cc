/*
 * Turns INI text into a list of lines, finds and changes keys in it, and turns it back into text.
 * The constructor and Load both end in Parse, which classifies each line once and keeps its
 * trimmed name beside the text as read. Reads and writes look a key up with Find: a read decodes
 * the value from the line's text with ValueOf, a write rebuilds or inserts a line with Encode.
 * Encode and ValueOf must stay inverse to each other, or a value would change between a save and
 * the next load.
 */
#include "app/profile_file.h"

#include <limits>

#include "platform/decimal_number.h"
#include "platform/replace_files.h"

namespace haldwick {
namespace {

// Left in place, these bytes would stand before the '[' of a first-line header, and that section
// would not be recognised.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  // The result is a view into the caller's text and must not outlive it.
  return s;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// A NUL or control byte where a section or key is named: the line was
// damaged (a crash, a disk fault, an editor that wrote another encoding),
// and reading it as it stands would lose a key without a word.
bool Damaged(std::string_view line) {
  // Without '=' find returns npos and the whole line is checked. The cast matters where char is
  // signed: bytes of UTF-8 text from 0x80 up would be negative there and count as control bytes.
  for (const char c : line.substr(0, line.find('='))) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
  }
  return false;
}

bool QuotedPair(std::string_view s) {
  // The size test keeps a lone quote character from serving as both ends of a pair.
  return s.size() >= 2 && IsQuote(s.front()) && s.front() == s.back();
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of a key line: after the first '=' up to a NUL, trimmed, one
// pair of matching quotes removed. The writer cannot keep what follows a NUL,
// so the reader does not show it either: a value reads the same before and
// after the next save.
std::string_view ValueOf(std::string_view line) {
  // Expects a line with '=', which Parse and WriteString ensure for key lines. The first '='
  // divides, so "Code=a=b" has the value "a=b".
  std::string_view value = line.substr(line.find('=') + 1);
  value = Trim(value.substr(0, value.find('\0')));
  // Not trimmed again after this, so blanks inside the quotes survive.
  if (QuotedPair(value)) value = value.substr(1, value.size() - 2);
  return value;
}

// The text written after "key=": cut at a line break or NUL, and quoted
// when the reader would otherwise trim or unquote it.
std::string Encode(std::string_view value) {
  // The length 3 is given because the NUL in the literal would otherwise end the set before it.
  value = value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
  // The value "a" with its own quotes is written as ""a"", and the reader takes off just the outer
  // pair. Inner quotes need no escape, as ValueOf looks at the two ends alone.
  if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || QuotedPair(value))) {
    std::string quoted = "\"";
    quoted.append(value);
    quoted.push_back('"');
    return quoted;
  }
  return std::string(value);
}

}  // namespace

std::optional<std::int32_t> ParseProfileInteger(std::string_view text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (text.size() > 2 && text[0] == '0' && Lower(text[1]) == 'x') {
    std::int64_t n = 0;
    for (char c : text.substr(2)) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      n = n * 16 + d;
      // Tested after every digit, so n stays far below the 64-bit limit however long the text is.
      // 0x7FFFFFFF passes; 0x80000000 is refused instead of turning negative.
      if (n > kMax) return std::nullopt;
    }
    return static_cast<std::int32_t>(n);
  }
  // Unlike the other readers of decimal numbers, a settings value may also
  // be written in hexadecimal (above).
  return ParseDecimalInt32(text);
}

ProfileFile::ProfileFile(std::string_view text) { Parse(text); }

ReadStatus ProfileFile::Load(const std::string& path) {
  std::string text;
  ReadStatus status = ReadWholeFile(path, &text);
  // Parsing runs after a failed read too, with empty text, so that the lines of an earlier file do
  // not stay behind.
  Parse(status == ReadStatus::kOk ? std::string_view(text) : std::string_view());
  return status;
}

void ProfileFile::Parse(std::string_view text) {
  lines_.clear();
  damaged_lines_.clear();
  byte_order_mark_ = text.starts_with(kByteOrderMark);
  if (byte_order_mark_) text.remove_prefix(kByteOrderMark.size());
  bool in_section = false;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    Line line;
    line.text = std::string(text.substr(0, end));
    if (end == std::string_view::npos) {
      text = {};
    } else {
      // CR LF counts as one break, a lone CR or LF as one each. A break at the very end of the
      // text adds no empty line.
      bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
    std::string_view trimmed = Trim(line.text);
    if (Damaged(line.text)) {
      // The line is appended further down, so its number from 1 is the present size plus one.
      damaged_lines_.push_back(lines_.size() + 1);
    } else if (trimmed.starts_with('[')) {
      std::string_view name = trimmed.substr(1);
      // Text after ']' is ignored, and a header without ']' takes its name from the rest of the
      // line.
      name = Trim(name.substr(0, name.find(']')));
      line.kind = Line::Kind::kSection;
      line.name = std::string(name);
      in_section = true;
    } else if (in_section && !trimmed.starts_with(';')) {
      std::size_t eq = trimmed.find('=');
      std::string_view key = eq == std::string_view::npos ? "" : Trim(trimmed.substr(0, eq));
      if (!key.empty()) {
        line.kind = Line::Kind::kKey;
        line.name = std::string(key);
      }
    }
    lines_.push_back(std::move(line));
  }
}

std::ptrdiff_t ProfileFile::Find(std::string_view section, std::string_view key,
                                 std::ptrdiff_t* section_end) const {
  *section_end = -1;
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(lines_.size());
  std::ptrdiff_t i = 0;
  while (i < count &&
         !(lines_[i].kind == Line::Kind::kSection && EqualNoCase(lines_[i].name, section))) {
    ++i;
  }
  if (i == count) return -1;
  *section_end = i + 1;
  // The search ends at the next header, so keys under a second section of the same name are not
  // found. With a header at 0, a key at 1 and a blank line at 2, `section_end` becomes 2, and a
  // new key goes before the blank line.
  for (++i; i < count && lines_[i].kind != Line::Kind::kSection; ++i) {
    if (lines_[i].kind != Line::Kind::kKey) continue;
    *section_end = i + 1;
    if (EqualNoCase(lines_[i].name, key)) return i;
  }
  return -1;
}

std::optional<std::string> ProfileFile::ReadValue(std::string_view section,
                                                  std::string_view key) const {
  std::ptrdiff_t section_end;
  std::ptrdiff_t i = Find(section, key, &section_end);
  if (i < 0) return std::nullopt;
  return std::string(ValueOf(lines_[i].text));
}

std::string ProfileFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view default_value) const {
  std::optional<std::string> value = ReadValue(section, key);
  if (!value) return std::string(default_value.substr(0, kMaxProfileValueChars));
  // Without the min, resize would pad a shorter value with NUL bytes.
  value->resize(std::min(value->size(), kMaxProfileValueChars));
  return *value;
}

std::int32_t ProfileFile::ReadInteger(std::string_view section, std::string_view key,
                                      std::int32_t default_value) const {
  std::optional<std::int32_t> n = ParseProfileInteger(ReadString(section, key, ""));
  return n.value_or(default_value);
}

bool ProfileFile::ReadBool(std::string_view section, std::string_view key,
                           bool default_value) const {
  std::optional<std::int32_t> n = ParseProfileInteger(ReadString(section, key, ""));
  // -1 and 0x10 are true as well; a word such as "yes" is no integer and gives the default.
  return n ? *n != 0 : default_value;
}

void ProfileFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  std::ptrdiff_t section_end;
  std::ptrdiff_t i = Find(section, key, &section_end);
  if (i >= 0) {
    // Built from the stored name, so the file's spelling of the key stays, while blanks around it
    // go: " port = 110" set to 995 becomes "port=995".
    lines_[i].text = lines_[i].name + "=" + Encode(value);
    return;
  }
  Line line;
  line.kind = Line::Kind::kKey;
  line.name = std::string(key);
  line.text = line.name + "=" + Encode(value);
  if (section_end >= 0) {
    lines_.insert(lines_.begin() + section_end, std::move(line));
    return;
  }
  // Sets a new section off with one blank line, unless the file is empty or already ends with a
  // blank one.
  if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back(Line{});
  Line header;
  header.kind = Line::Kind::kSection;
  header.name = std::string(section);
  header.text = "[" + header.name + "]";
  lines_.push_back(std::move(header));
  lines_.push_back(std::move(line));
}

void ProfileFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void ProfileFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::string ProfileFile::Text() const {
  std::string text;
  if (byte_order_mark_) text.append(kByteOrderMark);
  for (const Line& line : lines_) {
    text.append(line.text);
    // Line ends are not remembered by Parse, so a file that used LF alone is saved with CR LF
    // throughout.
    text.append("\r\n");
  }
  return text;
}

bool ProfileFile::Save(const std::string& path) const { return ReplaceFile(path, Text()); }

}  // namespace haldwick
