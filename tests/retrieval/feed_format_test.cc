/*
 * Checks how an HTTP response becomes mail records. CheckResponseStatus judges the status,
 * StripHeader drops the header, NextMailRecord cuts one record off the front of the feed, and
 * TakeUidl cuts the id line off that record. ReadResponse chains the last three over a response in
 * memory, ReadInPieces does the same through a FeedReader, and the large table holds both to one
 * expected result. Neither helper looks at the status, so tests that care call CheckResponseStatus
 * themselves. The rest pins down what a fault leaves unchanged, how far the piecewise reader reads
 * ahead, and that the in-memory functions return views.
 */
#include "retrieval/feed_format.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "retrieval/feed_reader.h"

namespace haldwick {
namespace {

// 32 letters and CR LF, 34 bytes in all. The CR LF is part of the separator, which matters for the
// records that begin directly with an end line.
const std::string kSep = "haldwickhaldwickhaldwickhaldwick\r\n";
// 45 bytes, blank line included. PieceReaderReadsNoFurtherThanTheRecordInHand counts from this
// size.
const std::string kHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

using Records = std::vector<std::pair<std::string, std::string>>;  // id, text
using Faults = std::vector<std::string>;

// Records and faults are kept side by side because a fault does not discard the good records read
// before it, nor, for a bad id, those after it.
struct Reading {
  Records records;
  Faults faults;
};

// Reads a whole response the way the store step does: strip the header, take
// records until the feed is used up or faulty, split each record's id off.
Reading ReadResponse(std::string_view response) {
  // The status is not judged here, so a response with any status would be read as a feed.
  Reading reading;
  std::string_view feed = StripHeader(response);
  for (;;) {
    std::string_view record;
    try {
      // On success this moves `feed` past the record. The record starts with its id line and ends
      // with the end line; the separator is already gone.
      record = NextMailRecord(feed);
    } catch (const MError& e) {
      // Reading has to end here. A faulty feed is left where it was, so another call would meet
      // the same fault and the loop would not end.
      reading.faults.push_back(e.what());
      break;
    }
    // Empty means the feed is used up, which is the normal end. A real record holds at least its
    // end line, so the two cannot be confused.
    if (record.empty()) break;
    try {
      // Shortens `record` to the message behind the id line, so the id must be taken before the
      // record is copied on the next line.
      const std::string_view id = TakeUidl(record);
      reading.records.emplace_back(std::string(id), std::string(record));
    } catch (const MError& e) {
      // Unlike a fault of NextMailRecord, this one lets the loop go on: the feed already stands
      // behind the bad record, so just that record is lost.
      reading.faults.push_back(e.what());
    }
  }
  return reading;
}

// The same through a FeedReader that reads the response `piece` bytes at a
// time, as the store reads a spool file.
Reading ReadInPieces(std::string_view response, std::size_t piece) {
  Reading reading;
  // `piece` is the size of one read, not a limit on a record: with pieces of 1 byte the records
  // must still come out whole.
  FeedReader feed(ReadFromMemory(response), piece);
  feed.StripHeader();
  for (;;) {
    std::string_view record;
    try {
      record = feed.NextMailRecord();
    } catch (const MError& e) {
      reading.faults.push_back(e.what());
      break;
    }
    if (record.empty()) break;
    try {
      const std::string_view id = TakeUidl(record);
      // Copied into strings at once, so the result does not depend on how long the reader's views
      // stay valid once it reads on.
      reading.records.emplace_back(std::string(id), std::string(record));
    } catch (const MError& e) {
      reading.faults.push_back(e.what());
    }
  }
  return reading;
}

// Makes line ends visible in failure messages, where a missing CR would otherwise not show. Other
// bytes, zero bytes included, go through as they are.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The code is compared by position, not parsed. In "HTTP/2 200 OK" bytes 10 to 12 are "0 O", and
// in the line with two blanks they are " 20", so both fail, while "2000" passes because its first
// three digits are in place. An empty response has a fault of its own, "No Data.".
TEST(FeedFormatTest, StatusRule) {
  struct Case {
    std::string response;
    const char* fault;  // nullptr: accepted
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", nullptr},
      {"HTTP/1.1 200 Fine by me\r\nServer: x\r\n\r\nbody", nullptr},
      {"HTTP/1.0 200", nullptr},  // exactly 12 bytes
      {"HTTP/1.0 2000 Odd\r\n\r\n", nullptr},
      {"xxxxxxxxx200", nullptr},  // only bytes 10 to 12 count
      {"", "No Data."},
      {"H", "HTTP Response Error."},
      {"HTTP/1.0 20", "HTTP Response Error."},  // 11 bytes
      {"HTTP/1.0 403 Forbidden\r\n\r\n403 Forbidden\r\n", "HTTP Response Error."},
      {"HTTP/1.0 302 Found\r\nLocation: http://a/200\r\n\r\n", "HTTP Response Error."},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n", "HTTP Response Error."},
      {"HTTP/1.0 201 Created\r\n\r\n", "HTTP Response Error."},
      {"HTTP/2 200 OK\r\n\r\n", "HTTP Response Error."},  // code not at byte 10
      {"HTTP/1.0  200 OK\r\n\r\n", "HTTP Response Error."},
      {"\r\n\r\n", "HTTP Response Error."},
  };
  for (const Case& c : cases) {
    std::string fault;
    try {
      CheckResponseStatus(c.response);
    } catch (const MError& e) {
      fault = e.what();
    }
    // An accepted response leaves `fault` empty. The null pointer must be replaced by "" first,
    // since a std::string cannot be compared with a null char pointer.
    EXPECT_EQ(fault, c.fault ? c.fault : "") << "response " << Quoted(c.response);
  }
}

// The header ends at the first CR LF CR LF. Without one there is no fault but an empty feed, which
// then reads as a response with no messages.
TEST(FeedFormatTest, StripHeaderLeavesTheFeed) {
  struct Case {
    std::string response;
    std::string feed;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nfeed", "feed"},
      {"HTTP/1.0 200 OK\r\n\r\n", ""},
      {"HTTP/1.0 200 OK\r\nA: b\r\n", ""},                  // no blank line: empty feed
      {"HTTP/1.0 200 OK\n\nfeed", ""},                      // LF alone ends nothing
      {"HTTP/1.0 200 OK\r\n\r\nx\r\n\r\ny", "x\r\n\r\ny"},  // the first one ends it
      {"HTTP/1.0 200 OK\r\n\r\n\r\n\r\n", "\r\n\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripHeader(c.response), c.feed) << "response " << Quoted(c.response);
  }
}

// Which fault comes up depends on where reading fails. Text where a separator should stand is
// "Invalid Mail Format."; a separator with no CR LF, dot, CR LF behind it is "Invalid
// Data-Format."; a complete record whose id is empty or holds a lone CR, a lone LF or a zero byte
// is "Invalid UIDL Format.". The first two end the reading, the third skips one record.
TEST(FeedFormatTest, ReadsRecordsAndReportsFaults) {
  struct Case {
    const char* name;
    std::string response;
    Records records;
    Faults faults;
  };
  // An unstuffed dot shows how the rules meet: "A", ".", "B" ends the record after A, the feed
  // then starts with "B" instead of a separator, and the good record b behind it is not reached.
  // Zero bytes are added as single chars to a std::string, because a literal with a zero byte
  // inside would be cut there when converted.
  const Case cases[] = {
      {"header without blank line", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", {}, {}},
      {"empty body", kHead, {}, {}},
      {"one record",
       kHead + kSep + "id1\r\nSubject: a\r\n\r\nbody\r\n.\r\n",
       {{"id1", "Subject: a\r\n\r\nbody\r\n.\r\n"}},
       {}},
      {"message without lines", kHead + kSep + "id1\r\n.\r\n", {{"id1", ".\r\n"}}, {}},
      {"records back to back",
       kHead + kSep + "a\r\nA\r\n.\r\n" + kSep + "b\r\n.\r\n" + kSep + "<c@d>\r\nC\r\n\r\n.\r\n",
       {{"a", "A\r\n.\r\n"}, {"b", ".\r\n"}, {"<c@d>", "C\r\n\r\n.\r\n"}},
       {}},
      {"dot-stuffed lines kept as they are",
       kHead + kSep + "a\r\n..\r\n..x\r\n...\r\nx.\r\n.\r\n",
       {{"a", "..\r\n..x\r\n...\r\nx.\r\n.\r\n"}},
       {}},
      {"separator text inside a message",
       kHead + kSep + "a\r\nhaldwickhaldwickhaldwickhaldwick\r\n.\r\n",
       {{"a", "haldwickhaldwickhaldwickhaldwick\r\n.\r\n"}},
       {}},
      {"bare LF inside a message kept",
       kHead + kSep + "a\r\nx\ny\r\n.\r\n",
       {{"a", "x\ny\r\n.\r\n"}},
       {}},
      {"CR before the end kept", kHead + kSep + "a\r\nx\r\r\n.\r\n", {{"a", "x\r\r\n.\r\n"}}, {}},
      {"one CR LF after the last record",
       kHead + kSep + "a\r\n.\r\n" + kSep + "b\r\n.\r\n\r\n",
       {{"a", ".\r\n"}, {"b", ".\r\n"}},
       {"Invalid Mail Format."}},
      {"empty line before the first record",
       kHead + "\r\n" + kSep + "a\r\n.\r\n",
       {},
       {"Invalid Mail Format."}},
      {"separator in capitals",
       kHead + "HALDWICKHALDWICKHALDWICKHALDWICK\r\na\r\n.\r\n",
       {},
       {"Invalid Mail Format."}},
      {"separator three times",
       kHead + "haldwickhaldwickhaldwick\r\na\r\n.\r\n",
       {},
       {"Invalid Mail Format."}},
      {"separator five times",
       kHead + "haldwickhaldwickhaldwickhaldwickhaldwick\r\na\r\n.\r\n",
       {},
       {"Invalid Mail Format."}},
      {"separator ended by LF",
       kHead + "haldwickhaldwickhaldwickhaldwick\na\r\n.\r\n",
       {},
       {"Invalid Mail Format."}},
      {"text after a good record",
       kHead + kSep + "a\r\n.\r\n" + "junk",
       {{"a", ".\r\n"}},
       {"Invalid Mail Format."}},
      {"single dot not stuffed ends the record early",
       kHead + kSep + "a\r\nA\r\n.\r\nB\r\n.\r\n" + kSep + "b\r\n.\r\n",
       {{"a", "A\r\n.\r\n"}},
       {"Invalid Mail Format."}},
      {"cut off inside the last record",
       kHead + kSep + "a\r\nA\r\n.\r\n" + kSep + "b\r\nB\r\n",
       {{"a", "A\r\n.\r\n"}},
       {"Invalid Data-Format."}},
      {"cut off inside the end line", kHead + kSep + "a\r\nA\r\n.\r", {}, {"Invalid Data-Format."}},
      {"separator at the very end",
       kHead + kSep + "a\r\n.\r\n" + kSep,
       {{"a", ".\r\n"}},
       {"Invalid Data-Format."}},
      {"LF line ends only", kHead + kSep + "a\nA\n.\n", {}, {"Invalid Data-Format."}},
      // The separator's own CR LF does not count, so an end line right after
      // it is no end of record.
      {"end line right after the separator", kHead + kSep + ".\r\n", {}, {"Invalid Data-Format."}},
      {"empty id skipped, reading goes on",
       kHead + kSep + "\r\nA\r\n.\r\n" + kSep + "b\r\nB\r\n.\r\n",
       {{"b", "B\r\n.\r\n"}},
       {"Invalid UIDL Format."}},
      {"empty id and empty message",
       kHead + kSep + "\r\n.\r\n" + kSep + "b\r\n.\r\n",
       {{"b", ".\r\n"}},
       {"Invalid UIDL Format."}},
      {"id with a lone LF",
       kHead + kSep + "a\nb\r\nA\r\n.\r\n" + kSep + "c\r\n.\r\n",
       {{"c", ".\r\n"}},
       {"Invalid UIDL Format."}},
      {"id with a lone CR", kHead + kSep + "a\r\r\nA\r\n.\r\n", {}, {"Invalid UIDL Format."}},
      {"id with blanks and 8-bit bytes kept",
       kHead + kSep + "a b\xe3\x81\x82\r\n.\r\n",
       {{"a b\xe3\x81\x82", ".\r\n"}},
       {}},
      {"same id twice kept twice",
       kHead + kSep + "a\r\n.\r\n" + kSep + "a\r\nX\r\n.\r\n",
       {{"a", ".\r\n"}, {"a", "X\r\n.\r\n"}},
       {}},
      // Zero bytes are bytes like any other here; the store removes those of
      // a message when it writes the file.
      {"zero bytes inside a message kept",
       kHead + kSep + "a\r\nx" + '\0' + "y" + '\0' + "\r\n.\r\n" + kSep + "b\r\nB\r\n.\r\n",
       {{"a", std::string("x") + '\0' + "y" + '\0' + "\r\n.\r\n"}, {"b", "B\r\n.\r\n"}},
       {}},
      {"zero byte in the header",
       std::string("HTTP/1.0 200 OK\r\nX: ") + '\0' + "\r\n\r\n" + kSep + "a\r\n.\r\n",
       {{"a", ".\r\n"}},
       {}},
      {"id with a zero byte skipped",
       kHead + kSep + "a" + '\0' + "b\r\n.\r\n" + kSep + "c\r\n.\r\n",
       {{"c", ".\r\n"}},
       {"Invalid UIDL Format."}},
      {"zero byte before a separator",
       kHead + '\0' + kSep + "a\r\n.\r\n",
       {},
       {"Invalid Mail Format."}},
      {"a second CR LF CR LF belongs to the feed",
       "HTTP/1.0 200 OK\r\nX: y\r\n\r\n\r\n\r\n" + kSep + "a\r\n.\r\n",
       {},
       {"Invalid Mail Format."}},
  };
  for (const Case& c : cases) {
    const Reading reading = ReadResponse(c.response);
    EXPECT_EQ(reading.records, c.records) << c.name;
    EXPECT_EQ(reading.faults, c.faults) << c.name;
    // Every piece size, from one byte to more than the whole response, with
    // the header's end, a separator and an end of record cut anywhere.
    for (std::size_t piece : {1, 2, 3, 4, 5, 33, 34, 35, 64 * 1024}) {
      // 33, 34 and 35 lie around the 34 bytes of the separator, so a read ends one byte short of
      // it, with it, or one byte beyond. A size of 1 splits each CR LF, and 64 KB takes any of
      // these responses in one read.
      const Reading pieces = ReadInPieces(c.response, piece);
      EXPECT_EQ(pieces.records, c.records) << c.name << ", pieces of " << piece;
      EXPECT_EQ(pieces.faults, c.faults) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(FeedFormatTest, PieceReaderReadsNoFurtherThanTheRecordInHand) {
  // 200 records of about 10 KB read 4 KB at a time: each record is handed
  // out once its end has been read, not after the whole feed.
  const std::string body(10000, 'b');
  std::string response = kHead;
  for (int i = 0; i < 200; ++i) {
    response += kSep + "id" + std::to_string(i) + "\r\n" + body + "\r\n.\r\n";
  }
  // Counts the bytes handed to the reader. The lambda holds this and `from_memory` by reference,
  // so both are declared before the reader and outlive it.
  std::size_t read = 0;
  ResponseRead from_memory = ReadFromMemory(response);
  FeedReader feed(
      [&](char* buffer, std::size_t size) {
        const long n = from_memory(buffer, size);
        read += static_cast<std::size_t>(n);
        return n;
      },
      4096);
  feed.StripHeader();
  std::size_t through = kHead.size();  // the end of the record in hand
  int records = 0;
  for (std::string_view record; !(record = feed.NextMailRecord()).empty(); ++records) {
    // The returned record includes its id line but not the separator, so the separator's length is
    // added. Record 0 is 5 + 10000 + 5 = 10010 bytes and ends at 45 + 34 + 10010 = 10089. Three
    // full reads give 12288 bytes, which is below the allowed 10089 + 4096 = 14185.
    through += kSep.size() + record.size();
    ASSERT_LT(read, through + 4096) << "record " << records;
  }
  EXPECT_EQ(records, 200);
  // After the last record the whole response has been read, and no byte twice.
  EXPECT_EQ(read, response.size());
}

TEST(FeedFormatTest, PieceReaderReportsAFailedRead) {
  int calls = 0;
  FeedReader feed([&](char* buffer, std::size_t size) -> long {
    // The first call delivers 122 bytes: the header, record a whole, and a separator with the id
    // line of b. Each later call fails. The reader's default piece must hold those 122 bytes,
    // since what does not fit is not delivered again.
    if (++calls > 1) return -1;
    const std::string first = kHead + kSep + "a\r\n.\r\n" + kSep + "b\r\n";
    std::copy(first.begin(), first.begin() + std::min(size, first.size()), buffer);
    return static_cast<long>(std::min(size, first.size()));
  });
  feed.StripHeader();
  // Record a is complete in the first piece, so it is handed out although the next read is going
  // to fail.
  EXPECT_EQ(feed.NextMailRecord(), "a\r\n.\r\n");
  try {
    // Record b has no end yet, so the reader has to read again. The failed read must show as its
    // own fault and not as "Invalid Data-Format.", which would blame the server's feed.
    feed.NextMailRecord();
    ADD_FAILURE() << "no fault";
  } catch (const MError& e) {
    EXPECT_STREQ(e.what(), "Spool File Read Error.");
  }
}

// Both functions move their argument only on success. ReadResponse relies on this when it treats a
// fault of NextMailRecord as final, and a caller can still show or log the input that failed.
TEST(FeedFormatTest, FaultsLeaveTheirInputUnchanged) {
  struct Case {
    std::string feed;
    const char* fault;
  };
  const Case cases[] = {
      {"\r\n" + kSep + "a\r\n.\r\n", "Invalid Mail Format."},
      {kSep + "a\r\nA\r\n", "Invalid Data-Format."},
  };
  for (const Case& c : cases) {
    std::string_view feed = c.feed;
    std::string fault;
    try {
      NextMailRecord(feed);
    } catch (const MError& e) {
      fault = e.what();
    }
    EXPECT_EQ(fault, c.fault) << Quoted(c.feed);
    EXPECT_EQ(feed, c.feed) << Quoted(c.feed);
    // Reading again meets the same fault.
    EXPECT_THROW(NextMailRecord(feed), MError) << Quoted(c.feed);
  }

  // An empty id, a missing line end, an empty record and a lone LF before the first CR LF share
  // one fault text.
  for (std::string text : {"\r\nA\r\n.\r\n", "no line end", "", "a\nb\r\n.\r\n"}) {
    std::string_view record = text;
    std::string fault;
    try {
      TakeUidl(record);
    } catch (const MError& e) {
      fault = e.what();
    }
    EXPECT_EQ(fault, "Invalid UIDL Format.") << Quoted(text);
    EXPECT_EQ(record, text) << Quoted(text);
  }
}

// `id` and `record` must lie inside the buffer of `response`, so reading copies no message text,
// and the results are valid only as long as the response is.
TEST(FeedFormatTest, ReadersReturnViewsIntoTheResponse) {
  const std::string response = kHead + kSep + "a\r\nA\r\n.\r\n";
  const char* begin = response.data();
  const char* end = begin + response.size();
  std::string_view feed = StripHeader(response);
  std::string_view record = NextMailRecord(feed);
  const std::string_view id = TakeUidl(record);
  for (std::string_view part : {id, record}) {
    EXPECT_GE(part.data(), begin);
    EXPECT_LE(part.data() + part.size(), end);
  }
  EXPECT_TRUE(feed.empty());
  // Asking again after the last record gives an empty record, not a fault.
  EXPECT_EQ(NextMailRecord(feed), "");
}

// Responses of cgi/haldwick_feed.py under lighttpd 1.4.69, captured as
// received for an HTTP/1.0 request with the cookie CODE.
TEST(FeedFormatTest, ReadsTheReferenceCgiOutput) {
  const std::string feed_response =
      "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 338\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n"
      "Date: Sun, 20 Dec 2026 03:19:20 GMT\r\nServer: lighttpd/1.4.69\r\n\r\n"
      "haldwickhaldwickhaldwickhaldwick\r\n"
      "1717400000.M402P77.mail.example.org,S=71\r\n"
      "From: a@example.org\r\nSubject: Hello\r\n\r\nHi.\r\n..\r\n...\r\n..signature\r\n.\r\n"
      "haldwickhaldwickhaldwickhaldwick\r\n"
      "1717400100.M9P78.mail.example.org,S=0\r\n.\r\n"
      "haldwickhaldwickhaldwickhaldwick\r\n"
      "1717400200.M11P79.mail.example.org,S=52\r\n"
      "Subject: <test>\r\n\r\nline one\r\nline two\r\n.\r\n";
  // Must pass before the body is read as a feed, since the reading functions do not look at the
  // status.
  EXPECT_NO_THROW(CheckResponseStatus(feed_response));
  const Reading reading = ReadResponse(feed_response);
  const Records expected = {
      {"1717400000.M402P77.mail.example.org,S=71",
       "From: a@example.org\r\nSubject: Hello\r\n\r\nHi.\r\n..\r\n...\r\n..signature\r\n.\r\n"},
      {"1717400100.M9P78.mail.example.org,S=0", ".\r\n"},
      {"1717400200.M11P79.mail.example.org,S=52",
       "Subject: <test>\r\n\r\nline one\r\nline two\r\n.\r\n"},
  };
  EXPECT_EQ(reading.records, expected);
  // A message whose lines are stuffed with dots stays stuffed: "..signature" is expected with both
  // dots.
  EXPECT_EQ(reading.faults, Faults{});
  // The body is exactly as long as the CGI announced.
  EXPECT_EQ(StripHeader(feed_response).size(), 338u);

  // Were the status not checked, the body "403 Forbidden" would be read as a feed and reported as
  // "Invalid Mail Format.", which hides the refusal.
  const std::string refused =
      "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n"
      "Date: Sun, 20 Dec 2026 03:19:25 GMT\r\nServer: lighttpd/1.4.69\r\n\r\n"
      "403 Forbidden\r\n";
  try {
    CheckResponseStatus(refused);
    ADD_FAILURE() << "the refusal passed the status rule";
  } catch (const MError& e) {
    EXPECT_STREQ(e.what(), "HTTP Response Error.");
  }
}

}  // namespace
}  // namespace haldwick
