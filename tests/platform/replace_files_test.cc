// Crash safety of the whole-file writers: at every point a reader finds the
// old contents or the new ones, whole, never a mix.
#include "platform/replace_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/file.h"
#include "support/cutting_file_system.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using Names = std::set<std::string>;

Names DirectoryNames(const testing::TempDir& dir) {
  Names names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// The writers stage a new file as "." + name + ".new"; a non-empty directory
// there makes staging fail, even for root.
void BlockStaging(const testing::TempDir& dir, const std::string& name) {
  std::filesystem::create_directory(dir.Join("." + name + ".new"));
  dir.Write("." + name + ".new/inside", "x");
}

TEST(ReplaceFilesTogetherTest, CrashAtAnyStepIsUndoneOrCompletedWhole) {
  // Three files, c not there before: after recovery all three are old
  // (c still missing) or all three are new. Steps: 1 all new files written,
  // 2 committed, 3..5 that many renamed.
  for (int step = 1; step <= 5; ++step) {
    testing::TempDir dir;
    dir.Write("a", "A old");
    dir.Write("b", "B old\r\n");
    {
      testing::CuttingFileSystem cut(testing::CutAfterReplacementStep(step));
      testing::UsingFileSystem use(cut);
      // A run cut after its last rename has nothing left that can fail
      // but flushes; what counts is that it was cut there.
      const bool done =
          ReplaceFilesTogether(dir.path(), {{"a", "A new, longer"}, {"b", ""}, {"c", "C new"}});
      EXPECT_TRUE(cut.cut()) << "step " << step;
      EXPECT_EQ(done, step == 5) << "step " << step;
    }

    EXPECT_TRUE(FinishInterruptedReplacement(dir.path())) << "step " << step;
    EXPECT_TRUE(FinishInterruptedReplacement(dir.path())) << "step " << step << " again";
    if (step == 1) {
      EXPECT_EQ(dir.Read("a"), "A old");
      EXPECT_EQ(dir.Read("b"), "B old\r\n");
      EXPECT_FALSE(dir.Exists("c"));
    } else {
      EXPECT_EQ(dir.Read("a"), "A new, longer") << "step " << step;
      EXPECT_EQ(dir.Read("b"), "") << "step " << step;
      EXPECT_TRUE(dir.Exists("b")) << "step " << step;
      EXPECT_EQ(dir.Read("c"), "C new") << "step " << step;
      EXPECT_EQ(DirectoryNames(dir), (Names{"a", "b", "c"})) << "step " << step;
    }
  }
}

TEST(ReplaceFilesTogetherTest, WritersCompleteAnInterruptedReplacementFirst) {
  // A crash after the commit with only "a" renamed: "b" still waits for
  // its new contents when the next writer comes along.
  auto interrupted = [](const testing::TempDir& dir) {
    dir.Write("a", "A0");
    dir.Write("b", "B0");
    testing::CuttingFileSystem cut(testing::CutAfterReplacementStep(3));
    testing::UsingFileSystem use(cut);
    ReplaceFilesTogether(dir.path(), {{"a", "A1"}, {"b", "B1"}});
  };
  {
    // A new replacement that fails while staging must not throw away the
    // interrupted one's pending "b" and so leave a = A1 beside b = B0.
    testing::TempDir dir;
    interrupted(dir);
    BlockStaging(dir, "a");
    EXPECT_FALSE(ReplaceFilesTogether(dir.path(), {{"a", "A2"}, {"b", "B2"}}));
    FinishInterruptedReplacement(dir.path());
    EXPECT_EQ(dir.Read("a") + dir.Read("b"), "A1B1");
  }
  {
    // A single-file replacement leaves no pending change behind that a
    // later reader could roll over it.
    testing::TempDir dir;
    interrupted(dir);
    EXPECT_TRUE(ReplaceFile(dir.Join("b"), "B2"));
    EXPECT_EQ(DirectoryNames(dir), (Names{"a", "b"}));
    FinishInterruptedReplacement(dir.path());
    EXPECT_EQ(dir.Read("a") + dir.Read("b"), "A1B2");
  }
}

TEST(ReplaceFileTest, FailedReplacementKeepsTheOldFile) {
  testing::TempDir dir;
  dir.Write("f", "old");
  BlockStaging(dir, "f");
  EXPECT_FALSE(ReplaceFile(dir.Join("f"), "new"));
  EXPECT_EQ(dir.Read("f"), "old");
  EXPECT_EQ(DirectoryNames(dir), (Names{"f", ".f.new"}));
}

TEST(ReplaceFileTest, ReplacedFilesKeepTheirPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps access in access lists, which a new file inherits from its folder";
#endif
  namespace fs = std::filesystem;
  testing::TempDir dir;
  dir.Write("alone", "old");
  dir.Write("a", "old");
  fs::permissions(dir.Join("alone"), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir.Join("a"), fs::perms::owner_read | fs::perms::group_read);
  ASSERT_TRUE(ReplaceFile(dir.Join("alone"), "new"));
  ASSERT_TRUE(ReplaceFilesTogether(dir.path(), {{"a", "A"}, {"b", "B"}}));
  EXPECT_EQ(dir.Read("alone"), "new");
  EXPECT_EQ(fs::status(dir.Join("alone")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir.Join("a")).permissions(), fs::perms::owner_read | fs::perms::group_read);
  // A file that did not exist before gets the usual mode.
  EXPECT_EQ(fs::status(dir.Join("b")).permissions() & fs::perms::owner_write,
            fs::perms::owner_write);
}

TEST(ReplaceFileTest, ConcurrentReaderSeesOldOrNewWhole) {
  constexpr int kReplacements = 60;
  const std::string first(1000, 'x');
  const std::string second(5000, 'y');
  testing::TempDir dir;
  const std::string path = dir.Join("f");
  ASSERT_TRUE(ReplaceFile(path, first));

  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < kReplacements; ++i) ReplaceFile(path, i % 2 ? first : second);
    writing = false;
  });
  int reads = 0, torn = 0;
  std::string text;
  do {
    ++reads;
    if (ReadWholeFile(path, &text) != ReadStatus::kOk || (text != first && text != second)) {
      ++torn;
    }
  } while (writing);
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(dir.Read("f"), first);  // the last replacement (i = 59) wrote it
}

}  // namespace
}  // namespace haldwick
