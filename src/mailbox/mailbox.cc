#include "mailbox/mailbox.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "mailbox/in_flight.h"
#include "mailbox/inbox_index.h"
#include "platform/error.h"
#include "platform/failure_reason.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/notice.h"
#include "platform/replace_files.h"

namespace haldwick {

MailboxFlag& MailboxFlag::operator=(bool value) {
  {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    value_ = value;
  }
  owner_.changed_.notify_all();
  owner_.MarkChanged();
  return *this;
}

MailboxAccess::MailboxAccess(MailboxAccess&& other) noexcept
    : owner_(other.owner_), user_(other.user_) {
  other.owner_ = nullptr;
}

MailboxAccess& MailboxAccess::operator=(MailboxAccess&& other) noexcept {
  if (this != &other) {
    Release();
    owner_ = other.owner_;
    user_ = other.user_;
    other.owner_ = nullptr;
  }
  return *this;
}

void MailboxAccess::Release() {
  if (owner_ == nullptr) return;
  Mailbox* owner = owner_;
  owner_ = nullptr;
  owner->Release(user_);
}

MailboxAccess Mailbox::Acquire(MailboxUser user, Clock::time_point deadline,
                               const StopTest& stopped) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto free = [&] {
    return user == MailboxUser::kSession
               ? !storeActive.value_.load()
               : !sessionActive.value_.load() && !storeActive.value_.load();
  };
  auto stop = [&] { return stopped && stopped(); };
  if (deadline == Clock::time_point::max()) {
    changed_.wait(lock, [&] { return free() || stop(); });
  } else {
    changed_.wait_until(lock, deadline, [&] { return free() || stop(); });
  }
  if (!free()) return MailboxAccess();
  (user == MailboxUser::kStore ? storeActive.value_ : session_holds_) = true;
  lock.unlock();
  if (user == MailboxUser::kStore) MarkChanged();
  return MailboxAccess(this, user);
}

void Mailbox::Release(MailboxUser user) {
  if (user == MailboxUser::kStore) {
    storeActive = false;
  } else {
    session_holds_ = false;
  }
}

void Mailbox::SetMarkWatcher(std::function<void()> watcher) {
  std::lock_guard<std::mutex> lock(watcher_mutex_);
  watcher_ = std::move(watcher);
}

void Mailbox::MarkChanged() {
  std::lock_guard<std::mutex> lock(watcher_mutex_);
  if (watcher_) watcher_();
}

