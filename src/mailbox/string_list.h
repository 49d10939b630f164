// MStringList: one list of text lines in the list-file form.
//
// Read form: a line ends at CR LF, at a lone CR or at a lone LF; a last line
// without a break is still an entry; a break at the very end adds no empty
// entry; a NUL byte ends the text. Written form: every entry followed by
// CR LF, in one write; an empty list gives a file of 0 bytes.
#ifndef HALDWICK_MAILBOX_STRING_LIST_H_
#define HALDWICK_MAILBOX_STRING_LIST_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace haldwick {

// Splits `text` in the read form.
std::vector<std::string> SplitLines(std::string_view text);

// Splits `text` at its line breaks as the read form does, but a NUL byte is
// an ordinary character there (the form of the logs, which lose nothing
// after one).
std::vector<std::string> SplitLinesKeepingNul(std::string_view text);

// Every line followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

class MStringList {
 public:
  std::vector<std::string> Strings;

  // Replaces the lines by those of the file. On failure the list is empty.
  ReadStatus LoadFromFile(const std::string& path);

  // Writes the written form. The file is replaced crash-safely: a failure or
  // crash leaves the old file or the new one whole. Throws MError
  // "File Write Error." on failure.
  void SaveToFile(const std::string& path) const;

  std::string Text() const { return JoinLines(Strings); }
};

}  // namespace haldwick

#endif  // HALDWICK_MAILBOX_STRING_LIST_H_
