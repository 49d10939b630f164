#include "pop3/retr_reply.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"
#include "pop3/limits.h"

namespace haldwick {
namespace {

constexpr std::string_view kOk = "+OK\r\n";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kTerminator = ".\r\n";
constexpr std::size_t kWholeFile = std::numeric_limits<std::size_t>::max();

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

namespace {

// GetMessage's conversion, a piece at a time: the text up to a NUL byte, each
// CR, LF or CR LF a line end written as CR LF, and a last line without one
// given it. A text already in that form comes out unchanged, so a piece that
// is in it is passed on as it is.
class StoredForm {
 public:
  // Appends the converted `piece` to `out`; false once a NUL byte ended the
  // text (nothing after it counts).
  bool Convert(std::string_view piece, std::string* out) {
    for (const char c : piece) {
      if (c == '\0') return false;
      if (c == '\n') {
        out->append(cr_pending_ ? "\n" : "\r\n");
        cr_pending_ = false;
        line_open_ = false;
        continue;
      }
      if (cr_pending_) out->push_back('\n');
      out->push_back(c);
      cr_pending_ = c == '\r';
      line_open_ = c != '\r';
    }
    return true;
  }
  // The state after `piece` was passed on unchanged (non-empty, in form).
  void PassedOn(std::string_view piece) {
    cr_pending_ = piece.back() == '\r';
    line_open_ = piece.back() != '\r' && piece.back() != '\n';
  }
  // What the end of the text adds: the LF of a last CR, or the line end of
  // a last line without one.
  std::string_view Tail() const {
    if (cr_pending_) return "\n";
    return line_open_ ? kCrLf : std::string_view();
  }

 private:
  bool cr_pending_ = false;  // a CR was written, its LF not yet
  bool line_open_ = false;   // the last line written has no line end yet
};

}  // namespace

void SendRetrReply(const MMail& mail, const std::function<void(std::string_view)>& send) {
  InputFile file;
  // A record measured in this session (by STAT or LIST) needs only the
  // open: its size says how much there is to read.
  const bool measured = mail.Size >= 0;
  const std::string path = mail.Path();
  if (path.empty() || !(measured ? file.OpenMeasured(path, mail.Size + kEndLineBytes)
                                 : file.Open(path))) {
    throw MError("Get Message Error.");
  }
  // A piece no larger than the file (and a byte, so that the first read
  // already ends short), so that a small message costs a small block.
  const std::size_t piece_bytes =
      std::min(kRetrPieceBytes, static_cast<std::size_t>(file.length()) + 1);
  // The status line, then the piece; room for the end's CR LF behind it.
  // Before each later piece stands the last byte of the one before, so that
  // a line end split between the two is checked as one.
  const std::unique_ptr<char[]> block(new char[kOk.size() + piece_bytes + kCrLf.size()]);
  std::memcpy(block.get(), kOk.data(), kOk.size());
  char* const piece = block.get() + kOk.size();
  StoredForm form;
  std::string converted;
  bool first = true;
  bool at_end = false;
  while (!at_end) {
    std::size_t got = 0;
    while (got < piece_bytes) {
      const std::size_t asked = piece_bytes - got;
      const long n = file.Read(piece + got, asked);
      if (n < 0) throw MError("Get Message Error.");
      got += static_cast<std::size_t>(n);
      // A regular file reads short only at its end: no read to find a 0.
      if (static_cast<std::size_t>(n) < asked) {
        at_end = true;
        break;
      }
    }
    // Something other than that regular file under the name (a FIFO reads
    // empty at once) is told apart by the full open.
    if (first && measured && got == 0 && !InputFile().Open(path)) {
      throw MError("Get Message Error.");
    }
    // The bytes before the piece: the status line (whose LF is no CR, so a
    // first LF counts as unpaired), or the last byte of the piece before.
    const std::size_t before = first ? kOk.size() : 1;
    const std::string_view checked(piece - before, before + got);
    if (got > 0 && LineEndsPaired(checked, before, checked.size())) {
      form.PassedOn(std::string_view(piece, got));
      std::size_t size = got;
      if (at_end) {
        const std::string_view tail = form.Tail();
        if (!tail.empty()) std::memcpy(piece + got, tail.data(), tail.size());
        size += tail.size();
      }
      send(std::string_view(piece - (first ? kOk.size() : 0), size + (first ? kOk.size() : 0)));
      piece[-1] = piece[got - 1];
    } else {
      converted.assign(first ? kOk : std::string_view());
      if (!form.Convert(std::string_view(piece, got), &converted)) at_end = true;
      if (at_end) converted.append(form.Tail());
      if (!converted.empty()) send(converted);
      if (got > 0) piece[-1] = piece[got - 1];
    }
    first = false;
  }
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
