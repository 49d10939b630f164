// The mailbox directory: its two parallel list files and the load and update
// that a POP3 session runs over them.
//
// Entry i of FILENAMELIST.DAT names the file of message i + 1, entry i of
// UIDLLIST.DAT holds its unique id. Both lists are always replaced together
// (ReplaceFilesTogether), so a crash never leaves them disagreeing.
#ifndef HALDWICK_MAILBOX_MAILBOX_H_
#define HALDWICK_MAILBOX_MAILBOX_H_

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

// The text shown to the user when a list file cannot be opened.
std::string OpenErrorNotice(const std::string& path);

// Reads both lists into `file_names` and `uidls` and builds one record per
// entry into `mails`. When neither list exists the mailbox is empty. A list
// that cannot be opened (also the one that is missing when the other is
// there) is first reported through ShowNotice (which returns once the user
// has seen it). Throws MError
// "Mailbox Initialize Error." on any failure, including lists of different
// lengths and an interrupted update that cannot be completed.
void LoadMailbox(const std::string& mail_box_dir, MStringList& file_names, MStringList& uidls,
                 std::vector<MMail>& mails);

// The update at QUIT. With no record marked it writes nothing. Otherwise it
// commits both lists with the survivors, in order, crash-safely, and only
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

// Replaces both list files, and the files of `with` (the store's ledger), as
// one change. Throws MError "Update Error."; `reason` as for CommitMailbox.
void SaveMailboxLists(const std::string& mail_box_dir, const MStringList& file_names,
                      const MStringList& uidls, const std::vector<Replacement>& with = {},
                      CrashPoint& crash = ProcessCrashPoint(), std::string* reason = nullptr);

// Completes an interrupted SaveMailboxLists. Every reader of the lists calls
// this first (LoadMailbox does). False when the interrupted update still
// cannot be completed: the lists must not be read then.
bool RecoverMailboxLists(const std::string& mail_box_dir);

}  // namespace haldwick

#endif  // HALDWICK_MAILBOX_MAILBOX_H_