void Mailbox::WakeWaiters() {
  // Taken and let go, so that a waiter between its test and its sleep
  // cannot miss the wake.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

std::uint64_t Mailbox::Subscribe(Subscriber subscriber) {
  std::lock_guard<std::mutex> lock(subscribers_mutex_);
  subscribers_.emplace_back(next_subscriber_, std::move(subscriber));
  return next_subscriber_++;
}

void Mailbox::Unsubscribe(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(subscribers_mutex_);
  std::erase_if(subscribers_, [id](const auto& s) { return s.first == id; });
}

void Mailbox::Announce(const MailboxChange& change) {
  if (change.added.empty() && change.removed.empty() && change.flagged.empty()) return;
  std::lock_guard<std::mutex> lock(subscribers_mutex_);
  for (const auto& s : subscribers_) s.second(change);
}

std::string OpenErrorNotice(const std::string& path) {
  return "ﾌｧｲﾙ " + NativePath(path) + " は開けません";
}

bool RecoverMailboxLists(const std::string& mail_box_dir) {
  auto lock = LockMailboxLists(mail_box_dir);
  return FinishInterruptedReplacement(mail_box_dir);
}

namespace {

// What both loads share: the recovery, the empty mailbox before the first
// store, the notice of a list that cannot be opened. `read` reads one list
// (its path given); false when the mailbox has no lists yet.
bool ReadLists(const std::string& mail_box_dir, const ListUnreadable& unreadable,
               const std::function<ReadStatus(const std::string&, int)>& read) {
  // A commit renames the lists one after the other: read none in between.
  auto lock = LockMailboxLists(mail_box_dir);
  // Lists whose update could not be completed may disagree entry by entry;
  // serving them would pair file names with the wrong unique ids.
  if (!RecoverMailboxLists(mail_box_dir)) throw MError("Mailbox Initialize Error.");
  // Before the first store there are no lists yet: that is an empty mailbox,
  // not a fault. One list without the other still is one.
  FileSystem& fs = ActiveFileSystem();
  auto missing = [&](const char* name) {
    const std::string path = JoinPath(mail_box_dir, name);
    return &fs == &SystemFileSystem() ? FileMissing(path) : !fs.Exists(path) && !fs.IsDirectory(path);
  };
  if (missing(kFileNameListName) && missing(kUidlListName)) return false;
  int which = 0;
  for (const char* name : {kFileNameListName, kUidlListName}) {
    std::string path = JoinPath(mail_box_dir, name);
    ReadStatus status = read(path, which++);
    if (status == ReadStatus::kOpenFailed) {
      const std::string reason = LastSystemFailure().text;
      // The user's notice must not hold IMAP sessions and stores meanwhile.
      lock.unlock();
      if (unreadable) {
        unreadable(path, reason);
      } else {
        ShowNotice(OpenErrorNotice(path));
      }
    }
    if (status != ReadStatus::kOk) throw MError("Mailbox Initialize Error.");
  }
  return true;
}

// The first CR or LF in text[i, size), or size. Eight bytes at a time: list
// entries are a few dozen bytes, and a large mailbox has millions of them.
std::size_t NextLineBreak(std::string_view text, std::size_t i) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof(word));
      const std::uint64_t cr = word ^ (kOnes * '\r');
      const std::uint64_t lf = word ^ (kOnes * '\n');
      // The lowest flagged byte is exact: a false flag only follows a true one.
      const std::uint64_t found = (((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighs;
      if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found) / 8);
    }
  }
  for (; i < size; ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') return i;
  }
  return size;
}

template <typename Line>
void EachListLine(std::string_view text, const Line& line) {
  text = text.substr(0, text.find('\0'));
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = NextLineBreak(text, start);
    line(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
}

}  // namespace

void ForEachListLine(std::string_view text, const std::function<void(std::string_view)>& line) {
  EachListLine(text, line);
}

void LoadMailbox(const std::string& mail_box_dir, MStringList& file_names, MStringList& uidls,
                 std::vector<MMail>& mails, const ListUnreadable& unreadable) {
  mails.clear();
  MStringList* lists[] = {&file_names, &uidls};
  if (!ReadLists(mail_box_dir, unreadable, [&](const std::string& path, int which) {
        return lists[which]->LoadFromFile(path);
      })) {
    file_names.Strings.clear();
    uidls.Strings.clear();
    return;
  }
  if (file_names.Strings.size() != uidls.Strings.size()) {
    throw MError("Mailbox Initialize Error.");
  }
  mails.reserve(file_names.Strings.size());
  for (std::size_t i = 0; i < file_names.Strings.size(); ++i) {
    mails.emplace_back(file_names.Strings[i], uidls.Strings[i], mail_box_dir);
  }
}

