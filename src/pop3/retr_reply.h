// The replies that carry message text, RETR and TOP, built for speed: RETR
// is what a mail client spends its time on, and a message can be megabytes
// long.
#ifndef HALDWICK_POP3_RETR_REPLY_H_
#define HALDWICK_POP3_RETR_REPLY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mailbox/mail.h"

namespace haldwick {

// The reply to RETR: "+OK" CR LF followed by the stored text of `mail`, the
// same bytes as "+OK\r\n" + mail.GetMessage(). The file is read straight
// into one block behind the status line, which is not cleared first, and
// checked piece by piece as it comes in; only a file that is not in
// transmission form is converted, into a string of its own.
class RetrReply {
 public:
  // Throws MError "Get Message Error.".
  explicit RetrReply(const MMail& mail);
  RetrReply(const RetrReply&) = delete;
  RetrReply& operator=(const RetrReply&) = delete;

  std::string_view text() const;

 private:
  std::unique_ptr<char[]> block_;
  std::size_t size_ = 0;
  std::string converted_;  // the reply when the file needed converting
};

// The reply to TOP with `lines` (0 or more) body lines: "+OK" CR LF, the
// header up to and including the first empty line (a message without one is
// all header), at most `lines` lines of the body and never the stored end
// line, then the terminator line "." CR LF. The same bytes as that cut of
// GetMessage, but only as much of the file is read as the cut needs. Throws
// MError "Get Message Error.".
std::string TopReply(const MMail& mail, std::int32_t lines);

}  // namespace haldwick

#endif  // HALDWICK_POP3_RETR_REPLY_H_
