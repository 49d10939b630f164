/*
 * Turns the mailbox index into text and back, matches it to the names in the lists, and keeps one
 * copy per directory in memory. Current reads the lists, the index and the flag journal in that
 * order, then answers from the kept copy until Forget drops it. A commit of the lists takes its
 * index from Next and hands it back through Install, while a flag change goes through SaveFlags
 * into the journal until Save folds it into the index. Apart from Lock, the methods of InboxIndex
 * take no lock of their own, so callers hold it around them and for as long as they use Current's
 * pointer.
 */
#include "mailbox/inbox_index.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <unordered_set>
#include <utility>

#include "mailbox/mail.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace haldwick {
namespace {

// ParseIndex wants this exact first line, so a change of the text makes existing indexes count as
// damaged and brings a rebuild under a new UIDVALIDITY.
constexpr std::string_view kHeader = "HALDWICK-IMAPINDEX 1";

// Cuts the word up to the next blank off `line` and wants all of it to be a number: "12 x" gives
// 12 and leaves "x", while "12x", an empty word or a value too large for T fails. On failure
// `line` is unchanged, but `*value` may already have been written.
template <typename T>
bool TakeNumber(std::string_view& line, T* value) {
  const std::size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  if (word.empty()) return false;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *value);
  if (ec != std::errc() || end != word.data() + word.size()) return false;
  line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  return true;
}

// The word must be followed by a blank, so the last word of a line is refused. That suits an M
// line, where the file name still follows the keywords.
bool TakeWord(std::string_view& line, std::string* word) {
  const std::size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return false;
  *word = std::string(line.substr(0, space));
  line = line.substr(space + 1);
  return true;
}

// Wall-clock time, which can stand still between two calls or be set back; LevelIndex therefore
// does not rely on it alone for a new UIDVALIDITY.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Writes what ParseIndex reads back. An entry with UID 7, flags 5, one keyword and no measured
// size becomes "M 7 1700000000 -1 5 1 work a b.eml": the keyword count tells the reader where the
// file name starts, blanks and all.
std::string IndexText(const MailboxIndex& index) {
  std::string text;
  text.reserve(64 + index.entries.size() * 64);
  text.append(kHeader).append("\r\n");
  text.append("UIDVALIDITY ").append(std::to_string(index.uid_validity)).append("\r\n");
  text.append("UIDNEXT ").append(std::to_string(index.uid_next)).append("\r\n");
  for (const IndexEntry& e : index.entries) {
    text.append("M ").append(std::to_string(e.uid)).append(" ");
    text.append(std::to_string(e.internal_date)).append(" ");
    text.append(std::to_string(e.size)).append(" ");
    text.append(std::to_string(e.flags)).append(" ");
    text.append(std::to_string(e.keywords.size())).append(" ");
    for (const std::string& k : e.keywords) text.append(k).append(" ");
    text.append(e.file_name).append("\r\n");
  }
  for (const std::string& name : index.pending_removals) text.append("R ").append(name).append("\r\n");
  // Generation 0 is left out, since a parsed index without a J line has 0 there by default.
  if (index.journal != 0) text.append("J ").append(std::to_string(index.journal)).append("\r\n");
  text.append("END ").append(std::to_string(index.entries.size())).append("\r\n");
  return text;
}

