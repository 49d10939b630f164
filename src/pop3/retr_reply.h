// The reply to RETR, built for speed: RETR is what a mail client spends its
// time on, and a message can be megabytes long.
#ifndef HALDWICK_POP3_RETR_REPLY_H_
#define HALDWICK_POP3_RETR_REPLY_H_

#include <string>
#include <string_view>

#include "mailbox/mail.h"

namespace haldwick {

// True when `text` is already in the form GetMessage gives: no NUL byte,
// every CR followed by LF, every LF preceded by CR, and ending in CR LF (or
// empty). Files written by the store always are.
bool IsTransmissionForm(std::string_view text);

// "+OK" CR LF followed by the stored text of `mail`: the same bytes as
// "+OK\r\n" + mail.GetMessage(). A file already in transmission form is
// read straight into the reply, with one allocation and no copy; any other
// goes through GetMessage. Throws MError "Get Message Error.".
std::string RetrReply(const MMail& mail);

}  // namespace haldwick

#endif  // HALDWICK_POP3_RETR_REPLY_H_
