// The mailbox directory: its two parallel list files and the load and update
// that a POP3 session runs over them.
//
// Entry i of FILENAMELIST.DAT names the file of message i + 1, entry i of
// UIDLLIST.DAT holds its unique id. Both lists are always replaced together
// (ReplaceFilesTogether), so a crash never leaves them disagreeing.
#ifndef HALDWICK_MAILBOX_MAILBOX_H_
#define HALDWICK_MAILBOX_MAILBOX_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mailbox/mail.h"
#include "mailbox/string_list.h"
#include "platform/crash_point.h"
#include "platform/replace_files.h"

namespace haldwick {

inline constexpr char kMailBoxDirName[] = "MailBox2";
inline constexpr char kFileNameListName[] = "FILENAMELIST.DAT";
inline constexpr char kUidlListName[] = "UIDLLIST.DAT";

class Mailbox;

// One of the mailbox's two marks. Anyone may read it at any moment (the
// close test does, on the main thread); setting it takes the mailbox's
// lock and wakes every thread that waits for the mailbox.
class MailboxFlag {
 public:
  explicit MailboxFlag(Mailbox& owner) : owner_(owner) {}
  MailboxFlag(const MailboxFlag&) = delete;
  MailboxFlag& operator=(const MailboxFlag&) = delete;

  MailboxFlag& operator=(bool value);
  operator bool() const { return value_.load(); }
  bool load() const { return value_.load(); }

 private:
  friend class Mailbox;
  Mailbox& owner_;
  std::atomic<bool> value_{false};
};

// What a change did to the mailbox, by message file name.
struct MailboxChange {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  // Messages whose IMAP flags changed (an IMAP session's STORE).
  std::vector<std::string> flagged;
};

enum class MailboxUser { kSession, kStore };

// Exclusive access to the mailbox, held from Mailbox::Acquire to its end.
// Empty (false) when it was not granted.
class MailboxAccess {
 public:
  MailboxAccess() = default;
  MailboxAccess(MailboxAccess&& other) noexcept;
  MailboxAccess& operator=(MailboxAccess&& other) noexcept;
  ~MailboxAccess() { Release(); }

  explicit operator bool() const { return owner_ != nullptr; }
  void Release();

