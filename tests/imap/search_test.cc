// SEARCH keys over a few small messages with flags, dates and sizes: each
// row is a SEARCH command and the sequence numbers it finds.
#include "imap/search.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imap/imap_date.h"

namespace haldwick::imap {
namespace {

// One message as the tests describe it, turned by SetUp into a SearchMessage. The sequence number
// has no field, since it is the entry's place in kMessages, counted from 1.
struct Fixture {
  std::uint32_t uid;
  unsigned flags;
  std::vector<std::string> keywords;
  bool recent;
  std::string internal_date;  // a search date
  std::string text;
};

// The expected rows rest on this order, these UIDs and these lengths. UIDs are 10, 20 and 30, so a
// UID taken for a sequence number finds the wrong message or none. The first text is 174 octets
// long, so lengthening it could carry it across the 200 used with LARGER and SMALLER. Its Date,
// 23:30 at -0800, is already 2 January in UTC, so SENTON 1-Jan-2027 would miss it if the zone were
// applied.
const Fixture kMessages[] = {
    {10,
     kSeen | kAnswered,
     {"$Work"},
     false,
     "1-Jan-2027",
     "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\n"
     "Subject: =?UTF-8?Q?Caf=C3=A9?= menu\r\nDate: Fri, 1 Jan 2027 23:30:00 -0800\r\n"
     "X-Tracker: AB-12\r\n\r\nPlain body about lunch.\r\n"},
    {20,
     kFlagged,
     {},
     true,
     "2-Jan-2027",
     "From: =?ISO-8859-1?Q?Ren=E9?= <rene@example.net>\r\nTo: bob@example.org\r\n"
     "Cc: carol@example.org\r\nSubject: Quarterly report\r\nDate: 2 Jan 27 10:00 +0000\r\n"
     "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
     "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
     "\r\nR=C3=A9sum=C3=A9 of the year=\r\n, softly broken\r\n--b\r\n"
     "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     "/GJlciBhbGxlcw==\r\n--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
     "\r\naGlkZGVuIHRleHQ=\r\n--b--\r\n"},
    {30,
     kDeleted | kDraft,
     {"$Later", "$Work"},
     true,
     "3-Jan-2027",
     "From: dave@example.com\r\nBcc: eve@example.com\r\nSubject: Fwd: note\r\n\r\n"
     "Content-Type: ignored\r\n"},
};

// Found takes a command through ParseCommand, ParseSearch and Matches, so a row covers the path
// from the typed keys to the messages found.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::uint32_t sequence = 0;
    for (const Fixture& f : kMessages) {
      // Each ParsedMessage is its own heap object, so its address stays the same when parsed_
      // grows and reallocates. The lambda below keeps that address; with a vector of plain
      // ParsedMessage it could be left dangling.
      parsed_.push_back(std::make_unique<ParsedMessage>(f.text));
      SearchMessage m;
      m.sequence = ++sequence;
      m.uid = f.uid;
      m.flags.system = f.flags;
      m.flags.keywords = f.keywords;
      m.recent = f.recent;
      // The result is dereferenced unchecked, so a fixture's internal_date must be a date that
      // ParseSearchDate accepts.
      m.internal_day = *ParseSearchDate(f.internal_date);
      m.size = f.text.size();
      const ParsedMessage* p = parsed_.back().get();
      // The return type is spelled out because a lambda without it would return a copy of the
      // message instead of a reference to the one in parsed_.
      m.parsed = [p]() -> const ParsedMessage& { return *p; };
      messages_.push_back(std::move(m));
    }
  }

  // The sequence numbers that `command` ("SEARCH ...") finds.
  std::vector<std::uint32_t> Found(const std::string& keys, std::string* error = nullptr) {
    ParseResult parse = ParseCommand(keys.empty() ? "t SEARCH" : "t SEARCH " + keys);
    EXPECT_TRUE(parse.command) << keys << ": " << parse.error;
    // EXPECT_TRUE does not end the function, so this return keeps the code from dereferencing a
    // missing command.
    if (!parse.command) return {};
    SearchParse search = ParseSearch(parse.command->arguments);
    // Copied before the early return below, so that a refused search still hands its reason to the
    // caller.
    if (error != nullptr) *error = search.error;
    // 999 is no fixture's sequence number. It tells a refused search apart from a valid one that
    // finds nothing, which gives an empty list.
    if (!search.key) return {999};
    // The highest sequence number and the highest UID, which "*" stands for. They are written by
    // hand and must follow kMessages: "UID 40:*" becomes 40:30 and so takes in UID 30.
    SearchContext context{3, 30};
    std::vector<std::uint32_t> found;
    for (const SearchMessage& m : messages_) {
      if (Matches(*search.key, m, context)) found.push_back(m.sequence);
    }
    return found;
  }

