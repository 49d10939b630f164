// The list-file reader and the mailbox load on any bytes, and the message
// form checks that serving a stored file relies on. The input's first two
// bytes say where it splits into FILENAMELIST.DAT and UIDLLIST.DAT, the next
// two where the form check starts and stops. Besides what the sanitizers
// catch: entries hold no line break and survive writing; a loaded mailbox
// pairs entry i of each list; what GetMessage gives is in transmission form;
// and the vectorised LineEndsPaired agrees with the plain rule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "mailbox/mail.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/error.h"
#include "platform/notice.h"
#include "support/temp_dir.h"

namespace {

using namespace haldwick;

haldwick::testing::TempDir& MailBoxDir() {
  static haldwick::testing::TempDir dir;
  return dir;
}

// The rule LineEndsPaired states, one byte at a time.
bool PairedPlain(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] == '\0' || (text[i] == '\n') != (text[i - 1] == '\r')) return false;
  }
  return true;
}

void CheckSplit(std::string_view text) {
  const std::vector<std::string> lines = SplitLines(text);
  for (const std::string& line : lines) {
    FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  }
  FUZZ_CHECK(SplitLines(JoinLines(lines)) == lines);
  const std::vector<std::string> kept = SplitLinesKeepingNul(text);
  for (const std::string& line : kept) FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
  FUZZ_CHECK(SplitLinesKeepingNul(JoinLines(kept)) == kept);
  // Without a NUL byte both forms read the same lines.
  if (text.find('\0') == std::string_view::npos) FUZZ_CHECK(kept == lines);
}

void CheckForm(std::string_view text, std::size_t from, std::size_t to) {
  const bool whole = IsTransmissionForm(text);
  FUZZ_CHECK(whole == (FormBoundsSound(text) && PairedPlain(text, 1, text.size())));
  if (from >= 1 && from <= to && to <= text.size()) {
    FUZZ_CHECK(LineEndsPaired(text, from, to) == PairedPlain(text, from, to));
  }
  const std::string stored = StoredText(std::string(text));
  FUZZ_CHECK(IsTransmissionForm(stored));
  if (whole) FUZZ_CHECK(stored == text);
}

// A name the loader takes at its word: one that leaves the mailbox would
// have this program read the machine's files, which tells nothing.
bool InsideMailbox(std::string_view name) {
  return name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
}

void CheckMailbox(std::string_view file_names, std::string_view uidls) {
  MailBoxDir().Write(kFileNameListName, file_names);
  MailBoxDir().Write(kUidlListName, uidls);
  MStringList names;
  MStringList ids;
  std::vector<MMail> mails;
  // A session's table splits the lists on its own; it must agree.
  static MailboxTable table;
  bool table_loaded = true;
  try {
    LoadMailboxTable(MailBoxDir().path(), table);
  } catch (const MError&) {
    table_loaded = false;
  }
  try {
    LoadMailbox(MailBoxDir().path(), names, ids, mails);
  } catch (const MError&) {
    FUZZ_CHECK(SplitLines(file_names).size() != SplitLines(uidls).size());
    FUZZ_CHECK(!table_loaded);
    return;
  }
  FUZZ_CHECK(table_loaded && table.mails.size() == mails.size());
  for (std::size_t i = 0; i < mails.size(); ++i) {
    FUZZ_CHECK(table.mails[i].FileName == mails[i].FileName && table.mails[i].Uidl == mails[i].Uidl);
  }
  FUZZ_CHECK(names.Strings == SplitLines(file_names));
  FUZZ_CHECK(ids.Strings == SplitLines(uidls));
  FUZZ_CHECK(mails.size() == names.Strings.size());
  for (std::size_t i = 0; i < mails.size(); ++i) {
    FUZZ_CHECK(mails[i].FileName == names.Strings[i] && mails[i].Uidl == ids.Strings[i]);
    if (!InsideMailbox(mails[i].FileName)) continue;
    try {
      FUZZ_CHECK(mails[i].GetSize() >= 0);
      FUZZ_CHECK(IsTransmissionForm(mails[i].GetMessage()));
    } catch (const MError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Message files that the lists may name: one as the store writes it, one
  // that is not in transmission form, one shorter than an end line.
  MailBoxDir().Write("m1.eml", "Subject: one\r\n\r\nbody\r\n.\r\n");
  static constexpr char kTwo[] = "Subject: two\n\nlone LF\rlone CR\0after NUL\r\n.";
  MailBoxDir().Write("m2.eml", std::string_view(kTwo, sizeof kTwo - 1));
  MailBoxDir().Write("m3.eml", ".\r");
  SetNoticeSink([](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t split = (std::size_t{data[0]} << 8 | data[1]);
  const std::size_t from = data[2];
  const std::size_t to = std::size_t{data[3]} * 4;
  const std::string_view input(reinterpret_cast<const char*>(data) + 4, size - 4);

  CheckSplit(input);
  CheckForm(input, from, to);
  const std::size_t at = input.empty() ? 0 : split % (input.size() + 1);
  CheckMailbox(input.substr(0, at), input.substr(at));
  return 0;
}
