/*
 * Serves one session's reads, flag changes and expunges of INBOX from the shared index that
 * InboxIndex keeps for the directory. Reads and flag changes take its lock first and look the
 * message up by UID. Message text is parsed outside the lock and kept in a small per-view cache,
 * while the index itself stays shared between views. A change is committed first and announced
 * through the owner afterwards, with the lock released; a thread-local marker keeps a view from
 * being told of its own change.
 */
#include "imap/inbox_view.h"

#include <algorithm>

#include "imap/limits.h"
#include "imap/message_text.h"
#include "mailbox/mail.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace haldwick::imap {
namespace {

constexpr std::size_t kKeptParses = 8;

static_assert(kMaxKeywords <= kIndexKeywordLimit, "the index must hold every keyword a STORE allows");
// The two flags are different enum types, so they are compared by bit value; FlagsOf and Change
// copy the bits across without translating them.
constexpr bool Same(SystemFlag a, IndexFlag b) {
  return static_cast<unsigned>(a) == static_cast<unsigned>(b);
}
static_assert(Same(kSeen, kIndexSeen) && Same(kAnswered, kIndexAnswered) &&
                  Same(kFlagged, kIndexFlagged) && Same(kDeleted, kIndexDeleted) &&
                  Same(kDraft, kIndexDraft),
              "the index keeps the session's flag bits");

// Binary search, so entries must stay in ascending UID order. The result points into the index and
// may be used only while the lock is held; null means the UID is gone.
IndexEntry* Find(MailboxIndex& index, std::uint32_t uid) {
  auto it = std::lower_bound(index.entries.begin(), index.entries.end(), uid,
                             [](const IndexEntry& e, std::uint32_t u) { return e.uid < u; });
  return it != index.entries.end() && it->uid == uid ? &*it : nullptr;
}

MessageFlags FlagsOf(const IndexEntry& e) { return MessageFlags{e.flags, e.keywords}; }

// The view whose change this thread is announcing now: its own notice is
// no news to it.
thread_local const InboxView* announcing = nullptr;

}  // namespace

InboxView::InboxView(const std::string& mail_box_dir, Mailbox* owner)
    : inbox_(InboxIndex::For(mail_box_dir)), owner_(owner) {}

InboxView::~InboxView() {
  // Returns once no call of the watcher runs.
  if (subscription_ != 0) owner_->Unsubscribe(subscription_);
}

// A second call does nothing, and neither does a view without an owner. The callback holds a bare
// `this`, which is why the destructor has to unsubscribe.
void InboxView::Watch(std::function<void()> changed) {
  if (owner_ == nullptr || subscription_ != 0) return;
  subscription_ = owner_->Subscribe([this, changed = std::move(changed)](const MailboxChange&) {
    if (announcing != this) changed();
  });
}

void InboxView::Announce(MailboxChange change) {
  if (owner_ == nullptr) return;
  announcing = this;
  try {
    owner_->Announce(change);
  } catch (...) {
    // Left set after a throw, the marker would make this view ignore later notices raised on the
    // same thread by others.
    announcing = nullptr;
    throw;
  }
  announcing = nullptr;
}

std::shared_ptr<ImapMailboxView> InboxViewFactory::OpenInbox(std::function<void()> changed) {
  auto view = std::make_shared<InboxView>(dir_, &owner_);
  view->Watch(std::move(changed));
  return view;
}

// The caller must hold the lock, for this call and for as long as it uses the reference.
MailboxIndex& InboxView::Current() {
  MailboxIndex* index = inbox_.Current();
  if (index == nullptr) throw MError("Mailbox Initialize Error.");
  return *index;
}

std::uint32_t InboxView::UidValidity() {
  auto lock = inbox_.Lock();
  return Current().uid_validity;
}

std::uint32_t InboxView::UidNext() {
  auto lock = inbox_.Lock();
  return Current().uid_next;
}

// If the claim starts at UID 5 and uid_next is 8, then 5, 6 and 7 become recent here. They stay in
// recent_, so later calls still report them so.
std::vector<ViewMessage> InboxView::Messages() {
  auto lock = inbox_.Lock();
  MailboxIndex& index = Current();
  // \Recent: the messages no other session has been shown yet.
  for (std::uint32_t uid = inbox_.ClaimRecent(); uid < index.uid_next; ++uid) recent_.insert(uid);
  std::vector<ViewMessage> messages;
  messages.reserve(index.entries.size());
  FileSystem& fs = ActiveFileSystem();
  for (IndexEntry& e : index.entries) {
    // A negative size means not yet measured. If the file can't be read it stays negative: the
    // client is told 0 and the next call tries again.
    if (e.size < 0) {
      // Measured once and kept with the index; the next commit writes it.
      std::string bytes;
      if (IsMailboxFileName(e.file_name) &&
          fs.Read(JoinPath(inbox_.dir(), e.file_name), &bytes) == ReadStatus::kOk) {
        e.size = static_cast<std::int64_t>(MessageSizeFromStored(StoredText(std::move(bytes))));
      }
    }
    messages.push_back(ViewMessage{e.uid, FlagsOf(e), recent_.count(e.uid) != 0, e.internal_date,
                                   static_cast<std::uint64_t>(std::max<std::int64_t>(e.size, 0))});
  }
  return messages;
}