  std::vector<std::unique_ptr<ParsedMessage>> parsed_;
  std::vector<SearchMessage> messages_;
};

// Keys side by side must all match: "(RECENT) (UNSEEN) NOT 3" narrows {2, 3} and {2, 3} by {1, 2}
// to {2}. OR takes the next two keys, so "OR OR 1 2 3" reads as OR (OR 1 2) 3.
TEST_F(SearchTest, EveryKeyFindsItsMessages) {
  struct Case {
    std::string keys;
    std::vector<std::uint32_t> found;
  };
  // The number in braces counts octets, not characters: REN plus a two-octet letter is {5}. One
  // literal is split before "ber" because b and e are hex digits, which the compiler would
  // otherwise read into the \x9c escape.
  const Case cases[] = {
      {"ALL", {1, 2, 3}},
      {"ANSWERED", {1}},
      {"UNANSWERED", {2, 3}},
      {"DELETED", {3}},
      {"UNDELETED", {1, 2}},
      {"DRAFT", {3}},
      {"UNDRAFT", {1, 2}},
      {"FLAGGED", {2}},
      {"UNFLAGGED", {1, 3}},
      {"SEEN", {1}},
      {"UNSEEN", {2, 3}},
      {"RECENT", {2, 3}},
      {"OLD", {1}},
      {"NEW", {2, 3}},
      {"KEYWORD $work", {1, 3}},
      {"UNKEYWORD $Later", {1, 2}},
      {"KEYWORD $None", {}},
      {"BEFORE 2-Jan-2027", {1}},
      {"ON 2-jan-2027", {2}},
      {"SINCE 2-Jan-2027", {2, 3}},
      {"SINCE \"02-Jan-2027\"", {2, 3}},
      // The Date field's own day, its time and zone disregarded; a
      // two-digit year is 2027; no Date field: never.
      {"SENTON 1-Jan-2027", {1}},
      {"SENTBEFORE 2-Jan-2027", {1}},
      {"SENTSINCE 2-Jan-2027", {2}},
      {"LARGER 200", {2}},
      {"SMALLER 200", {1, 3}},
      {"1", {1}},
      {"2:*", {2, 3}},
      {"*:2", {2, 3}},
      {"3,1", {1, 3}},
      {"UID 20", {2}},
      {"UID 15:25", {2}},
      {"UID 25:*", {3}},
      {"UID 40:*", {3}},  // "*" is the largest UID even below the range's start
      {"NOT SEEN", {2, 3}},
      {"NOT NOT SEEN", {1}},
      {"OR SEEN FLAGGED", {1, 2}},
      {"OR (SEEN ANSWERED) DELETED", {1, 3}},
      {"SEEN FLAGGED", {}},
      {"(RECENT) (UNSEEN) NOT 3", {2}},
      {"OR OR 1 2 3", {1, 2, 3}},
      // Header fields, decoded and without regard to case.
      {"FROM alice", {1}},
      {"FROM ALICE@EXAMPLE", {1}},
      {"FROM \"Ren\xc3\xa9\"", {2}},
      {"CHARSET UTF-8 FROM {5}\r\nREN\xc3\x89", {2}},
      {"TO bob", {1, 2}},
      {"CC carol", {2}},
      {"BCC eve", {3}},
      {"SUBJECT caf\xc3\xa9", {1}},
      {"CHARSET utf-8 SUBJECT {5}\r\nCAF\xc3\x89", {1}},
      {"SUBJECT \"report\"", {2}},
      {"SUBJECT \"\"", {1, 2, 3}},
      {"HEADER X-Tracker ab-12", {1}},
      {"HEADER x-tracker \"\"", {1}},
      {"HEADER Cc \"\"", {2}},
      // Bodies decoded from quoted-printable (a soft break joins the line)
      // and base64 (Latin-1 made UTF-8); an image's text is not searched.
      {"CHARSET UTF-8 BODY {21}\r\nr\xc3\xa9sum\xc3\xa9 of the year,", {2}},
      {"CHARSET UTF-8 BODY {11}\r\n\xc3\x9c"
       "ber alles",
       {2}},
      {"BODY hidden", {}},
      {"BODY lunch", {1}},
      {"BODY menu", {}},   // in the header only
      {"TEXT MENU", {1}},  // TEXT takes the header too
      {"TEXT lunch", {1}},
      {"TEXT carol", {2}},
      {"TEXT \"Content-Type: ignored\"", {3}},  // a body that only looks like a header
      {"US-ASCII", {999}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Found(c.keys), c.found) << c.keys;
  }
}

