#include "mailbox/mailbox.h"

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
  mails.clear();
  mails.reserve(file_names.Strings.size());
  for (std::size_t i = 0; i < file_names.Strings.size(); ++i) {
    mails.emplace_back(file_names.Strings[i], uidls.Strings[i], mail_box_dir);
  }
}

void SaveMailboxLists(const std::string& mail_box_dir, const MStringList& file_names,
                      const MStringList& uidls) {
  if (!ReplaceFilesTogether(
          mail_box_dir, {{kFileNameListName, file_names.Text()}, {kUidlListName, uidls.Text()}})) {
    throw MError("Update Error.");
  }
}

void CommitMailbox(const std::string& mail_box_dir, std::vector<MMail>& mails) {
  Relabel("Update Error.", [&] {
    MStringList file_names;
    MStringList uidls;
    for (MMail& mail : mails) {
      if (mail.Purge()) {
        file_names.Strings.push_back(mail.FileName);
        uidls.Strings.push_back(mail.Uidl);
      }
    }
    SaveMailboxLists(mail_box_dir, file_names, uidls);
  });
}

}  // namespace haldwick
