// The readers of a fetch's response on any bytes: the status rule, the
// response header as it arrives, and the mail feed. The input's first byte
// chooses the size of the pieces the response arrives in; the rest is the
// response. Besides what the sanitizers catch, the piecewise FeedReader must
// give the same records and the same fault as the readers of the whole
// response, and every record must split into an id line and a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/error.h"
#include "retrieval/feed_format.h"
#include "retrieval/feed_reader.h"
#include "retrieval/response_header.h"

namespace {

using namespace haldwick;

// The records of a feed, and the fault that ended it ("" at its end).
struct Reading {
  std::vector<std::string> records;
  std::string fault;
};

Reading ReadWhole(std::string_view response) {
  Reading reading;
  std::string_view feed = StripHeader(response);
  try {
    for (std::string_view record = NextMailRecord(feed); !record.empty();
         record = NextMailRecord(feed)) {
      reading.records.emplace_back(record);
    }
  } catch (const MError& e) {
    reading.fault = e.what();
  }
  return reading;
}

Reading ReadInPieces(std::string_view response, std::size_t piece_bytes) {
  Reading reading;
  FeedReader reader(ReadFromMemory(response), piece_bytes);
  try {
    reader.StripHeader();
    for (std::string_view record = reader.NextMailRecord(); !record.empty();
         record = reader.NextMailRecord()) {
      reading.records.emplace_back(record);
    }
  } catch (const MError& e) {
    reading.fault = e.what();
  }
  return reading;
}

void CheckRecord(std::string_view record) {
  const std::string_view whole = record;
  try {
    const std::string_view uidl = TakeUidl(record);
    FUZZ_CHECK(!uidl.empty());
    FUZZ_CHECK(uidl.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
    FUZZ_CHECK(record.ends_with(".\r\n"));
    FUZZ_CHECK(uidl.size() + 2 + record.size() == whole.size());
  } catch (const MError&) {
    FUZZ_CHECK(record == whole);  // a refused id leaves the record as it was
  }
}

void CheckHeader(std::string_view response, std::size_t piece_bytes) {
  ResponseHeader header;
  for (std::size_t at = 0; at < response.size(); at += piece_bytes) {
    header.Observe(response.substr(at, piece_bytes));
  }
  const std::string_view seen = header.Header();
  const std::size_t end = response.find("\r\n\r\n");
  if (end != std::string_view::npos && end + 4 <= kMaxHeaderBytes) {
    FUZZ_CHECK(seen == response.substr(0, end + 4));
    FUZZ_CHECK(header.BodyBytes() == response.size() - seen.size());
    FUZZ_CHECK(StripHeader(response) == response.substr(seen.size()));
  } else if (end == std::string_view::npos) {
    FUZZ_CHECK(seen.empty());
  }
  if (header.BodyMatchesContentLength()) {
    FUZZ_CHECK(ContentLength(seen) == header.BodyBytes());
  }
  const std::string url = "http://example.org/cgi-bin/mail.cgi";
  const std::string https = HttpsRedirectOf(url, seen);
  FUZZ_CHECK(https.empty() || https == "https://example.org/cgi-bin/mail.cgi");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // 1 to 256 bytes a piece, or the size a spool is read in.
  const std::size_t piece_bytes = data[0] == 0xff ? kFeedReadBytes : std::size_t{data[0]} + 1;
  const std::string_view response(reinterpret_cast<const char*>(data) + 1, size - 1);

  try {
    CheckResponseStatus(response);
    FUZZ_CHECK(response.size() >= 12 && response.substr(9, 3) == "200");
  } catch (const MError&) {
  }
  (void)StatusReason(response, "http://127.0.0.1/cgi-bin/mail.cgi");
  CheckHeader(response, piece_bytes);

  const Reading whole = ReadWhole(response);
  const Reading pieces = ReadInPieces(response, piece_bytes);
  FUZZ_CHECK(whole.records == pieces.records);
  FUZZ_CHECK(whole.fault == pieces.fault);
  for (const std::string& record : whole.records) CheckRecord(record);
  return 0;
}
