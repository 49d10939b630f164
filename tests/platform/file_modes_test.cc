// Everything the platform's writers create is private to the user, whatever
// the umask, inside a folder that was there before and is open to others;
// what existed keeps its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/instance_lock.h"
#include "platform/replace_files.h"
#include "platform/user_paths.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using testing::TempDir;

// Sets the process umask for one scope.
class Umask {
 public:
  // umask() installs the new mask and returns the one before, so one call both sets and saves; the
  // mask belongs to the whole process, not to one thread.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Keeps the permission, set-id and sticky bits and drops the file type; a path that cannot be
// examined gives -1, which matches no expected mode.
int ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Sets the mode with chmod, which the umask does not affect, so the old file has exactly this
// mode. A failed ASSERT here leaves this helper but not the test around it.
void WriteWithMode(const TempDir& dir, const std::string& name, int mode) {
  dir.Write(name, "old");
  ASSERT_EQ(::chmod(dir.Join(name).c_str(), static_cast<mode_t>(mode)), 0);
}

// One row: prepare sets the scene under the ordinary umask, act runs under the tested one and
// returns whether it succeeded, and then the mode of checked is compared with mode.
struct Case {
  const char* what;
  std::function<void(const TempDir&)> prepare;  // may be empty
  std::function<bool(const TempDir&)> act;
  // Need not be the last thing made: one row creates "a/b/c" but looks at "a/b", to cover the
  // parents made on the way.
  const char* checked;  // path within the directory
  int mode;
};

TEST(FileModesTest, NewFilesAndFoldersArePrivateAndOldOnesKeepTheirMode) {
  // Lives outside the rows so that the lock taken in act is still held when its file is examined.
  std::unique_ptr<InstanceLock> lock;
  const Case cases[] = {
      {"new file",
       {},
       [](const TempDir& d) {
         OutputFile f;
         return f.OpenForCreate(d.Join("f")) && f.Write("x") && f.Close();
       },
       "f",
       0600},
      {"truncated file", [](const TempDir& d) { WriteWithMode(d, "f", 0644); },
       [](const TempDir& d) {
         OutputFile f;
         return f.OpenForCreate(d.Join("f")) && f.Close();
       },
       "f", 0644},
      {"appended new file",
       {},
       [](const TempDir& d) {
         OutputFile f;
         return f.OpenForAppend(d.Join("log")) && f.Write("line\r\n") && f.Close();
       },
       "log",
       0600},
      {"appended old file", [](const TempDir& d) { WriteWithMode(d, "log", 0640); },
       [](const TempDir& d) {
         OutputFile f;
         return f.OpenForAppend(d.Join("log")) && f.Write("line\r\n") && f.Close();
       },
       "log", 0640},
      {"new folder",
       {},
       [](const TempDir& d) { return CreateDirectory(d.Join("MailBox2")); },
       "MailBox2",
       0700},
      {"old folder", [](const TempDir& d) { std::filesystem::create_directory(d.Join("box")); },
       [](const TempDir& d) {
         return ::chmod(d.Join("box").c_str(), 0750) == 0 && CreateDirectory(d.Join("box"));
       },
       "box", 0750},
      {"new folders with parents",
       {},
       [](const TempDir& d) { return CreateDirectories(d.Join("a/b/c")); },
       "a/b",
       0700},
      {"replaced new file",
       {},
       [](const TempDir& d) { return ReplaceFile(d.Join("Haldwick.INI"), "[Haldwick]\r\n"); },
       "Haldwick.INI",
       0600},
      {"replaced old file", [](const TempDir& d) { WriteWithMode(d, "Haldwick.INI", 0644); },
       [](const TempDir& d) { return ReplaceFile(d.Join("Haldwick.INI"), "[Haldwick]\r\n"); },
       "Haldwick.INI", 0644},
      // A crash left the temporary file of a first write with an open mode.
      {"replaced new file over a stale temporary",
       [](const TempDir& d) { WriteWithMode(d, ".UIDLLIST.DAT.new", 0666); },
       [](const TempDir& d) { return ReplaceFile(d.Join("UIDLLIST.DAT"), "a\r\n"); },
       "UIDLLIST.DAT", 0600},
      {"files replaced together, one new",
       [](const TempDir& d) { WriteWithMode(d, "FILENAMELIST.DAT", 0604); },
       [](const TempDir& d) {
         return ReplaceFilesTogether(d.path(),
                                     {{"FILENAMELIST.DAT", "m\r\n"}, {"UIDLLIST.DAT", "u\r\n"}});
       },
       "UIDLLIST.DAT", 0600},
      {"file created once",
       {},
       [](const TempDir& d) {
         return CreatePrivateFileOnce(d.Join("secret.key"), "k") == CreateOnceStatus::kCreated;
       },
       "secret.key",
       0600},
      {"instance lock file",
       {},
       [&lock](const TempDir& d) {
         lock = InstanceLock::Acquire(d.path());
         return lock != nullptr;
       },
       "Haldwick.lock",
       0600},
  };
  // 022 would turn a plain 0666 into 0644 and so show up files left readable by others. 0277 takes
  // away the owner's write bit, so 0600 passed to open alone would end as 0400; 0600 comes out
  // only if the mode is set independently of the umask.
  for (mode_t mask : {mode_t{022}, mode_t{0277}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (mask == 022 ? ", umask 022" : ", umask 0277"));
      TempDir dir;
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // an application folder open to others
      // Calling an empty std::function throws, so rows with {} skip this step.
      if (c.prepare) c.prepare(dir);
      {
        // The block restores the mask before the modes are read and the next row starts; the
        // destructor also runs when ASSERT_TRUE returns early.
        Umask scoped(mask);
        ASSERT_TRUE(c.act(dir));
      }
      EXPECT_EQ(ModeOf(dir.Join(c.checked)), c.mode);
      EXPECT_EQ(ModeOf(dir.path()), 0755);
      // Lets go of the lock before its directory goes out of scope.
      lock.reset();
    }
  }
}

TEST(FileModesTest, FolderOpenToOthersIsOneThatOthersCanListOrEnter) {
  const struct {
    int mode;
    bool open;
  } cases[] = {
      {0700, false}, {0755, true}, {0750, true},  {0710, true},
      {0701, true},  {0704, true}, {0720, false}, {0702, false},
  };
  // Reading or entering counts, writing does not: 0710 gives the group just x and is open, 0720
  // gives it just w and is not.
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), static_cast<mode_t>(c.mode)), 0);
    EXPECT_EQ(DirectoryOpenToOthers(dir.path()), c.open) << std::oct << c.mode;
  }
  TempDir dir;
  dir.Write("file", "x");
  ASSERT_EQ(::chmod(dir.Join("file").c_str(), 0644), 0);
  // Others may read this file with its 0644, yet it is not a directory, so the answer is false.
  EXPECT_FALSE(DirectoryOpenToOthers(dir.Join("file")));
  EXPECT_FALSE(DirectoryOpenToOthers(dir.Join("missing")));
}

}  // namespace
}  // namespace haldwick
