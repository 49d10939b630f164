// IMAPINDEX.DAT: what IMAP needs of the mailbox beside the two lists. Entry i
// belongs to entry i of FILENAMELIST.DAT; it is replaced together with the
// lists (ReplaceFilesTogether), so a store adds entries and a QUIT or an
// EXPUNGE removes them in the same step. The lists stay the truth for which
// messages exist: an index that is lost or damaged is rebuilt from them
// under a new UIDVALIDITY, and entries the lists gained without it (another
// program's edit) get fresh UIDs.
//
// Form (CR LF lines):
//   HALDWICK-IMAPINDEX 1
//   UIDVALIDITY <n>
//   UIDNEXT <n>
//   M <uid> <internal date> <size or -1> <flag bits> <keyword count> <keywords...> <file name>
//   R <file name>            a file taken out of the lists whose removal waits
//   J <n>                    the generation of the flag journal that belongs to it
//   END <number of M lines>
//
// A flag change does not rewrite the index: it appends one line to the
// journal .haldwick-imapflags ("HALDWICK-IMAPFLAGS <uidvalidity> <n>", then
// "F <uid> <flag bits> <keyword count> <keywords...>" lines), flushed before
// the change is answered. The next write of the index takes the flags in,
// with the next generation, and the journal goes; a journal of another
// generation or UIDVALIDITY is left over from before such a write and read
// as none.
// The file name ends the line, so it may hold spaces; keywords are atoms.
#ifndef HALDWICK_MAILBOX_INBOX_INDEX_H_
#define HALDWICK_MAILBOX_INBOX_INDEX_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crash_point.h"
#include "platform/replace_files.h"

namespace haldwick {

inline constexpr char kImapIndexName[] = "IMAPINDEX.DAT";
inline constexpr char kFlagJournalName[] = ".haldwick-imapflags";

// A message holds at most this many keywords: each is a word on its index
// line, and a client that adds them without end must not grow the file so.
inline constexpr std::size_t kIndexKeywordLimit = 64;

// The system flags as bits, the same bits as the IMAP layer's.
enum IndexFlag : unsigned {
  kIndexSeen = 1,
  kIndexAnswered = 2,
  kIndexFlagged = 4,
  kIndexDeleted = 8,
  kIndexDraft = 16,
  kIndexFlagBits = 31,
};

struct IndexEntry {
  std::string file_name;
  std::uint32_t uid = 0;
  unsigned flags = 0;
  std::vector<std::string> keywords;
  std::int64_t internal_date = 0;  // seconds since the epoch (UTC), when stored
  std::int64_t size = -1;          // the message's own octets; -1 until measured
  bool operator==(const IndexEntry&) const = default;
};

struct MailboxIndex {
  std::uint32_t uid_validity = 0;
  std::uint32_t uid_next = 1;
  std::vector<IndexEntry> entries;
  // Files out of the lists whose removal waits for the POP3 session that may
  // still serve them.
  std::vector<std::string> pending_removals;
  std::uint32_t journal = 0;  // the flag journal's generation
  bool operator==(const MailboxIndex&) const = default;
};

std::string IndexText(const MailboxIndex& index);

// Nothing, with `why` saying what is wrong, when the text is no whole index.
std::optional<MailboxIndex> ParseIndex(std::string_view text, std::string* why = nullptr);

// The index for lists naming `file_names`, from `old` (nothing when lost or
// damaged). Entries keep their UID, flags and date while they keep their
// order; a name the old index does not hold in that order gets the next UID
// (and every name after it, so that UIDs stay ascending). Without an old
// index, or when none of its entries is listed any more while the lists are
// not empty, it is rebuilt: a new UIDVALIDITY above `old_validity`. `now` is
// the internal date of new entries. Returns whether it was rebuilt.
bool LevelIndex(const std::optional<MailboxIndex>& old, std::uint32_t old_validity,
                const std::vector<std::string>& file_names, std::int64_t now, MailboxIndex* out);

// The index of one mailbox directory and the short lock that every reader
// and writer of its lists and index takes: stores, POP3 loads and commits,
// IMAP sessions, recovery. It is held for one read or one commit, never
// across a session. One object per directory for the process.
class InboxIndex {
 public:
  static InboxIndex& For(const std::string& mail_box_dir);

