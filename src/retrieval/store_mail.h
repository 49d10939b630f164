// StoreMail: the store step of a fetch. Takes the records of an accepted
// response apart, skips every message whose unique id is already known,
// writes each new message into its own file in the mailbox directory and
// rewrites both list files (UIDLLIST.DAT, FILENAMELIST.DAT) as one change.
//
// An id is known when it equals, whole, a line of UIDLLIST.DAT as found at
// the start of the store, or an entry of the ledger UIDLLEDGER.DAT in the
// application directory: the feed ids stored by earlier runs, so that a
// message the mail client deleted, or one kept under an id with z letters
// appended, is not stored again while the CGI still serves it.
#ifndef HALDWICK_RETRIEVAL_STORE_MAIL_H_
#define HALDWICK_RETRIEVAL_STORE_MAIL_H_

#include <chrono>
#include <string>
#include <string_view>

namespace haldwick {

class LogWriter;
class TForm1;

struct StoreMailResult {
  int new_messages = 0;  // message files written and listed by this run
  bool completed = true;  // false when a message or list file could not be
                          // written and the store ended early
};

// Main thread only, as a main-thread call from the fetch worker, and only
// while no POP3 session is in progress (the caller tests form.sessionActive
// inside that same call). Holds form.storeActive true from its first step to
// its last, on every way out.
//
// `response` is the whole response text that passed the status rule (status
// line and header included). `mail_box_dir` is the worker's copy of
// mailBoxDir; `app_dir` holds the ledger. Faults go to `log.AddErrorLog`
// (the fetch worker's " HTTP : " writer): the feed readers' texts, and
// "Mail File Write Error." / "List File Write Error." when a file cannot be
// written, after which the store ends with the lists naming only messages on
// disk. Then, on every path that got past loading the lists:
// log.AddLog("<time stamp> N Messages."), form.UpdateMessageCount(), and
// form.SetTrayState(TrayNewMail) when N > 0, else form.SetTrayState(
// form.trayState). `now` is the time written into the ledger (tests pass
// their own clock). Never throws.
StoreMailResult StoreMail(std::string_view response, const std::string& mail_box_dir,
                          const std::string& app_dir, LogWriter& log, TForm1& form,
                          std::chrono::system_clock::time_point now =
                              std::chrono::system_clock::now());

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_STORE_MAIL_H_
