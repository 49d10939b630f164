// The flags of one message: the system flags as bits, keywords by name.
#ifndef HALDWICK_IMAP_MESSAGE_FLAGS_H_
#define HALDWICK_IMAP_MESSAGE_FLAGS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace haldwick::imap {

enum SystemFlag : unsigned {
  kSeen = 1,
  kAnswered = 2,
  kFlagged = 4,
  kDeleted = 8,
  kDraft = 16,
};

struct MessageFlags {
  unsigned system = 0;
  std::vector<std::string> keywords;  // as first stored; compared without case

  bool Has(SystemFlag flag) const { return (system & flag) != 0; }
  bool HasKeyword(std::string_view keyword) const;
  bool operator==(const MessageFlags&) const = default;
};

// The system flag a flag's text names ("\Seen", case-insensitive), or
// nothing for a keyword or another backslash word.
std::optional<SystemFlag> SystemFlagNamed(std::string_view text);

// The flags as FLAGS shows them: "(\Seen \Flagged $Label1)", with \Recent
// when `recent`.
std::string FlagList(const MessageFlags& flags, bool recent);

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_MESSAGE_FLAGS_H_
