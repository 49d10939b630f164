#include "pop3/retr_reply.h"

#include <cstdint>

#include "platform/error.h"
#include "platform/file.h"

namespace haldwick {

bool IsTransmissionForm(std::string_view text) {
  if (text.empty()) return true;
  if (!text.ends_with("\r\n") || text[0] == '\n' || text[0] == '\0') return false;
  // One pass without branches, which the compiler can vectorise: at every
  // position an LF must stand exactly where the byte before is a CR.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  unsigned bad = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    bad |= static_cast<unsigned>((bytes[i] == '\n') != (bytes[i - 1] == '\r')) |
           static_cast<unsigned>(bytes[i] == '\0');
  }
  return bad == 0;
}

std::string RetrReply(const MMail& mail) {
  constexpr std::string_view kOk = "+OK\r\n";
  const std::string path = mail.Path();
  // Room for the status line in front of the file: a size measured earlier
  // in the session saves asking the file system again.
  const std::int64_t length = mail.Size >= 0 ? mail.Size + kEndLineBytes : FileLength(path);
  std::string reply;
  if (length > 0) reply.reserve(kOk.size() + static_cast<std::size_t>(length));
  // ReadWholeFile keeps the capacity reserved here.
  if (ReadWholeFile(path, &reply) != ReadStatus::kOk) throw MError("Get Message Error.");
  if (IsTransmissionForm(reply)) {
    reply.insert(0, kOk);  // moves the text within its buffer
    return reply;
  }
  const std::string message = mail.GetMessage();
  reply.clear();
  reply.reserve(kOk.size() + message.size());
  reply.append(kOk).append(message);
  return reply;
}

}  // namespace haldwick
