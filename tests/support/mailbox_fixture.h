// A temporary mailbox directory with real list files and message files, for
// tests of anything that reads or changes the mailbox.
#ifndef HALDWICK_TESTS_SUPPORT_MAILBOX_FIXTURE_H_
#define HALDWICK_TESTS_SUPPORT_MAILBOX_FIXTURE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace haldwick::testing {

// The stored form of a message given as plain text: every line (ended by LF
// or CR LF in `text`; a last line without one counts too) ended by CR LF, a
// line that begins with "." given another ".", then the end line "." CR LF.
std::string StoredForm(std::string_view text);

// What a client holds after it has received a stored message and undone
// the dot-stuffing: the stored text without its end line, every line that
// begins with ".." losing one ".".
std::string UnstuffedForm(std::string_view stored);

struct FixtureMail {
  std::string file_name;
  std::string uidl;
  std::string stored;  // the file's bytes
};

class MailboxFixture {
 public:
  // Both list files exist and are empty.
  MailboxFixture();
  explicit MailboxFixture(const std::vector<FixtureMail>& mails);
  MailboxFixture(const MailboxFixture&) = delete;
  MailboxFixture& operator=(const MailboxFixture&) = delete;

  const std::string& dir() const { return dir_.path(); }

  // Writes the message file and appends one entry to each list.
  void Add(const FixtureMail& mail);

  // The bytes of FILENAMELIST.DAT and UIDLLIST.DAT ("<missing>" when absent).
  std::string FileNameList() const { return dir_.Read("FILENAMELIST.DAT"); }
  std::string UidlList() const { return dir_.Read("UIDLLIST.DAT"); }

  std::string Read(std::string_view name) const { return dir_.Read(name); }
  bool Exists(std::string_view name) const { return dir_.Exists(name); }
  void Write(std::string_view name, std::string_view contents) const { dir_.Write(name, contents); }
  void Remove(std::string_view name) const;

  // Every file of the directory, name to contents: compare two snapshots to
  // see that a session left the mailbox exactly as it was.
  std::map<std::string, std::string> Snapshot() const;

 private:
  TempDir dir_;
  std::string file_names_;
  std::string uidls_;
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_MAILBOX_FIXTURE_H_
