// The mail feed: the response of the mail CGI and the readers that take it
// apart.
//
// A response is a status line, header fields (not interpreted), CR LF CR LF,
// then the mail feed: zero or more records back to back, each
//
//   haldwickhaldwickhaldwickhaldwick CR LF     separator line, byte for byte
//   <unique id> CR LF                          one byte or more
//   <message lines, each ending in CR LF, dot-stuffed>
//   . CR LF                                    end line
//
// A record runs from after its separator line up to and including the first
// CR LF "." CR LF, so the message of a record is stored and later sent to POP3
// clients exactly as received: the CGI dot-stuffs, nobody here adds or removes
// a dot.
//
// Pure functions without I/O, safe on any thread. They work on views into
// the caller's response text and never copy it; reading a whole feed costs
// time linear in its length. A fault is thrown as MError with its text; the
// caller reports it (error log and activity log).
//
// The grammar is written once, here: its tokens below, and StripHeader and
// NextMailRecord as its plain statement on a whole response in memory. The
// store reads a feed through FeedReader (feed_reader.h), which applies the
// same tokens piece by piece; these two view readers are the oracle that
// its tests hold it to, and the store never calls them.
#ifndef HALDWICK_RETRIEVAL_FEED_FORMAT_H_
#define HALDWICK_RETRIEVAL_FEED_FORMAT_H_

#include <string>
#include <string_view>

#include "platform/error.h"

namespace haldwick {

// The line that opens every record.
inline constexpr std::string_view kMailSeparatorLine = "haldwickhaldwickhaldwickhaldwick\r\n";

// The end of the response's header: the feed begins after it.
inline constexpr std::string_view kEndOfHeader = "\r\n\r\n";

// The line end of the last message line, then the end line. A dot-stuffed
// message never holds it, so it ends the record.
inline constexpr std::string_view kEndOfRecord = "\r\n.\r\n";

// The status rule, applied once the server has closed the connection: the
// response is accepted when its bytes 10 to 12 (the first byte counting as 1)
// are "200", as in "HTTP/1.0 200 OK" or "HTTP/1.1 200 OK"; nothing else of the
// status line is looked at. Throws MError "No Data." for an empty response and
// "HTTP Response Error." for any other response that fails the rule (a short
// one included); on the latter the caller logs the whole response first.
void CheckResponseStatus(std::string_view response);

// The line logged just before "HTTP Response Error.": the status code the
// CGI at `url` answered and, for 401 and 403, what to check ("HTTP 403 from
// URL: the CGI refused the code; check Code in the settings"). Empty when
// the response has no three-digit status code where the rule looks.
std::string StatusReason(std::string_view response, const std::string& url);

// The oracle of FeedReader::StripHeader (see above). Returns the mail feed:
// everything after the first CR LF CR LF of
// `response`. A response without CR LF CR LF has an empty feed; that is no
// fault. The result is a view into `response`.
std::string_view StripHeader(std::string_view response);

// The oracle of FeedReader::NextMailRecord (see above). Takes the next
// record off the front of `feed` (advancing the view past it)
// and returns it without its separator line: id line, message lines, end
// line. Returns an empty view when `feed` is empty: the feed is used up.
// Throws, leaving `feed` unchanged, and reading must end:
//   MError "Invalid Mail Format."  `feed` is not empty and does not begin
//                                  with the separator line;
//   MError "Invalid Data-Format."  no CR LF "." CR LF follows the separator
//                                  line (a feed cut off inside a record).
// Records read before a fault are good and may be stored.
std::string_view NextMailRecord(std::string_view& feed);

// Splits the id line off `mail_record` (a record as NextMailRecord returns
// it): returns the unique id, the bytes before the first CR LF, and leaves
// `mail_record` holding the stored message text after that CR LF (end line
// included; "." CR LF for a message without lines). Throws MError
// "Invalid UIDL Format.", leaving `mail_record` unchanged, when the record
// begins with CR LF (an empty id), holds no CR LF at all, or its id holds a
// lone CR or LF or a zero byte (it could not be kept as one line of the list
// files); that record is skipped and reading goes on with the next.
std::string_view TakeUidl(std::string_view& mail_record);

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_FEED_FORMAT_H_
