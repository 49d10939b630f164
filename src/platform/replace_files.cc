#include "platform/replace_files.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>

#include "platform/file.h"

namespace haldwick {
namespace {

constexpr char kJournalName[] = ".haldwick-replace";
constexpr char kJournalTempName[] = ".haldwick-replace.new";

std::atomic<int> stop_after_step{0};

std::string TempName(std::string_view name) {
  std::string temp = ".";
  temp.append(name);
  temp.append(".new");
  return temp;
}

bool WriteAndSync(const std::string& path, std::string_view contents) {
  OutputFile file;
  if (!file.OpenForCreate(path)) return false;
  bool ok = file.Write(contents) && file.Sync();
  return file.Close() && ok;
}

// The new file takes the permissions of the one it replaces, so that a mode
// the user gave the file survives the rewrite; a file that is new is private,
// also when a crash left its temporary file behind with another mode.
void KeepMode(const std::string& replaced, const std::string& temp) {
  struct stat st;
  ::chmod(temp.c_str(), ::stat(replaced.c_str(), &st) == 0 ? st.st_mode & 07777 : kPrivateFileMode);
}

// The new contents of `path`, written and flushed to the temporary `temp`.
bool WriteReplacement(const std::string& path, const std::string& temp, std::string_view contents) {
  if (!WriteAndSync(temp, contents)) return false;
  KeepMode(path, temp);
  return true;
}

bool Rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// Renames every listed temporary file that still exists into place. A name
// whose temporary file is gone was renamed before the crash.
bool RenameIntoPlace(const std::string& dir, const std::vector<std::string>& names, int* step,
                     int stop) {
  bool ok = true;
  for (const std::string& name : names) {
    std::string temp = JoinPath(dir, TempName(name));
    if (FileExists(temp) && !Rename(temp, JoinPath(dir, name))) ok = false;
    if (stop != 0 && ++*step >= stop) return false;
  }
  return ok;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view contents) {
  std::string::size_type slash = path.rfind(kPathSeparator);
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!FinishInterruptedReplacement(dir)) return false;
  std::string temp = JoinPath(dir, TempName(name));
  if (!WriteReplacement(path, temp, contents) || !Rename(temp, path)) {
    RemoveFile(temp);
    return false;
  }
  SyncDirectory(dir);
  return true;
}

bool ReplaceFilesTogether(const std::string& dir, const std::vector<Replacement>& files) {
  const int stop = stop_after_step.exchange(0);
  // Staging below reuses the temporary names of an interrupted replacement;
  // cleaning up after a failed staging would then destroy its committed
  // files and leave the set mixed.
  if (!FinishInterruptedReplacement(dir)) return false;
  int step = 0;
  std::vector<std::string> names;
  std::string journal;
  for (const Replacement& f : files) {
    if (!WriteReplacement(JoinPath(dir, f.name), JoinPath(dir, TempName(f.name)), f.contents)) {
      for (const Replacement& g : files) RemoveFile(JoinPath(dir, TempName(g.name)));
      return false;
    }
    names.push_back(f.name);
    journal.append(f.name);
    journal.push_back('\n');
  }
  if (stop != 0 && ++step >= stop) return false;

  // The commit point: once the journal exists, the new files win.
  const std::string journal_path = JoinPath(dir, kJournalName);
  const std::string journal_temp = JoinPath(dir, kJournalTempName);
  if (!WriteAndSync(journal_temp, journal) || !Rename(journal_temp, journal_path) ||
      !SyncDirectory(dir)) {
    RemoveFile(journal_temp);
    if (!FileExists(journal_path)) {
      for (const std::string& n : names) RemoveFile(JoinPath(dir, TempName(n)));
    }
    return false;
  }
  if (stop != 0 && ++step >= stop) return false;

  if (!RenameIntoPlace(dir, names, &step, stop)) return false;
  SyncDirectory(dir);
  RemoveFile(journal_path);
  SyncDirectory(dir);
  return true;
}

bool FinishInterruptedReplacement(const std::string& dir) {
  const std::string journal_path = JoinPath(dir, kJournalName);
  std::string journal;
  if (ReadWholeFile(journal_path, &journal) != ReadStatus::kOk) {
    return !FileExists(journal_path);
  }
  std::vector<std::string> names;
  std::string::size_type start = 0;
  for (std::string::size_type nl; (nl = journal.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    if (nl > start) names.push_back(journal.substr(start, nl - start));
  }
  int step = 0;
  if (!RenameIntoPlace(dir, names, &step, 0)) return false;
  SyncDirectory(dir);
  RemoveFile(journal_path);
  SyncDirectory(dir);
  return true;
}

void StopReplacementAfterStepForTesting(int steps) { stop_after_step = steps; }

}  // namespace haldwick