void LoadMailboxTable(const std::string& mail_box_dir, MailboxTable& table,
                      const ListUnreadable& unreadable) {
  // A table loaded before keeps its blocks: clear() keeps the capacity.
  table.mails.clear();
  table.dir = mail_box_dir;
  std::string* texts[] = {&table.file_names, &table.uidls};
  const bool listed = ReadLists(mail_box_dir, unreadable, [&](const std::string& path, int which) {
    return ActiveFileSystem().Read(path, texts[which]);
  });
  table.separator_listed = false;
  if (!listed) {
    table.file_names.clear();
    table.uidls.clear();
    return;
  }
  for (std::string* text : texts) text->resize(std::min(text->size(), text->find('\0')));
  const std::string_view names = table.file_names;
  table.separator_listed = std::memchr(names.data(), '/', names.size()) != nullptr ||
                           std::memchr(names.data(), '\\', names.size()) != nullptr;
  // A first guess of the count: exact for lists in the written form.
  table.mails.reserve(static_cast<std::size_t>(std::count(names.begin(), names.end(), '\n')) + 1);
  EachListLine(names, [&](std::string_view name) {
    table.mails.push_back(MMail::View(name, {}, table.dir));
  });
  std::size_t count = 0;
  bool longer = false;
  EachListLine(table.uidls, [&](std::string_view uidl) {
    if (count < table.mails.size()) {
      table.mails[count].Uidl = uidl;
    } else {
      longer = true;
    }
    ++count;
  });
  if (longer || count != table.mails.size()) {
    table.mails.clear();
    throw MError("Mailbox Initialize Error.");
  }
}

namespace {

// `path` as the log shows it: from the application directory, the one above
// the mailbox directory, in the system's own form.
std::string ShownPath(const std::string& mail_box_dir, const std::string& path) {
  const std::string::size_type slash = mail_box_dir.rfind(kPathSeparator);
  const std::string app_dir = slash == std::string::npos ? "" : mail_box_dir.substr(0, slash + 1);
  if (!app_dir.empty() && path.starts_with(app_dir)) return NativePath(path.substr(app_dir.size()));
  return NativePath(path);
}

void SetReason(std::string* reason, const std::string& mail_box_dir, const std::string& path,
               const std::string& why) {
  if (reason != nullptr) *reason = ShownPath(mail_box_dir, path) + ": " + why;
}

// With the lists' lock held. `names` are the entries of `file_names`.
void CommitListTexts(const std::string& mail_box_dir, std::string file_names, std::string uidls,
                     const std::vector<std::string>& names, const std::vector<Replacement>& with,
                     CrashPoint& crash, std::string* reason) {
  InboxIndex& inbox = InboxIndex::For(mail_box_dir);
  MailboxIndex index = inbox.Next(names);
  // The flags of the journal are in it now.
  const bool folds = inbox.HasJournal();
  if (folds) ++index.journal;
  // The index and the files given with the lists go into place first: a
  // reader that meets the commit half done then never sees the lists ahead
  // of them (a listed id missing from the ledger).
  std::vector<Replacement> files{inbox.ReplacementOf(index)};
  files.insert(files.end(), with.begin(), with.end());
  files.push_back({kFileNameListName, std::move(file_names)});
  files.push_back({kUidlListName, std::move(uidls)});
  ReplaceFailure failure;
  if (!ReplaceFilesTogether(mail_box_dir, files, crash, &failure)) {
    SetReason(reason, mail_box_dir, failure.path, failure.reason);
    // Committed or not, the disk says which.
    inbox.Forget();
    throw MError("Update Error.");
  }
  inbox.Install(std::move(index));
  if (folds) inbox.JournalFolded();
}

// Both lists as they are on the disk now, with the lock held.
bool ReadListsNow(const std::string& mail_box_dir, MStringList& file_names, MStringList& uidls,
                  std::string* reason) {
  if (!RecoverMailboxLists(mail_box_dir)) {
    SetReason(reason, mail_box_dir, JoinPath(mail_box_dir, kReplaceJournalName),
              "an interrupted update cannot be completed");
    return false;
  }
  FileSystem& fs = ActiveFileSystem();
  for (auto [list, name] :
       {std::pair{&file_names, kFileNameListName}, std::pair{&uidls, kUidlListName}}) {
    const std::string path = JoinPath(mail_box_dir, name);
    list->Strings.clear();
    if (!fs.Exists(path) && !fs.IsDirectory(path)) continue;
    if (list->LoadFromFile(path) != ReadStatus::kOk) {
      const SystemFailure why = LastSystemFailure();
      SetReason(reason, mail_box_dir, path, why.text.empty() ? "cannot be read" : why.text);
      return false;
    }
  }
  if (file_names.Strings.size() != uidls.Strings.size()) {
    SetReason(reason, mail_box_dir, JoinPath(mail_box_dir, kUidlListName),
              "the lists differ in length");
    return false;
  }
  InboxIndex::For(mail_box_dir).KeepIfLevel(file_names.Strings);
  return true;
}

}  // namespace

