#include "retrieval/mail_file_name.h"

#include <utility>

#include "mailbox/in_flight.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace haldwick {
namespace {

constexpr std::string_view kRemovedCharacters = "\\/:,;*\"<>|?";

}  // namespace

std::string MakeFileName(std::string_view uidl) {
  std::string name;
  name.reserve(uidl.size());
  for (char c : uidl) {
    if (kRemovedCharacters.find(c) == std::string_view::npos) name.push_back(c);
  }
  return name;
}

MailFileNames::MailFileNames(const std::string& mail_box_dir,
                             const std::vector<std::string>& listed_names) {
  std::vector<std::string> entries;
  if (!ActiveFileSystem().ListNames(mail_box_dir, &entries)) {
    throw MError("Mail File Create Error.");
  }
  used_.reserve(listed_names.size() + entries.size());
  for (const std::string& name : listed_names) used_.insert(FileNameKey(name));
  for (const std::string& name : entries) used_.insert(FileNameKey(name));
}

bool MailFileNames::IsFree(const std::string& name) const {
  // A message under the name of a list or working file would be lost to
  // the next list update.
  // "." and ".." are in every directory, listed or not.
  return used_.count(FileNameKey(name)) == 0 && !IsMailboxWorkingName(name) && name != "." &&
         name != "..";
}

std::string MailFileNames::DistinctName(std::string_view made) {
  std::string base;
  for (char c : made.substr(0, kMaxMailFileNameBytes)) {
    // The response holds no NUL, but one would cut the path short at the
    // system call and write a file other than the one listed.
    if (c != '\0') base.push_back(c);
  }
  if (base.empty()) base = kFallbackMailFileName;
  if (IsFree(base)) return base;
  unsigned long& suffix = last_suffix_[base];
  for (;;) {
    ++suffix;
    std::string name = base + "-" + std::to_string(suffix);
    if (IsFree(name)) return name;
  }
}

void MailFileNames::Take(const std::string& name) { used_.insert(FileNameKey(name)); }

}  // namespace haldwick
