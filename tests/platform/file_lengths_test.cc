// FileLengthsIn against FileLength of the joined path, name by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

TEST(FileLengthsInTest, EachNameAsTheJoinedPathWouldGiveIt) {
  testing::TempDir dir;
  dir.Write("a", "12345");
  dir.Write("empty", "");
  std::filesystem::create_directory(dir.Join("sub"));
  dir.Write("sub/b", "xy");
  const std::vector<std::string> names = {
      "a", "/a", "//a",     "empty", "sub/b",         "sub/../a", "sub",
      "",  "/",  "missing", "a/",    "/etc/hostname", "/tmp",
  };
  // What dir + "/" + name gives, written out: a leading "/" does not leave
  // the directory.
  const std::vector<std::int64_t> want = {5, 5, 5, 0, 2, 5, -1, -1, -1, -1, -1, -1, -1};
  // These are addresses into names, so that vector must stay alive and must not reallocate while
  // they are in use; it is const and outlives them.
  std::vector<const std::string*> pointers;
  for (const std::string& name : names) pointers.push_back(&name);
  // One thread, a few, and 64, which is more than the 13 names, must all give the same lengths in
  // the same order.
  for (unsigned threads : {1u, 4u, 64u}) {
    const std::vector<std::int64_t> got = FileLengthsIn(dir.path(), pointers, threads);
    ASSERT_EQ(got.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(got[i], want[i]) << "\"" << names[i] << "\" with " << threads << " threads";
      EXPECT_EQ(got[i], FileLength(JoinPath(dir.path(), names[i]))) << "\"" << names[i] << "\"";
    }
  }
  EXPECT_TRUE(FileLengthsIn(dir.path(), {}, 4).empty());
  const std::string a = "a";
  // A missing directory still gives one entry per name, here a single -1, whereas an empty list of
  // names gave an empty result above.
  EXPECT_EQ(FileLengthsIn(dir.Join("missing"), {&a}, 4), std::vector<std::int64_t>{-1});
}

}  // namespace
}  // namespace haldwick
