// The in-flight record: the names of message files that a store is about to
// write, or that an update is about to remove, kept in the mailbox
// directory as .haldwick-inflight (list-file form) before any such file is
// touched. A crash then leaves no file that nobody can account for: the next
// store or start-up (RecoverMailbox) removes each recorded file that no list
// names, and nothing else, so a file the user put into the folder is safe.
#ifndef HALDWICK_MAILBOX_IN_FLIGHT_H_
#define HALDWICK_MAILBOX_IN_FLIGHT_H_

#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include "platform/crash_point.h"
#include "platform/file_system.h"

namespace haldwick {

inline constexpr char kInFlightName[] = ".haldwick-inflight";

// Whether `name` in the mailbox directory is one of the gateway's own files
// rather than a message: the list files, the in-flight record, the journal
// and working files of the crash-safe list writer, and lost+found.
bool IsMailboxWorkingName(std::string_view name);

// One store's or one update's use of the record. Main thread, or the POP3
// server thread during its update; never two at once (the mailbox guard).
class InFlightNames {
 public:
  InFlightNames(std::string mail_box_dir, CrashPoint& crash);
  InFlightNames(const InFlightNames&) = delete;
  InFlightNames& operator=(const InFlightNames&) = delete;

  // Adds the names to the record, flushed to the disk, before their files
  // are created or removed. False when the record cannot be written; the
  // files must not be touched then.
  bool Add(const std::vector<std::string>& names);

  // Every name added is listed now, or its file is gone: the record goes.
  // Names that an earlier run left in it are settled as RecoverMailbox does.
  void Done();

 private:
  const std::string mail_box_dir_;
  const std::string path_;
  CrashPoint& crash_;
  const bool held_earlier_names_;
  std::unique_ptr<WritableFile> file_;
};

// Settles what a store or an update that was cut short left: completes an
// interrupted commit of the lists, then removes every file that the
// in-flight record names and FILENAMELIST.DAT does not, then the record
// (which keeps the names whose removal failed). False when the lists cannot
// be trusted yet (an interrupted commit cannot be completed, a list cannot
// be read): nothing is removed then.
bool RecoverMailbox(const std::string& mail_box_dir, CrashPoint& crash = ProcessCrashPoint());

// The names the record holds (empty when there is none).
std::vector<std::string> InFlightRecordNames(const std::string& mail_box_dir);

}  // namespace haldwick

#endif  // HALDWICK_MAILBOX_IN_FLIGHT_H_
