/*
 * Turns a failed open or write into an MError, so a constructed stream has its file open.
 */
#include "mailbox/file_stream.h"

#include "platform/error.h"

namespace haldwick {

MFileStream::MFileStream(const std::string& file_name) : file_name_(file_name) {
  if (!file_.OpenForCreate(file_name_)) throw MError("File Create Error.");
}

void MFileStream::Write(std::string_view data) {
  if (!file_.Write(data)) throw MError("File Write Error.");
}

}  // namespace haldwick
