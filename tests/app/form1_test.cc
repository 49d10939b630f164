#include "app/form1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/replace_files.h"
#include "support/cutting_file_system.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using testing::TempDir;

// These names become part of the expected event texts, so a changed name here breaks the
// comparisons below. The switch has no default; the "?" after it answers for a value that matches
// no case.
const char* ItemName(MenuItem item) {
  switch (item) {
    case MenuItem::ReceiveMenu:
      return "ReceiveMenu";
    case MenuItem::Stop:
      return "Stop";
    case MenuItem::StartPOP3S1:
      return "StartPOP3S1";
    case MenuItem::StopPOP3S1:
      return "StopPOP3S1";
  }
  return "?";
}

// Writes down every change the form tells its window, one text each.
class RecordingView : public FormView {
 public:
  // Kept in order of arrival, so comparing the whole list also catches a missing, extra or swapped
  // notice.
  std::vector<std::string> events;
  // Counts what the view was handed, not what the form still holds: the memo drops old lines at
  // its limit while this total keeps growing.
  std::size_t lines_shown = 0;

  void StatusPanelChanged(int panel, const std::string& text) override {
    events.push_back("panel " + std::to_string(panel) + " [" + text + "]");
  }
  void MenuEnabledChanged(MenuItem item, bool enabled) override {
    events.push_back(std::string(ItemName(item)) + (enabled ? " on" : " off"));
  }
  // The interval is written even for a timer that is off, so a change of interval alone gives a
  // text of its own.
  void TimerChanged(FormTimer timer, const TimerState& state) override {
    events.push_back(std::string(timer == FormTimer::Timer ? "Timer" : "POP3STimer") +
                     (state.enabled ? " on " : " off ") + std::to_string(state.interval_ms));
  }
  // The icon goes in as its number; the tray test below expects 0 for TrayNormal, 1 for
  // TrayReceiving and 2 for TrayNewMail.
  void TrayIconChanged(const TrayIconData& data) override {
    events.push_back("tray " + std::to_string(static_cast<int>(data.icon)) + " " + data.tip);
  }
  void ReceiveMenuChanged(const std::vector<ReceiveMenuItem>& items) override {
    std::string text = "menu";
    for (const ReceiveMenuItem& item : items) {
      text += " " + item.caption + "/" + std::to_string(item.shortcut_digit);
    }
    events.push_back(text);
  }
  // One append gives one event however many lines it brings. The brackets keep an empty line
  // visible: "a", "" and "b" read "log [a] [] [b]".
  void LogLinesAppended(const std::vector<std::string>& lines) override {
    lines_shown += lines.size();
    std::string text = "log";
    for (const std::string& line : lines) text += " [" + line + "]";
    events.push_back(text);
  }
  void LogCleared() override { events.push_back("log cleared"); }
};

class Form1Test : public ::testing::Test {
 protected:
  // The view is attached after the form is built, so the starting state has to be read from the
  // form itself.
  void SetUp() override { form_.SetView(&view_); }

  TempDir dir_;
  // Takes its path from dir_, which must stay declared above it because members are built in order
  // of declaration.
  TForm1 form_{dir_.path()};
  RecordingView view_;
};

TEST_F(Form1Test, StartsWithInitialState) {
  EXPECT_EQ(form_.mailBoxDir, dir_.path() + "/MailBox2");
  EXPECT_EQ(form_.fetchThread, nullptr);
  EXPECT_EQ(form_.checkThread, nullptr);
  EXPECT_EQ(form_.pop3sThread, nullptr);
  EXPECT_FALSE(form_.sessionActive);
  EXPECT_FALSE(form_.storeActive);
  EXPECT_FALSE(form_.pop3sRunning);
  EXPECT_EQ(form_.trayState, TrayNormal);
  EXPECT_EQ(form_.trayIconData.icon, TrayNormal);
  EXPECT_EQ(form_.trayIconData.tip, "Haldwick/2.0");
  EXPECT_TRUE(form_.MenuEnabled(MenuItem::ReceiveMenu));
  EXPECT_FALSE(form_.MenuEnabled(MenuItem::Stop));
  // The start and stop items are both enabled until a ShowPOP3Running or ShowPOP3Waiting report
  // sets one against the other.
  EXPECT_TRUE(form_.MenuEnabled(MenuItem::StartPOP3S1));
  EXPECT_TRUE(form_.MenuEnabled(MenuItem::StopPOP3S1));
  EXPECT_FALSE(form_.Timer(FormTimer::Timer).enabled);
  EXPECT_FALSE(form_.Timer(FormTimer::POP3STimer).enabled);
  EXPECT_EQ(form_.Timer(FormTimer::POP3STimer).interval_ms, 500);
  for (int panel = 0; panel < 3; ++panel) EXPECT_EQ(form_.StatusPanel(panel), "") << panel;
  EXPECT_TRUE(form_.Memo().empty());
  EXPECT_TRUE(view_.events.empty());
}