std::shared_ptr<const ParsedMessage> InboxView::Load(std::uint32_t uid) {
  std::string path;
  {
    auto lock = inbox_.Lock();
    MailboxIndex& index = Current();
    // A UID names the same message only under one UIDVALIDITY, so a new value makes the kept
    // parses worthless.
    if (index.uid_validity != parses_validity_) {
      parses_.clear();
      parses_validity_ = index.uid_validity;
    }
    const IndexEntry* e = Find(index, uid);
    if (e == nullptr || !IsMailboxFileName(e->file_name)) return nullptr;
    path = JoinPath(inbox_.dir(), e->file_name);
  }
  for (auto it = parses_.begin(); it != parses_.end(); ++it) {
    if (it->first == uid) {
      // Moves the hit to the front, so the parse dropped at the back is the least recently used.
      parses_.splice(parses_.begin(), parses_, it);
      return parses_.front().second;
    }
  }
  // Outside the lock: a large message must not hold the other sessions. A
  // file expunged meanwhile stays while a POP3 session may serve it, and
  // otherwise is gone, which is the answer then.
  std::string bytes;
  if (ActiveFileSystem().Read(path, &bytes) != ReadStatus::kOk) return nullptr;
  std::shared_ptr<const ParsedMessage> parse = ParseStored(StoredText(std::move(bytes)));
  parses_.emplace_front(uid, parse);
  // The ninth parse pushes out the last; a caller still holding that one keeps it alive through
  // its shared_ptr.
  if (parses_.size() > kKeptParses) parses_.pop_back();
  return parse;
}

template <typename ChangeFn>
std::optional<MessageFlags> InboxView::Change(std::uint32_t uid, ChangeFn&& change) {
  std::string name;
  MessageFlags flags;
  {
    auto lock = inbox_.Lock();
    IndexEntry* e = Find(Current(), uid);
    if (e == nullptr) return std::nullopt;
    const MessageFlags before = FlagsOf(*e);
    flags = change(before);
    if (flags.keywords.size() > kMaxKeywords) throw MError("Too Many Keywords.");
    // Nothing to change means no disk write and no notice to other sessions.
    if (flags == before) return flags;
    e->flags = flags.system;
    e->keywords = flags.keywords;
    name = e->file_name;
    // Kept on the disk before the client hears it is done.
    if (!inbox_.SaveFlags(uid)) {
      // Not kept: what the disk holds is the truth again.
      inbox_.Forget();
      throw MError("Flag Write Error.");
    }
  }
  // Sent after the lock is released, so a watcher may use the index; the name was copied because
  // the entry may no longer be valid here.
  Announce(MailboxChange{{}, {}, {name}});
  return flags;
}

bool InboxView::SetFlags(std::uint32_t uid, const MessageFlags& flags) {
  return Change(uid, [&](const MessageFlags&) { return flags; }).has_value();
}

// The old flags are read and the new ones stored under one lock, so two sessions changing
// different flags don't undo each other.
std::optional<MessageFlags> InboxView::ModifyFlags(std::uint32_t uid, const MessageFlags& add,
                                                   const MessageFlags& remove) {
  return Change(uid, [&](const MessageFlags& now) { return ModifiedFlags(now, add, remove); });
}

void InboxView::Expunge(const std::vector<std::uint32_t>& uids) {
  if (uids.empty()) return;
  std::vector<std::string> removed =
      ExpungeFromMailbox(inbox_.dir(), uids, [this] {
        // Asked through a callback, so the answer is taken when the expunge needs it, not before
        // the call. Without an owner it is false.
        return owner_ != nullptr && (owner_->sessionActive.load() || owner_->SessionHolds());
      });
  std::erase_if(parses_, [&](const auto& p) {
    return std::find(uids.begin(), uids.end(), p.first) != uids.end();
  });
  Announce(MailboxChange{{}, std::move(removed), {}});
}

}  // namespace haldwick::imap
