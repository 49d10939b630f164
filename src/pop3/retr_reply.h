// The replies that carry message text, RETR and TOP, built for speed: RETR
// is what a mail client spends its time on, and a message can be megabytes
// long.
#ifndef HALDWICK_POP3_RETR_REPLY_H_
#define HALDWICK_POP3_RETR_REPLY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mailbox/mail.h"

namespace haldwick {

// Sends the reply to RETR through `send`: "+OK" CR LF followed by the
// stored text of `mail`, the same bytes as "+OK\r\n" + mail.GetMessage().
// The file is read a piece of kRetrPieceBytes at a time, checked as it comes
// in and handed to `send` as it is; only a piece that is not in
// transmission form is converted, into a string of its own (at most twice
// the piece). The status line goes with the first piece, so a message of
// up to a piece is one send. Throws MError "Get Message Error." when the
// file cannot be opened or read (after the pieces before, if any, were
// sent), and passes on what `send` throws.
void SendRetrReply(const MMail& mail, const std::function<void(std::string_view)>& send);

// The reply to TOP with `lines` (0 or more) body lines: "+OK" CR LF, the
// header up to and including the first empty line (a message without one is
// all header), at most `lines` lines of the body and never the stored end
// line, then the terminator line "." CR LF. The same bytes as that cut of
// GetMessage, but only as much of the file is read as the cut needs. Throws
// MError "Get Message Error.".
std::string TopReply(const MMail& mail, std::int32_t lines);

}  // namespace haldwick

#endif  // HALDWICK_POP3_RETR_REPLY_H_
