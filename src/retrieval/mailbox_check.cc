/*
 * Walks an application directory's mailbox once, reporting each fault and, in a repair, trying to
 * mend it before going on. The order matters: the commit is settled first because it decides which
 * copies of the lists are read, and the lists come next because the later mailbox steps are judged
 * against them. Those steps share the lists in memory, so an entry dropped by one is gone for the
 * next. Without repair a pending commit stays pending, and the lists are read as it would leave
 * them.
 */
#include "retrieval/mailbox_check.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <unordered_set>
#include <vector>

#include "mailbox/in_flight.h"
#include "mailbox/inbox_index.h"
#include "mailbox/mail.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/replace_files.h"
#include "retrieval/response_spool.h"
#include "retrieval/uidl_ledger.h"

namespace haldwick {
namespace {

// A listed id is known to the ledger as it is, or as the feed id it was
// made from by appending z letters.
bool LedgerKnows(const UidlLedger& ledger, std::string_view uidl) {
  // For "abzz" this tries "abzz", "abz" and "ab", then gives up. The size test keeps an id of one
  // "z" from being cut to nothing.
  for (;;) {
    if (ledger.Contains(uidl)) return true;
    if (uidl.size() < 2 || uidl.back() != 'z') return false;
    uidl.remove_suffix(1);
  }
}

// One run of the check. The steps pass their findings on through the lists, pending_ and
// in_flight_, so an object serves for a single Run.
class Checker {
 public:
  Checker(const std::string& app_dir, bool repair,
          const std::function<void(const std::string&)>& say,
          std::chrono::system_clock::time_point now)
      : app_dir_(app_dir),
        dir_(JoinPath(app_dir, kMailBoxDirName)),
        repair_(repair),
        say_(say),
        now_(now) {}

  // The && chain stops at the first step that leaves the lists unknown, and everything judged
  // against them is skipped. Spool still runs, since its file lies in the application directory
  // and depends on no list.
  MailboxCheckResult Run() {
    if (DirectoryExists(dir_) && Commit() && LoadLists()) {
      InFlight();
      Entries();
      Index();
      Unlisted();
      Ledger();
    }
    Spool();
    return result_;
  }

 private:
  // A fault stays counted here after it is mended; what could not be mended is counted apart, by
  // Left.
  void Fault(const std::string& text) {
    ++result_.faults;
    say_(text);
  }
  // The repair could not mend a fault.
  void Left(const std::string& text) {
    ++result_.left_faults;
    say_(text);
  }
  void Did(const std::string& text) { say_(text); }

  // A commit that a crash cut short, or the working copies of one that
  // never committed. False when the lists cannot be judged.
  bool Commit() {
    if (ReplacementPending(dir_)) {
      pending_ = true;
      Fault("Interrupted commit: " + NativePath(JoinPath(dir_, kReplaceJournalName)) +
            " (the new lists are not all in place)");
      // pending_ stays true here, which sends LoadList and Index to the working copies and makes
      // Ledger skip its check.
      if (!repair_) return true;
      if (!FinishInterruptedReplacement(dir_)) {
        Left("Cannot complete the interrupted commit; nothing else was repaired.");
        return false;
      }
      pending_ = false;
      Did("Completed the interrupted commit.");
      return true;
    }
    // With no replacement pending, nothing will put these copies in place, so a repair deletes
    // them. The ledger's copy lies in the application directory, the others beside the lists.
    for (const std::string& path : {JoinPath(dir_, ReplacementTempName(kFileNameListName)),
                                    JoinPath(dir_, ReplacementTempName(kUidlListName)),
                                    JoinPath(dir_, ReplacementTempName(kImapIndexName)),
                                    JoinPath(dir_, kReplaceJournalTempName),
                                    JoinPath(app_dir_, ReplacementTempName(kUidlLedgerName))}) {
      if (!FileExists(path)) continue;
      Fault("Working file of an uncommitted change: " + NativePath(path));
      if (!repair_) continue;
      if (RemoveFile(path)) {
        Did("Removed " + NativePath(path) + ".");
      } else {
        Left("Cannot remove " + NativePath(path) + ".");
      }
    }
    return true;
  }

  // A list as it stands, or as the pending commit will leave it.
  bool LoadList(const char* name, MStringList* list) {
    std::string path = JoinPath(dir_, name);
    const std::string temp = JoinPath(dir_, ReplacementTempName(name));
    // A commit cut short may have moved only some files into place. A working copy that still
    // exists is the new version; where it is gone, the file under the real name is used.
    if (pending_ && FileExists(temp)) path = temp;
    // A directory under the list's name does not count as an empty list; it goes on to the load.
    if (!FileExists(path) && !DirectoryExists(path)) return true;  // an empty list
    if (list->LoadFromFile(path) == ReadStatus::kOk) return true;
    Fault("List file cannot be read: " + NativePath(path));
    Left("Cannot repair " + NativePath(path) + "; nothing else was checked.");
    return false;
  }

  bool LoadLists() {
    return LoadList(kFileNameListName, &file_names_) && LoadList(kUidlListName, &uidls_);
  }

