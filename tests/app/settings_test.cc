/*
 * Runs the loading and saving of the settings against real files in temporary directories. A
 * typical test writes an INI or list file, loads it into a Settings and a WindowPlacement, changes
 * some fields, saves, and then compares the file's text or the result of a second load. Notices
 * raised on the way gather in a recorder, so a test can also demand silence or exactly one notice.
 * Tests built on the fixture share its directory within one test, while tables whose rows must not
 * see each other's files make a TempDir per row. The last tests cover the language choice, which
 * also has a reader of its own.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/japanese_notice.h"
#include "platform/error.h"
#include "platform/file.h"
#include "support/settings_env.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using testing::NoticeRecorder;
using testing::ScopedUserHome;
using testing::TempDir;

// The INI text with the protected values replaced by <sealed>.
std::string WithoutSealedValues(std::string text) {
#ifdef _WIN32
  // The prefix of a protected value depends on the platform. The "=" belongs to the marker, so it
  // matches at the start of a value, right after the key.
  const std::string marker = "=dpapi1:";
#else
  const std::string marker = "=sbox1:";
#endif
  // The replacement text does not contain the marker, so each pass removes one match and the loop
  // ends. With the second marker, "PASS=sbox1:abc\r\nPort=1" becomes "PASS=<sealed>\r\nPort=1".
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    std::size_t end = text.find("\r\n", at);
    // A protected value on a last line without CR LF reaches to the end of the text.
    if (end == std::string::npos) end = text.size();
    // The cut begins at the "=", which the replacement puts back, and stops before the CR LF, so
    // the line structure stays comparable.
    text.replace(at, end - at, "=<sealed>");
  }
  return text;
}

// Turns the outcome of a save into text, so that one comparison covers both success and the exact
// error message. Only MError is caught; another exception leaves the function and fails the test.
std::string SaveMessage(const std::string& app_dir, const Settings& settings,
                        const WindowPlacement& window) {
  try {
    SettingsSave(app_dir, settings, window);
  } catch (const MError& e) {
    return e.what();
  }
  return "saved";
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own directory
// and its own recorder. The members are built in the order written and destroyed in reverse, the
// directory first.
class SettingsTest : public ::testing::Test {
 protected:
  ScopedUserHome user_;
  NoticeRecorder recorder_;
  TempDir app_;
};

TEST_F(SettingsTest, FirstStartWithoutFilesGivesDefaults) {
  Settings s;
  // Stale values go in first. The empty and default results below then show that a load without
  // files resets the fields instead of leaving them as they were.
  s.USER = "left over";
  s.urlList.Strings = {"left over"};
  WindowPlacement w;
  w.Height = 1;
  SettingsLoad(app_.path(), &s, &w);
  EXPECT_EQ(w.Height, 200);
  EXPECT_EQ(w.Width, 435);
  EXPECT_EQ(w.Top, 114);
  EXPECT_EQ(w.Left, 109);
  EXPECT_FALSE(w.WindowMaximized);
  EXPECT_EQ(s.USER, "");
  EXPECT_EQ(s.PASS, "");
  EXPECT_EQ(s.Port, 110);
  EXPECT_EQ(s.MaxFeedMB, 2048);
  EXPECT_FALSE(s.UseProxy);
  EXPECT_EQ(s.Proxy, "");
  EXPECT_EQ(s.proxyport, 0);
  EXPECT_FALSE(s.UseTimer);
  EXPECT_EQ(s.interval, 0);
  EXPECT_FALSE(s.TaskTray);
  EXPECT_TRUE(s.localhostonly);
  EXPECT_EQ(s.Code, "");
  EXPECT_EQ(s.CAFile, "");
  EXPECT_TRUE(s.UseTLS);
  EXPECT_EQ(s.TLSPort, 0);
  EXPECT_FALSE(s.RequireTLS);
  EXPECT_EQ(s.TLSCert, "");
  EXPECT_EQ(s.TLSKey, "");
  EXPECT_TRUE(s.urlList.Strings.empty());
  EXPECT_TRUE(s.hostList.Strings.empty());
  EXPECT_TRUE(recorder_.notices.empty());
  // A load has no side effect on the directory; the INI file comes into being with the first save.
  EXPECT_FALSE(app_.Exists("Haldwick.INI")) << "loading creates nothing";
}

// Each row is a small INI text, a function that picks one field, and the value expected there.
// Numbers and flags are both compared as long, a flag as 0 or 1, so one table serves fields of
// different types.
TEST_F(SettingsTest, ValuesFromTheFile) {
  struct Row {
    const char* ini;
    std::function<long(const Settings&, const WindowPlacement&)> field;
    long expected;
  };
  // The braces in long{...} refuse a narrowing conversion at compile time, so a field that does
  // not fit a long cannot be cut silently.
  auto port = [](const Settings& s, const WindowPlacement&) { return long{s.Port}; };
  auto local = [](const Settings& s, const WindowPlacement&) { return long{s.localhostonly}; };
  auto max_feed = [](const Settings& s, const WindowPlacement&) { return long{s.MaxFeedMB}; };
  // Section and key names match in any case, and a key counts only in its own section: Port under
  // [Proxy] leaves 110. Numbers may be hexadecimal, so 0x1F is 16 + 15 = 31. Text that is no
  // number gives the default, not 0: "abc" gives 110. MaxFeedMB also falls back to 2048 for zero
  // and negative values. For a flag, a number other than 0 means true, as localhostonly=2 shows,
  // and an empty value gives the default. Left may be negative, as for a window partly off the
  // screen.
  const Row rows[] = {
      {"[Haldwick]\nPort=0x1F\n", port, 31},
      {"[Haldwick]\nPort=abc\n", port, 110},
      {"[haldwick]\nPORT=995\n", port, 995},
      {"[Proxy]\nPort=25\n", port, 110},
      {"[Haldwick]\nMaxFeedMB=1\n", max_feed, 1},
      {"[Haldwick]\nMaxFeedMB=0x10\n", max_feed, 16},
      {"[Haldwick]\nMaxFeedMB=0\n", max_feed, 2048},
      {"[Haldwick]\nMaxFeedMB=-5\n", max_feed, 2048},
      {"[Haldwick]\nMaxFeedMB=big\n", max_feed, 2048},
      {"[Proxy]\nMaxFeedMB=5\n", max_feed, 2048},
      {"[Haldwick]\nlocalhostonly=2\n", local, 1},
      {"[Haldwick]\nlocalhostonly=\n", local, 1},
      {"[Haldwick]\nlocalhostonly=0\n", local, 0},
      {"[Timer]\nUseTimer=0\n", [](auto& s, auto&) { return long{s.UseTimer}; }, 0},
      {"[Timer]\nUseTimer=1\n", [](auto& s, auto&) { return long{s.UseTimer}; }, 1},
      {"[Timer]\ninterval=15\n", [](auto& s, auto&) { return long{s.interval}; }, 15},
      {"[Proxy]\nUseProxy=1\n", [](auto& s, auto&) { return long{s.UseProxy}; }, 1},
      {"[Proxy]\nproxyport=0x1F90\n", [](auto& s, auto&) { return long{s.proxyport}; }, 8080},
      {"[Haldwick]\nTaskTray=1\n", [](auto& s, auto&) { return long{s.TaskTray}; }, 1},
      {"[Haldwick]\nUseTLS=0\n", [](auto& s, auto&) { return long{s.UseTLS}; }, 0},
      {"[Haldwick]\nUseTLS=x\n", [](auto& s, auto&) { return long{s.UseTLS}; }, 1},
      {"[Haldwick]\nTLSPort=1995\n", [](auto& s, auto&) { return long{s.TLSPort}; }, 1995},
      {"[Haldwick]\nRequireTLS=1\n", [](auto& s, auto&) { return long{s.RequireTLS}; }, 1},
      {"[Haldwick]\nLeft=-20\n", [](auto&, auto& w) { return long{w.Left}; }, -20},
      {"[Haldwick]\nWindowMaximized=1\n", [](auto&, auto& w) { return long{w.WindowMaximized}; },
       1},
  };
  for (const Row& row : rows) {
    // Each row replaces the file and loads into new objects, so a value from the row before cannot
    // make this one pass.
    app_.Write("Haldwick.INI", row.ini);
    Settings s;
    WindowPlacement w;
    SettingsLoad(app_.path(), &s, &w);
    EXPECT_EQ(row.field(s, w), row.expected) << row.ini;
  }
  // Text fields do not fit the table of numbers and are checked here. The blank after "=" is not
  // part of the value: " bob" is read as "bob".
  app_.Write("Haldwick.INI", "[Haldwick]\nUSER= bob\n[Proxy]\nProxy=proxy.example\n");
  Settings s;
  WindowPlacement w;
  SettingsLoad(app_.path(), &s, &w);
  EXPECT_EQ(s.USER, "bob");
  EXPECT_EQ(s.Proxy, "proxy.example");
  // Falling back to a default is silent, even for values such as "abc" or -5.
  EXPECT_TRUE(recorder_.notices.empty());
}

// Pins the whole text of a newly made file: the order of the keys, CR LF line ends and a blank
// line between sections but not after the last. CAFile, Language and the IMAP ports are left at
// their defaults here and therefore do not appear.
TEST_F(SettingsTest, NewFileHoldsEveryKeyInItsSection) {
  Settings s;
  s.USER = "alice";
  s.PASS = "pw";
  s.Port = 1110;
  s.Code = "code";
  s.UseProxy = true;
  s.Proxy = "proxy.example";
  s.proxyport = 3128;
  s.UseTimer = true;
  s.interval = 10;
  s.TaskTray = true;
  s.localhostonly = false;
  s.MaxFeedMB = 64;  // set by hand only: never written
  // The order is Height, Width, Top, Left, then the maximised and the minimised flag, as the
  // checks after the second load and the rows of the next test show.
  WindowPlacement w{300, 500, 20, 30, false, false};
  ASSERT_EQ(SaveMessage(app_.path(), s, w), "saved");
  // PASS and Code are stored in protected form, so their values are masked before the comparison
  // and the rest is compared exactly.
  EXPECT_EQ(WithoutSealedValues(app_.Read("Haldwick.INI")),
            "[Haldwick]\r\n"
            "Height=300\r\n"
            "Width=500\r\n"
            "Top=20\r\n"
            "Left=30\r\n"
            "USER=alice\r\n"
            "PASS=<sealed>\r\n"
            "Port=1110\r\n"
            "Code=<sealed>\r\n"
            "TaskTray=1\r\n"
            "localhostonly=0\r\n"
            "UseTLS=1\r\n"
            "TLSPort=0\r\n"
            "RequireTLS=0\r\n"
            "TLSCert=\r\n"
            "TLSKey=\r\n"
            "WindowMaximized=0\r\n"
            "\r\n"
            "[Proxy]\r\n"
            "UseProxy=1\r\n"
            "Proxy=proxy.example\r\n"
            "proxyport=3128\r\n"
            "\r\n"
            "[Timer]\r\n"
            "UseTimer=1\r\n"
            "interval=10\r\n");

  // The masked text cannot show what the protected values hold. Only this second load proves that
  // "pw" and "code" come back from them.
  Settings loaded;
  WindowPlacement placed;
  SettingsLoad(app_.path(), &loaded, &placed);
  EXPECT_EQ(loaded.USER, "alice");
  EXPECT_EQ(loaded.PASS, "pw");
  EXPECT_EQ(loaded.Port, 1110);
  EXPECT_EQ(loaded.Code, "code");
  EXPECT_TRUE(loaded.UseProxy);
  EXPECT_EQ(loaded.Proxy, "proxy.example");
  EXPECT_EQ(loaded.proxyport, 3128);
  EXPECT_TRUE(loaded.UseTimer);
  EXPECT_EQ(loaded.interval, 10);
  EXPECT_TRUE(loaded.TaskTray);
  EXPECT_FALSE(loaded.localhostonly);
  EXPECT_EQ(placed.Height, 300);
  EXPECT_EQ(placed.Width, 500);
  EXPECT_EQ(placed.Top, 20);
  EXPECT_EQ(placed.Left, 30);
  EXPECT_FALSE(placed.WindowMaximized);
  // An empty list is stored as no text at all. A single line end would be read back as one empty
  // entry.
  EXPECT_EQ(app_.Read("URLLIST.DAT"), "");
  EXPECT_EQ(app_.Read("HOSTLIST.DAT"), "");
  EXPECT_TRUE(recorder_.notices.empty());
}

// A maximised or minimised window reports bounds that are not its normal ones. Saving it must
// change only the WindowMaximized flag and keep the Height, Width, Top and Left already in the
// file.
TEST_F(SettingsTest, MaximisedOrMinimisedWindowKeepsItsNormalBounds) {
  Settings s;
  // Stores the normal bounds first; the saves in the loop need them in the file to have something
  // to keep.
  ASSERT_EQ(SaveMessage(app_.path(), s, WindowPlacement{300, 500, 20, 30, false, false}), "saved");
  struct Row {
    WindowPlacement at_exit;
    bool maximised_next;
  };
  // Both rows save to the same file in turn. The first sets the maximised flag and the second must
  // clear it again. If the bounds of the second were stored, the next start would show a window of
  // 10 by 10 far off the screen.
  const Row rows[] = {
      {{900, 1600, 0, 0, true, false}, true},
      {{10, 10, -32000, -32000, false, true}, false},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(SaveMessage(app_.path(), s, row.at_exit), "saved");
    WindowPlacement w;
    SettingsLoad(app_.path(), &s, &w);
    EXPECT_EQ(w.Height, 300) << row.maximised_next;
    EXPECT_EQ(w.Width, 500) << row.maximised_next;
    EXPECT_EQ(w.Top, 20) << row.maximised_next;
    EXPECT_EQ(w.Left, 30) << row.maximised_next;
    EXPECT_EQ(w.WindowMaximized, row.maximised_next);
  }
}

// CAFile is a setting the program reads but does not rewrite. The key is found in lower case, and
// the key of the same name under [Proxy] is ignored.
TEST_F(SettingsTest, CAFileIsReadAndKeptAsWritten) {
  app_.Write("Haldwick.INI", "[Haldwick]\ncafile= /srv/my ca.pem\n[Proxy]\nCAFile=/wrong\n");
  Settings s;
  WindowPlacement w;
  SettingsLoad(app_.path(), &s, &w);
  // The blank after "=" is dropped from the value, while the one inside the path stays.
  EXPECT_EQ(s.CAFile, "/srv/my ca.pem");
  ASSERT_EQ(SaveMessage(app_.path(), s, w), "saved");
  const std::string saved = app_.Read("Haldwick.INI");
  // The saved line still has its lower-case key and the blank after "=". A line rebuilt from the
  // loaded value would have lost that blank.
  EXPECT_NE(saved.find("[Haldwick]\r\ncafile= /srv/my ca.pem\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("CAFile=/wrong\r\n"), std::string::npos) << saved;

  // Never added to a file that lacks it.
  app_.Write("Haldwick.INI", "");
  Settings empty;
  SettingsLoad(app_.path(), &empty, &w);
  ASSERT_EQ(SaveMessage(app_.path(), empty, w), "saved");
  EXPECT_EQ(app_.Read("Haldwick.INI").find("CAFile"), std::string::npos);
}

// A save edits the file instead of writing a new one. Comments, unknown keys and unknown sections
// stay in place, and known keys are updated where they stand.
TEST_F(SettingsTest, SaveKeepsForeignKeysAndComments) {
  app_.Write("Haldwick.INI",
             "; my settings\n"
             "[HALDWICK]\n"
             "port=0x6E\n"
             "Theme=dark\n"
             "[Extra]\n"
             "keep=me\n");
  Settings s;
  WindowPlacement w;
  SettingsLoad(app_.path(), &s, &w);
  // 0x6E is 6 * 16 + 14 = 110.
  EXPECT_EQ(s.Port, 110);
  s.Port = 2110;
  // Written while we ran (by hand): kept as well.
  app_.Write("Haldwick.INI", app_.Read("Haldwick.INI") + "late=added\n");
  // The save has to start from the file as it is now, not from what the load saw. The late line
  // was appended to the end of the file, so it belongs to [Extra] and must still be there
  // afterwards.
  ASSERT_EQ(SaveMessage(app_.path(), s, w), "saved");
  // "port" keeps its spelling and its place and gets the new number in decimal. Keys the section
  // lacks go to its end, before [Extra], and missing sections go to the end of the file after a
  // blank line. PASS and Code are stored in protected form even when they are empty. Every line
  // end becomes CR LF, also in the lines that are otherwise kept.
  EXPECT_EQ(WithoutSealedValues(app_.Read("Haldwick.INI")),
            "; my settings\r\n"
            "[HALDWICK]\r\n"
            "port=2110\r\n"
            "Theme=dark\r\n"
            "Height=200\r\n"
            "Width=435\r\n"
            "Top=114\r\n"
            "Left=109\r\n"
            "USER=\r\n"
            "PASS=<sealed>\r\n"
            "Code=<sealed>\r\n"
            "TaskTray=0\r\n"
            "localhostonly=1\r\n"
            "UseTLS=1\r\n"
            "TLSPort=0\r\n"
            "RequireTLS=0\r\n"
            "TLSCert=\r\n"
            "TLSKey=\r\n"
            "WindowMaximized=0\r\n"
            "[Extra]\r\n"
            "keep=me\r\n"
            "late=added\r\n"
            "\r\n"
            "[Proxy]\r\n"
            "UseProxy=0\r\n"
            "Proxy=\r\n"
            "proxyport=0\r\n"
            "\r\n"
            "[Timer]\r\n"
            "UseTimer=0\r\n"
            "interval=0\r\n");
}

// A front end without a window writes no placement keys: the file keeps
// those it holds, byte for byte, and gets none it lacks. A window's save of
// the same file writes them.
TEST_F(SettingsTest, AFrontEndWithoutAWindowLeavesThePlacementKeysAlone) {
  struct Row {
    const char* name;
    const char* stored;
    bool no_window;
    std::vector<std::string> present;  // "key=value" lines after the save
    std::vector<std::string> absent;   // keys without a line
  };
  const Row rows[] = {
      {"none in the file", "[Haldwick]\r\nPort=1110\r\n", true, {"Port=1110"},
       {"Height", "Width", "Top", "Left", "WindowMaximized"}},
      {"some in the file", "[Haldwick]\r\nWidth=640\r\nWindowMaximized=1\r\n", true,
       {"Width=640", "WindowMaximized=1"}, {"Height", "Top", "Left"}},
      {"a window's save", "[Haldwick]\r\nWidth=640\r\n", false,
       {"Height=300", "Width=500", "Top=20", "Left=30", "WindowMaximized=0"}, {}},
  };
  for (const Row& row : rows) {
    // A directory per row, since a placement key saved by one row would spoil the check for absent
    // keys in the next.
    TempDir app;
    app.Write("Haldwick.INI", row.stored);
    Settings s;
    WindowPlacement w;
    SettingsLoad(app.path(), &s, &w);
    // The placement is set after the load and differs from the stored values, so a key written by
    // mistake shows up: Width=640 would turn into Width=500.
    w = WindowPlacement{300, 500, 20, 30, false, false};
    w.noWindow = row.no_window;
    ASSERT_EQ(SaveMessage(app.path(), s, w), "saved") << row.name;
    // With a line end put in front, the first line too is preceded by CR LF. The searches below
    // can then demand whole lines, so "Port=1110" cannot match inside a longer key such as
    // IMAPPort.
    const std::string ini = "\r\n" + app.Read("Haldwick.INI");
    for (const std::string& line : row.present) {
      EXPECT_NE(ini.find("\r\n" + line + "\r\n"), std::string::npos) << row.name << ": " << ini;
    }
    for (const std::string& key : row.absent) {
      EXPECT_EQ(ini.find("\r\n" + key + "="), std::string::npos) << row.name << ": " << ini;
    }
  }
}

// LF, CR and CR LF each end a line on reading, and a save brings them all to CR LF. Blank entries,
// blanks around an entry and near duplicates are data and survive.
TEST_F(SettingsTest, ListFilesReadAnyLineEndAndAreWrittenWithCrLf) {
  struct Row {
    const char* file;
    const char* stored;
    std::vector<std::string> entries;
    const char* written;
  };
  // In "a\r\r\nb\r" the first CR ends "a", the following CR LF ends an empty line, and the last CR
  // ends "b", giving three entries. A last line without an end still counts, and a final line end
  // adds no entry. So an empty file has no entries, but a lone "\n" has one empty entry.
  const Row rows[] = {
      {"HOSTLIST.DAT", "a\n\nb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
      {"HOSTLIST.DAT", "a\r\r\nb\r", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
      {"URLLIST.DAT", "", {}, ""},
      {"URLLIST.DAT", "\n", {""}, "\r\n"},
      {"URLLIST.DAT",
       " http://x/cgi \r\nhttp://x/cgi\r\n",
       {" http://x/cgi ", "http://x/cgi"},
       " http://x/cgi \r\nhttp://x/cgi\r\n"},
  };
  for (const Row& row : rows) {
    TempDir app;
    app.Write(row.file, row.stored);
    Settings s;
    WindowPlacement w;
    SettingsLoad(app.path(), &s, &w);
    // Only the list stored in the row's file is looked at.
    const MStringList& list = std::string(row.file) == "URLLIST.DAT" ? s.urlList : s.hostList;
    EXPECT_EQ(list.Strings, row.entries) << row.file << " [" << row.stored << "]";
    ASSERT_EQ(SaveMessage(app.path(), s, w), "saved");
    EXPECT_EQ(app.Read(row.file), row.written) << row.file << " [" << row.stored << "]";
  }
}

// Calls the list writer directly, since its error text differs from the one for the settings file.
TEST_F(SettingsTest, SaveListToFileReplacesOrReportsFileWriteError) {
  MStringList list;
  list.Strings = {"one", "", "three"};
  SaveListToFile(list, app_.Join("L.DAT"));
  EXPECT_EQ(app_.Read("L.DAT"), "one\r\n\r\nthree\r\n");
  // Saving a shorter list must leave nothing of the old content behind; an empty list gives an
  // empty file.
  list.Strings.clear();
  SaveListToFile(list, app_.Join("L.DAT"));
  EXPECT_EQ(app_.Read("L.DAT"), "");
  try {
    // The writer does not create a missing directory; it reports the failure by throwing.
    SaveListToFile(list, app_.Join("missing/L.DAT"));
    // Without this line the test would pass when nothing is thrown.
    ADD_FAILURE() << "no error";
  } catch (const MError& e) {
    EXPECT_STREQ(e.what(), "File Write Error.");
  }
}

// A file that exists but cannot be read may still hold the user's data. The load reports it and
// goes on with defaults, and the save must not put those defaults in its place. The settings file
// and a list file are handled differently on saving, hence the two halves.
TEST_F(SettingsTest, UnreadableFilesAreReportedAndNotReplaced) {
  // A directory under the file's name cannot be read, even by root.
  ASSERT_TRUE(CreateDirectory(app_.Join("Haldwick.INI")));
  Settings s;
  WindowPlacement w;
  SettingsLoad(app_.path(), &s, &w);
  EXPECT_EQ(s.Port, 110);
  // One notice in all, although the load also looked for the list files: missing files are no
  // reason for a notice.
  ASSERT_EQ(recorder_.notices.size(), 1u);
  EXPECT_NE(recorder_.notices[0].find("Haldwick.INI"), std::string::npos);
  s.urlList.Strings = {"http://x/"};
  // An unreadable settings file makes the whole save fail. It is dealt with before the lists, so
  // the new URL is not stored either.
  EXPECT_EQ(SaveMessage(app_.path(), s, w), "Haldwick.INI Write Error.");
  EXPECT_FALSE(app_.Exists("URLLIST.DAT")) << "nothing after the settings file is written";
  EXPECT_TRUE(DirectoryExists(app_.Join("Haldwick.INI")));

  // Now only a list file is unreadable. The other list still loads, and the save succeeds.
  TempDir other;
  ASSERT_TRUE(CreateDirectory(other.Join("URLLIST.DAT")));
  other.Write("HOSTLIST.DAT", "h\n");
  // The recorder still holds the notice of the first half; clearing it makes the count below
  // belong to this load alone.
  recorder_.notices.clear();
  SettingsLoad(other.path(), &s, &w);
  ASSERT_EQ(recorder_.notices.size(), 1u);
  EXPECT_NE(recorder_.notices[0].find("URLLIST.DAT"), std::string::npos);
  EXPECT_EQ(s.hostList.Strings, std::vector<std::string>{"h"});
  s.urlList.Strings = {"http://x/"};
  s.hostList.Strings = {"h", "i"};
  // The save reports success although the changed URL list is not stored: the unreadable entry is
  // left as it is, and only the host list is written.
  EXPECT_EQ(SaveMessage(other.path(), s, w), "saved");
  EXPECT_TRUE(DirectoryExists(other.Join("URLLIST.DAT")));
  EXPECT_EQ(other.Read("HOSTLIST.DAT"), "h\r\ni\r\n");
}

}  // namespace
}  // namespace haldwick

namespace haldwick {
namespace {

// The IMAP ports: read with their defaults (1143, 0), written only once
// they differ from them or the file names them, so a file from before them
// is saved byte for byte.
TEST(ImapPortSettingTest, IsWrittenOnlyWhenSetOrNamed) {
  struct Row {
    const char* file_lines;  // in [Haldwick]
    std::int32_t imap_read, imaps_read;
    std::int32_t imap_stored, imaps_stored;
    const char* written;  // the keys' lines in the saved file, "" for none
  };
  // Storing 0 for IMAPPort is a change, because its default is 1143, so the second row writes it.
  // For IMAPSPort 0 is the default and stays unwritten. The fourth row keeps a line that merely
  // repeats the default, since the file names it.
  const Row rows[] = {
      {"", 1143, 0, 1143, 0, ""},
      {"", 1143, 0, 0, 0, "IMAPPort=0\r\n"},
      {"", 1143, 0, 1143, 1993, "IMAPSPort=1993\r\n"},
      {"IMAPPort=1143\r\n", 1143, 0, 1143, 0, "IMAPPort=1143\r\n"},
      {"IMAPPort=2143\r\nIMAPSPort=2993\r\n", 2143, 2993, 2143, 2993,
       "IMAPPort=2143\r\nIMAPSPort=2993\r\n"},
  };
  for (const Row& row : rows) {
    const std::string what = std::string("file: ") + row.file_lines;
    ScopedUserHome user;
    NoticeRecorder recorder;
    TempDir app;
    const std::string ini = std::string("[Haldwick]\r\nUSER=alice\r\n") + row.file_lines;
    app.Write("Haldwick.INI", ini);
    Settings s;
    WindowPlacement w;
    w.noWindow = true;
    SettingsLoad(app.path(), &s, &w);
    EXPECT_EQ(s.IMAPPort, row.imap_read) << what;
    EXPECT_EQ(s.IMAPSPort, row.imaps_read) << what;
    s.IMAPPort = row.imap_stored;
    s.IMAPSPort = row.imaps_stored;
    // The save is called directly here; an exception would end the test as a failure.
    SettingsSave(app.path(), s, w);
    const std::string saved = app.Read("Haldwick.INI");
    std::string keys;
    // Collects the lines of the two keys in this fixed order, whatever else the file holds. The
    // line end in front keeps a key from matching in the middle of another.
    for (const char* key : {"IMAPPort=", "IMAPSPort="}) {
      const std::size_t at = saved.find(std::string("\r\n") + key);
      // The match begins at the CR LF before the key, so the line starts at + 2. Taking the next
      // CR LF minus at as the length includes the closing CR LF: with at = 10, "IMAPPort=0" covers
      // 12 to 21, the next CR LF is at 22, and 22 - 10 = 12 characters are taken.
      if (at != std::string::npos) keys += saved.substr(at + 2, saved.find("\r\n", at + 2) - at);
    }
    EXPECT_EQ(keys, row.written) << what << "\n" << saved;
    // A key left out of the file must read back as the value that was saved, which holds because
    // only defaults are left out.
    Settings again;
    SettingsLoad(app.path(), &again, &w);
    EXPECT_EQ(again.IMAPPort, row.imap_stored) << what;
    EXPECT_EQ(again.IMAPSPort, row.imaps_stored) << what;
  }
}

// The windows' language: read as one of three values, written only once
// it is other than the default or the file already names one.
TEST(LanguageSettingTest, IsReadAsOneOfThreeAndWrittenOnlyWhenNamed) {
  struct Row {
    const char* file_line;  // in [Haldwick], or null for none
    const char* read;
    const char* stored;     // what the settings hold at the save
    bool written;
  };
  // A missing line and "Language=" with nothing after it both read as "auto", but only the second
  // names the key and is therefore written on saving. An unknown value such as "fr" also reads as
  // "auto", and the save replaces it.
  const Row rows[] = {
      {nullptr, "auto", "auto", false},
      {nullptr, "auto", "en", true},
      {"Language=ja", "ja", "ja", true},
      {"Language=en", "en", "auto", true},
      {"Language=auto", "auto", "auto", true},
      {"Language=fr", "auto", "auto", true},
      {"Language=", "auto", "ja", true},
  };
  for (const Row& row : rows) {
    const std::string what = row.file_line == nullptr ? "no key" : row.file_line;
    testing::ScopedUserHome user;
    NoticeRecorder recorder;
    testing::TempDir app;
    std::string ini = "[Haldwick]\r\nUSER=alice\r\n";
    if (row.file_line != nullptr) ini += std::string(row.file_line) + "\r\n";
    app.Write("Haldwick.INI", ini);
    // The language can be read without loading the other settings. Both ways have to agree, so the
    // same expectation is used for each.
    EXPECT_EQ(ReadLanguageSetting(app.path()), row.read) << what;
    Settings s;
    WindowPlacement w;
    SettingsLoad(app.path(), &s, &w);
    EXPECT_EQ(s.Language, row.read) << what;
    s.Language = row.stored;
    SettingsSave(app.path(), s, w);
    const std::string saved = app.Read("Haldwick.INI");
    const std::string line = std::string("\r\nLanguage=") + row.stored + "\r\n";
    EXPECT_EQ(saved.find(line) != std::string::npos, row.written) << what << "\n" << saved;
    // When nothing is to be written, the key must be absent altogether, not just present with
    // another value.
    if (!row.written) {
      EXPECT_EQ(saved.find("Language"), std::string::npos) << what;
    }
    Settings again;
    SettingsLoad(app.path(), &again, &w);
    EXPECT_EQ(again.Language, row.stored) << what;
  }
  // Without the file the language is the user's.
  testing::TempDir empty;
  EXPECT_EQ(ReadLanguageSetting(empty.path()), "auto");
}

// "ja" and "en" win over the user's language, which is why those rows pair each with the opposite
// flag. "auto" follows the flag, and unknown text acts like "auto", so a damaged setting still
// gives a usable language.
TEST(LanguageSettingTest, AutoFollowsTheUsersLanguageAndTheOthersOverrideIt) {
  struct Row {
    const char* setting;
    bool user_is_japanese;
    UiLanguage shown;
  };
  const Row rows[] = {
      {"auto", true, UiLanguage::kJapanese},  {"auto", false, UiLanguage::kEnglish},
      {"ja", false, UiLanguage::kJapanese},   {"en", true, UiLanguage::kEnglish},
      {"garbage", false, UiLanguage::kEnglish}, {"garbage", true, UiLanguage::kJapanese},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ChosenLanguage(LanguageSetting(row.setting), row.user_is_japanese), row.shown)
        << row.setting << " " << row.user_is_japanese;
  }
}

}  // namespace
}  // namespace haldwick
