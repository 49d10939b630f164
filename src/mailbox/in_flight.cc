#include "mailbox/in_flight.h"

#include <unordered_set>
#include <utility>

#include "mailbox/inbox_index.h"
#include "mailbox/mail.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/file_system.h"
#include "platform/replace_files.h"

namespace haldwick {

bool IsMailboxWorkingName(std::string_view name) {
  static const std::string kNames[] = {
      kFileNameListName,
      kUidlListName,
      ReplacementTempName(kFileNameListName),
      ReplacementTempName(kUidlListName),
      kReplaceJournalName,
      kReplaceJournalTempName,
      kInFlightName,
      ReplacementTempName(kInFlightName),
      kImapIndexName,
      ReplacementTempName(kImapIndexName),
      kFlagJournalName,
      "lost+found",
  };
  for (const std::string& n : kNames) {
    if (name == n) return true;
  }
  return false;
}

std::vector<std::string> InFlightRecordNames(const std::string& mail_box_dir) {
  MStringList record;
  record.LoadFromFile(JoinPath(mail_box_dir, kInFlightName));
  return std::move(record.Strings);
}

InFlightNames::InFlightNames(std::string mail_box_dir, CrashPoint& crash)
    : mail_box_dir_(std::move(mail_box_dir)),
      path_(JoinPath(mail_box_dir_, kInFlightName)),
      crash_(crash),
      held_earlier_names_(ActiveFileSystem().Exists(path_)) {}

bool InFlightNames::Add(const std::vector<std::string>& names) {
  if (names.empty()) return true;
  FileSystem& fs = ActiveFileSystem();
  const bool created = file_ == nullptr && !fs.Exists(path_);
  if (file_ == nullptr) {
    crash_.Step();
    file_ = fs.Append(path_);
    if (file_ == nullptr) return false;
  }
  crash_.Step();
  if (!file_->Write(JoinLines(names))) return false;
  crash_.Step();
  if (!file_->Sync()) return false;
  // A new record's own entry reaches the disk before any file it names:
  // without an order promised, the file could outlive a crash that the
  // record does not. (Not a step of the crash seam: a kill keeps the page
  // cache, and a kill before this flush leaves what a kill after it does.)
  if (created && !fs.SyncDirectory(mail_box_dir_)) return false;
  return true;
}

void InFlightNames::Done() {
  const bool written = file_ != nullptr;
  if (file_ != nullptr) file_->Close();
  file_.reset();
  if (held_earlier_names_) {
    RecoverMailbox(mail_box_dir_, crash_);
  } else if (written) {
    // The removals it accounts for reach the disk before it goes.
    ActiveFileSystem().SyncDirectory(mail_box_dir_);
    crash_.Step();
    ActiveFileSystem().Remove(path_);
  }
}

bool RecoverMailbox(const std::string& mail_box_dir, CrashPoint& crash) {
  FileSystem& fs = ActiveFileSystem();
  InboxIndex& inbox = InboxIndex::For(mail_box_dir);
  auto lock = inbox.Lock();
  if (!FinishInterruptedReplacement(mail_box_dir)) return false;
  // Its caller runs when no POP3 session can still serve an expunged
  // message: at start-up, before a store, at the end of a QUIT.
  inbox.Forget();
  inbox.SettleRemovals(crash);
  const std::string path = JoinPath(mail_box_dir, kInFlightName);
  if (!fs.Exists(path)) return true;
  MStringList record;
  if (record.LoadFromFile(path) != ReadStatus::kOk) return false;
  MStringList listed;
  const std::string list_path = JoinPath(mail_box_dir, kFileNameListName);
  // Only a list that is not there at all is empty; one that cannot be read
  // might name every recorded file.
  if ((fs.Exists(list_path) || fs.IsDirectory(list_path)) &&
      listed.LoadFromFile(list_path) != ReadStatus::kOk) {
    return false;
  }
  const std::unordered_set<std::string> listed_names(listed.Strings.begin(), listed.Strings.end());

  MStringList left;
  std::unordered_set<std::string> seen;
  for (const std::string& name : record.Strings) {
    if (!IsMailboxFileName(name) || listed_names.count(name) != 0 || IsMailboxWorkingName(name) ||
        !seen.insert(name).second) {
      continue;
    }
    const std::string file = JoinPath(mail_box_dir, name);
    if (!fs.Exists(file)) continue;  // never written, or removed already
    crash.Step();
    if (!fs.Remove(file)) left.Strings.push_back(name);
  }
  // The removals reach the disk before the record that names them goes.
  fs.SyncDirectory(mail_box_dir);
  crash.Step();
  if (left.Strings.empty()) {
    fs.Remove(path);
  } else {
    ReplaceFile(path, left.Text());
  }
  fs.SyncDirectory(mail_box_dir);
  return true;
}

}  // namespace haldwick
