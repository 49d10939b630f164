/*
 * Pins down how ProfileFile treats INI text. The text is parsed from a string or by Load, values
 * are looked up by section and key with a default for what is missing or unreadable, and the Write
 * calls change the parsed lines in place until Text or Save puts them out again. Several tests
 * parse the written text with a second ProfileFile, so that writer and reader are checked against
 * each other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

TEST(SettingsProfileTest, IntegersAreDecimalOrHexElseTheDefault) {
  struct Row {
    const char* line;  // in section [Haldwick]
    std::int32_t expected;
  };
  // The whole value must be a number that fits 32 signed bits; nothing is read in part, so 12abc
  // gives the default. 0x80000000 is 2147483648, one past the largest value, and is refused, not
  // wrapped to a negative number. A sign is allowed before decimal digits but not before 0x. No
  // valid row expects the default -7, so it can only mean refused or missing.
  const Row rows[] = {
      {"Port=110", 110},
      {"Port=0x1F", 31},
      {"Port=0X1f", 31},
      {"Port=abc", -7},
      {"Port=", -7},
      {"Port=12abc", -7},
      {"Port=1 2", -7},
      {"Port=-5", -5},
      {"Port=+8", 8},
      {"Port = 42 ", 42},
      {"Port=2147483647", 2147483647},
      {"Port=2147483648", -7},
      {"Port=-2147483648", INT32_MIN},
      {"Port=-2147483649", -7},
      {"Port=0x7FFFFFFF", 2147483647},
      {"Port=0x80000000", -7},
      {"Port=0x", -7},
      {"Port=0x1G", -7},
      {"Port=-0x10", -7},
      {"Port=99999999999999999999", -7},
      {"Other=5", -7},
  };
  for (const Row& row : rows) {
    ProfileFile ini(std::string("[Haldwick]\r\n") + row.line + "\r\n");
    EXPECT_EQ(ini.ReadInteger("Haldwick", "Port", -7), row.expected) << row.line;
  }
}

TEST(SettingsProfileTest, BooleansAreIntegersNonZeroTrue) {
  struct Row {
    const char* line;
    bool default_value;
    bool expected;
  };
  // An empty value and yes are no integers, so they give whichever default was passed; both
  // defaults are tried for each to show that.
  const Row rows[] = {
      {"Flag=1", false, true},    {"Flag=0", true, false},     {"Flag=2", false, true},
      {"Flag=-1", false, true},   {"Flag=0x0", true, false},   {"Flag=0x10", false, true},
      {"Flag=", true, true},      {"Flag=", false, false},     {"Flag=yes", true, true},
      {"Flag=yes", false, false}, {"Nothing=1", false, false},
  };
  for (const Row& row : rows) {
    ProfileFile ini(std::string("[S]\n") + row.line + "\n");
    EXPECT_EQ(ini.ReadBool("S", "Flag", row.default_value), row.expected)
        << row.line << " default " << row.default_value;
  }
}

TEST(SettingsProfileTest, LinesWithControlBytesBeforeTheirEqualsSignAreDamagedAndSkipped) {
  using namespace std::string_literals;
  struct Row {
    std::string text;
    std::vector<std::size_t> damaged;
    std::int32_t port;  // Port of [Haldwick], -7 when missing
  };
  const Row rows[] = {
      {"[Haldwick]\r\n\0\0\0Port=1110\r\nUSER=alice\r\n"s, {2}, -7},
      {"[Haldwick]\r\nPort=1110\0\0\r\n"s, {}, 1110},  // a value ends at a NUL
      {"\0[Haldwick]\r\nPort=1\r\n"s, {1}, -7},
      {"[Haldwick]\r\nUSER=a\x01b\r\nPort=2\r\n", {}, 2},
      {"[Haldwick]\r\nPo\x1brt=5\r\nPort=6\r\n", {2}, 6},
      {"[Haldwick]\r\n\tPort\t=\t7\r\n", {}, 7},
      {"; a\rb\n\x7f\x08\r\n[Haldwick]\nPort=8\n\x02\n", {3, 6}, 8},
      {"[Hald\0wick]\r\nPort=9\r\n"s, {1}, -7},
  };
  for (const Row& row : rows) {
    ProfileFile ini(row.text);
    EXPECT_EQ(ini.damaged_lines(), row.damaged) << "text of " << row.text.size() << " bytes";
    EXPECT_EQ(ini.ReadInteger("Haldwick", "Port", -7), row.port)
        << "text of " << row.text.size() << " bytes";
  }
}

TEST(SettingsProfileTest, SectionsAndKeysIgnoreCase) {
  ProfileFile ini(
      "[haldwick]\r\n"
      "port=0x10\r\n"
      "[ PROXY ]\r\n"
      "  proxy = host.example  \r\n");
  EXPECT_EQ(ini.ReadInteger("Haldwick", "Port", 0), 16);
  EXPECT_EQ(ini.ReadString("Proxy", "Proxy", "-"), "host.example");
  EXPECT_EQ(ini.ReadString("proxy", "PROXY", "-"), "host.example");
  EXPECT_EQ(ini.ReadString("Timer", "Proxy", "-"), "-");
  EXPECT_EQ(ini.ReadString("Haldwick", "Proxy", "-"), "-") << "keys belong to their section";

  // The names are found in any case and keep the file's spelling, but a changed line is written
  // anew as key=value: the blanks around proxy vanish, while the untouched header [ PROXY ] keeps
  // its own.
  ini.WriteInteger("HALDWICK", "PORT", 25);
  ini.WriteString("proxy", "Proxy", "other");
  EXPECT_EQ(ini.Text(),
            "[haldwick]\r\n"
            "port=25\r\n"
            "[ PROXY ]\r\n"
            "proxy=other\r\n");
}

TEST(SettingsProfileTest, WritingKeepsEverythingElseOfTheFile) {
  ProfileFile ini(
      "; written by hand\n"
      "orphan=before any section\n"
      "[Haldwick]\n"
      "; the account\n"
      "USER=alice\n"
      "Future=kept as it is\n"
      "not a key line\n"
      "\n"
      "; proxy follows\n"
      "[Proxy]\n"
      "Proxy=old\n"
      "[Haldwick]\n"
      "USER=second section is never used\n");
  ini.WriteString("Haldwick", "USER", "bob");
  ini.WriteInteger("Haldwick", "Port", 110);  // new key: after the section's last key
  ini.WriteString("Proxy", "Proxy", "new");
  ini.WriteInteger("Timer", "interval", 5);  // new section: at the end
  // Port lands after Future and before the line that is no key. All line ends become CRLF, and an
  // empty line is put before the new section.
  EXPECT_EQ(ini.Text(),
            "; written by hand\r\n"
            "orphan=before any section\r\n"
            "[Haldwick]\r\n"
            "; the account\r\n"
            "USER=bob\r\n"
            "Future=kept as it is\r\n"
            "Port=110\r\n"
            "not a key line\r\n"
            "\r\n"
            "; proxy follows\r\n"
            "[Proxy]\r\n"
            "Proxy=new\r\n"
            "[Haldwick]\r\n"
            "USER=second section is never used\r\n"
            "\r\n"
            "[Timer]\r\n"
            "interval=5\r\n");
  EXPECT_EQ(ini.ReadString("Haldwick", "orphan", "-"), "-");
  EXPECT_EQ(ini.ReadString("Haldwick", "; the account", "-"), "-");
}

TEST(SettingsProfileTest, NewFileGetsSectionsInOrderOfFirstWrite) {
  ProfileFile ini;
  EXPECT_EQ(ini.Text(), "");
  ini.WriteString("Haldwick", "USER", "u");
  ini.WriteBool("Proxy", "UseProxy", true);
  // Haldwick is no longer the last section, so Port has to be inserted before the empty line that
  // separates it from Proxy.
  ini.WriteInteger("Haldwick", "Port", 110);
  ini.WriteBool("Timer", "UseTimer", false);
  ini.WriteInteger("Proxy", "proxyport", 8080);
  EXPECT_EQ(ini.Text(),
            "[Haldwick]\r\n"
            "USER=u\r\n"
            "Port=110\r\n"
            "\r\n"
            "[Proxy]\r\n"
            "UseProxy=1\r\n"
            "proxyport=8080\r\n"
            "\r\n"
            "[Timer]\r\n"
            "UseTimer=0\r\n");
}

TEST(SettingsProfileTest, ValuesAreCutAt1023Characters) {
  const std::string v1023(1023, 'x');
  const std::string v1024 = std::string(1023, 'y') + "z";
  ProfileFile ini;
  ini.WriteString("S", "A", v1023);
  ini.WriteString("S", "B", v1024);
  ProfileFile reread(ini.Text());
  EXPECT_EQ(reread.ReadString("S", "A", ""), v1023);
  EXPECT_EQ(reread.ReadString("S", "B", ""), std::string(1023, 'y'));
  EXPECT_EQ(reread.ReadValue("S", "B"), v1024) << "the whole value stays available";
  EXPECT_EQ(reread.ReadInteger("S", "C", 3), 3);
  // 1100 zeros and then a 7: only the first 1023 characters are used, so the number is 0, neither
  // 7 nor the default.
  ProfileFile long_number("[S]\nN=" + std::string(1100, '0') + "7\n");
  EXPECT_EQ(long_number.ReadInteger("S", "N", 3), 0) << "the 1024th digit is cut off";
}

TEST(SettingsProfileTest, WrittenValuesReadBackUnchanged) {
  const char* values[] = {"plain",    "",        " leading", "trailing\t",      "\"quoted\"",
                          "'single'", "\"open",  "a=b=c",    "[not a section]", "; not a comment",
                          "日本語",   "'mixed\""};
  // Reading trims outer blanks and removes one pair of quotes, so the writer must protect values
  // such as a leading blank or text already in quotes. The default <missing> tells an empty value
  // from a lost key.
  for (const char* value : values) {
    ProfileFile ini;
    ini.WriteString("S", "K", value);
    ProfileFile reread(ini.Text());
    EXPECT_EQ(reread.ReadString("S", "K", "<missing>"), value) << "[" << value << "]";
  }
  // A hand-written file: one pair of quotes is removed, as Windows does.
  EXPECT_EQ(ProfileFile("[S]\nK= \" padded \" \n").ReadString("S", "K", ""), " padded ");
}

TEST(SettingsProfileTest, LineBreakInAValueCannotAddKeys) {
  ProfileFile ini;
  // The value ends at the line break. Had the rest been written, the file would hold a line
  // Port=25 and the last check would give 25 instead of the default 110.
  ini.WriteString("Haldwick", "USER", "evil\r\nPort=25");
  ini.WriteString("Haldwick", "Proxy", std::string("a\0b", 3));
  ProfileFile reread(ini.Text());
  EXPECT_EQ(reread.ReadString("Haldwick", "USER", ""), "evil");
  EXPECT_EQ(reread.ReadString("Haldwick", "Proxy", ""), "a");
  EXPECT_EQ(reread.ReadInteger("Haldwick", "Port", 110), 110);
}

TEST(SettingsProfileTest, ValueHoldingNulIsReadCutThereAsItWillBeWritten) {
  using namespace std::string_literals;
  const struct {
    std::string line;
    std::string value;
  } cases[] = {
      {"USER=al\0ice"s, "al"},         {"USER=\0ice"s, ""},           {"USER=al \0ice"s, "al"},
      {"USER=\"a b\"\0\"x\""s, "a b"}, {"USER=\"a b\0c\""s, "\"a b"}, {"USER=al\0\0"s, "al"},
  };
  // The cut at the NUL comes before trimming and before quotes are removed: al, blank, NUL leaves
  // al, and a quoted text cut inside its quotes keeps the opening quote, as no pair is left.
  for (const auto& c : cases) {
    ProfileFile ini("[Haldwick]\r\n" + c.line +
                    "\r\nPort=2\0"
                    "5\r\n");
    EXPECT_EQ(ini.ReadString("Haldwick", "USER", "<missing>"), c.value) << c.line;
    // ReadValue is cut at a NUL as well, although the limit of 1023 characters does not apply to
    // it.
    EXPECT_EQ(ini.ReadValue("Haldwick", "USER"), c.value) << c.line;
    EXPECT_EQ(ini.ReadInteger("Haldwick", "Port", 110), 2) << c.line;
    // The next save writes what was read, and it reads back the same.
    ini.WriteString("Haldwick", "USER", ini.ReadString("Haldwick", "USER", ""));
    EXPECT_EQ(ProfileFile(ini.Text()).ReadString("Haldwick", "USER", "<missing>"), c.value)
        << c.line;
  }
}

TEST(SettingsProfileTest, AnyLineEndReadAndCrLfWritten) {
  ProfileFile ini("\xEF\xBB\xBF[S]\nA=1\rB=2\r\nC=3");
  EXPECT_EQ(ini.ReadInteger("S", "A", 0), 1);
  EXPECT_EQ(ini.ReadInteger("S", "B", 0), 2);
  EXPECT_EQ(ini.ReadInteger("S", "C", 0), 3);
  EXPECT_EQ(ini.ReadInteger("s", "a", 0), 1) << "the byte order mark is not part of the name";
  EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[S]\r\nA=1\r\nB=2\r\nC=3\r\n");
}

TEST(SettingsProfileTest, LoadAndSaveAFile) {
  testing::TempDir dir;
  const std::string path = dir.Join("Haldwick.INI");
  ProfileFile ini;
  // A failed Load leaves the object empty and usable, so it can still be written to and saved.
  EXPECT_EQ(ini.Load(path), ReadStatus::kOpenFailed);
  EXPECT_EQ(ini.Text(), "");
  ini.WriteString("Haldwick", "USER", "carol");
  ASSERT_TRUE(ini.Save(path));
  EXPECT_EQ(dir.Read("Haldwick.INI"), "[Haldwick]\r\nUSER=carol\r\n");
  ProfileFile again;
  ASSERT_EQ(again.Load(path), ReadStatus::kOk);
  EXPECT_EQ(again.ReadString("haldwick", "user", ""), "carol");
  EXPECT_FALSE(ini.Save(dir.Join("no-such-dir/Haldwick.INI")));
}

}  // namespace
}  // namespace haldwick