void SaveMailboxLists(const std::string& mail_box_dir, const MStringList& file_names,
                      const MStringList& uidls, const std::vector<Replacement>& with,
                      CrashPoint& crash, std::string* reason) {
  auto lock = LockMailboxLists(mail_box_dir);
  // The lists being replaced may have been written by anyone: the index
  // levels with them from the disk.
  InboxIndex::For(mail_box_dir).Forget();
  CommitListTexts(mail_box_dir, file_names.Text(), uidls.Text(), file_names.Strings, with, crash,
                  reason);
}

void AppendToMailboxLists(const std::string& mail_box_dir, const std::vector<std::string>& file_names,
                          const std::vector<std::string>& uidls,
                          const std::vector<Replacement>& with, CrashPoint& crash,
                          std::string* reason) {
  auto lock = LockMailboxLists(mail_box_dir);
  MStringList names;
  MStringList ids;
  if (!ReadListsNow(mail_box_dir, names, ids, reason)) throw MError("Update Error.");
  names.Strings.insert(names.Strings.end(), file_names.begin(), file_names.end());
  ids.Strings.insert(ids.Strings.end(), uidls.begin(), uidls.end());
  CommitListTexts(mail_box_dir, names.Text(), ids.Text(), names.Strings, with, crash, reason);
}

void CommitMailbox(const std::string& mail_box_dir, std::vector<MMail>& mails, CrashPoint& crash,
                   std::string* reason) {
  // A QUIT that deletes nothing leaves the mailbox as it found it.
  if (std::none_of(mails.begin(), mails.end(), [](const MMail& m) { return m.Deleted; })) return;
  auto lock = LockMailboxLists(mail_box_dir);
  Relabel("Update Error.", [&] {
    // The lists as they are now: an IMAP EXPUNGE during the session may
    // have taken entries out, and those stay out. Each entry now is matched,
    // in order, with the session's record of it; only the entries of the
    // marked records go.
    MStringList now_names;
    MStringList now_uidls;
    if (!ReadListsNow(mail_box_dir, now_names, now_uidls, reason)) throw MError("Update Error.");
    const std::size_t count = now_names.Strings.size();
    std::vector<char> keep(count, 1);
    for (std::size_t i = 0, p = 0; i < count; ++i) {
      for (std::size_t q = p; q < mails.size(); ++q) {
        if (mails[q].FileName == now_names.Strings[i] && mails[q].Uidl == now_uidls.Strings[i]) {
          keep[i] = !mails[q].Deleted;
          p = q + 1;
          break;
        }
      }
    }
    // The files to remove: those of the entries taken out that no kept
    // entry also names. The lists are built as text at once (the written
    // form), since a large mailbox makes copies of every entry cost.
    std::unordered_set<std::string_view> doomed;
    for (std::size_t i = 0; i < count; ++i) {
      // An entry that is no file of the directory has no file to remove.
      if (!keep[i] && IsMailboxFileName(now_names.Strings[i])) doomed.insert(now_names.Strings[i]);
    }
    std::string file_names;
    std::string uidls;
    std::vector<std::string> kept_names;
    kept_names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (!keep[i]) continue;
      file_names.append(now_names.Strings[i]).append("\r\n");
      uidls.append(now_uidls.Strings[i]).append("\r\n");
      doomed.erase(now_names.Strings[i]);
      kept_names.push_back(now_names.Strings[i]);
    }
    const std::vector<std::string> names(doomed.begin(), doomed.end());
    InFlightNames in_flight(mail_box_dir, crash);
    if (!in_flight.Add(names)) {
      const SystemFailure why = LastSystemFailure();
      SetReason(reason, mail_box_dir, JoinPath(mail_box_dir, kInFlightName),
                why.text.empty() ? "the system gave no reason" : why.text);
      throw MError("Update Error.");
    }
    try {
      CommitListTexts(mail_box_dir, std::move(file_names), std::move(uidls), kept_names, {}, crash,
                      reason);
    } catch (const MError&) {
      // Not committed: every name is still listed and the record can go.
      // Committed but not yet in place: the next reader completes it, and
      // the record lets the next store remove the files.
      if (!ReplacementPending(mail_box_dir)) in_flight.Done();
      throw;
    }

    bool all_removed = true;
    for (MMail& mail : mails) {
      if (!mail.Deleted || doomed.count(mail.FileName) == 0) continue;
      crash.Step();
      // A second record of the same file finds it gone already.
      if (mail.Purge() && ActiveFileSystem().Exists(JoinPath(mail_box_dir, mail.FileName))) {
        all_removed = false;
      }
    }
    if (all_removed) in_flight.Done();
  });
}

