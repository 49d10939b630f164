#include "mailbox/in_flight.h"

#include <unordered_set>
#include <utility>

#include "mailbox/mail.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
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
      held_earlier_names_(FileExists(path_)) {}

bool InFlightNames::Add(const std::vector<std::string>& names) {
  if (names.empty()) return true;
  if (!file_.is_open()) {
    crash_.Step();
    if (!file_.OpenForAppend(path_)) return false;
  }
  crash_.Step();
  if (!file_.Write(JoinLines(names))) return false;
  crash_.Step();
  return file_.Sync();
}

void InFlightNames::Done() {
  const bool written = file_.is_open();
  file_.Close();
  if (held_earlier_names_) {
    RecoverMailbox(mail_box_dir_, crash_);
  } else if (written) {
    crash_.Step();
    RemoveFile(path_);
  }
}

bool RecoverMailbox(const std::string& mail_box_dir, CrashPoint& crash) {
  if (!FinishInterruptedReplacement(mail_box_dir)) return false;
  const std::string path = JoinPath(mail_box_dir, kInFlightName);
  if (!FileExists(path)) return true;
  MStringList record;
  if (record.LoadFromFile(path) != ReadStatus::kOk) return false;
  MStringList listed;
  const std::string list_path = JoinPath(mail_box_dir, kFileNameListName);
  // Only a list that is not there at all is empty; one that cannot be read
  // might name every recorded file.
  if ((FileExists(list_path) || DirectoryExists(list_path)) &&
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
    if (!FileExists(file)) continue;  // never written, or removed already
    crash.Step();
    if (!RemoveFile(file)) left.Strings.push_back(name);
  }
  crash.Step();
  if (left.Strings.empty()) {
    RemoveFile(path);
  } else {
    ReplaceFile(path, left.Text());
  }
  SyncDirectory(mail_box_dir);
  return true;
}

}  // namespace haldwick
