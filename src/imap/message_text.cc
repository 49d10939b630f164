/*
 * Turns a message from its stored, dot-stuffed form into the text IMAP serves and decodes headers
 * and bodies so that they can be searched. MessageFromStored and MessageSizeFromStored walk the
 * lines by the same rules, one building the text and the other counting it. DecodeEncodedWords
 * hands each candidate word to DecodeWord, which passes the payload to the base64 or
 * quoted-printable decoder. Malformed input raises no error: the decoders keep or skip what they
 * cannot read. ContainsFolded folds both of its texts before it searches.
 */
#include "imap/message_text.h"

#include <cstdint>

namespace haldwick::imap {

namespace {

constexpr std::size_t kMaxEncodedWordBytes = 1024;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

void AppendUtf8(std::uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // Two bytes carry 5 and 6 bits: 0xe9 becomes 0xc3 (0xc0 | 3) and 0xa9 (0x80 | 0x29).
    out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// The simple case folding of the scripts mail in European languages uses.
std::uint32_t FoldCodePoint(std::uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp < 0x80) return cp;
  if (cp >= 0xc0 && cp <= 0xde && cp != 0xd7) return cp + 0x20;
  // Here capital and small letter sit side by side, so folding moves up by one; the code points
  // left out do not form such pairs.
  if (cp >= 0x100 && cp <= 0x17f && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 &&
      cp != 0x17f) {
    // In these ranges the capital is the odd one, so 0x139 becomes 0x13a; outside them even code
    // points move, so 0x100 becomes 0x101.
    bool odd_upper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17e);
    if (odd_upper) return cp % 2 == 1 ? cp + 1 : cp;
    return cp % 2 == 0 ? cp + 1 : cp;
  }
  if (cp >= 0x391 && cp <= 0x3a9 && cp != 0x3a2) return cp + 0x20;
  if (cp >= 0x410 && cp <= 0x42f) return cp + 0x20;
  // These Cyrillic capitals lie 0x50 below their small letters: 0x401 becomes 0x451.
  if (cp >= 0x400 && cp <= 0x40f) return cp + 0x50;
  return cp;
}

// `text` with every code point folded; bytes that are not UTF-8 stay.
std::string Fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
      ++i;
      continue;
    }
    std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    std::uint32_t cp = length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) valid = false;
      cp = (cp << 6) | (d & 0x3f);
    }
    if (!valid) {
      // Just one byte is passed over, so a good sequence that starts at the next byte is still
      // read.
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    AppendUtf8(FoldCodePoint(cp), &out);
    i += length;
  }
  return out;
}

