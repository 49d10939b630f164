/*
 * Checks the lines a TForm1 collects in its memo around a start: hints about settings that leave
 * the program idle, and a warning about a damaged line in the settings file. The first test sets
 * the fields directly and asks for the hints; the second goes through the form's own load. Each
 * memo line begins with a time stamp, so the tests compare only what follows it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/start_up.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

// What follows the time stamp of each line.
std::vector<std::string> WithoutTimeStamps(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    // Both hints begin with "No" ("Nobody", "Nothing"), so the first " No" marks the end of the
    // stamp, and at + 1 drops the space. A line without it is kept whole and shows up in the
    // failed comparison.
    const std::size_t at = line.find(" No");
    texts.push_back(at == std::string::npos ? line : line.substr(at + 1));
  }
  return texts;
}

TEST(StartHintsTest, SayWhatKeepsAFirstStartIdleAndWhereToSetIt) {
  testing::TempDir dir;
  const std::string login = "Nobody can log in to the POP3 server until USER and PASS are set"
                            " (Preferences, tab POP3サーバー; or [Haldwick] in " +
                            dir.path() + "/Haldwick.INI)";
  const std::string fetch = "Nothing will be fetched: the URL list is empty (Preferences, tab CGI;"
                            " or one URL per line in " +
                            dir.path() + "/URLLIST.DAT)";
  struct Case {
    const char* user;
    const char* pass;
    std::vector<std::string> urls;
    std::vector<std::string> lines;
  };
  // The login hint appears when either USER or PASS is empty, the fetch hint when there is no URL.
  // They are independent, and when both apply the login hint comes first.
  const Case cases[] = {
      {"", "", {}, {login, fetch}},
      {"alice", "", {"http://127.0.0.1/cgi"}, {login}},
      {"", "secret", {"http://127.0.0.1/cgi"}, {login}},
      {"alice", "secret", {}, {fetch}},
      {"alice", "secret", {"http://127.0.0.1/cgi"}, {}},
  };
  for (const Case& c : cases) {
    // A new form per case, so that the memo holds only this case's lines.
    TForm1 form(dir.path());
    form.settings.USER = c.user;
    form.settings.PASS = c.pass;
    form.settings.urlList.Strings = c.urls;
    LogStartHints(form);
    EXPECT_EQ(WithoutTimeStamps(form.Memo()), c.lines)
        << "USER=" << c.user << " PASS=" << c.pass << " URLs " << c.urls.size();
  }
}

TEST(StartHintsTest, ADamagedLineOfTheSettingsFileIsNamedAndTheRestIsRead) {
  testing::TempDir dir;
  // The length is given because the text contains NUL bytes, at which a plain C string would end.
  // The lines take 12 + 12 + 14 + 14 = 52 bytes, the third being three NULs and "Port=1110" with
  // its line end.
  dir.Write("Haldwick.INI", std::string("[Haldwick]\r\nUSER=alice\r\n\0\0\0Port=1110\r\n"
                                        "TLSPort=1995\r\n",
                                        52));
  TForm1 form(dir.path());
  form.SettingsLoad();
  EXPECT_EQ(form.settings.USER, "alice");
  EXPECT_EQ(form.settings.TLSPort, 1995);
  // The damaged line is skipped as a whole, so Port keeps its default and not 1110, while the
  // lines before and after it count.
  EXPECT_EQ(form.settings.Port, 110);
  ASSERT_EQ(form.Memo().size(), 1u);
  const std::string& line = form.Memo()[0];
  const std::string tail = " Warning: " + JoinPath(dir.path(), "Haldwick.INI") +
                           " line 3 cannot be read and is skipped ( it holds a NUL or control"
                           " byte before its '=' )";
  // Compares only the end of the line. The std::min keeps the start from going below zero when the
  // line is shorter than the expected tail; the whole line is then compared and the test fails
  // with a message.
  EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
}

}  // namespace
}  // namespace haldwick
