#include "retrieval/store_mail.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "log/log_writer.h"
#include "log/time_stamp.h"
#include "mailbox/in_flight.h"
#include "mailbox/inbox_index.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/error.h"
#include "platform/failure_reason.h"
#include "platform/file.h"
#include "retrieval/feed_cursors.h"
#include "platform/file_system.h"
#include "platform/main_thread.h"
#include "retrieval/feed_format.h"
#include "retrieval/feed_reader.h"
#include "retrieval/fetch_host.h"
#include "retrieval/mail_file_name.h"
#include "retrieval/uidl_ledger.h"
#include "retrieval/unique_uidl.h"

namespace haldwick {
namespace {

// A list file that exists but cannot be read must not be replaced by one
// without its entries; a missing one is an empty list.
void LoadList(const std::string& path, MStringList& list) {
  FileSystem& fs = ActiveFileSystem();
  if (!fs.Exists(path) && !fs.IsDirectory(path)) return;
  if (list.LoadFromFile(path) != ReadStatus::kOk) throw MError("List File Read Error.");
}

// Writes the stored message text without its zero bytes, flushed to the
// disk before any list names the file; returns how many zero bytes it left
// out. A mail client would take a zero byte for the end of the text. A file
// that could not be written whole is removed again.
std::size_t WriteMailFile(const std::string& path, std::string_view mail_record,
                          CrashPoint& crash) {
  FileSystem& fs = ActiveFileSystem();
  crash.Step();
  std::unique_ptr<WritableFile> file = fs.Create(path);
  if (file == nullptr) throw MError("Mail File Create Error.");
  crash.Step();
  std::size_t zeros = 0;
  bool written = true;
  for (std::string_view rest = mail_record; written;) {
    const std::size_t zero = rest.find('\0');
    written = file->Write(rest.substr(0, zero));
    if (zero == std::string_view::npos) break;
    ++zeros;
    rest.remove_prefix(zero + 1);
  }
  crash.Step();
  if (!written || !file->Sync() || !file->Close()) {
    file->Close();
    crash.Step();
    fs.Remove(path);
    throw MError("Mail File Write Error.");
  }
  return zeros;
}

class MailStore {
 public:
  MailStore(FeedReader& feed, const std::string& mail_box_dir, const std::string& app_dir,
            LogWriter& log, std::chrono::system_clock::time_point now, CrashPoint& crash)
      : feed_(feed),
        mail_box_dir_(mail_box_dir),
        app_dir_(app_dir),
        ledger_(app_dir),
        log_(log),
        now_(now),
        crash_(crash) {}

  StoreMailResult Run() {
    LoadLists();
    LoadLedger();
    InFlightNames in_flight(mail_box_dir_, crash_);
    ReadAndWriteMessages(in_flight);
    SaveListsAndLedger(in_flight);
    return result_;
  }

  // The files this run listed.
  const std::vector<std::string>& listed() const { return listed_; }

 private:
  void LoadLists() {
    // What a store or update cut short left goes first: its files are
    // named by no list, and their names must be free again.
    if (!RecoverMailbox(mail_box_dir_, crash_)) throw MError("List File Read Error.");
    // An IMAP session may commit meanwhile: read both lists as one.
    auto lock = LockMailboxLists(mail_box_dir_);
    LoadList(JoinPath(mail_box_dir_, kUidlListName), UidlList);
    LoadList(JoinPath(mail_box_dir_, kFileNameListName), FileNameList);
    // Adding to lists that already disagree would pair more files with the
    // wrong ids; a POP3 session refuses such lists too.
    if (UidlList.Strings.size() != FileNameList.Strings.size()) {
      throw MError("List Length Error.");
    }
  }

  void LoadLedger() {
    try {
      ledger_.Load();
      ledger_usable_ = true;
      if (FeedCursorsInUse(app_dir_)) ledger_.KeepEveryEntry();
    } catch (const MError& e) {
      // Storing goes on with the lists alone: at worst a deleted message
      // comes back, and the unreadable file is left as it is.
      log_.AddErrorLog(e.what());
    }
  }

  void ReadAndWriteMessages(InFlightNames& in_flight) {
    const KnownUidls listed(UidlList.Strings);
    UniqueUidls unique(UidlList.Strings);
    MailFileNames names(mail_box_dir_, FileNameList.Strings);
    for (bool header_read = false;;) {
      std::string_view MailRecord;
      try {
        if (!header_read) feed_.StripHeader();
        header_read = true;
        MailRecord = feed_.NextMailRecord();
      } catch (const MError& e) {
        log_.AddErrorLog(e.what());
        break;
      }
      if (MailRecord.empty()) break;
      std::string_view uidl;
      try {
        uidl = TakeUidl(MailRecord);
      } catch (const MError& e) {
        log_.AddErrorLog(e.what());
        continue;
      }
      if (listed.Contains(uidl) || ledger_.Contains(uidl)) {
        ledger_.Served(uidl, now_);
        continue;
      }
      std::string id = unique.MakeUniqueUidl(uidl);
      std::string name = names.DistinctName(MakeFileName(id));
      std::size_t zeros = 0;
      try {
        // Recorded first, so that a crash leaves no file nobody accounts for.
        if (!in_flight.Add({name})) throw MError("Mail File Create Error.");
        try {
          zeros = WriteMailFile(JoinPath(mail_box_dir_, name), MailRecord, crash_);
        } catch (const MError&) {
          log_.AddLog(LogTimeStamp() + " " + NativePath(JoinPath(kMailBoxDirName, name)) + ": " +
                      LastSystemFailure().text);
          throw;
        }
      } catch (const MError& e) {
        log_.AddErrorLog(e.what());
        result_.completed = false;
        break;
      }
      if (zeros > 0) {
        log_.AddLog(LogTimeStamp() + " Message " + id + ": " + std::to_string(zeros) +
                    " NUL Bytes Removed.");
      }
      names.Take(name);
      unique.Add(id);
      NewUidlList.push_back(std::move(id));
      listed_.push_back(name);
      FileNameList.Strings.push_back(std::move(name));
      stored_feed_uidls_.emplace_back(uidl);
      ++result_.new_messages;
    }
    // The new directory entries reach the disk before the lists name them.
    if (result_.new_messages > 0) {
      crash_.Step();
      ActiveFileSystem().SyncDirectory(mail_box_dir_);
    }
  }