// Reads strictly line by line and gives up at the first thing that does not fit, because a
// half-read index could hand out wrong UIDs. The three head lines have fixed places, so UIDNEXT is
// known before the first entry is checked against it.
std::optional<MailboxIndex> ParseIndex(std::string_view text, std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<MailboxIndex> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  MailboxIndex index;
  std::size_t at = 0;
  std::size_t number = 0;
  bool ended = false;
  std::uint32_t last_uid = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) return fail("cut short at line " + std::to_string(number + 1));
    std::string_view line = text.substr(at, end - at);
    at = end + 2;
    ++number;
    const std::string where = "line " + std::to_string(number);
    if (ended) return fail(where + " follows the end");
    if (number == 1) {
      if (line != kHeader) return fail("not an index of this program");
      continue;
    }
    if (number == 2 || number == 3) {
      const std::string_view key = number == 2 ? "UIDVALIDITY " : "UIDNEXT ";
      std::uint32_t value = 0;
      const bool keyed = line.starts_with(key);
      if (keyed) line.remove_prefix(key.size());
      if (!keyed || !TakeNumber(line, &value) || !line.empty() || value == 0) {
        return fail(where + " is no " + std::string(key.substr(0, key.size() - 1)));
      }
      (number == 2 ? index.uid_validity : index.uid_next) = value;
      continue;
    }
    if (line.starts_with("M ")) {
      line.remove_prefix(2);
      IndexEntry e;
      std::size_t keywords = 0;
      // The keyword count is checked against the limit before the resize below, so a damaged
      // number cannot ask for a huge vector. Unknown flag bits and sizes under -1 also refuse the
      // line.
      if (!TakeNumber(line, &e.uid) || !TakeNumber(line, &e.internal_date) ||
          !TakeNumber(line, &e.size) || !TakeNumber(line, &e.flags) ||
          !TakeNumber(line, &keywords) || keywords > kIndexKeywordLimit ||
          (e.flags & ~static_cast<unsigned>(kIndexFlagBits)) != 0 || e.size < -1) {
        return fail(where + " is no message entry");
      }
      e.keywords.resize(keywords);
      for (std::string& k : e.keywords) {
        if (!TakeWord(line, &k)) return fail(where + " is no message entry");
      }
      if (line.empty()) return fail(where + " names no file");
      e.file_name = std::string(line);
      // UIDs must rise strictly and stay below UIDNEXT; as `last_uid` starts at 0, UID 0 is
      // refused too. The binary searches in ReplayJournal and SaveFlags depend on this order.
      if (e.uid <= last_uid || e.uid >= index.uid_next) {
        return fail(where + ": UID " + std::to_string(e.uid) + " out of order");
      }
      last_uid = e.uid;
      index.entries.push_back(std::move(e));
      continue;
    }
    if (line.starts_with("R ") && line.size() > 2) {
      index.pending_removals.emplace_back(line.substr(2));
      continue;
    }
    if (line.starts_with("J ") && TakeNumber(line = line.substr(2), &index.journal) &&
        line.empty()) {
      continue;
    }
    std::size_t count = 0;
    if (line.starts_with("END ") && TakeNumber(line = line.substr(4), &count) && line.empty()) {
      // The count catches entries that vanished from the middle of the file, which the END line
      // alone would not show.
      if (count != index.entries.size()) return fail("entries missing before the end");
      ended = true;
      continue;
    }
    return fail(where + " is not understood");
  }
  if (number < 3) return fail(number == 0 ? "empty" : "cut short");
  if (!ended) return fail("cut short before the end");
  return index;
}

