// ImapMailboxView: INBOX as one IMAP session needs it, written so that the
// mailbox's owner can offer it (its lock held inside each call, its change
// notices behind Messages) and tests can offer it from memory.
//
// The session keeps its own snapshot of the messages (the client's
// sequence numbers) and compares it with Messages() between commands, so
// the view only tells how INBOX is now; the session works out which
// EXISTS, EXPUNGE and FETCH (FLAGS) the client must be told.
//
// Every call comes from the session's thread; an implementation shared by
// several sessions locks inside. A failure is thrown as MError with a text
// that says what failed; the session answers the command NO with it.
#ifndef HALDWICK_IMAP_MAILBOX_VIEW_H_
#define HALDWICK_IMAP_MAILBOX_VIEW_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "imap/message_flags.h"
#include "imap/mime_structure.h"

namespace haldwick::imap {

struct ViewMessage {
  std::uint32_t uid = 0;
  MessageFlags flags;
  // \Recent for this session: the owner gives it to one session only.
  bool recent = false;
  std::int64_t internal_date = 0;  // when it was stored, seconds since the epoch (UTC)
  std::uint64_t size = 0;          // RFC822.SIZE: the octets of the message itself
};

class ImapMailboxView {
 public:
  virtual std::uint32_t UidValidity() = 0;
  virtual std::uint32_t UidNext() = 0;
  // The messages of INBOX now, in ascending UID order.
  virtual std::vector<ViewMessage> Messages() = 0;
  // The message with its parse (the owner may keep parses in a cache), or
  // null when it is gone.
  virtual std::shared_ptr<const ParsedMessage> Load(std::uint32_t uid) = 0;
  // Gives `uid` exactly these flags, kept once the call returns; false when
  // the message is gone.
  virtual bool SetFlags(std::uint32_t uid, const MessageFlags& flags) = 0;
  // Adds the flags of `add` and then takes away those of `remove` as one
  // change, from the flags `uid` has at that moment (another session may
  // have changed them since this one looked), kept once the call returns.
  // The flags it has then, or nothing when the message is gone. Throws
  // MError when the change would give it more than kMaxKeywords keywords.
  // This default reads and then sets; an owner shared by several sessions
  // does both under its lock.
  virtual std::optional<MessageFlags> ModifyFlags(std::uint32_t uid, const MessageFlags& add,
                                                  const MessageFlags& remove);
  // Removes these messages for good (those already gone are passed over).
  virtual void Expunge(const std::vector<std::uint32_t>& uids) = 0;

 protected:
  ~ImapMailboxView() = default;
};

// `flags` with those of `add` added and those of `remove` taken away
// (keywords compared without case).
MessageFlags ModifiedFlags(MessageFlags flags, const MessageFlags& add, const MessageFlags& remove);

// A message's parse from its stored text (dot-stuffed, with the end line).
std::shared_ptr<const ParsedMessage> ParseStored(std::string_view stored);

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_MAILBOX_VIEW_H_
