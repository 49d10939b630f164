/*
 * Works out the flags a message has after an add and a remove and stores them through the view's
 * own Messages and SetFlags; ParseStored turns stored text into a shared parse.
 */
#include "imap/mailbox_view.h"

#include <algorithm>

#include "imap/limits.h"
#include "imap/message_text.h"
#include "platform/error.h"

namespace haldwick::imap {

MessageFlags ModifiedFlags(MessageFlags flags, const MessageFlags& add, const MessageFlags& remove) {
  flags.system |= add.system;
  for (const std::string& k : add.keywords) {
    if (!flags.HasKeyword(k)) flags.keywords.push_back(k);
  }
  // Removal comes last, so a flag or keyword named in both sets ends up cleared.
  flags.system &= ~remove.system;
  std::erase_if(flags.keywords, [&](const std::string& k) { return remove.HasKeyword(k); });
  return flags;
}

std::optional<MessageFlags> ImapMailboxView::ModifyFlags(std::uint32_t uid,
                                                         const MessageFlags& add,
                                                         const MessageFlags& remove) {
  for (const ViewMessage& m : Messages()) {
    if (m.uid != uid) continue;
    MessageFlags flags = ModifiedFlags(m.flags, add, remove);
    // The limit is tested before SetFlags is called, so a refused change leaves the message as it
    // was.
    if (flags.keywords.size() > kMaxKeywords) throw MError("Too Many Keywords.");
    if (flags == m.flags) return flags;
    if (!SetFlags(uid, flags)) return std::nullopt;
    return flags;
  }
  return std::nullopt;
}

std::shared_ptr<const ParsedMessage> ParseStored(std::string_view stored) {
  return std::make_shared<const ParsedMessage>(MessageFromStored(stored));
}

}  // namespace haldwick::imap
