#include "pop3/retr_reply.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace haldwick {
namespace {

constexpr std::string_view kOk = "+OK\r\n";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kTerminator = ".\r\n";
constexpr std::size_t kWholeFile = std::numeric_limits<std::size_t>::max();

// RETR checks the file a piece of this size at a time, right after reading
// it, while the piece is still in the processor's cache.
constexpr std::size_t kCheckPiece = 256 * 1024;

// TOP reads this much of a file first, and four times as much each time
// after: most headers fit in the first read.
constexpr std::size_t kTopFirstRead = 4096;

// Where TOP's cut ends in `text`. With `whole`, `text` is the whole stored
// text. Otherwise it is a part of it from the start, ending in CR LF, and
// the stored end line, if any, lies past text.size() - 3; npos then means
// the part is too short to tell.
std::size_t TopCut(std::string_view text, bool whole, std::int32_t lines) {
  // The body ends before the stored end line; `bound` is that end, or as
  // far as the part shows that it is not earlier.
  std::size_t bound = text.size() >= kTerminator.size() ? text.size() - kTerminator.size() : 0;
  if (whole) {
    if (text == kTerminator) {
      bound = 0;
    } else if (!text.ends_with("\r\n.\r\n")) {
      bound = text.size();
    }
  }
  std::size_t header_end;
  if (text.starts_with(kCrLf)) {
    header_end = kCrLf.size();
  } else if (std::size_t gap = text.find("\r\n\r\n");
             gap != std::string_view::npos && gap + 4 <= bound) {
    header_end = gap + 4;
  } else if (whole) {
    header_end = bound;
  } else {
    return std::string_view::npos;
  }
  std::size_t body_end = header_end;
  for (std::int32_t line = 0; line < lines; ++line) {
    if (body_end >= bound) {
      if (!whole) return std::string_view::npos;
      break;
    }
    const std::size_t line_end = text.find('\n', body_end);
    if (line_end == std::string_view::npos) {
      if (!whole) return std::string_view::npos;
      body_end = bound;
    } else {
      body_end = line_end + 1;
    }
  }
  return body_end;
}

}  // namespace

RetrReply::RetrReply(const MMail& mail) {
  InputFile file;
  if (!file.Open(mail.Path())) throw MError("Get Message Error.");
  const std::size_t length = static_cast<std::size_t>(file.length());
  // One byte more than the length: a file that has grown since it was
  // opened shows it in the last read, without a read of its own at the end.
  block_.reset(new char[kOk.size() + length + 1]);  // not cleared: the file fills it
  std::memcpy(block_.get(), kOk.data(), kOk.size());
  char* const text = block_.get() + kOk.size();
  std::size_t have = 0;
  bool paired = true;
  bool grown = false;
  for (;;) {
    // The piece that reaches the length asks for the byte after it too.
    const std::size_t want =
        std::min(kCheckPiece, length - have) + (length - have <= kCheckPiece ? 1 : 0);
    std::size_t got = 0;
    bool at_end = false;
    while (got < want && !at_end) {
      const long n = file.Read(text + have + got, want - got);
      if (n < 0) throw MError("Get Message Error.");
      got += static_cast<std::size_t>(n);
      // A regular file reads short only at its end.
      at_end = n == 0 || (have + got == length && got < want);
    }
    const std::size_t end = have + got;
    if (end > length) {
      grown = true;
      break;
    }
    if (end > have) {
      paired = paired &&
               LineEndsPaired(std::string_view(text, end), std::max<std::size_t>(have, 1), end);
    }
    have = end;
    if (at_end) break;
  }
  size_ = kOk.size() + have;
  if (!grown && paired && FormBoundsSound(std::string_view(text, have))) return;
  converted_.assign(kOk);
  converted_.append(mail.GetMessage());
  block_.reset();
}

std::string_view RetrReply::text() const {
  return block_ ? std::string_view(block_.get(), size_) : std::string_view(converted_);
}

std::string TopReply(const MMail& mail, std::int32_t lines) {
  InputFile file;
  if (!file.Open(mail.Path())) throw MError("Get Message Error.");
  // The file is read into the reply behind its status line, and the reply
  // is cut where TOP ends.
  std::string reply(kOk);
  std::size_t want = kTopFirstRead;
  for (;;) {
    const std::size_t asked = want - (reply.size() - kOk.size());
    const std::int64_t got = file.AppendTo(&reply, asked);
    if (got < 0) throw MError("Get Message Error.");
    const std::string_view text = std::string_view(reply).substr(kOk.size());
    std::size_t cut = std::string_view::npos;
    if (static_cast<std::size_t>(got) < asked) {  // the whole file is in
      if (!IsTransmissionForm(text)) {
        std::string stored = StoredText(std::string(text));
        reply.resize(kOk.size());
        reply.append(stored);
      }
      cut = TopCut(std::string_view(reply).substr(kOk.size()), true, lines);
    } else {
      // Up to the last line end read so far, the file is the start of the
      // stored text only when it is in transmission form; else all of it
      // is needed for the conversion.
      const std::size_t last_line_end = text.rfind('\n');
      const std::string_view part =
          text.substr(0, last_line_end == std::string_view::npos ? 0 : last_line_end + 1);
      if (!IsTransmissionForm(part)) {
        want = kWholeFile;
        continue;
      }
      cut = TopCut(part, false, lines);
    }
    if (cut != std::string_view::npos) {
      reply.resize(kOk.size() + cut);
      reply.append(kTerminator);
      return reply;
    }
    want = want > kWholeFile / 4 ? kWholeFile : want * 4;
  }
}

}  // namespace haldwick