  // The lists and the ledger change together: after any crash either all
  // three show this store or none does, so a deleted message never comes
  // back, and an id enters the ledger only with its message listed.
  void SaveListsAndLedger(InFlightNames& in_flight) {
    std::vector<Replacement> with;
    if (ledger_usable_) {
      for (std::string_view uidl : stored_feed_uidls_) ledger_.Served(uidl, now_);
      with.push_back({ledger_.path(), ledger_.Text(now_)});
    }
    std::string reason;
    try {
      // Added to the lists as they are now: an IMAP EXPUNGE during the
      // store stays done.
      AppendToMailboxLists(mail_box_dir_, listed_, NewUidlList, with, crash_, &reason);
    } catch (const MError&) {
      // The old lists stand; the files written meanwhile are named by no
      // list, go again, and their mail is fetched again next time.
      if (!reason.empty()) log_.AddLog(LogTimeStamp() + " " + reason);
      log_.AddErrorLog("List File Write Error.");
      result_.completed = false;
      result_.new_messages = 0;
      stored_feed_uidls_.clear();
      listed_.clear();
      RecoverMailbox(mail_box_dir_, crash_);
      return;
    }
    in_flight.Done();
    ReportIndexRebuild();
  }

  void ReportIndexRebuild() {
    const std::string why = InboxIndex::For(mail_box_dir_).TakeRebuildReason();
    if (!why.empty()) {
      log_.AddLog(LogTimeStamp() + " " +
                  NativePath(std::string(kMailBoxDirName) + "/" + kImapIndexName) +
                  " rebuilt: " + why);
    }
  }

  FeedReader& feed_;
  const std::string& mail_box_dir_;
  MStringList UidlList;
  std::vector<std::string> NewUidlList;
  MStringList FileNameList;
  const std::string& app_dir_;
  UidlLedger ledger_;
  bool ledger_usable_ = false;
  std::vector<std::string> stored_feed_uidls_;
  std::vector<std::string> listed_;
  LogWriter& log_;
  const std::chrono::system_clock::time_point now_;
  CrashPoint& crash_;
  StoreMailResult result_;
};

}  // namespace

StoreMailResult StoreMail(FeedReader& feed, const std::string& mail_box_dir,
                          const std::string& app_dir, LogWriter& log, Mailbox& mailbox,
                          FetchHost& host, std::chrono::system_clock::time_point now,
                          CrashPoint& crash, const std::function<bool()>& stopped) {
  // storeActive stays true for the whole store, however it ends.
  const MailboxAccess access =
      mailbox.Acquire(MailboxUser::kStore, Mailbox::Clock::time_point::max(), stopped);
  if (!access) return StoreMailResult{0, false, false};
  StoreMailResult result;
  try {
    MailStore store(feed, mail_box_dir, app_dir, log, now, crash);
    result = store.Run();
    // Listed, flushed and committed: the change is on the disk.
    mailbox.Announce(MailboxChange{store.listed(), {}, {}});
  } catch (const MError& e) {
    log.AddErrorLog(e.what());
    result = StoreMailResult{0, false};
  } catch (const std::exception&) {
    log.AddErrorLog("Store Error.");
    result = StoreMailResult{0, false};
  }
  try {
    // One main-thread call: the window shows the count line and the new
    // count together, as one "stored n".
    const std::string line =
        LogTimeStamp() + " " + std::to_string(result.new_messages) + " Messages.";
    CallOnMainThread([&] {
      log.AddLog(line);
      host.MailStored(result.new_messages);
    });
  } catch (const std::exception&) {
    // Only memory can fail here; the mail is on disk and listed.
  }
  return result;
}

StoreMailResult StoreMail(std::string_view response, const std::string& mail_box_dir,
                          const std::string& app_dir, LogWriter& log, Mailbox& mailbox,
                          FetchHost& host, std::chrono::system_clock::time_point now,
                          CrashPoint& crash, const std::function<bool()>& stopped) {
  FeedReader feed(ReadFromMemory(response));
  return StoreMail(feed, mail_box_dir, app_dir, log, mailbox, host, now, crash, stopped);
}

}  // namespace haldwick
