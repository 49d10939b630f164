// INBOX in memory shared by every session of a real IMAP server thread, as
// the mailbox's owner shares it: a change made through one session's view,
// or a store, wakes every other session's change notice.
#ifndef HALDWICK_TESTS_IMAP_SHARED_INBOX_H_
#define HALDWICK_TESTS_IMAP_SHARED_INBOX_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "imap/imap_server_host.h"
#include "imap/memory_inbox.h"

namespace haldwick::imap {

class SharedInbox final : public ImapViewFactory {
 public:
  MemoryView inbox;

  std::shared_ptr<ImapMailboxView> OpenInbox(std::function<void()> changed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = ++last_id_;
    notices_[id] = std::move(changed);
    return std::make_shared<SessionView>(*this, id);
  }

  // A new message, as a store adds it.
  void Store(const std::string& stored) {
    {
      std::lock_guard<std::mutex> lock(inbox.mutex);
      inbox.Add(inbox.next_uid, 0, {}, true, stored);
    }
    Notify(0);
  }

 private:
  class SessionView final : public ImapMailboxView {
   public:
    SessionView(SharedInbox& shared, int id) : shared_(shared), id_(id) {}
    ~SessionView() {
      std::lock_guard<std::mutex> lock(shared_.mutex_);
      shared_.notices_.erase(id_);
    }
    std::uint32_t UidValidity() override { return shared_.inbox.UidValidity(); }
    std::uint32_t UidNext() override { return shared_.inbox.UidNext(); }
    std::vector<ViewMessage> Messages() override { return shared_.inbox.Messages(); }
    std::shared_ptr<const ParsedMessage> Load(std::uint32_t uid) override {
      return shared_.inbox.Load(uid);
    }
    bool SetFlags(std::uint32_t uid, const MessageFlags& flags) override {
      const bool set = shared_.inbox.SetFlags(uid, flags);
      shared_.Notify(id_);
      return set;
    }
    void Expunge(const std::vector<std::uint32_t>& uids) override {
      shared_.inbox.Expunge(uids);
      shared_.Notify(id_);
    }

   private:
    SharedInbox& shared_;
    const int id_;
  };

  // Every session's notice but that of `from`.
  void Notify(int from) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, notice] : notices_) {
      if (id != from) notice();
    }
  }

  std::mutex mutex_;
  int last_id_ = 0;
  std::map<int, std::function<void()>> notices_;
};

}  // namespace haldwick::imap

#endif  // HALDWICK_TESTS_IMAP_SHARED_INBOX_H_
