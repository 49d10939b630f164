// ParsedMessage: a message's RFC 5322 header and MIME structure, read by a
// parser of our own, and what FETCH makes of them: ENVELOPE, BODY and
// BODYSTRUCTURE in RFC 3501's syntax.
//
// The parse keeps offsets into the message text, not copies, so it is
// cheap to keep beside the message. A message that breaks the rules is
// still read: a part without a usable Content-Type is text/plain, a
// multipart without its closing boundary ends where the message ends, and
// parts nested deeper than kMaxMimeDepth are opaque. Pure.
#ifndef HALDWICK_IMAP_MIME_STRUCTURE_H_
#define HALDWICK_IMAP_MIME_STRUCTURE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace haldwick::imap {

struct HeaderField {
  std::string name;       // as written
  std::size_t begin = 0;  // the field's octets, folding and CR LF included
  std::size_t end = 0;
  std::string value;  // unfolded, trimmed, not decoded
};

struct MimeHeader {
  std::size_t begin = 0;  // the header's octets, its ending empty line included
  std::size_t end = 0;
  std::vector<HeaderField> fields;
  // The first field of that name (case-insensitive), or null.
  const HeaderField* Find(std::string_view name) const;
};

using Parameters = std::vector<std::pair<std::string, std::string>>;

struct MimePart {
  MimeHeader header;  // for a message: the message's header
  std::size_t body_begin = 0;
  std::size_t body_end = 0;
  std::string type = "TEXT";  // upper case
  std::string subtype = "PLAIN";
  Parameters parameters;  // names upper case, values as written
  std::optional<std::string> id;
  std::optional<std::string> description;
  std::string encoding = "7BIT";
  std::optional<std::string> md5;
  std::optional<std::string> disposition;  // upper case
  Parameters disposition_parameters;
  std::vector<std::string> languages;
  std::optional<std::string> location;
  std::size_t lines = 0;
  std::vector<MimePart> children;      // a multipart's parts
  std::vector<MimePart> encapsulated;  // message/rfc822: the message inside
  bool IsMultipart() const { return type == "MULTIPART"; }
  bool IsMessage() const { return type == "MESSAGE" && subtype == "RFC822"; }
  std::size_t size() const { return body_end - body_begin; }
};

class ParsedMessage {
 public:
  explicit ParsedMessage(std::string text);

  const std::string& text() const { return text_; }
  const MimePart& root() const { return root_; }

  std::string Envelope() const { return Envelope(root_); }
  std::string Envelope(const MimePart& message) const;
  // BODYSTRUCTURE with `extensions`, BODY without.
  std::string BodyStructure(bool extensions) const { return Body(root_, extensions); }
  std::string Body(const MimePart& part, bool extensions) const;

  std::string_view Slice(std::size_t begin, std::size_t end) const {
    return std::string_view(text_).substr(begin, end - begin);
  }

 private:
  std::string text_;
  MimePart root_;
};

// An address list header value (From, To, ...) in the ENVELOPE's form:
// "(" addresses ")" or NIL when it names none.
std::string EnvelopeAddresses(std::string_view value);

// A Content-Type or Content-Disposition value: its first word(s) and its
// parameters (names upper case, quoted values unquoted).
struct MimeValue {
  std::string value;  // "text/plain" or "attachment", as written
  Parameters parameters;
};
MimeValue ParseMimeValue(std::string_view text);

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_MIME_STRUCTURE_H_
