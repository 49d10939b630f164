#include "imap/mailbox_view.h"

#include "imap/message_text.h"

namespace haldwick::imap {

std::shared_ptr<const ParsedMessage> ParseStored(std::string_view stored) {
  return std::make_shared<const ParsedMessage>(MessageFromStored(stored));
}

}  // namespace haldwick::imap