TEST_F(Form1Test, UpdateMessageCountCountsUidlEntries) {
  struct Case {
    const char* name;
    bool exists;
    const char* uidls;
    const char* panel;
  };
  // What counts is the lines, whichever break ends them and even if the last has none: "a\nb\rc"
  // is a, b and c. A missing file counts like an empty one. The expected panel text ends with a
  // blank.
  const Case cases[] = {
      {"five lines", true, "a\r\nb\r\nc\r\nd\r\ne\r\n", "5 Messages "},
      {"missing file", false, "", "0 Messages "},
      {"empty file", true, "", "0 Messages "},
      {"one unterminated", true, "only", "1 Messages "},
      {"LF and CR ends", true, "a\nb\rc", "3 Messages "},
  };
  for (const Case& c : cases) {
    // A directory and form per row keep one row's file out of the next count. These forms have no
    // view, so view_ hears only of the single form_ update after the loop.
    TempDir dir;
    TForm1 form(dir.path());
    ASSERT_TRUE(CreateDirectory(form.mailBoxDir));
    if (c.exists) dir.Write("MailBox2/UIDLLIST.DAT", c.uidls);
    form.UpdateMessageCount();
    EXPECT_EQ(form.StatusPanel(1), c.panel) << c.name;
  }
  form_.UpdateMessageCount();  // no mailbox directory at all
  EXPECT_EQ(form_.StatusPanel(1), "0 Messages ");
  EXPECT_EQ(view_.events, std::vector<std::string>{"panel 1 [0 Messages ]"});
}

TEST_F(Form1Test, UpdateMessageCountFinishesInterruptedListRewrite) {
  ASSERT_TRUE(CreateDirectory(form_.mailBoxDir));
  dir_.Write("MailBox2/FILENAMELIST.DAT", "1.txt\r\n");
  dir_.Write("MailBox2/UIDLLIST.DAT", "u1\r\n");
  MStringList names, uidls;
  names.Strings = {"1.txt", "2.txt", "3.txt"};
  uidls.Strings = {"u1", "u2", "u3"};
  {
    // The new lists are committed, not yet in place.
    testing::CuttingFileSystem cut(testing::CutAfterReplacementStep(2));
    testing::UsingFileSystem use(cut);
    EXPECT_THROW(SaveMailboxLists(form_.mailBoxDir, names, uidls), MError);
  }
  form_.UpdateMessageCount();
  EXPECT_EQ(form_.StatusPanel(1), "3 Messages ");
}

// trayIconData.icon is what shows now, trayState what is remembered beneath it. TrayReceiving
// after TrayNewMail changes the icon to 1 but leaves trayState at TrayNewMail; after TrayNormal it
// leaves TrayNormal.
TEST_F(Form1Test, SetTrayStateRemembersAllButReceiving) {
  struct Step {
    TrayState set;
    TrayState remembered;
  };
  const Step steps[] = {
      {TrayReceiving, TrayNormal}, {TrayNewMail, TrayNewMail}, {TrayReceiving, TrayNewMail},
      {TrayNewMail, TrayNewMail},  {TrayNormal, TrayNormal},   {TrayReceiving, TrayNormal},
  };
  int row = 0;
  for (const Step& s : steps) {
    form_.SetTrayState(s.set);
    EXPECT_EQ(form_.trayState, s.remembered) << "step " << row;
    EXPECT_EQ(form_.trayIconData.icon, s.set) << "step " << row;
    ++row;
  }
  // Every call reaches the tray, even one that repeats the icon.
  EXPECT_EQ(view_.events, (std::vector<std::string>{"tray 1 Haldwick/2.0", "tray 2 Haldwick/2.0",
                                                    "tray 1 Haldwick/2.0", "tray 2 Haldwick/2.0",
                                                    "tray 0 Haldwick/2.0", "tray 1 Haldwick/2.0"}));
}

TEST_F(Form1Test, POP3ReportsSwitchMenusAndPanel) {
  int server = 0;  // stands in for the worker; only its address is kept
  // The form must neither follow nor delete this pointer, since it leads to a local int.
  // ShowPOP3Running leaves it alone and ShowPOP3Waiting sets it to null, so it is gone before the
  // int is.
  form_.pop3sThread = reinterpret_cast<TPOP3SThread*>(&server);
  form_.ShowPOP3Running();
  EXPECT_TRUE(form_.pop3sRunning);
  EXPECT_EQ(form_.pop3sThread, reinterpret_cast<TPOP3SThread*>(&server));
  EXPECT_FALSE(form_.MenuEnabled(MenuItem::StartPOP3S1));
  EXPECT_TRUE(form_.MenuEnabled(MenuItem::StopPOP3S1));
  EXPECT_EQ(form_.StatusPanel(2), "POP3 Server : Running...");

  form_.ShowPOP3Waiting();
  EXPECT_FALSE(form_.pop3sRunning);
  EXPECT_EQ(form_.pop3sThread, nullptr);
  EXPECT_TRUE(form_.MenuEnabled(MenuItem::StartPOP3S1));
  EXPECT_FALSE(form_.MenuEnabled(MenuItem::StopPOP3S1));
  EXPECT_EQ(form_.StatusPanel(2), "POP3 Server : Waiting");

  // StopPOP3S1 starts enabled, so the running report changes only StartPOP3S1.
  EXPECT_EQ(view_.events,
            (std::vector<std::string>{"StartPOP3S1 off", "panel 2 [POP3 Server : Running...]",
                                      "StopPOP3S1 off", "StartPOP3S1 on",
                                      "panel 2 [POP3 Server : Waiting]"}));
}

