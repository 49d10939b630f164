// The list-file form as MStringList reads and writes it, and MFileStream.
#include "mailbox/string_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mailbox/file_stream.h"
#include "platform/error.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using Lines = std::vector<std::string>;
using std::string_literals::operator""s;

// Feeds raw bytes to a list through files in a temporary directory and checks the entries and
// status that come back, then runs the other way and compares the bytes a save leaves on disk. The
// two directions meet in the save test, which loads its own output again. The rest covers the
// stream alone: truncation on open, creation of a new file, and the error thrown when the
// directory is missing.
TEST(MStringListTest, ReadsEveryLineBreakForm) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at all
    ReadStatus status;
    Lines lines;
  };
  // Rows with an embedded NUL need the s suffix: as a plain literal, "a\r\nb\0c\r\nd\r\n" would
  // stop after b, and the file would never hold the bytes that must be ignored.
  const Case cases[] = {
      {"CR LF", "a\r\nb\r\n", ReadStatus::kOk, {"a", "b"}},
      {"LF only", "a\nb\n", ReadStatus::kOk, {"a", "b"}},
      {"CR only", "a\rb\r", ReadStatus::kOk, {"a", "b"}},
      {"mixed breaks", "a\rb\nc\r\nd", ReadStatus::kOk, {"a", "b", "c", "d"}},
      {"no trailing break", "a\r\nb", ReadStatus::kOk, {"a", "b"}},
      {"trailing break adds no entry", "a\r\n", ReadStatus::kOk, {"a"}},
      {"empty line inside", "a\r\n\r\nb\r\n", ReadStatus::kOk, {"a", "", "b"}},
      {"CR then CR LF is an empty line", "a\r\r\nb", ReadStatus::kOk, {"a", "", "b"}},
      {"LF then CR is an empty line", "a\n\rb", ReadStatus::kOk, {"a", "", "b"}},
      {"a lone break is one empty entry", "\r\n", ReadStatus::kOk, {""}},
      {"NUL ends the text", "a\r\nb\0c\r\nd\r\n"s, ReadStatus::kOk, {"a", "b"}},
      {"NUL first", "\0a\r\n"s, ReadStatus::kOk, {}},
      {"blanks are kept", " a \r\n\tb\r\n", ReadStatus::kOk, {" a ", "\tb"}},
      {"empty file", "", ReadStatus::kOk, {}},
      {"missing file", std::nullopt, ReadStatus::kOpenFailed, {}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    // With nullopt nothing is written, so the load fails to open the file, and the entry left over
    // must be gone even then.
    if (c.file) dir.Write("LIST.DAT", *c.file);
    MStringList list;
    list.Strings = {"left over"};  // a load replaces, never appends
    EXPECT_EQ(list.LoadFromFile(dir.Join("LIST.DAT")), c.status) << c.name;
    EXPECT_EQ(list.Strings, c.lines) << c.name;
  }
}

TEST(MStringListTest, WritesCrLfAfterEveryEntry) {
  struct Case {
    const char* name;
    Lines lines;
    std::string bytes;
  };
  // An empty last entry survives the round trip because only the final break adds nothing:
  // "a\r\n\r\n" loads as "a" and "".
  const Case cases[] = {
      {"empty list", {}, ""},
      {"one entry", {"a"}, "a\r\n"},
      {"empty entry inside", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
      {"empty entry last", {"a", ""}, "a\r\n\r\n"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    // An older, longer file must not shine through the new one.
    dir.Write("LIST.DAT", "0123456789\r\n0123456789\r\n");
    MStringList list;
    list.Strings = c.lines;
    list.SaveToFile(dir.Join("LIST.DAT"));
    EXPECT_TRUE(dir.Exists("LIST.DAT")) << c.name;
    EXPECT_EQ(dir.Read("LIST.DAT"), c.bytes) << c.name;

    MStringList again;
    ASSERT_EQ(again.LoadFromFile(dir.Join("LIST.DAT")), ReadStatus::kOk) << c.name;
    EXPECT_EQ(again.Strings, c.lines) << c.name;
  }
}

TEST(MStringListTest, SaveWhereNoFileCanBeCreatedThrows) {
  testing::TempDir dir;
  MStringList list;
  list.Strings = {"a"};
  try {
    list.SaveToFile(dir.Join("no-such-dir/LIST.DAT"));
    // Reached only if the save returns normally, since a throw skips it.
    ADD_FAILURE() << "no error";
  } catch (const MError& e) {
    EXPECT_STREQ(e.what(), "File Write Error.");
  }
}

TEST(MFileStreamTest, CreatesOrTruncatesAndReportsCreateFailure) {
  testing::TempDir dir;
  dir.Write("old.txt", "old contents that are longer");
  {
    MFileStream stream(dir.Join("old.txt"));
    EXPECT_EQ(stream.FileName(), dir.Join("old.txt"));
    // Read while the stream is still open, so the truncation cannot be credited to its destructor.
    EXPECT_EQ(dir.Read("old.txt"), "");  // truncated on open
    stream.Write("new");
  }
  // Checked after the inner scope has destroyed the stream, so the written text must be in the
  // file by then.
  EXPECT_EQ(dir.Read("old.txt"), "new");
  { MFileStream created(dir.Join("fresh.txt")); }
  EXPECT_TRUE(dir.Exists("fresh.txt"));
  EXPECT_EQ(dir.Read("fresh.txt"), "");

  try {
    MFileStream stream(dir.Join("no-such-dir/x.txt"));
    ADD_FAILURE() << "no error";
  } catch (const MError& e) {
    // The stream's own text differs from the "File Write Error." that a list save gives for the
    // same kind of path.
    EXPECT_STREQ(e.what(), "File Create Error.");
  }
}

}  // namespace
}  // namespace haldwick
