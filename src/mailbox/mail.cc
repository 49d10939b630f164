#include "mailbox/mail.h"

#include <cstring>
#include <limits>
#include <utility>

#include "mailbox/string_list.h"
#include "platform/error.h"
#include "platform/file.h"

namespace haldwick {
bool LineEndsPaired(std::string_view text, std::size_t from, std::size_t to) {
  // RETR checks every message it sends, so the bulk goes 16 bytes at a time
  // in the compiler's vector types (SSE2 or NEON), without a branch per byte.
  using Block = unsigned char __attribute__((vector_size(16)));
  using Mask = signed char __attribute__((vector_size(16)));
  const char* bytes = text.data();
  Mask bad{};
  std::size_t i = from;
  for (; i + sizeof(Block) <= to; i += sizeof(Block)) {
    Block here;
    Block before;
    std::memcpy(&here, bytes + i, sizeof(here));
    std::memcpy(&before, bytes + i - 1, sizeof(before));
    bad |= ((here == '\n') ^ (before == '\r')) | (here == 0);
  }
  std::uint64_t halves[2];
  std::memcpy(halves, &bad, sizeof(halves));
  if ((halves[0] | halves[1]) != 0) return false;
  for (; i < to; ++i) {
    if ((bytes[i] == '\n') != (bytes[i - 1] == '\r') || bytes[i] == '\0') return false;
  }
  return true;
}

bool FormBoundsSound(std::string_view text) {
  const std::size_t size = text.size();
  return size == 0 || (size >= 2 && text[size - 2] == '\r' && text[size - 1] == '\n' &&
                       text[0] != '\n' && text[0] != '\0');
}

bool IsTransmissionForm(std::string_view text) {
  return FormBoundsSound(text) && LineEndsPaired(text, 1, text.size());
}

std::string StoredText(std::string bytes) {
  // Files written by the store are already in this form: hand them on as
  // they are instead of splitting and joining every line.
  if (IsTransmissionForm(bytes)) return bytes;
  return JoinLines(SplitLines(bytes));
}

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
  return StoredText(std::move(text));
}

bool MMail::Purge() {
  if (!Deleted) return true;
  return !RemoveFile(Path());
}

void MeasureSizes(std::vector<MMail>& mails) {
  // Below this many files, starting threads costs more than it saves.
  constexpr std::size_t kParallelFrom = 1024;
  // A few: the lookups scale to about this many threads, and the machine
  // has other work.
  constexpr unsigned kThreads = 4;
  std::vector<MMail*> pending;
  std::vector<const std::string*> names;
  for (MMail& mail : mails) {
    // Every record of a session names the same directory; one that does not
    // is left to GetSize.
    if (mail.Deleted || mail.Size != -1 || mail.MailBoxDir != mails.front().MailBoxDir) continue;
    pending.push_back(&mail);
    names.push_back(&mail.FileName);
  }
  if (pending.size() < kParallelFrom) return;
  const std::vector<std::int64_t> lengths =
      FileLengthsIn(mails.front().MailBoxDir, names, kThreads);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const std::int64_t size = lengths[i] - kEndLineBytes;
    if (lengths[i] < 0 || size > std::numeric_limits<std::int32_t>::max()) continue;
    pending[i]->Size = static_cast<std::int32_t>(size);
  }
}

}  // namespace haldwick
