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
#include <functional>
#include <string>
#include <string_view>

#include "platform/crash_point.h"

namespace haldwick {

class FeedReader;
class FetchHost;
class LogWriter;
class Mailbox;

struct StoreMailResult {
  int new_messages = 0;   // message files written and listed by this run
  bool completed = true;  // false when a message or list file could not be
                          // written and the store ended early
  bool ran = true;        // false when it gave up waiting for a session
};

// Any thread but the main thread while a POP3 session may be in progress
// (the fetch worker's; tests call it on theirs). First it takes the
// mailbox (Mailbox::Acquire): it waits while a POP3 connection is marked,
// and gives up, touching nothing and reporting nothing, when `stopped`
// holds then (the stopper wakes it). It holds mailbox.storeActive from its
// first step to its last, on every way out. Its log lines and the host's
// MailStored are main-thread calls; once the new messages are listed they
// are announced to the mailbox's subscribers, by file name.
//
// `feed` reads the response that passed the status rule (status line and
// header included); nothing is kept from it after the call, and memory is
// bounded by the largest message, not by the feed.
// `mail_box_dir` is the worker's copy of mailBoxDir; `app_dir` holds the
// ledger; `now` is the time written into the ledger (tests pass their own);
// `crash` counts the file operations (crash tests pass their own).
//
// First it settles what a store or update cut short left (RecoverMailbox).
// Each new file's name enters the in-flight record before the file is
// written, and the lists and the ledger are committed as one crash-safe
// change, so a crash at any moment loses no mail, lists none twice and
// leaves no file that the next store does not remove.
//
// Faults go to `log.AddErrorLog` (the fetch worker's " HTTP : " writer):
//   the feed readers' texts ("Invalid Mail Format.", "Invalid Data-Format."
//     end the reading, "Invalid UIDL Format." skips one record);
//   "List File Read Error." / "List Length Error.": a list file cannot be
//     read, or the two disagree in length; nothing is stored or written;
//   "Spool File Read Error.": the response could not be read on; reading
//     ends as at a feed fault;
//   "Mail File Create Error." / "Mail File Write Error.": that record is
//     skipped and the reading ends; the messages before it are listed;
//   "List File Write Error.": the lists and the ledger could not be
//     committed: the old ones stay, the files written are removed again,
//     nothing counts as stored;
//   "Ledger Read Error.": storing goes on with the lists alone, the ledger
//     file left as it was.
// A message holding zero bytes is stored without them, and the activity log
// says so: "<time stamp> Message <id>: N NUL Bytes Removed.".
// Then, on every path: log.AddLog("<time stamp> N Messages.") with N the
// messages stored, and host.MailStored(N). Never throws.
StoreMailResult StoreMail(
    FeedReader& feed, const std::string& mail_box_dir, const std::string& app_dir, LogWriter& log,
    Mailbox& mailbox, FetchHost& host,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    CrashPoint& crash = ProcessCrashPoint(), const std::function<bool()>& stopped = {});

// The same over a whole response held in memory.
StoreMailResult StoreMail(
    std::string_view response, const std::string& mail_box_dir, const std::string& app_dir,
    LogWriter& log, Mailbox& mailbox, FetchHost& host,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    CrashPoint& crash = ProcessCrashPoint(), const std::function<bool()>& stopped = {});

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_STORE_MAIL_H_