// Walks both name lists forward together. With old A=1 B=2 C=3 and UIDNEXT 4, the names A C D give
// A=1 C=3 D=4. The names B A C give B=2 A=4 C=5: A is out of its order, and C must follow it with
// a higher UID.
bool LevelIndex(const std::optional<MailboxIndex>& old, std::uint32_t old_validity,
                const std::vector<std::string>& file_names, std::int64_t now, MailboxIndex* out) {
  bool rebuild = !old.has_value();
  // An emptied mailbox is no reason to rebuild: it keeps its UIDVALIDITY and UIDNEXT, so the UIDs
  // of the removed messages are not given out again.
  if (!rebuild && !file_names.empty() && !old->entries.empty()) {
    std::unordered_set<std::string_view> listed(file_names.begin(), file_names.end());
    rebuild = std::none_of(old->entries.begin(), old->entries.end(),
                           [&](const IndexEntry& e) { return listed.count(e.file_name) != 0; });
  }
  MailboxIndex next;
  if (rebuild) {
    // A time-based value, above any one this index had, so that a client
    // holding the old UIDs cannot take them for the new ones.
    const std::uint32_t from_time = static_cast<std::uint32_t>(std::max<std::int64_t>(now, 1));
    // With time 1000 and an old value of 1000 the result is 1001. The sum can wrap to 0, and 0 is
    // replaced below because ParseIndex refuses it.
    next.uid_validity = std::max(from_time, old_validity + 1);
    if (next.uid_validity == 0) next.uid_validity = 1;
  } else {
    next.uid_validity = old->uid_validity;
    next.uid_next = old->uid_next;
    next.pending_removals = old->pending_removals;
    next.journal = old->journal;
  }
  next.entries.reserve(file_names.size());
  std::size_t j = 0;
  // Marks old entries already used, so that a name listed twice cannot take the same entry twice.
  std::vector<char> taken(rebuild ? 0 : old->entries.size(), 0);
  bool fresh = false;  // once one name is new, every later one is
  for (const std::string& name : file_names) {
    IndexEntry entry{name, 0, 0, {}, now, -1};
    bool found = false;
    if (!rebuild) {
      // The search starts behind the last match, so the UIDs it keeps rise by themselves.
      for (std::size_t k = j; k < old->entries.size(); ++k) {
        if (old->entries[k].file_name == name) {
          entry = old->entries[k];
          taken[k] = 1;
          j = k + 1;
          found = true;
          break;
        }
      }
      // Listed out of its order: a new UID, but its flags and date stay.
      for (std::size_t k = 0; !found && k < j; ++k) {
        if (!taken[k] && old->entries[k].file_name == name) {
          entry = old->entries[k];
          taken[k] = 1;
          break;
        }
      }
    }
    if (!found) fresh = true;
    // Replaces the UID even of an entry found in its order once an earlier name was new; its
    // flags, keywords and date stay.
    if (fresh) entry.uid = next.uid_next++;
    next.entries.push_back(std::move(entry));
  }
  *out = std::move(next);
  return rebuild;
}

// Objects stay in the registry for the life of the process, so the reference remains valid. The
// key is the path as spelled: callers share one index and one lock only if they pass the same
// string. The registry mutex covers the lookup, not the index.
InboxIndex& InboxIndex::For(const std::string& mail_box_dir) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<InboxIndex>> registry;
  std::lock_guard<std::mutex> lock(registry_mutex);
  std::unique_ptr<InboxIndex>& slot = registry[mail_box_dir];
  if (!slot) slot = std::make_unique<InboxIndex>(mail_box_dir);
  return *slot;
}

// The lock lasts as long as the returned object, so the caller must keep it. The mutex is
// recursive: a thread that holds it may call code that locks again, as RecoverMailbox does.
std::unique_lock<std::recursive_mutex> LockMailboxLists(const std::string& mail_box_dir) {
  return InboxIndex::For(mail_box_dir).Lock();
}

