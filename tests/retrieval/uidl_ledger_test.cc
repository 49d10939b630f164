/*
 * Checks how UidlLedger reads UIDLLEDGER.DAT, answers Contains, takes in served ids and writes the
 * file back. Each table row runs one whole cycle in a fresh directory: write the file, Load, ask
 * Contains, call Served, Save, then compare the bytes. The time is passed in as a fixed value, so
 * the expected files can be spelled out exactly. A second test puts a directory where the file
 * belongs and expects both Load and Save to throw.
 */
#include "retrieval/uidl_ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using testing::TempDir;
using Clock = std::chrono::system_clock;

Clock::time_point At(long long seconds) { return Clock::time_point(std::chrono::seconds(seconds)); }

constexpr long long kDay = 86400;
// Far enough from zero that kNow minus 180 days is still a plain run of digits; a line with a
// sign, such as "-5 z", names no id.
constexpr long long kNow = 1000 * kDay;

// A ledger file as found, the ids served by this store, and the file that
// Save writes at kNow.
TEST(UidlLedgerTest, LoadServeSave) {
  struct Case {
    const char* name;
    std::string file;  // "<missing>" for none
    std::vector<std::string> served;
    std::vector<std::string> known;  // Contains is true after Load
    std::vector<std::string> unknown;
    std::string saved;
  };
  const std::string fresh = std::to_string(kNow);
  const std::string day_ago = std::to_string(kNow - kDay);
  // Input lines may end in CR LF, LF or CR; saved lines end in CR LF. Entries come first, sorted
  // by id, then the lines that name no id, in their old order.
  const std::vector<Case> cases = {
      {"no file", "<missing>", {}, {}, {"a"}, ""},
      {"new ids sorted",
       "<missing>",
       {"b", "a"},
       {},
       {"a", "b"},
       fresh + " a\r\n" + fresh + " b\r\n"},
      {"blanks belong to the id",
       day_ago + " a b  c\r\n",
       {},
       {"a b  c"},
       {"a", "a b"},
       day_ago + " a b  c\r\n"},
      {"serving moves the time on", day_ago + " x\r\n", {"x"}, {"x"}, {}, fresh + " x\r\n"},
      {"never back",
       std::to_string(kNow + kDay) + " x\r\n",
       {"x"},
       {"x"},
       {},
       std::to_string(kNow + kDay) + " x\r\n"},
      {"twice in the file: later time",
       day_ago + " x\n" + std::to_string(kNow - 5 * kDay) + " x\r",
       {},
       {"x"},
       {},
       day_ago + " x\r\n"},
      {"kept just under 180 days",
       std::to_string(kNow - 180 * kDay + 1) + " old\r\n",
       {},
       {"old"},
       {},
       std::to_string(kNow - 180 * kDay + 1) + " old\r\n"},
      {"dropped at 180 days", std::to_string(kNow - 180 * kDay) + " old\r\n", {}, {"old"}, {}, ""},
      {"other lines kept, name no id",
       "x1\r\n 12 y\r\n-5 z\r\n12\r\n12 \r\n1a2 w\r\n" + day_ago + " ok\r\n",
       {},
       {"ok"},
       {"x1", "y", "z", "12", "w", " 12 y", "12 "},
       day_ago + " ok\r\nx1\r\n 12 y\r\n-5 z\r\n12\r\n12 \r\n1a2 w\r\n"},
      {"seconds out of range",
       "99999999999999999999 big\r\n",
       {},
       {},
       {"big"},
       "99999999999999999999 big\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir app;
    if (c.file != "<missing>") app.Write("UIDLLEDGER.DAT", c.file);
    UidlLedger ledger(app.path());
    ledger.Load();
    // Contains is asked before Served, since serving would make the ids known. Age does not count
    // yet: the id of exactly 180 days is still known here and goes only at Save.
    for (const std::string& id : c.known) EXPECT_TRUE(ledger.Contains(id)) << id;
    for (const std::string& id : c.unknown) EXPECT_FALSE(ledger.Contains(id)) << id;
    for (const std::string& id : c.served) ledger.Served(id, At(kNow));
    ledger.Save(At(kNow));
    EXPECT_EQ(app.Read("UIDLLEDGER.DAT"), c.saved);
  }
}

TEST(UidlLedgerTest, UnreadableFileIsAFault) {
  TempDir app;
  // A directory under the file's name gives the fault even to a user whom file permissions would
  // not stop.
  std::filesystem::create_directory(app.Join("UIDLLEDGER.DAT"));
  UidlLedger ledger(app.path());
  try {
    ledger.Load();
    FAIL() << "no fault";
  } catch (const MError& e) {
    EXPECT_STREQ(e.what(), "Ledger Read Error.");
  }
  try {
    ledger.Save(At(kNow));
    FAIL() << "no fault";
  } catch (const MError& e) {
    EXPECT_STREQ(e.what(), "Ledger Write Error.");
  }
  // Save must not clear away what stands in its place to make room for its file.
  EXPECT_TRUE(std::filesystem::is_directory(app.Join("UIDLLEDGER.DAT")));
}

}  // namespace
}  // namespace haldwick
