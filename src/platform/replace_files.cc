#include "platform/replace_files.h"

#include <cstdio>
#include <set>

#include "platform/failure_reason.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace haldwick {
namespace {

// Notes the first step that failed: the file it was on and the system's
// reason, taken at once, before a clean-up can record one of its own.
void NoteFailure(ReplaceFailure* failure, const std::string& path) {
  if (failure == nullptr || !failure->path.empty()) return;
  failure->path = path;
  failure->reason = LastSystemFailure().text;
  if (failure->reason.empty()) failure->reason = "the system gave no reason";
}

// The directory part of a journal entry, separator included ("" for a name
// within the journal's directory).
std::string_view EntryDirectory(std::string_view name) {
  std::string_view::size_type slash = name.rfind(kPathSeparator);
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

// A journal entry's path: a plain name is within `dir`, anything else is a
// path of its own.
std::string EntryPath(const std::string& dir, std::string_view name) {
  return EntryDirectory(name).empty() ? JoinPath(dir, name) : std::string(name);
}

// The journal names a file elsewhere by its absolute path, so that it still
// finds it when completed from another working directory or through a
// link. Empty when its directory cannot be resolved.
std::string JournalEntry(std::string_view name) {
  std::string_view d = EntryDirectory(name);
  if (d.empty()) return std::string(name);
  const std::string resolved = ResolvedPath(std::string(d));
  if (resolved.empty()) return std::string();
  return JoinPath(resolved, name.substr(d.size()));
}

bool WriteAndSync(const std::string& path, std::string_view contents, CrashPoint& crash,
                  ReplaceFailure* failure) {
  crash.Step();
  std::unique_ptr<WritableFile> file = ActiveFileSystem().Create(path);
  if (file == nullptr) {
    NoteFailure(failure, path);
    return false;
  }
  crash.Step();
  bool ok = file->Write(contents);
  crash.Step();
  ok = ok && file->Sync();
  ok = file->Close() && ok;
  if (!ok) NoteFailure(failure, path);
  return ok;
}

// The new contents of `path`, written and flushed to the temporary `temp`.
// It takes the permissions of the file it replaces, so that a mode the user
// gave the file survives the rewrite; a file that is new is private, also
// when a crash left its temporary file behind with another mode.
bool WriteReplacement(const std::string& path, const std::string& temp, std::string_view contents,
                      CrashPoint& crash, ReplaceFailure* failure = nullptr) {
  if (!WriteAndSync(temp, contents, crash, failure)) return false;
  CopyFileMode(path, temp);
  return true;
}

bool Rename(const std::string& from, const std::string& to) {
  return ActiveFileSystem().Rename(from, to);
}
bool Exists(const std::string& path) { return ActiveFileSystem().Exists(path); }
bool Remove(const std::string& path) { return ActiveFileSystem().Remove(path); }
bool SyncDir(const std::string& dir) { return ActiveFileSystem().SyncDirectory(dir); }

// Flushes `dir` and every other directory that the entries name.
bool SyncDirectories(const std::string& dir, const std::vector<std::string>& names,
                     CrashPoint& crash, ReplaceFailure* failure = nullptr) {
  std::set<std::string_view> dirs{std::string_view()};
  for (const std::string& name : names) dirs.insert(EntryDirectory(name));
  bool ok = true;
  for (std::string_view d : dirs) {
    crash.Step();
    const std::string path = d.empty() ? dir : std::string(d.substr(0, d.size() - 1));
    if (!SyncDir(path)) {
      NoteFailure(failure, path);
      ok = false;
    }
  }
  return ok;
}

// Renames every listed temporary file that still exists into place. A name
// whose temporary file is gone was renamed before the crash.
bool RenameIntoPlace(const std::string& dir, const std::vector<std::string>& names,
                     CrashPoint& crash, ReplaceFailure* failure) {
  bool ok = true;
  for (const std::string& name : names) {
    std::string temp = EntryPath(dir, ReplacementTempName(name));
    if (Exists(temp)) {
      crash.Step();
      if (!Rename(temp, EntryPath(dir, name))) {
        NoteFailure(failure, EntryPath(dir, name));
        ok = false;
      }
    }
  }
  return ok;
}

bool ReadJournal(const std::string& dir, std::vector<std::string>* names) {
  std::string journal;
  if (ActiveFileSystem().Read(JoinPath(dir, kReplaceJournalName), &journal) != ReadStatus::kOk) {
    return false;
  }
  std::string::size_type start = 0;
  for (std::string::size_type nl; (nl = journal.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    if (nl > start) names->push_back(journal.substr(start, nl - start));
  }
  return true;
}

bool FinishReplacement(const std::string& dir, CrashPoint& crash,
                       ReplaceFailure* failure = nullptr) {
  const std::string journal_path = JoinPath(dir, kReplaceJournalName);
  std::vector<std::string> names;
  if (!ReadJournal(dir, &names)) {
    if (!Exists(journal_path)) return true;
    NoteFailure(failure, journal_path);
    return false;
  }
  if (!RenameIntoPlace(dir, names, crash, failure)) return false;
  SyncDirectories(dir, names, crash);
  crash.Step();
  Remove(journal_path);
  crash.Step();
  SyncDir(dir);
  return true;
}

}  // namespace

std::string ReplacementTempName(std::string_view name) {
  std::string_view d = EntryDirectory(name);
  std::string temp(d);
  temp.push_back('.');
  temp.append(name.substr(d.size()));
  temp.append(".new");
  return temp;
}

bool ReplacementPending(const std::string& dir) {
  return Exists(JoinPath(dir, kReplaceJournalName));
}

bool ReplaceFile(const std::string& path, std::string_view contents) {
  std::string::size_type slash = path.rfind(kPathSeparator);
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!FinishInterruptedReplacement(dir)) return false;
  CrashPoint never;
  std::string temp = JoinPath(dir, ReplacementTempName(name));
  if (!WriteReplacement(path, temp, contents, never) || !Rename(temp, path)) {
    Remove(temp);
    return false;
  }
  SyncDir(dir);
  return true;
}

bool ReplaceFilesTogether(const std::string& dir, const std::vector<Replacement>& files,
                          CrashPoint& crash, ReplaceFailure* failure) {
  // Staging below reuses the temporary names of an interrupted replacement;
  // cleaning up after a failed staging would then destroy its committed
  // files and leave the set mixed.
  if (!FinishReplacement(dir, crash, failure)) return false;
  std::vector<std::string> names;
  std::string journal;
  for (const Replacement& f : files) {
    std::string name = JournalEntry(f.name);
    if (name.empty()) NoteFailure(failure, f.name);
    if (name.empty() ||
        !WriteReplacement(EntryPath(dir, name), EntryPath(dir, ReplacementTempName(name)),
                          f.contents, crash, failure)) {
      for (const Replacement& g : files) {
        const std::string n = JournalEntry(g.name);
        if (n.empty()) continue;
        crash.Step();
        Remove(EntryPath(dir, ReplacementTempName(n)));
      }
      return false;
    }
    journal.append(name);
    journal.push_back('\n');
    names.push_back(std::move(name));
  }

  // The commit point: once the journal exists, the new files win. The new
  // files' own directory entries reach the disk before it does.
  const std::string journal_path = JoinPath(dir, kReplaceJournalName);
  const std::string journal_temp = JoinPath(dir, kReplaceJournalTempName);
  bool committed = SyncDirectories(dir, names, crash, failure) &&
                   WriteAndSync(journal_temp, journal, crash, failure);
  if (committed) {
    crash.Step();
    committed = Rename(journal_temp, journal_path);
    if (!committed) NoteFailure(failure, journal_path);
  }
  if (committed) {
    crash.Step();
    committed = SyncDir(dir);
    if (!committed) NoteFailure(failure, dir);
  }
  if (!committed) {
    Remove(journal_temp);
    if (!Exists(journal_path)) {
      for (const std::string& n : names) {
        crash.Step();
        Remove(EntryPath(dir, ReplacementTempName(n)));
      }
    }
    return false;
  }
  if (!RenameIntoPlace(dir, names, crash, failure)) return false;
  SyncDirectories(dir, names, crash);
  crash.Step();
  Remove(journal_path);
  crash.Step();
  SyncDir(dir);
  return true;
}

bool FinishInterruptedReplacement(const std::string& dir) {
  CrashPoint never;
  return FinishReplacement(dir, never);
}

}  // namespace haldwick
