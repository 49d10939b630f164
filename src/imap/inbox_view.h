// InboxView: INBOX as an IMAP session sees it, over the mailbox directory's
// lists and IMAPINDEX.DAT (mailbox/inbox_index.h). One object per session;
// every call takes the lists' short lock for what it reads or commits, so
// many sessions read and change flags at once, a store commits between
// their calls, and a POP3 session keeps its own view meanwhile. Each change
// is told through the owner's notices.
#ifndef HALDWICK_IMAP_INBOX_VIEW_H_
#define HALDWICK_IMAP_INBOX_VIEW_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imap/imap_server_host.h"
#include "imap/mailbox_view.h"
#include "mailbox/inbox_index.h"
#include "mailbox/mailbox.h"

namespace haldwick::imap {

class InboxView final : public ImapMailboxView {
 public:
  // `owner` (may be null in a test without POP3) tells whether a POP3
  // session is open, and carries the change notices.
  InboxView(const std::string& mail_box_dir, Mailbox* owner);
  ~InboxView();
  InboxView(const InboxView&) = delete;
  InboxView& operator=(const InboxView&) = delete;

  // Calls `changed` after every change of INBOX that the owner announces
  // and that did not come through this view, until the view ends.
  void Watch(std::function<void()> changed);

  std::uint32_t UidValidity() override;
  std::uint32_t UidNext() override;
  std::vector<ViewMessage> Messages() override;
  std::shared_ptr<const ParsedMessage> Load(std::uint32_t uid) override;
  bool SetFlags(std::uint32_t uid, const MessageFlags& flags) override;
  std::optional<MessageFlags> ModifyFlags(std::uint32_t uid, const MessageFlags& add,
                                          const MessageFlags& remove) override;
  void Expunge(const std::vector<std::uint32_t>& uids) override;

 private:
  MailboxIndex& Current();
  // Gives `uid` what `change` makes of its flags; the new flags, or nothing
  // when it is gone.
  template <typename Change>
  std::optional<MessageFlags> Change(std::uint32_t uid, Change&& change);

  void Announce(MailboxChange change);

  InboxIndex& inbox_;
  Mailbox* owner_;
  std::uint64_t subscription_ = 0;
  std::unordered_set<std::uint32_t> recent_;
  // The last few parses, newest first: a client fetches one message's parts
  // one command after another.
  std::list<std::pair<std::uint32_t, std::shared_ptr<const ParsedMessage>>> parses_;
  std::uint32_t parses_validity_ = 0;
};

// INBOX for the IMAP server: one InboxView per session over the owner's
// mailbox directory, told of the stores', the POP3 updates' and the other
// sessions' changes through the owner's notices.
class InboxViewFactory final : public ImapViewFactory {
 public:
  InboxViewFactory(Mailbox& owner, std::string mail_box_dir)
      : owner_(owner), dir_(std::move(mail_box_dir)) {}
  std::shared_ptr<ImapMailboxView> OpenInbox(std::function<void()> changed) override;

 private:
  Mailbox& owner_;
  const std::string dir_;
};

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_INBOX_VIEW_H_
