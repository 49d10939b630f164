#include "mailbox/mail.h"

#include <limits>

#include "mailbox/string_list.h"
#include "platform/error.h"
#include "platform/file.h"

namespace haldwick {
namespace {

// True when `text` is already in the read form's output: no NUL, every CR
// followed by LF, every LF preceded by CR, and nothing after the last CR LF.
bool IsCanonical(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() < 2 || text[text.size() - 2] != '\r' || text.back() != '\n') {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') return false;
    if (c == '\r' && text[i + 1] != '\n') return false;  // i + 1 exists: ends in LF
    if (c == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

}  // namespace

std::string MMail::Path() const { return JoinPath(MailBoxDir, FileName); }

std::int32_t MMail::GetSize() {
  if (Size == -1) {
    std::int64_t length = FileLength(Path());
    if (length < 0) throw MError("GetSize Error.");
    std::int64_t size = length - kEndLineBytes;
    // Sizes are 32-bit in the protocol's replies; larger files cannot be
    // reported truthfully.
    if (size > std::numeric_limits<std::int32_t>::max()) throw MError("GetSize Error.");
    Size = static_cast<std::int32_t>(size);
  }
  if (Size < 0) throw MError("GetSize Error.");
  return Size;
}

std::string MMail::GetMessage() const {
  std::string text;
  if (ReadWholeFile(Path(), &text) != ReadStatus::kOk) throw MError("Get Message Error.");
  // Files written by the store are already in this form: hand them on as
  // they are instead of splitting and joining every line.
  if (IsCanonical(text)) return text;
  return JoinLines(SplitLines(text));
}

bool MMail::Purge() {
  if (!Deleted) return true;
  return !RemoveFile(Path());
}

}  // namespace haldwick
