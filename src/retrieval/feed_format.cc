#include "retrieval/feed_format.h"

#include <cstddef>

namespace haldwick {

namespace {

// The status code sits after an eight-byte protocol version and one blank.
constexpr std::size_t kStatusCodeOffset = 9;
constexpr std::string_view kAcceptedStatusCode = "200";

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

void CheckResponseStatus(std::string_view response) {
  if (response.empty()) throw MError("No Data.");
  if (response.size() < kStatusCodeOffset + kAcceptedStatusCode.size() ||
      response.substr(kStatusCodeOffset, kAcceptedStatusCode.size()) != kAcceptedStatusCode) {
    throw MError("HTTP Response Error.");
  }
}

std::string StatusReason(std::string_view response, const std::string& url) {
  constexpr std::size_t kCodeDigits = 3;
  if (response.size() < kStatusCodeOffset + kCodeDigits) return "";
  const std::string_view code = response.substr(kStatusCodeOffset, kCodeDigits);
  for (char c : code) {
    if (c < '0' || c > '9') return "";
  }
  std::string line = "HTTP " + std::string(code) + " from " + url;
  if (code == "401" || code == "403") {
    line += ": the CGI refused the code; check Code in the settings";
  }
  return line;
}

std::string_view StripHeader(std::string_view response) {
  const std::size_t end = response.find(kEndOfHeader);
  if (end == std::string_view::npos) return {};
  return response.substr(end + kEndOfHeader.size());
}

std::string_view NextMailRecord(std::string_view& feed) {
  if (feed.empty()) return {};
  if (!feed.starts_with(kMailSeparatorLine)) throw MError("Invalid Mail Format.");
  const std::string_view rest = feed.substr(kMailSeparatorLine.size());
  const std::size_t end = rest.find(kEndOfRecord);
  if (end == std::string_view::npos) throw MError("Invalid Data-Format.");
  const std::string_view record = rest.substr(0, end + kEndOfRecord.size());
  feed = rest.substr(record.size());
  return record;
}

std::string_view TakeUidl(std::string_view& mail_record) {
  const std::size_t end = mail_record.find(kLineEnd);
  if (end == 0 || end == std::string_view::npos) throw MError("Invalid UIDL Format.");
  const std::string_view id = mail_record.substr(0, end);
  // The id becomes a line of the list files, whose read form also breaks at
  // a lone CR or LF and ends a line at a zero byte; such an id would shift
  // every later line against its file name, or never match again.
  constexpr std::string_view kNotInId("\r\n\0", 3);
  if (id.find_first_of(kNotInId) != std::string_view::npos) throw MError("Invalid UIDL Format.");
  mail_record.remove_prefix(end + kLineEnd.size());
  return id;
}

}  // namespace haldwick
