/*
 * Builds a mailbox on disk for tests and converts messages between plain and dot-stuffed form. Add
 * keeps both list files in step, and Snapshot captures the directory's contents for comparison.
 */
#include "support/mailbox_fixture.h"

#include <filesystem>
#include <stdexcept>

namespace haldwick::testing {

// "a\n.b" becomes "a\r\n..b\r\n.\r\n"; empty text yields the end line alone.
std::string StoredForm(std::string_view text) {
  std::string stored;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('.')) stored.push_back('.');
    stored.append(line).append("\r\n");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return stored + ".\r\n";
}

std::string UnstuffedForm(std::string_view stored) {
  if (!stored.ends_with(".\r\n")) throw std::invalid_argument("no end line");
  stored.remove_suffix(3);
  std::string text;
  std::size_t start = 0;
  while (start < stored.size()) {
    std::size_t end = stored.find("\r\n", start);
    // Each line keeps its CR LF, and a last piece without one runs to the end of the text.
    std::size_t next = end == std::string_view::npos ? stored.size() : end + 2;
    std::string_view line = stored.substr(start, next - start);
    // Only a doubled dot loses one: "..b" becomes ".b", while ".b" stays as it is.
    if (line.starts_with("..")) line.remove_prefix(1);
    text.append(line);
    start = next;
  }
  return text;
}

MailboxFixture::MailboxFixture() {
  dir_.Write("FILENAMELIST.DAT", "");
  dir_.Write("UIDLLIST.DAT", "");
}

MailboxFixture::MailboxFixture(const std::vector<FixtureMail>& mails) : MailboxFixture() {
  for (const FixtureMail& mail : mails) Add(mail);
}

void MailboxFixture::Add(const FixtureMail& mail) {
  dir_.Write(mail.file_name, mail.stored);
  file_names_ += mail.file_name + "\r\n";
  uidls_ += mail.uidl + "\r\n";
  // Both lists are rewritten from the strings kept in memory, not from disk, so changes made to
  // the list files by a session or by Write are lost at the next Add.
  dir_.Write("FILENAMELIST.DAT", file_names_);
  dir_.Write("UIDLLIST.DAT", uidls_);
}

void MailboxFixture::Remove(std::string_view name) const {
  // Removing a name that does not exist is not an error.
  std::filesystem::remove(dir_.Join(name));
}

std::map<std::string, std::string> MailboxFixture::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    std::string name = entry.path().filename().string();
    files[name] = dir_.Read(name);
  }
  return files;
}

}  // namespace haldwick::testing