// One encoded word at the start of `text`: =?charset?encoding?text?=.
bool DecodeWord(std::string_view text, std::size_t* length, std::string* out) {
  // Both results are written at the very end, so a false return leaves *length and *out as they
  // were and the caller takes the "=" as plain text.
  if (text.substr(0, 2) != "=?") return false;
  // RFC 2047 keeps a word to 75 characters; senders that break the rule
  // still stay far below this, and the bound keeps a value full of "=?"
  // from making every one of them search the rest of it.
  text = text.substr(0, kMaxEncodedWordBytes);
  std::size_t q1 = text.find('?', 2);
  if (q1 == std::string_view::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?') return false;
  // The search starts after the third "?", since a payload such as "=41" would otherwise make that
  // "?" and its own "=" look like the word's end.
  std::size_t end = text.find("?=", q1 + 3);
  if (end == std::string_view::npos) return false;
  std::string charset = AsciiUpper(text.substr(2, q1 - 2));
  std::size_t star = charset.find('*');  // RFC 2231 language
  if (star != std::string::npos) charset.resize(star);
  char encoding = text[q1 + 1];
  std::string_view payload = text.substr(q1 + 3, end - q1 - 3);
  if (payload.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  std::string decoded;
  if (encoding == 'B' || encoding == 'b') {
    decoded = DecodeBase64(payload);
  } else if (encoding == 'Q' || encoding == 'q') {
    std::string spaced(payload);
    // Underscores change before the escapes are decoded, so an underscore written as "=5F"
    // survives.
    for (char& c : spaced) {
      if (c == '_') c = ' ';
    }
    decoded = DecodeQuotedPrintable(spaced);
  } else {
    return false;
  }
  *out += charset == "ISO-8859-1" || charset == "LATIN1" ? Latin1ToUtf8(decoded) : decoded;
  *length = end + 2;
  return true;
}

}  // namespace

std::string MessageFromStored(std::string_view stored) {
  std::string message;
  message.reserve(stored.size());
  std::size_t pos = 0;
  while (pos < stored.size()) {
    std::size_t lf = stored.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? stored.size() : lf;
    std::string_view line = stored.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf == std::string_view::npos ? stored.size() : lf + 1;
    if (line == ".") break;  // the end line; nothing after it belongs to the message
    // The end line was tested before this dot goes, so a stored ".." yields a line "." and does
    // not end the message.
    if (!line.empty() && line[0] == '.') line.remove_prefix(1);
    message.append(line);
    if (lf != std::string_view::npos) message.append("\r\n");
  }
  return message;
}

// The steps must match MessageFromStored line for line, or the counted size would differ from the
// text served.
std::size_t MessageSizeFromStored(std::string_view stored) {
  std::size_t size = 0;
  std::size_t pos = 0;
  while (pos < stored.size()) {
    std::size_t lf = stored.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? stored.size() : lf;
    std::string_view line = stored.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf == std::string_view::npos ? stored.size() : lf + 1;
    if (line == ".") break;
    // For "..a" with its line end this adds 3 - 1 and then 2, the 4 octets of ".a" and CR LF.
    size += line.size() - (!line.empty() && line[0] == '.' ? 1 : 0);
    if (lf != std::string_view::npos) size += 2;
  }
  return size;
}

std::string UnfoldValue(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      // Just the line end goes and the blank after it stays, so "a", CR LF, " b" gives "a b".
      ++i;
      continue;
    }
    if (raw[i] == '\n') continue;
    out.push_back(raw[i]);
  }
  std::size_t first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  std::size_t last = out.find_last_not_of(" \t");
  return out.substr(first, last - first + 1);
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '=') {
      out.push_back(c);
      continue;
    }
    if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      // Two of the three characters are skipped here and the loop's own step passes the third;
      // "=E9" gives 14 * 16 + 9 = 233.
      i += 2;
      continue;
    }
    // A soft line break: "=", blanks, then the line's end.
    std::size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') {
      i = j + 1;
    } else if (j < text.size() && text[j] == '\n') {
      i = j;
    } else if (j == text.size()) {
      i = j;
    } else {
      out.push_back(c);  // not an escape: kept as it is
    }
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = Base64Value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xff));
      out.push_back(static_cast<char>((bits >> 8) & 0xff));
      out.push_back(static_cast<char>(bits & 0xff));
      bits = 0;
      count = 0;
    }
  }
  // Two digits left hold 12 bits, of which the top 8 are a byte: "TQ" gives 19 * 64 + 16 = 1232,
  // and 1232 >> 4 is 77, "M". A single digit left has too few bits for a byte and is dropped.
  if (count == 2) {
    out.push_back(static_cast<char>((bits >> 4) & 0xff));
  } else if (count == 3) {
    out.push_back(static_cast<char>((bits >> 10) & 0xff));
    out.push_back(static_cast<char>((bits >> 2) & 0xff));
  }
  return out;
}

std::string DecodeTransfer(std::string_view body, std::string_view encoding) {
  std::string upper = AsciiUpper(encoding);
  if (upper == "QUOTED-PRINTABLE") return DecodeQuotedPrintable(body);
  if (upper == "BASE64") return DecodeBase64(body);
  return std::string(body);
}

std::string DecodeEncodedWords(std::string_view value) {
  std::string out;
  std::size_t i = 0;
  bool after_word = false;
  // Blanks are held back until what follows them is known: another word drops them when they came
  // after a word, while plain text or the end of the value brings them out.
  std::string blanks;
  while (i < value.size()) {
    std::size_t length = 0;
    std::string word;
    if (value[i] == '=' && DecodeWord(value.substr(i), &length, &word)) {
      if (!after_word) out += blanks;  // blanks between two words go
      blanks.clear();
      out += word;
      i += length;
      after_word = true;
      continue;
    }
    char c = value[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (c == ' ' || c == '\t') blanks.push_back(c);
      ++i;
      continue;
    }
    out += blanks;
    blanks.clear();
    out.push_back(c);
    after_word = false;
    ++i;
  }
  out += blanks;
  return out;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Latin-1 octets equal their code points; without the cast a signed char such as 0xe9 would
  // become a huge code point.
  for (char c : text) AppendUtf8(static_cast<unsigned char>(c), &out);
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  // The length stays the same and bytes outside a to z are untouched, so UTF-8 sequences come
  // through whole.
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return out;
}

bool ContainsFolded(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return Fold(haystack).find(Fold(needle)) != std::string::npos;
}

}  // namespace haldwick::imap
