// The check and repair of an application directory's mailbox, for what a
// crash or a hand edit left: haldwickd --check [--repair].
//
// Faults found, in this order: an interrupted commit of the lists (its
// journal, or working copies no journal names), list files that cannot be
// read, lists of different lengths, list entries whose file is missing,
// files in the mailbox directory that no list names (those named by the
// in-flight record are left by a store or update that was cut short), ids
// that the ledger lacks, and a spool file left by a fetch.
//
// The repair completes a committed change or removes the working copies of
// an uncommitted one, removes the unlisted files of the in-flight record,
// drops the entries whose file is gone (and those past the end of the
// shorter list), moves the other unlisted files into MailBox2/lost+found/,
// adds the missing ids to the ledger and removes the spool file. The lists
// are written crash-safely. The caller holds the directory's instance lock.
#ifndef HALDWICK_RETRIEVAL_MAILBOX_CHECK_H_
#define HALDWICK_RETRIEVAL_MAILBOX_CHECK_H_

#include <chrono>
#include <functional>
#include <string>

namespace haldwick {

inline constexpr char kLostAndFoundName[] = "lost+found";

struct MailboxCheckResult {
  int faults = 0;       // faults found
  int left_faults = 0;  // faults a repair could not mend
};

// Reports each fault, and with `repair` each action, as one line through
// `say`. `now` is the time for ids added to the ledger.
MailboxCheckResult CheckMailbox(
    const std::string& app_dir, bool repair, const std::function<void(const std::string&)>& say,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_MAILBOX_CHECK_H_