MailboxIndex* InboxIndex::Current(bool save) {
  if (index_) {
    // Tries again a write that was put off by `save` being false or that failed earlier.
    if (save && unsaved_) Save();
    return &*index_;
  }
  if (!RecoverMailboxLists(dir_)) return nullptr;
  FileSystem& fs = ActiveFileSystem();
  MStringList names;
  const std::string list_path = JoinPath(dir_, kFileNameListName);
  // A missing list counts as empty, but one that is there and cannot be read ends the call. Taking
  // it for empty would drop the entries of all its messages.
  if (fs.Exists(list_path) || fs.IsDirectory(list_path)) {
    if (names.LoadFromFile(list_path) != ReadStatus::kOk) return nullptr;
  }
  std::string text;
  std::optional<MailboxIndex> old;
  std::string why;
  std::uint32_t old_validity = 0;
  const std::string path = JoinPath(dir_, kImapIndexName);
  if (!fs.Exists(path)) {
    why = "missing";
  } else if (fs.Read(path, &text) != ReadStatus::kOk) {
    why = "unreadable";
  } else {
    old = ParseIndex(text, &why);
    if (!old) {
      why = "damaged: " + why;
      // Whatever UIDVALIDITY it still shows, the new one must differ.
      const std::size_t at = text.find("UIDVALIDITY ");
      if (at != std::string::npos) {
        // Skips the 12 characters of the key and reads up to the CR. If no number stands there,
        // `last_validity_` is what remains to compare with.
        std::string_view rest = std::string_view(text).substr(at + 12);
        rest = rest.substr(0, rest.find('\r'));
        TakeNumber(rest, &old_validity);
      }
    } else {
      old_validity = old->uid_validity;
    }
  }
  // A UIDVALIDITY this process gave out counts too: a rebuild within the
  // same second must still change it.
  old_validity = std::max(old_validity, last_validity_);
  MailboxIndex next;
  const bool rebuilt = LevelIndex(old, old_validity, names.Strings, NowSeconds(), &next);
  if (rebuilt && old) why = "does not match the lists";
  // A new mailbox has nothing to rebuild; saying so would only alarm.
  if (rebuilt && (!names.Strings.empty() || old_validity != 0 || why != "missing")) {
    rebuild_reason_ = why + ", new UIDVALIDITY " + std::to_string(next.uid_validity);
  }
  // Compared before the journal is replayed: flags that come from the journal are on the disk
  // already and need no write of the index.
  const bool changed = !old || !(*old == next);
  ReplayJournal(next);
  last_validity_ = next.uid_validity;
  index_ = std::move(next);
  // New UIDs are written before any client hears of them.
  if (changed) {
    unsaved_ = true;
    // A failed write leaves `unsaved_` set, so the next saving call tries again and SaveFlags
    // writes the whole index instead of a journal line.
    if (save) Save();
  }
  return &*index_;
}

// Works on a copy, so the kept index stays as it is if the caller's commit fails. The journal
// generation is carried over unchanged; raising it when HasJournal is true is left to the caller.
MailboxIndex InboxIndex::Next(const std::vector<std::string>& file_names) {
  MailboxIndex* current = Current(false);
  std::optional<MailboxIndex> old;
  if (current != nullptr) old = *current;
  MailboxIndex next;
  if (LevelIndex(old, std::max(old ? old->uid_validity : 0, last_validity_), file_names,
                 NowSeconds(), &next)) {
    rebuild_reason_ = (old ? "does not match the lists" : "unreadable lists") +
                      std::string(", new UIDVALIDITY ") + std::to_string(next.uid_validity);
  }
  return next;
}

Replacement InboxIndex::ReplacementOf(const MailboxIndex& index) const {
  return Replacement{kImapIndexName, IndexText(index)};
}

// The order counts as well as the names, since entry i belongs to name i of the list.
void InboxIndex::KeepIfLevel(const std::vector<std::string>& file_names) {
  if (!index_) return;
  bool level = index_->entries.size() == file_names.size();
  for (std::size_t i = 0; level && i < file_names.size(); ++i) {
    level = index_->entries[i].file_name == file_names[i];
  }
  if (!level) Forget();
}

// For an index that is already on the disk, hence `unsaved_` is cleared. The journal state is not
// touched here; JournalFolded does that.
void InboxIndex::Install(MailboxIndex index) {
  last_validity_ = index.uid_validity;
  index_ = std::move(index);
  unsaved_ = false;
}

// The generation rises before the text is built and the journal is removed after the index is in
// place. With generation 4 on both, the new index says 5; a crash before the removal leaves a
// journal marked 4, which ReplayJournal ignores. `reason` is set when the replacement fails, not
// when no index is kept.
bool InboxIndex::Save(CrashPoint& crash, std::string* reason) {
  if (!index_) return false;
  const bool folds = journal_valid_;
  if (folds) ++index_->journal;
  ReplaceFailure failure;
  if (ReplaceFilesTogether(dir_, {ReplacementOf(*index_)}, crash, &failure)) {
    if (folds) JournalFolded();
    unsaved_ = false;
    return true;
  }
  // The disk's index and journal stand as they were.
  if (folds) --index_->journal;
  if (reason != nullptr) *reason = failure.reason;
  return false;
}