 private:
  friend class Mailbox;
  MailboxAccess(Mailbox* owner, MailboxUser user) : owner_(owner), user_(user) {}
  Mailbox* owner_ = nullptr;
  MailboxUser user_ = MailboxUser::kSession;
};

// The owner of the mailbox directory's use: one POP3 connection or one
// store at a time, and the notices of what changed. The main window owns
// the one object and hands it to the POP3 server thread and to every fetch
// worker; each takes it on its own thread.
//
//   POP3 server thread                       fetch worker
//   main-thread call: BeginSession           access = Acquire(kStore, stopped)
//   access = Acquire(kSession, deadline)       ... the store ...
//   ... the session ...; Announce            Announce; access ends
//   main-thread call: EndSession
//
// A connection is marked (sessionActive) from its acceptance to its end,
// also while it waits for a store; a store waits while one is marked, and a
// session waits while a store holds the mailbox (storeActive). The marks
// change under one lock, and every wait is on its condition: a store that
// is cleared to run and a connection that arrives at the same moment end up
// one after the other.
class Mailbox {
 public:
  Mailbox() = default;
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Set by BeginSession and EndSession (the POP3 server thread's
  // main-thread calls) and by a store's access; read from any thread.
  MailboxFlag sessionActive{*this};
  MailboxFlag storeActive{*this};

  // The start and the end of a POP3 connection.
  void BeginSession() { sessionActive = true; }
  void EndSession() { sessionActive = false; }

  using Clock = std::chrono::steady_clock;
  using StopTest = std::function<bool()>;

  // On the caller's own thread; on the main thread only where it cannot
  // have to wait (the window's calls must not block). kSession (after
  // BeginSession): waits while a store holds the mailbox. kStore: waits
  // while a connection is marked or another store runs, then marks
  // storeActive until the access ends. Either gives up, returning an empty
  // access, when `deadline` passes, or when `stopped` holds while it would
  // still have to wait; whoever makes `stopped` true calls WakeWaiters.
  MailboxAccess Acquire(MailboxUser user, Clock::time_point deadline = Clock::time_point::max(),
                        const StopTest& stopped = {});

  // Makes every waiting Acquire test its stop again.
  void WakeWaiters();

  // Called, on the thread that changed it and with no lock of the mailbox
  // held, after either mark has changed: the close of the program waits on
  // it. One watcher; an empty one removes it. It must not block.
  void SetMarkWatcher(std::function<void()> watcher);

  // Whether a session's access is held now (a connection that still waits
  // for a store is marked, but holds nothing).
  bool SessionHolds() const { return session_holds_.load(); }

  // Change notices. A subscriber is called on the thread that made the
  // change, after it is on the disk, with no lock of the mailbox held; it
  // must not block on that thread's progress. Unsubscribe returns once no
  // call to that subscriber runs.
  using Subscriber = std::function<void(const MailboxChange&)>;
  std::uint64_t Subscribe(Subscriber subscriber);
  void Unsubscribe(std::uint64_t id);
  // The writer's part: tells every subscriber. A change with nothing in it
  // is not told.
  void Announce(const MailboxChange& change);

 private:
  friend class MailboxFlag;
  friend class MailboxAccess;
  void Release(MailboxUser user);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> session_holds_{false};
  std::mutex watcher_mutex_;  // held while the watcher runs
  std::function<void()> watcher_;
  void MarkChanged();
  std::mutex subscribers_mutex_;  // held while subscribers are called
  std::vector<std::pair<std::uint64_t, Subscriber>> subscribers_;
  std::uint64_t next_subscriber_ = 1;
};

// The text shown to the user when a list file cannot be opened.
std::string OpenErrorNotice(const std::string& path);

// Who hears that a list cannot be opened: its path and the system's reason.
// It returns once the user has seen it.
using ListUnreadable = std::function<void(const std::string& path, const std::string& reason)>;

// Reads both lists into `file_names` and `uidls` and builds one record per
// entry into `mails`. When neither list exists the mailbox is empty. A list
// that cannot be opened (also the one that is missing when the other is
// there) is first reported to `unreadable`, by default through ShowNotice
// with OpenErrorNotice (which returns once the user has seen it). Throws MError
// "Mailbox Initialize Error." on any failure, including lists of different
// lengths and an interrupted update that cannot be completed.
void LoadMailbox(const std::string& mail_box_dir, MStringList& file_names, MStringList& uidls,
                 std::vector<MMail>& mails, const ListUnreadable& unreadable = {});

// A POP3 session's view of the mailbox: each list's text as read, whole,
// and one record per entry whose texts are views into those two: a few
// blocks for any number of messages. It must not move while its records
// are in use.
struct MailboxTable {
  std::string dir;
  std::string file_names;  // FILENAMELIST.DAT up to its first NUL byte
  std::string uidls;       // UIDLLIST.DAT, the same
  std::vector<MMail> mails;
  // Whether any entry of file_names holds a '/' or '\\': without one, only
  // an entry of at most two bytes ("", ".", "..") can be refused by
  // IsMailboxFileName, which saves asking of every entry.
  bool separator_listed = false;
};

// LoadMailbox into `table`, whose records view its own texts: the same
// records, failures and notices, with no allocation per message.
void LoadMailboxTable(const std::string& mail_box_dir, MailboxTable& table,
                      const ListUnreadable& unreadable = {});

// Calls `line(entry)` for each entry of `text` in the read form of the
// lists (string_list.h), `text` being cut at its first NUL byte first.
void ForEachListLine(std::string_view text, const std::function<void(std::string_view)>& line);

// The update at QUIT. With no record marked it writes nothing. Otherwise it
// reads the lists again (an IMAP EXPUNGE may have taken entries out during
// the session) and takes out only the entries of the marked records; it
// commits both lists and the index with the survivors, in order, crash-safely, and only
// then removes the files of the marked records (a file that a kept entry
// also names stays). Their names are in the in-flight record first, so a
// removal that fails or that a crash cuts short leaves a file that the next
// store or start-up removes. Throws MError "Update Error." when the lists
// cannot be committed; nothing is removed then.
// On that failure `reason`, when given, receives the line that says why:
// the file, as the application directory's path to it, and the system's
// reason ("MailBox2/FILENAMELIST.DAT: No space left on device").
void CommitMailbox(const std::string& mail_box_dir, std::vector<MMail>& mails,
                   CrashPoint& crash = ProcessCrashPoint(), std::string* reason = nullptr);

// Replaces both list files, IMAPINDEX.DAT level with them, and the files of
// `with` (the store's ledger), as one change. Throws MError "Update
// Error."; `reason` as for CommitMailbox.
void SaveMailboxLists(const std::string& mail_box_dir, const MStringList& file_names,
                      const MStringList& uidls, const std::vector<Replacement>& with = {},
                      CrashPoint& crash = ProcessCrashPoint(), std::string* reason = nullptr);

// A store's commit: the lists as they are now (an IMAP EXPUNGE may have
// taken entries out since the store read them) with these entries added at
// the end, the index giving them the next UIDs, and `with`, as one change.
// Throws MError "Update Error."; `reason` as for CommitMailbox.
void AppendToMailboxLists(const std::string& mail_box_dir, const std::vector<std::string>& file_names,
                          const std::vector<std::string>& uidls,
                          const std::vector<Replacement>& with = {},
                          CrashPoint& crash = ProcessCrashPoint(), std::string* reason = nullptr);

// An IMAP EXPUNGE: takes the entries of these UIDs out of the lists and the
// index as one change, and returns their file names. The files go at once
// unless `pop3_may_serve` (asked with the lists' lock held) says a POP3
// session may still serve them; then the index keeps their names until that
// session ends (SettlePendingRemovals), or the next store or start-up.
// Throws MError "Update Error."; `reason` as for CommitMailbox.
std::vector<std::string> ExpungeFromMailbox(const std::string& mail_box_dir,
                                            const std::vector<std::uint32_t>& uids,
                                            const std::function<bool()>& pop3_may_serve,
                                            CrashPoint& crash = ProcessCrashPoint(),
                                            std::string* reason = nullptr);

// The message files that a successful CommitMailbox of `mails` took out of
// the lists: those of the marked records that no kept record names too,
// each once, in list order.
std::vector<std::string> RemovedByUpdate(const std::vector<MMail>& mails);

// Completes an interrupted SaveMailboxLists. Every reader of the lists calls
// this first (LoadMailbox does). False when the interrupted update still
// cannot be completed: the lists must not be read then.
bool RecoverMailboxLists(const std::string& mail_box_dir);

}  // namespace haldwick

#endif  // HALDWICK_MAILBOX_MAILBOX_H_