std::vector<std::string> ExpungeFromMailbox(const std::string& mail_box_dir,
                                            const std::vector<std::uint32_t>& uids,
                                            const std::function<bool()>& pop3_may_serve,
                                            CrashPoint& crash, std::string* reason) {
  auto lock = LockMailboxLists(mail_box_dir);
  MStringList names;
  MStringList ids;
  if (!ReadListsNow(mail_box_dir, names, ids, reason)) throw MError("Update Error.");
  InboxIndex& inbox = InboxIndex::For(mail_box_dir);
  MailboxIndex* index = inbox.Current(false);
  auto level = [&] {
    if (index == nullptr || index->entries.size() != names.Strings.size()) return false;
    for (std::size_t i = 0; i < names.Strings.size(); ++i) {
      if (index->entries[i].file_name != names.Strings[i]) return false;
    }
    return true;
  };
  if (!level()) {
    inbox.Forget();
    index = inbox.Current(false);
  }
  if (!level()) {
    SetReason(reason, mail_box_dir, JoinPath(mail_box_dir, kImapIndexName),
              "does not match the lists");
    throw MError("Update Error.");
  }
  const std::unordered_set<std::uint32_t> gone(uids.begin(), uids.end());
  MStringList kept_names;
  MStringList kept_ids;
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < names.Strings.size(); ++i) {
    if (gone.count(index->entries[i].uid) != 0) {
      removed.push_back(names.Strings[i]);
    } else {
      kept_names.Strings.push_back(names.Strings[i]);
      kept_ids.Strings.push_back(ids.Strings[i]);
    }
  }
  if (removed.empty()) return removed;
  // The index names the files until they are gone, so that a crash in
  // between leaves none that nobody accounts for.
  const std::unordered_set<std::string_view> kept(kept_names.Strings.begin(),
                                                  kept_names.Strings.end());
  for (const std::string& name : removed) {
    if (IsMailboxFileName(name) && kept.count(name) == 0) index->pending_removals.push_back(name);
  }
  CommitListTexts(mail_box_dir, kept_names.Text(), kept_ids.Text(), kept_names.Strings, {}, crash,
                  reason);
  if (!(pop3_may_serve && pop3_may_serve())) inbox.SettleRemovals(crash);
  return removed;
}

std::vector<std::string> RemovedByUpdate(const std::vector<MMail>& mails) {
  std::unordered_set<std::string_view> kept;
  for (const MMail& mail : mails) {
    if (!mail.Deleted) kept.insert(mail.FileName);
  }
  std::vector<std::string> removed;
  std::unordered_set<std::string_view> told;
  for (const MMail& mail : mails) {
    if (mail.Deleted && kept.count(mail.FileName) == 0 && told.insert(mail.FileName).second) {
      removed.emplace_back(mail.FileName);
    }
  }
  return removed;
}

}  // namespace haldwick
