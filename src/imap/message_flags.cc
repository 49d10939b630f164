/*
 * Matches flags by name without regard to ASCII case and writes them as IMAP's parenthesised list,
 * with one table giving both the name lookup and the order of the system flags.
 */
#include "imap/message_flags.h"

#include "imap/message_text.h"

namespace haldwick::imap {

namespace {

struct Named {
  SystemFlag flag;
  const char* text;
};
constexpr Named kNames[] = {{kAnswered, "\\Answered"},
                            {kFlagged, "\\Flagged"},
                            {kDeleted, "\\Deleted"},
                            {kSeen, "\\Seen"},
                            {kDraft, "\\Draft"}};

}  // namespace

bool MessageFlags::HasKeyword(std::string_view keyword) const {
  std::string upper = AsciiUpper(keyword);
  for (const std::string& k : keywords) {
    if (AsciiUpper(k) == upper) return true;
  }
  return false;
}

// The table has no \Recent, so that name gives nothing here; FlagList adds it from its own
// argument.
std::optional<SystemFlag> SystemFlagNamed(std::string_view text) {
  std::string upper = AsciiUpper(text);
  for (const Named& n : kNames) {
    if (upper == AsciiUpper(n.text)) return n.flag;
  }
  return std::nullopt;
}

std::string FlagList(const MessageFlags& flags, bool recent) {
  std::string out = "(";
  auto add = [&](std::string_view word) {
    // At size 1 there is just the bracket, so the first word gets no space.
    if (out.size() > 1) out += ' ';
    out += word;
  };
  for (const Named& n : kNames) {
    if (flags.Has(n.flag)) add(n.text);
  }
  if (recent) add("\\Recent");
  for (const std::string& k : flags.keywords) add(k);
  return out + ")";
}

}  // namespace haldwick::imap
