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
#include "retrieval/limits.h"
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

// Writes the stored message text without its zero bytes and starts it on
// its way to the disk; the batch's SyncFiles makes it durable before any
// list names the file. Returns how many zero bytes it left out. A mail
// client would take a zero byte for the end of the text. A file that could
// not be written whole is removed again.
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
  if (written) file->StartSync();
  if (!written || !file->Close()) {
    file->Close();
    crash.Step();
    fs.Remove(path);
    throw MError("Mail File Write Error.");
  }
  return zeros;
}

// A new message of the batch in hand: held until its file is written.
struct PendingMail {
  std::string id;
  std::string name;
  std::string text;
  std::string feed_uidl;
};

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
    ReadAndStoreMessages(in_flight);
    if (dropped_files_) {
      // A batch's files that could not be made durable are named by no list.
      RecoverMailbox(mail_box_dir_, crash_);
    } else {
      in_flight.Done();
    }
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

  void ReadAndStoreMessages(InFlightNames& in_flight) {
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
        served_since_commit_ = true;
        continue;
      }
      std::string id = unique.MakeUniqueUidl(uidl);
      std::string name = names.DistinctName(MakeFileName(id));
      names.Take(name);
      unique.Add(id);
      batch_bytes_ += MailRecord.size();
      batch_.push_back(
          {std::move(id), std::move(name), std::string(MailRecord), std::string(uidl)});
      if (batch_.size() >= kStoreBatchMessages || batch_bytes_ >= kStoreBatchBytes) {
        if (!StoreBatch(in_flight)) return;
      }
    }
    // The last batch, and the lists' commit of every run, also of one that
    // stored nothing.
    StoreBatch(in_flight);
  }

  // Writes the batch's files, makes them durable together, then their
  // directory entries, and commits the lists once for all of them. False
  // when the store must end here (what was written before a fault is still
  // listed).
  bool StoreBatch(InFlightNames& in_flight) {
    std::vector<PendingMail> batch = std::move(batch_);
    batch_.clear();
    batch_bytes_ = 0;
    bool go_on = true;
    std::vector<std::string> paths;
    if (!batch.empty()) {
      std::vector<std::string> batch_names;
      batch_names.reserve(batch.size());
      for (const PendingMail& mail : batch) batch_names.push_back(mail.name);
      // Recorded first, so that a crash leaves no file nobody accounts for.
      if (!in_flight.Add(batch_names)) {
        log_.AddErrorLog("Mail File Create Error.");
        go_on = false;
        batch.clear();
      }
    }
    paths.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const PendingMail& mail = batch[i];
      const std::string path = JoinPath(mail_box_dir_, mail.name);
      std::size_t zeros = 0;
      try {
        zeros = WriteMailFile(path, mail.text, crash_);
      } catch (const MError& e) {
        log_.AddLog(LogTimeStamp() + " " + NativePath(JoinPath(kMailBoxDirName, mail.name)) +
                    ": " + LastSystemFailure().text);
        log_.AddErrorLog(e.what());
        go_on = false;
        batch.resize(i);
        break;
      }
      if (zeros > 0) {
        log_.AddLog(LogTimeStamp() + " Message " + mail.id + ": " + std::to_string(zeros) +
                    " NUL Bytes Removed.");
      }
      paths.push_back(path);
    }
    if (!batch.empty()) {
      // The files' contents reach the disk before the lists name them. Their
      // directory entries go with the commit's own flush of the mailbox
      // directory, which comes before its journal.
      crash_.Step();
      if (!ActiveFileSystem().SyncFiles(paths)) {
        log_.AddLog(LogTimeStamp() + " " + NativePath(kMailBoxDirName) + ": " +
                    LastSystemFailure().text);
        log_.AddErrorLog("Mail File Write Error.");
        dropped_files_ = true;
        go_on = false;
        batch.clear();
      }
    }
    if (!go_on) result_.completed = false;
    // Every run commits the lists once; after that, a batch without mail
    // only for the ledger's news.
    if (batch.empty() && commits_ > 0 && !served_since_commit_) return go_on;
    if (!SaveListsAndLedger(batch)) return false;
    return go_on;
  }

  // The lists and the ledger change together: after any crash either all
  // three show this batch or none does, so a deleted message never comes
  // back, and an id enters the ledger only with its message listed.
  bool SaveListsAndLedger(const std::vector<PendingMail>& batch) {
    std::vector<std::string> names;
    std::vector<std::string> ids;
    names.reserve(batch.size());
    ids.reserve(batch.size());
    for (const PendingMail& mail : batch) {
      names.push_back(mail.name);
      ids.push_back(mail.id);
    }
    std::vector<Replacement> with;
    if (ledger_usable_) {
      for (const PendingMail& mail : batch) ledger_.Served(mail.feed_uidl, now_);
      with.push_back({ledger_.path(), ledger_.Text(now_)});
    }
    std::string reason;
    ++commits_;
    served_since_commit_ = false;
    try {
      // Added to the lists as they are now: an IMAP EXPUNGE during the
      // store stays done.
      AppendToMailboxLists(mail_box_dir_, names, ids, with, crash_, &reason);
    } catch (const MError&) {
      // The lists as the last batch left them stand; this batch's files are
      // named by no list, go again, and their mail is fetched again next
      // time.
      if (!reason.empty()) log_.AddLog(LogTimeStamp() + " " + reason);
      log_.AddErrorLog("List File Write Error.");
      result_.completed = false;
      dropped_files_ = true;
      return false;
    }
    for (const PendingMail& mail : batch) listed_.push_back(mail.name);
    result_.new_messages += static_cast<int>(batch.size());
    ReportIndexRebuild();
    return true;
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
  MStringList FileNameList;
  // The new messages not yet written, and their bytes.
  std::vector<PendingMail> batch_;
  std::size_t batch_bytes_ = 0;
  int commits_ = 0;
  bool served_since_commit_ = false;
  // Files were written that no list names: the record settles them.
  bool dropped_files_ = false;
  const std::string& app_dir_;
  UidlLedger ledger_;
  bool ledger_usable_ = false;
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
