#include "mailbox/mail.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "mailbox/string_list.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace haldwick {
namespace {

using Block16 = unsigned char __attribute__((vector_size(16)));
using Mask16 = signed char __attribute__((vector_size(16)));
using Block32 = unsigned char __attribute__((vector_size(32)));
using Mask32 = signed char __attribute__((vector_size(32)));

// RETR checks every message it sends, so the bulk goes a vector at a time in
// the compiler's vector types (SSE2 or NEON, AVX2 where the processor has
// it), without a branch per byte. Returns where it stopped: fewer bytes than
// one vector are left before `to`.
template <typename Block, typename Mask>
inline __attribute__((always_inline)) std::size_t PairedBulk(const char* bytes, std::size_t i,
                                                             std::size_t to, bool* paired) {
  constexpr std::size_t kWidth = sizeof(Block);
  Mask bad{};
  for (; i + kWidth <= to; i += kWidth) {
    Block here;
    Block before;
    std::memcpy(&here, bytes + i, sizeof(here));
    std::memcpy(&before, bytes + i - 1, sizeof(before));
    bad |= ((here == '\n') ^ (before == '\r')) | (here == 0);
  }
  std::uint64_t words[kWidth / 8];
  std::memcpy(words, &bad, sizeof(words));
  std::uint64_t any = 0;
  for (std::uint64_t word : words) any |= word;
  *paired = any == 0;
  return i;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) std::size_t PairedBulkAvx2(const char* bytes, std::size_t i,
                                                            std::size_t to, bool* paired) {
  return PairedBulk<Block32, Mask32>(bytes, i, to, paired);
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace

bool LineEndsPaired(std::string_view text, std::size_t from, std::size_t to) {
  const char* bytes = text.data();
  bool paired = true;
  std::size_t i = from;
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx2()) i = PairedBulkAvx2(bytes, i, to, &paired);
#endif
  if (paired) i = PairedBulk<Block16, Mask16>(bytes, i, to, &paired);
  if (!paired) return false;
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

bool IsMailboxFileName(std::string_view name) {
  // Every session asks this of every entry: a plain loop, not a search for
  // either of two characters at each position.
  if (name.empty() || name == "." || name == "..") return false;
  bool separator = false;
  for (const char c : name) separator |= c == '/' || c == '\\';
  return !separator;
}

std::string RefusedEntryReason(std::size_t index, std::string_view name) {
  if (IsMailboxFileName(name)) return std::string();
  // The entry comes from a file anyone may have edited: control bytes in it
  // must not start or fake a log line.
  std::string shown(name);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return "FILENAMELIST.DAT entry " + std::to_string(index + 1) + " ( " + shown +
         " ): not a file of the mailbox directory";
}

MMail::MMail(std::string_view file_name, std::string_view uidl, std::string_view mail_box_dir) {
  Own(file_name, uidl, mail_box_dir);
}

MMail& MMail::operator=(const MMail& other) {
  if (this == &other) return *this;
  Deleted = other.Deleted;
  Size = other.Size;
  if (other.owned_ != nullptr) {
    Own(other.FileName, other.Uidl, other.MailBoxDir);
  } else {
    owned_.reset();
    FileName = other.FileName;
    Uidl = other.Uidl;
    MailBoxDir = other.MailBoxDir;
  }
  return *this;
}

void MMail::Own(std::string_view file_name, std::string_view uidl, std::string_view mail_box_dir) {
  // One block for the three, built before the old one goes: a text may be
  // a view into it.
  std::unique_ptr<char[]> block(new char[file_name.size() + uidl.size() + mail_box_dir.size()]);
  char* at = block.get();
  auto place = [&at](std::string_view text) {
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    const std::string_view placed(at, text.size());
    at += text.size();
    return placed;
  };
  FileName = place(file_name);
  Uidl = place(uidl);
  MailBoxDir = place(mail_box_dir);
  owned_ = std::move(block);
}

std::string MMail::Path() const {
  if (!IsMailboxFileName(FileName)) return std::string();
  return JoinPath(MailBoxDir, FileName);
}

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
  return !ActiveFileSystem().Remove(Path());
}

void MeasureSizes(std::vector<MMail>& mails) {
  // Below this many files, starting threads costs more than it saves.
  constexpr std::size_t kParallelFrom = 1024;
  // A few: the lookups scale to about this many threads, and the machine
  // has other work.
  constexpr unsigned kThreads = 4;
  // So many at a time: the lists of a part are what the measuring costs in
  // memory, and a large mailbox's whole would be megabytes of them.
  constexpr std::size_t kPart = 65536;
  if (mails.empty()) return;
  const std::string_view dir = mails.front().MailBoxDir;
  // Every record of a session names the same directory; one that does not
  // is left to GetSize.
  auto wanted = [dir](const MMail& mail) {
    return !mail.Deleted && mail.Size == -1 && mail.MailBoxDir == dir &&
           IsMailboxFileName(mail.FileName);
  };
  if (static_cast<std::size_t>(std::count_if(mails.begin(), mails.end(), wanted)) <
      kParallelFrom) {
    return;
  }
  const std::string dir_path(dir);
  std::vector<MMail*> pending;
  std::vector<std::string_view> names;
  pending.reserve(kPart);
  names.reserve(kPart);
  auto measure = [&] {
    const std::vector<std::int64_t> lengths = FileLengthsOf(dir_path, names, kThreads);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const std::int64_t size = lengths[i] - kEndLineBytes;
      if (lengths[i] < 0 || size > std::numeric_limits<std::int32_t>::max()) continue;
      pending[i]->Size = static_cast<std::int32_t>(size);
    }
    pending.clear();
    names.clear();
  };
  for (MMail& mail : mails) {
    if (!wanted(mail)) continue;
    pending.push_back(&mail);
    names.push_back(mail.FileName);
    if (pending.size() == kPart) measure();
  }
  if (!pending.empty()) measure();
}

}  // namespace haldwick
