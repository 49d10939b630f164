#include "mailbox/mailbox.h"

#include <unordered_set>

#include "mailbox/in_flight.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/notice.h"
#include "platform/replace_files.h"

namespace haldwick {

std::string OpenErrorNotice(const std::string& path) { return "ﾌｧｲﾙ " + path + " は開けません"; }

bool RecoverMailboxLists(const std::string& mail_box_dir) {
  return FinishInterruptedReplacement(mail_box_dir);
}

void LoadMailbox(const std::string& mail_box_dir, MStringList& file_names, MStringList& uidls,
                 std::vector<MMail>& mails) {
  // Lists whose update could not be completed may disagree entry by entry;
  // serving them would pair file names with the wrong unique ids.
  if (!RecoverMailboxLists(mail_box_dir)) throw MError("Mailbox Initialize Error.");
  mails.clear();
  // Before the first store there are no lists yet: that is an empty mailbox,
  // not a fault. One list without the other still is one.
  if (FileMissing(JoinPath(mail_box_dir, kFileNameListName)) &&
      FileMissing(JoinPath(mail_box_dir, kUidlListName))) {
    file_names.Strings.clear();
    uidls.Strings.clear();
    return;
  }
  for (auto [list, name] :
       {std::pair{&file_names, kFileNameListName}, std::pair{&uidls, kUidlListName}}) {
    std::string path = JoinPath(mail_box_dir, name);
    ReadStatus status = list->LoadFromFile(path);
    if (status == ReadStatus::kOpenFailed) ShowNotice(OpenErrorNotice(path));
    if (status != ReadStatus::kOk) throw MError("Mailbox Initialize Error.");
  }
  if (file_names.Strings.size() != uidls.Strings.size()) {
    throw MError("Mailbox Initialize Error.");
  }
  mails.reserve(file_names.Strings.size());
  for (std::size_t i = 0; i < file_names.Strings.size(); ++i) {
    mails.emplace_back(file_names.Strings[i], uidls.Strings[i], mail_box_dir);
  }
}

void SaveMailboxLists(const std::string& mail_box_dir, const MStringList& file_names,
                      const MStringList& uidls, const std::vector<Replacement>& with,
                      CrashPoint& crash) {
  std::vector<Replacement> files{{kFileNameListName, file_names.Text()},
                                 {kUidlListName, uidls.Text()}};
  files.insert(files.end(), with.begin(), with.end());
  if (!ReplaceFilesTogether(mail_box_dir, files, crash)) throw MError("Update Error.");
}

void CommitMailbox(const std::string& mail_box_dir, std::vector<MMail>& mails, CrashPoint& crash) {
  Relabel("Update Error.", [&] {
    MStringList file_names;
    MStringList uidls;
    std::vector<std::string> marked;
    for (const MMail& mail : mails) {
      if (mail.Deleted) {
        marked.push_back(mail.FileName);
      } else {
        file_names.Strings.push_back(mail.FileName);
        uidls.Strings.push_back(mail.Uidl);
      }
    }
    if (marked.empty()) return;

    const std::unordered_set<std::string> kept(file_names.Strings.begin(),
                                               file_names.Strings.end());
    std::vector<std::string> doomed;
    for (std::string& name : marked) {
      if (kept.count(name) == 0) doomed.push_back(std::move(name));
    }
    InFlightNames in_flight(mail_box_dir, crash);
    if (!in_flight.Add(doomed)) throw MError("Update Error.");
    try {
      SaveMailboxLists(mail_box_dir, file_names, uidls, {}, crash);
    } catch (const MError&) {
      // Not committed: every name is still listed and the record can go.
      // Committed but not yet in place: the next reader completes it, and
      // the record lets the next store remove the files.
      if (!ReplacementPending(mail_box_dir)) in_flight.Done();
      throw;
    }

    bool all_removed = true;
    for (MMail& mail : mails) {
      if (!mail.Deleted || kept.count(mail.FileName) != 0) continue;
      crash.Step();
      // A second record of the same file finds it gone already.
      if (mail.Purge() && FileExists(JoinPath(mail_box_dir, mail.FileName))) all_removed = false;
    }
    if (all_removed) in_flight.Done();
  });
}

}  // namespace haldwick