// Twelve calls give nine notices: a setter that repeats the present value stays silent, and the
// three such calls are marked.
TEST_F(Form1Test, ViewIsToldOfEachChangeOnly) {
  form_.SetMenuEnabled(MenuItem::ReceiveMenu, false);
  form_.SetMenuEnabled(MenuItem::ReceiveMenu, false);  // no change
  form_.SetMenuEnabled(MenuItem::Stop, true);
  form_.SetStatusPanel(0, "Receiving..");
  form_.SetStatusPanel(0, "Receiving..");          // no change
  form_.SetTimerEnabled(FormTimer::Timer, false);  // already off
  // Reported although the timer is still off, so setting the interval and then switching on gives
  // two notices, both with 300000.
  form_.SetTimerInterval(FormTimer::Timer, 300000);
  form_.SetTimerEnabled(FormTimer::Timer, true);
  form_.SetTimerEnabled(FormTimer::POP3STimer, true);
  form_.SetReceiveMenuItems({{"http://a/m.cgi", 1}, {"http://b/?x=1&y=2", 2}});
  form_.SetStatusPanel(0, "");
  // Clearing a memo that is already empty is still reported, unlike a setter that repeats its
  // value.
  form_.ClearMemo();
  EXPECT_EQ(view_.events,
            (std::vector<std::string>{"ReceiveMenu off", "Stop on", "panel 0 [Receiving..]",
                                      "Timer off 300000", "Timer on 300000", "POP3STimer on 500",
                                      "menu http://a/m.cgi/1 http://b/?x=1&y=2/2", "panel 0 []",
                                      "log cleared"}));
  EXPECT_EQ(form_.ReceiveMenuItems().size(), 2u);
  EXPECT_EQ(form_.ReceiveMenuItems()[1].caption, "http://b/?x=1&y=2");
}

TEST_F(Form1Test, MemoKeepsItsLastTenThousandLinesAndTheViewSeesEvery) {
  for (int i = 0; i < 10000; ++i) form_.AppendToMemo("line " + std::to_string(i));
  EXPECT_EQ(form_.Memo().size(), 10000u);
  form_.AppendToMemo("a\r\nb");
  ASSERT_EQ(form_.Memo().size(), 10000u);
  EXPECT_EQ(form_.Memo().front(), "line 2");
  EXPECT_EQ(form_.Memo()[9997], "line 9999");
  EXPECT_EQ(form_.Memo().back(), "b");

  // One text longer than the pane: only its end stays.
  std::string page;
  // 10005 rows, and the break after the last one opens no further line. Keeping 10000 drops rows 0
  // to 4 and everything held before.
  for (int i = 0; i < 10005; ++i) page += "row " + std::to_string(i) + "\n";
  form_.AppendToMemo(page);
  ASSERT_EQ(form_.Memo().size(), 10000u);
  EXPECT_EQ(form_.Memo().front(), "row 5");
  EXPECT_EQ(form_.Memo().back(), "row 10004");
  EXPECT_EQ(view_.lines_shown, 10000u + 2u + 10005u);

  // A limit of 0 keeps nothing, and the view still gets every line.
  form_.SetMemoLineLimit(0);
  EXPECT_TRUE(form_.Memo().empty());
  form_.AppendToMemo("x\ny");
  EXPECT_TRUE(form_.Memo().empty());
  EXPECT_EQ(view_.lines_shown, 10000u + 2u + 10005u + 2u);
}

TEST_F(Form1Test, MemoSplitsTextIntoLines) {
  struct Case {
    // A std::string rather than a char pointer, so that a row can carry a NUL byte; that row gives
    // its length, 8, because a plain literal would end at the NUL.
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one line", {"one line"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"ends with break\r\n", {"ends with break"}},
      {"", {""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {std::string("nul\0kept", 8), {std::string("nul\0kept", 8)}},
  };
  for (const Case& c : cases) {
    form_.ClearMemo();
    // ClearMemo has just added its own notice, which would spoil the count of one per append.
    view_.events.clear();
    form_.AppendToMemo(c.text);
    EXPECT_EQ(form_.Memo(), c.lines) << c.text;
    EXPECT_EQ(view_.events.size(), 1u) << c.text;  // one notice per append
  }
  // The loop leaves the single line of its last row in the memo, so this append makes two.
  form_.AppendToMemo("next");
  EXPECT_EQ(form_.Memo().back(), "next");
  EXPECT_EQ(form_.Memo().size(), 2u);
  form_.ClearMemo();
  EXPECT_TRUE(form_.Memo().empty());
}

}  // namespace
}  // namespace haldwick