TEST_F(SearchTest, MalformedKeysAreRefusedWithAReason) {
  struct Case {
    std::string keys;
    // A part of the error text, so that rows need not repeat the full wording.
    std::string reason;
  };
  const Case cases[] = {
      {"", "at least one search key"},
      {"SEENX", "Unknown search key \"SEENX\""},
      {"FROM", "FROM needs an argument"},
      {"HEADER Subject", "HEADER needs an argument"},
      {"HEADER \"\" x", "HEADER needs a field name"},
      {"BEFORE 2027-01-01", "write a date such as 1-Feb-2027"},
      {"ON 31-Feb-2027", "write a date such as"},
      {"SINCE 1-Foo-2027", "write a date such as"},
      {"LARGER x", "LARGER needs a number of octets"},
      {"SMALLER 99999999999", "SMALLER needs a number of octets"},
      {"UID x", "Invalid UID set \"x\""},
      {"1:0", "Invalid sequence set"},
      {"NOT", "NOT needs a key"},
      {"OR SEEN", "OR needs two keys"},
      {"()", "Empty parentheses"},
      {"\"SEEN\"", "A search key was expected"},
      {"KEYWORD \\Seen", "KEYWORD needs a keyword"},
      {"CHARSET", "CHARSET needs a character set name"},
      {"CHARSET UTF-8", "at least one search key"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The empty row sends a bare SEARCH, which must pass ParseCommand and be refused only by
    // ParseSearch.
    EXPECT_EQ(Found(c.keys, &error), std::vector<std::uint32_t>{999}) << c.keys;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.keys << ": " << error;
  }
  // Found passes on only the error text, so this case calls ParseSearch itself to see the separate
  // unknown_charset mark.
  ParseResult parse = ParseCommand("t SEARCH CHARSET KOI8-R FROM x");
  ASSERT_TRUE(parse.command);
  SearchParse search = ParseSearch(parse.command->arguments);
  EXPECT_FALSE(search.key);
  EXPECT_TRUE(search.unknown_charset);
}

// Days are counted from 1 January 1970, which is day 0. Search dates need a four-digit year and a
// real calendar day; the header form also takes shorter years.
TEST(ImapDateTest, SearchDatesHeaderDatesAndInternalDates) {
  EXPECT_EQ(ParseSearchDate("1-Jan-1970"), 0);
  EXPECT_EQ(ParseSearchDate("29-Feb-2028"), DaysFromCivil(2028, 2, 29));
  EXPECT_EQ(ParseSearchDate("29-Feb-2027"), std::nullopt);
  EXPECT_EQ(ParseSearchDate("1-Jan-27"), std::nullopt);
  EXPECT_EQ(ParseSearchDate("001-Jan-2027"), std::nullopt);
  EXPECT_EQ(ParseSearchDate("-Jan-2027"), std::nullopt);
  struct Case {
    std::string value;
    std::optional<std::int64_t> days;
  };
  // Of the short years, 49 is read as 2049 and 99 as 1999, while the three-digit 103 is added to
  // 1900 and gives 2003. Zones do not move the day: 23:59 at -1200 stays on 2 January.
  const Case cases[] = {
      {"Sat, 2 Jan 2027 10:00:00 +0000", DaysFromCivil(2027, 1, 2)},
      {"2 Jan 2027 23:59 -1200", DaysFromCivil(2027, 1, 2)},
      {"Sat,2 jan 2027 10:00:00 +0000", DaysFromCivil(2027, 1, 2)},
      {"Thu, 31 Dec 99 10:00:00 GMT", DaysFromCivil(1999, 12, 31)},
      {"1 Mar 49 00:00 +0000", DaysFromCivil(2049, 3, 1)},
      {"1 Mar 103 00:00 +0000", DaysFromCivil(2003, 3, 1)},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"Sat, 32 Jan 2027 10:00 +0000", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderDateDays(c.value), c.days) << c.value;
  EXPECT_EQ(InternalDateText(0, 0), "\"01-Jan-1970 00:00:00 +0000\"");
  // The arguments are seconds since 1970 in UTC and the zone in minutes. This instant is 10:20
  // UTC, so 60 gives 11:20 +0100 and, in the next check, -330 gives 04:50 -0530.
  EXPECT_EQ(InternalDateText(1798885200, 60), "\"02-Jan-2027 11:20:00 +0100\"");
  EXPECT_EQ(InternalDateText(1798885200, -330), "\"02-Jan-2027 04:50:00 -0530\"");
  EXPECT_EQ(InternalDateText(951825600, 0), "\"29-Feb-2000 12:00:00 +0000\"");
}

}  // namespace
}  // namespace haldwick::imap
