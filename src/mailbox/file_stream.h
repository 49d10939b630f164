// MFileStream: one file opened for writing, created or truncated.
#ifndef HALDWICK_MAILBOX_FILE_STREAM_H_
#define HALDWICK_MAILBOX_FILE_STREAM_H_

#include <string>
#include <string_view>

#include "platform/file.h"

namespace haldwick {

class MFileStream {
 public:
  // Creates the file, or truncates it. Throws MError "File Create Error.".
  explicit MFileStream(const std::string& file_name);
  // Closes the file.
  ~MFileStream() = default;

  // One write of exactly data.size() bytes. Throws MError "File Write Error."
  // when fewer were written.
  void Write(std::string_view data);

  const std::string& FileName() const { return file_name_; }

 private:
  std::string file_name_;
  OutputFile file_;
};

}  // namespace haldwick

#endif  // HALDWICK_MAILBOX_FILE_STREAM_H_