  std::unordered_set<std::string> Listed() const {
    return {file_names_.Strings.begin(), file_names_.Strings.end()};
  }

  // Files that a store or update recorded before touching them and that no
  // list names: the gateway's own, removed rather than kept.
  void InFlight() {
    const std::string record = JoinPath(dir_, kInFlightName);
    if (!FileExists(record)) return;
    Fault("In-flight record of an interrupted store or update: " + NativePath(record));
    const std::unordered_set<std::string> listed = Listed();
    for (const std::string& name : InFlightRecordNames(dir_)) {
      // The record may also name files that did reach the lists; those are messages and stay. A
      // name that is not a plain file of this directory, or is one of the working names, must not
      // be deleted on the record's word.
      if (!IsMailboxFileName(name) || listed.count(name) != 0 || IsMailboxWorkingName(name)) {
        continue;
      }
      // The insert comes last, so in_flight_ holds just the files that were found, and a name
      // recorded twice is reported once. A file whose removal fails stays in the set, which keeps
      // Unlisted from reporting it again and moving it.
      if (!FileExists(JoinPath(dir_, name)) || !in_flight_.insert(name).second) continue;
      Fault("Unlisted file of an interrupted store or update: " + name);
      if (!repair_) continue;
      if (RemoveFile(JoinPath(dir_, name))) {
        Did("Removed " + name + ".");
      } else {
        Left("Cannot remove " + name + ".");
      }
    }
    // The record goes last, and only if nothing so far was left unmended, including in Commit.
    // Otherwise it stays, so that a later repair can still tell these files from other unlisted
    // ones.
    if (repair_ && result_.left_faults == 0 && RemoveFile(record))
      Did("Removed " + NativePath(record) + ".");
  }

  void Entries() {
    std::vector<std::string>& names = file_names_.Strings;
    std::vector<std::string>& uidls = uidls_.Strings;
    bool changed = false;
    if (names.size() != uidls.size()) {
      Fault("The lists differ in length: FILENAMELIST.DAT has " + std::to_string(names.size()) +
            " entries, UIDLLIST.DAT has " + std::to_string(uidls.size()) + ".");
      if (repair_) {
        // Entry i of one list belongs to entry i of the other. With 5 names and 3 ids, entries 4
        // and 5 are dropped; if their files exist, Unlisted then finds them without an entry and
        // moves them to lost+found.
        const std::size_t n = std::min(names.size(), uidls.size());
        Did("Dropped the entries after entry " + std::to_string(n) + " of the longer list.");
        names.resize(n);
        uidls.resize(n);
        changed = true;
      }
    }
    // Names and ids are copied in pairs, so dropping an entry from the middle keeps the two lists
    // in step.
    std::vector<std::string> kept_names;
    std::vector<std::string> kept_uidls;
    const std::size_t n = std::min(names.size(), uidls.size());
    for (std::size_t i = 0; i < n; ++i) {
      // An entry that names something outside the directory counts as one
      // whose file is gone: it is never looked at.
      const bool in_directory = IsMailboxFileName(names[i]);
      if (in_directory && FileLength(JoinPath(dir_, names[i])) >= 0) {
        kept_names.push_back(names[i]);
        kept_uidls.push_back(uidls[i]);
        continue;
      }
      const std::string entry =
          "entry " + std::to_string(i + 1) + ": " + names[i] + " (id " + uidls[i] + ")";
      Fault("List " + entry +
            (in_directory || names[i].empty() ? " has no file."
                                              : " is not a file of the mailbox directory."));
      if (repair_) Did("Dropped " + entry + ".");
    }
    if (!repair_) return;
    // n was taken after the cut above, so this notices just the entries dropped for want of a
    // file.
    if (kept_names.size() != n) changed = true;
    names = std::move(kept_names);
    uidls = std::move(kept_uidls);
    // Lists that were sound are not written again.
    if (!changed) return;
    try {
      SaveMailboxLists(dir_, file_names_, uidls_);
      Did("Wrote FILENAMELIST.DAT and UIDLLIST.DAT.");
    } catch (const std::exception&) {
      Left("Cannot write the lists in " + NativePath(dir_) + ".");
    }
  }

  // The IMAP index: one that cannot be read, or that belongs to other
  // lists, is rebuilt under a new UIDVALIDITY, and IMAP clients then fetch
  // the mailbox afresh. Its absence is no fault: a mailbox from before IMAP
  // gets one at its next use.
  void Index() {
    std::string path = JoinPath(dir_, kImapIndexName);
    const std::string temp = JoinPath(dir_, ReplacementTempName(kImapIndexName));
    if (pending_ && FileExists(temp)) path = temp;
    if (!FileExists(path)) return;
    std::string text;
    std::string why;
    std::optional<MailboxIndex> index;
    if (ReadWholeFile(path, &text) != ReadStatus::kOk) {
      why = "cannot be read";
    } else {
      index = ParseIndex(text, &why);
    }
    if (index) {
      MailboxIndex level;
      // A true result means the index had to be changed to fit the list of names, which is the
      // fault; false means it already agrees.
      if (!LevelIndex(index, index->uid_validity, file_names_.Strings, 0, &level)) return;
      why = "does not match the lists";
    }
    Fault("IMAP index " + NativePath(path) + ": " + why +
          " (rebuilt under a new UIDVALIDITY at its next use)");
    if (!repair_) return;
    InboxIndex& inbox = InboxIndex::For(dir_);
    // The lock is held from Forget to the end of the repair, so the index seen by Current and the
    // file tested below belong to the same rebuild.
    auto lock = inbox.Lock();
    inbox.Forget();
    const MailboxIndex* rebuilt = inbox.Current();
    // An index in memory is not enough: the repair counts as done only when the file is there too.
    if (rebuilt != nullptr && FileExists(JoinPath(dir_, kImapIndexName))) {
      inbox.TakeRebuildReason();
      Did("Rebuilt " + std::string(kImapIndexName) + " under UIDVALIDITY " +
          std::to_string(rebuilt->uid_validity) + ".");
    } else {
      Left("Cannot rebuild " + NativePath(JoinPath(dir_, kImapIndexName)) + ".");
    }
  }

