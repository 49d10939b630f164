// Message file names: the name made from a unique id, and the choice of a
// name that no other message of the mailbox uses.
#ifndef HALDWICK_RETRIEVAL_MAIL_FILE_NAME_H_
#define HALDWICK_RETRIEVAL_MAIL_FILE_NAME_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "retrieval/limits.h"

namespace haldwick {

// The id with every occurrence of the eleven removed characters deleted:
// backslash, slash, colon, comma, semicolon, asterisk, double quote, '<',
// '>', '|' and '?'. Every other byte stays, in order. Pure.
std::string MakeFileName(std::string_view uidl);

// Used when a made name is empty (an id of removed characters only).
inline constexpr std::string_view kFallbackMailFileName = "mail";

// The names one store may give to new message files. A name is free when
// no list entry names it, no new message of this run took it, no file or
// directory of that name is in the mailbox directory, and it is none of the
// gateway's own working names (IsMailboxWorkingName). A name that is not
// free gets "-1", "-2", ... appended, the first free one winning. Names are
// compared as the system compares them (FileNameKey).
// The directory is listed once, when it is made: the caller holds the
// mailbox's access, so no other writer adds names meanwhile.
class MailFileNames {
 public:
  // Throws MError "Mail File Create Error." when the directory cannot be
  // listed.
  MailFileNames(const std::string& mail_box_dir, const std::vector<std::string>& listed_names);

  // A free name for the made name `made` (MakeFileName's result): cut to
  // kMaxMailFileNameBytes, kFallbackMailFileName when empty, then made
  // distinct. Does not take it.
  std::string DistinctName(std::string_view made);

  // Marks `name` as used by a message of this run.
  void Take(const std::string& name);

 private:
  bool IsFree(const std::string& name) const;

  // Keys of the list entries, of this run's names and of the directory's.
  std::unordered_set<std::string> used_;
  // Per base name, the last suffix found taken, so that many ids with the
  // same made name cost one probe each rather than a walk from "-1".
  std::unordered_map<std::string, unsigned long> last_suffix_;
};

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_MAIL_FILE_NAME_H_
