// Crash-safe replacement of whole files. Writers of list files use these so
// that a crash or a failed write never leaves a file half written, nor two
// files that belong together disagreeing.
#ifndef HALDWICK_PLATFORM_REPLACE_FILES_H_
#define HALDWICK_PLATFORM_REPLACE_FILES_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/crash_point.h"

namespace haldwick {

// Replaces the file at `path` with `contents`: written to a temporary file in
// the same directory, flushed, then renamed over the old one. At every moment
// the path holds either the old contents or the new ones whole. Completes an
// interrupted ReplaceFilesTogether in that directory first, so that it can
// never later roll an older file over this one.
bool ReplaceFile(const std::string& path, std::string_view contents);

struct Replacement {
  // The file's name within the directory, or the path of a file elsewhere
  // (it holds a separator), such as the ledger beside the mailbox directory.
  std::string name;
  std::string contents;
};

// Replaces several files of `dir` as one change. Each new file is written
// and flushed beside its old one; then a small journal naming them is
// committed with one rename, and the files are renamed into place. A failure
// before the commit leaves every old file as it was; a crash after it is
// completed by FinishInterruptedReplacement. An interrupted earlier
// replacement is completed first (and nothing is written while it cannot
// be). Returns true when all files hold their new contents. `crash` counts
// every file operation; `failure`, when given, is filled on a failure.
// Where a failed replacement failed: the file (or directory) of the first
// step that failed, and the system's reason ("No space left on device").
struct ReplaceFailure {
  std::string path;
  std::string reason;
};

bool ReplaceFilesTogether(const std::string& dir, const std::vector<Replacement>& files,
                          CrashPoint& crash = ProcessCrashPoint(),
                          ReplaceFailure* failure = nullptr);

// The journal and the working names a ReplaceFilesTogether in a directory
// may leave behind: the journal, its own working copy, and "." + name +
// ".new" beside each file it replaces (the journal holds files elsewhere
// by their absolute paths).
inline constexpr char kReplaceJournalName[] = ".haldwick-replace";
inline constexpr char kReplaceJournalTempName[] = ".haldwick-replace.new";
// The working name of `name` ("a" -> ".a.new", "/d/a" -> "/d/.a.new").
std::string ReplacementTempName(std::string_view name);

// Whether a ReplaceFilesTogether in `dir` was cut short after its commit.
bool ReplacementPending(const std::string& dir);

// Completes a ReplaceFilesTogether that a crash cut short after its commit;
// otherwise does nothing. Readers of files replaced together call it first.
// False when an interrupted replacement is still pending (a rename failed).
bool FinishInterruptedReplacement(const std::string& dir);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_REPLACE_FILES_H_