  void Unlisted() {
    std::vector<std::string> files;
    if (!ListFiles(dir_, &files)) {
      Fault("Mailbox directory cannot be read: " + NativePath(dir_));
      if (repair_) Left("Cannot repair " + NativePath(dir_) + ".");
      return;
    }
    // Taken afresh, since Entries may have dropped names after InFlight made its own set.
    const std::unordered_set<std::string> listed = Listed();
    const std::string lost = JoinPath(dir_, kLostAndFoundName);
    for (const std::string& name : files) {
      if (listed.count(name) != 0 || IsMailboxWorkingName(name) || in_flight_.count(name) != 0) {
        continue;
      }
      Fault("Unlisted file: " + name);
      if (!repair_) continue;
      std::string target = JoinPath(lost, name);
      // If lost+found already holds "a", the next tries are "a-1" and "a-2", so an earlier find is
      // not overwritten.
      for (int k = 1; FileExists(target) || DirectoryExists(target); ++k) {
        target = JoinPath(lost, name + "-" + std::to_string(k));
      }
      // The directory is made here rather than before the loop, so a mailbox with nothing to move
      // gets no lost+found.
      if (CreateDirectory(lost) && RenameFile(JoinPath(dir_, name), target)) {
        // Cutting off dir_ and its separator leaves the path relative to the mailbox, such as
        // "lost+found/a-1".
        Did("Moved " + name + " to " + NativePath(target.substr(dir_.size() + 1)) + ".");
      } else {
        Left("Cannot move " + name + " to " + NativePath(lost) + ".");
      }
    }
  }

  void Ledger() {
    // What a pending commit leaves in the ledger is judged after it.
    if (pending_) return;
    UidlLedger ledger(app_dir_);
    try {
      ledger.Load();
    } catch (const MError&) {
      Fault("Ledger cannot be read: " + NativePath(ledger.path()));
      if (repair_) Left("Cannot repair " + NativePath(ledger.path()) + ".");
      return;
    }
    // The ids are gathered first and added together, so a repair saves the ledger once however
    // many are missing.
    std::vector<std::string> missing;
    for (const std::string& uidl : uidls_.Strings) {
      if (LedgerKnows(ledger, uidl)) continue;
      Fault("Id not in the ledger: " + uidl);
      missing.push_back(uidl);
    }
    if (!repair_ || missing.empty()) return;
    for (const std::string& uidl : missing) ledger.Served(uidl, now_);
    try {
      // The additions are reported after the save, so none is announced that did not reach the
      // disk.
      ledger.Save(now_);
      for (const std::string& uidl : missing) Did("Added " + uidl + " to the ledger.");
    } catch (const MError&) {
      Left("Cannot write " + NativePath(ledger.path()) + ".");
    }
  }

  void Spool() {
    const std::string path = JoinPath(app_dir_, kResponseSpoolName);
    if (!FileExists(path)) return;
    Fault("Spool file of an interrupted fetch: " + NativePath(path));
    if (!repair_) return;
    if (RemoveFile(path)) {
      Did("Removed " + NativePath(path) + ".");
    } else {
      Left("Cannot remove " + NativePath(path) + ".");
    }
  }

  const std::string& app_dir_;
  const std::string dir_;
  const bool repair_;
  // This and app_dir_ are references to the caller's objects, which must outlive the Checker.
  const std::function<void(const std::string&)>& say_;
  const std::chrono::system_clock::time_point now_;
  // Set by Commit alone. In a repair it is false again by the time the lists are read, because a
  // commit that cannot be completed ends the mailbox steps.
  bool pending_ = false;
  MStringList file_names_;
  MStringList uidls_;
  std::unordered_set<std::string> in_flight_;  // unlisted files of the record
  MailboxCheckResult result_;
};

}  // namespace

MailboxCheckResult CheckMailbox(const std::string& app_dir, bool repair,
                                const std::function<void(const std::string&)>& say,
                                std::chrono::system_clock::time_point now) {
  // The Checker is a temporary that ends with this statement, so the references it holds stay
  // valid throughout.
  return Checker(app_dir, repair, say, now).Run();
}

}  // namespace haldwick
