/*
 * Turns a list file's text into lines and back, with loading built on the splitters and saving on
 * JoinLines.
 */
#include "mailbox/string_list.h"

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/replace_files.h"

namespace haldwick {

std::vector<std::string> SplitLines(std::string_view text) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  return SplitLinesKeepingNul(text.substr(0, text.find('\0')));
}

std::vector<std::string> SplitLinesKeepingNul(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // Skips the LF of a pair, so "a\r\nb" gives no empty entry between "a" and "b".
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // For "a\r\n" start is 3, the size, so nothing is added.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// A line that itself holds a CR, LF or NUL does not read back as it was.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::size_t total = 0;
  for (const std::string& line : lines) total += line.size() + 2;
  std::string text;
  text.reserve(total);
  for (const std::string& line : lines) {
    text.append(line);
    text.append("\r\n");
  }
  return text;
}

ReadStatus MStringList::LoadFromFile(const std::string& path) {
  std::string text;
  ReadStatus status = ActiveFileSystem().Read(path, &text);
  Strings = status == ReadStatus::kOk ? SplitLines(text) : std::vector<std::string>{};
  return status;
}

void MStringList::SaveToFile(const std::string& path) const {
  if (!ReplaceFile(path, Text())) throw MError("File Write Error.");
}

}  // namespace haldwick