void InboxIndex::JournalFolded() {
  // Left behind, it is of an older generation and read as none.
  ActiveFileSystem().Remove(JoinPath(dir_, kFlagJournalName));
  journal_valid_ = false;
  journal_broken_ = false;
  journal_lines_ = 0;
}

// Applies the lines in file order, so the last one for a UID wins: "F 7 1 0" followed by "F 7 9 0"
// leaves flags 9. A line that makes no sense is skipped and the rest still count.
// `journal_broken_` is not reset, so a failed write is remembered across Forget until the index
// has been written.
void InboxIndex::ReplayJournal(MailboxIndex& index) {
  journal_valid_ = false;
  journal_lines_ = 0;
  std::string text;
  FileSystem& fs = ActiveFileSystem();
  const std::string path = JoinPath(dir_, kFlagJournalName);
  if (!fs.Exists(path) || fs.Read(path, &text) != ReadStatus::kOk) return;
  // The line end is part of the comparison, so generation 5 does not match a journal of generation
  // 51.
  const std::string header = "HALDWICK-IMAPFLAGS " + std::to_string(index.uid_validity) + " " +
                             std::to_string(index.journal) + "\r\n";
  if (!text.starts_with(header)) return;
  journal_valid_ = true;
  // A line appended behind a cut tail would merge with it, so the next flag change writes the
  // whole index.
  if (!text.ends_with("\r\n")) journal_broken_ = true;
  // Only whole lines count: a change whose line was cut was never answered.
  for (std::size_t at = header.size(), end; (end = text.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    std::string_view line = std::string_view(text).substr(at, end - at);
    // Skipped lines count too, because the limit in SaveFlags is about how much a start has to
    // read.
    ++journal_lines_;
    std::uint32_t uid = 0;
    unsigned flags = 0;
    std::size_t count = 0;
    if (!line.starts_with("F ")) continue;
    line.remove_prefix(2);
    if (!TakeNumber(line, &uid) || !TakeNumber(line, &flags) || !TakeNumber(line, &count) ||
        count > kIndexKeywordLimit || (flags & ~static_cast<unsigned>(kIndexFlagBits)) != 0) {
      continue;
    }
    std::vector<std::string> keywords(count);
    bool whole = true;
    // TakeWord does not fit here, as the last keyword ends the line without a blank. For "work
    // home" with count 2 the second round finds no blank and takes the rest; with count 3 the
    // third word is empty and the line is dropped.
    for (std::size_t k = 0; k < count && whole; ++k) {
      const std::size_t space = line.find(' ');
      keywords[k] = std::string(line.substr(0, space));
      whole = !keywords[k].empty();
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    if (!whole || !line.empty()) continue;
    auto it = std::lower_bound(index.entries.begin(), index.entries.end(), uid,
                               [](const IndexEntry& e, std::uint32_t u) { return e.uid < u; });
    if (it == index.entries.end() || it->uid != uid) continue;  // expunged since
    it->flags = flags;
    it->keywords = std::move(keywords);
  }
}

// The caller changes the entry in the kept index first; this writes the entry's full flags and
// keywords, not the difference, so replaying a line needs no earlier one.
bool InboxIndex::SaveFlags(std::uint32_t uid, CrashPoint& crash) {
  if (!index_) return false;
  // A long journal is taken into the index, so that a start never reads
  // more than this many lines again.
  constexpr std::size_t kJournalLines = 4096;
  // An index the disk does not have yet goes whole: a journal names its UIDs.
  if (unsaved_ || journal_lines_ >= kJournalLines || journal_broken_) return Save(crash);
  auto it = std::lower_bound(index_->entries.begin(), index_->entries.end(), uid,
                             [](const IndexEntry& e, std::uint32_t u) { return e.uid < u; });
  // The message is no longer in the index, so there is nothing to keep and that counts as success.
  if (it == index_->entries.end() || it->uid != uid) return true;
  std::string text;
  // The first line of a new journal carries the header with it, in the same write.
  if (!journal_valid_) {
    text = "HALDWICK-IMAPFLAGS " + std::to_string(index_->uid_validity) + " " +
           std::to_string(index_->journal) + "\r\n";
  }
  text.append("F ").append(std::to_string(uid)).append(" ").append(std::to_string(it->flags));
  text.append(" ").append(std::to_string(it->keywords.size()));
  for (const std::string& k : it->keywords) text.append(" ").append(k);
  text.append("\r\n");
  FileSystem& fs = ActiveFileSystem();
  const std::string path = JoinPath(dir_, kFlagJournalName);
  crash.Step();
  // A journal of another generation is written over, not added to.
  std::unique_ptr<WritableFile> file = journal_valid_ ? fs.Append(path) : fs.Create(path);
  bool written = file != nullptr && file->Write(text) && file->Sync();
  // Close comes first in the condition so that it runs even after a failed write, and its own
  // failure counts as well.
  if (file != nullptr) written = file->Close() && written;
  // A new journal also needs its directory entry flushed, or a crash could lose the file after the
  // change was answered.
  if (written && !journal_valid_) {
    crash.Step();
    written = fs.SyncDirectory(dir_);
  }
  if (!written) {
    // A line cut short would join the next one, and the lines before it
    // must not be read over the index that takes this change in: the index
    // is written with the next generation.
    journal_valid_ = true;
    // If the Save below fails too, this keeps later changes away from the journal until an index
    // write succeeds.
    journal_broken_ = true;
    return Save(crash);
  }
  journal_valid_ = true;
  ++journal_lines_;
  return true;
}

// After a crash between removal and Save, the index on the disk still names files that are gone;
// the next run finds them missing and drops their names.
void InboxIndex::SettleRemovals(CrashPoint& crash) {
  MailboxIndex* current = Current(false);
  if (current == nullptr || current->pending_removals.empty()) return;
  std::unordered_set<std::string_view> listed;
  for (const IndexEntry& e : current->entries) listed.insert(e.file_name);
  FileSystem& fs = ActiveFileSystem();
  std::vector<std::string> left;
  for (const std::string& name : current->pending_removals) {
    // A name that is listed again belongs to a message once more: it leaves the waiting names and
    // its file stays.
    if (!IsMailboxFileName(name) || listed.count(name) != 0) continue;
    const std::string path = JoinPath(dir_, name);
    if (!fs.Exists(path)) continue;
    crash.Step();
    // A file that could not be removed keeps its place among the waiting names for the next
    // attempt.
    if (!fs.Remove(path)) left.push_back(name);
  }
  // The removals reach the disk before the index stops naming them.
  crash.Step();
  fs.SyncDirectory(dir_);
  current->pending_removals = std::move(left);
  Save(crash);
}

std::string InboxIndex::TakeRebuildReason() { return std::exchange(rebuild_reason_, {}); }

// Each call moves the mark up to UIDNEXT and returns the old mark. With UIDNEXT 10 the first call
// returns 10, so nothing is recent; after two stores the next call returns 10 again, covering 10
// and 11, and the one after that returns 12.
std::uint32_t InboxIndex::ClaimRecent() {
  MailboxIndex* current = Current();
  const std::uint32_t next = current != nullptr ? current->uid_next : 1;
  // Messages there before the program started are nobody's news.
  const std::uint32_t from = recent_from_.value_or(next);
  recent_from_ = next;
  return from;
}

// Takes the lock that SettleRemovals expects its caller to hold.
void SettlePendingRemovals(const std::string& mail_box_dir) {
  InboxIndex& index = InboxIndex::For(mail_box_dir);
  auto lock = index.Lock();
  index.SettleRemovals();
}

}  // namespace haldwick