  explicit InboxIndex(std::string mail_box_dir) : dir_(std::move(mail_box_dir)) {}
  InboxIndex(const InboxIndex&) = delete;
  InboxIndex& operator=(const InboxIndex&) = delete;

  const std::string& dir() const { return dir_; }
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(mutex_); }

  // With the lock held. The index level with the lists on the disk, read
  // once and kept; when it had to be rebuilt or gained entries it is
  // written at once, unless `save` is false (a commit that writes it
  // anyway). Null when the lists cannot be read.
  MailboxIndex* Current(bool save = true);
  // The index for lists that will name `file_names` (the caller's commit
  // puts it in place with the lists through Install).
  MailboxIndex Next(const std::vector<std::string>& file_names);
  Replacement ReplacementOf(const MailboxIndex& index) const;
  void Install(MailboxIndex index);
  // Writes the kept index alone (after a change of flags). False when it
  // could not be written; the kept one stays (Forget goes back to the
  // disk's).
  bool Save(CrashPoint& crash = ProcessCrashPoint(), std::string* reason = nullptr);
  // Keeps the flags of `uid` as the kept index has them now: one line of
  // the flag journal, flushed, or the whole index when the journal is long
  // or cannot be written. False when neither could be written.
  bool SaveFlags(std::uint32_t uid, CrashPoint& crash = ProcessCrashPoint());
  // Whether a flag journal belongs to the kept index: a write of the index
  // then raises the generation, and JournalFolded removes it after.
  bool HasJournal() const { return journal_valid_; }
  // After a commit of `index` with its journal generation raised: the old
  // journal is no longer needed.
  void JournalFolded();
  // Removes the waiting files that no list names, then writes the index
  // without them. For when no POP3 session can serve them any more.
  void SettleRemovals(CrashPoint& crash = ProcessCrashPoint());
  // Forgets the kept index: the next Current reads the disk again.
  void Forget() {
    index_.reset();
    unsaved_ = false;
  }
  // Forgets it unless it is level with lists naming `file_names` (as read
  // from the disk just now): then the disk was changed behind it.
  void KeepIfLevel(const std::vector<std::string>& file_names);

  // Why the index was last rebuilt ("missing", "damaged: ..."), taken once.
  std::string TakeRebuildReason();
  // The first UID that no session has been told of as recent.
  std::uint32_t ClaimRecent();

 private:
  const std::string dir_;
  std::recursive_mutex mutex_;
  std::optional<MailboxIndex> index_;
  // The kept index differs from the disk's and no commit has written it yet
  // (built by a look that did not save): the next use that saves writes it.
  bool unsaved_ = false;
  std::string rebuild_reason_;
  std::optional<std::uint32_t> recent_from_;
  std::uint32_t last_validity_ = 0;
  // The journal on the disk belongs to the kept index, with this many lines.
  bool journal_valid_ = false;
  std::size_t journal_lines_ = 0;
  // A write of it failed, and may have left part of a line: until the
  // index takes it in, changes go to the index.
  bool journal_broken_ = false;
  void ReplayJournal(MailboxIndex& index);
};

// Lock of `mail_box_dir`'s lists and index (InboxIndex::For(dir).Lock()).
std::unique_lock<std::recursive_mutex> LockMailboxLists(const std::string& mail_box_dir);

// Removes the files whose removal waited for a POP3 session to end.
void SettlePendingRemovals(const std::string& mail_box_dir);

}  // namespace haldwick

#endif  // HALDWICK_MAILBOX_INBOX_INDEX_H_
