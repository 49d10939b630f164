// The body parts a FETCH names: BODY[section]<partial> and BODY.PEEK[...]
// (RFC 3501 section 6.4.5), read from the item's text and cut from a
// parsed message. Pure.
#ifndef HALDWICK_IMAP_BODY_SECTION_H_
#define HALDWICK_IMAP_BODY_SECTION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/mime_structure.h"

namespace haldwick::imap {

struct BodySection {
  enum class Text { kAll, kHeader, kHeaderFields, kHeaderFieldsNot, kText, kMime };
  std::vector<std::uint32_t> parts;  // 1.2.3
  Text text = Text::kAll;
  std::vector<std::string> fields;  // HEADER.FIELDS names, as the client wrote them
  bool peek = false;
  std::optional<std::uint32_t> partial_start;
  std::uint32_t partial_length = 0;

  // The item's name in the response: BODY[section]<start>, with the
  // section as the client gave it in canonical spelling.
  std::string ResponseName() const;
};

// The fetch item `item` ("BODY[1.MIME]", "BODY.PEEK[HEADER.FIELDS (A B)]<0.10>")
// as a section, or nothing with `error` set to a reason for a BAD.
std::optional<BodySection> ParseBodySection(std::string_view item, std::string* error);

// The section's octets, partial range applied. A part that does not exist
// gives the empty text.
std::string SectionText(const ParsedMessage& message, const BodySection& section);

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_BODY_SECTION_H_
