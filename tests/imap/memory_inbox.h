// INBOX in memory, as the mailbox's owner offers it to a session: for the
// session's dialogue tests and the fixture server that real clients meet.
#ifndef HALDWICK_TESTS_IMAP_MEMORY_INBOX_H_
#define HALDWICK_TESTS_IMAP_MEMORY_INBOX_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imap/mailbox_view.h"
#include "imap/message_text.h"
#include "platform/error.h"

namespace haldwick::imap {

class MemoryView final : public ImapMailboxView {
 public:
  struct Entry {
    ViewMessage message;
    std::string stored;
  };
  std::vector<Entry> entries;
  std::uint32_t next_uid = 9;
  int loads = 0;
  // Held by every call of the session, and by a test that changes INBOX
  // while a session runs on a thread of its own.
  std::mutex mutex;

  void Add(std::uint32_t uid, unsigned flags, std::vector<std::string> keywords, bool recent,
           std::string stored) {
    Entry e;
    e.message.uid = uid;
    e.message.flags.system = flags;
    e.message.flags.keywords = std::move(keywords);
    e.message.recent = recent;
    e.message.internal_date = 1798885200;  // 2 Jan 2027 10:20 UTC
    e.message.size = MessageSizeFromStored(stored);
    e.stored = std::move(stored);
    entries.push_back(std::move(e));
    next_uid = std::max(next_uid, uid + 1);
  }
  void Remove(std::uint32_t uid) {
    std::erase_if(entries, [&](const Entry& e) { return e.message.uid == uid; });
  }
  Entry* Find(std::uint32_t uid) {
    for (Entry& e : entries) {
      if (e.message.uid == uid) return &e;
    }
    return nullptr;
  }

  std::uint32_t UidValidity() override { return 1800000000; }
  std::uint32_t UidNext() override {
    std::lock_guard<std::mutex> lock(mutex);
    return next_uid;
  }
  std::vector<ViewMessage> Messages() override {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<ViewMessage> out;
    for (const Entry& e : entries) out.push_back(e.message);
    return out;
  }
  std::shared_ptr<const ParsedMessage> Load(std::uint32_t uid) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++loads;
    Entry* e = Find(uid);
    if (e != nullptr && e->stored == "unreadable") throw MError("Message File Read Error.");
    return e == nullptr ? nullptr : ParseStored(e->stored);
  }
  bool SetFlags(std::uint32_t uid, const MessageFlags& flags) override {
    std::lock_guard<std::mutex> lock(mutex);
    Entry* e = Find(uid);
    if (e == nullptr) return false;
    e->message.flags = flags;
    return true;
  }
  void Expunge(const std::vector<std::uint32_t>& uids) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (std::uint32_t uid : uids) Remove(uid);
  }
};

}  // namespace haldwick::imap

#endif  // HALDWICK_TESTS_IMAP_MEMORY_INBOX_H_
