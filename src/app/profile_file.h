// ProfileFile: our reader and writer of Windows profile (INI) files.
//
// Sections ("[Name]") and keys ("key=value") are matched without regard to
// ASCII case; the first match counts. Lines before the first section, lines
// starting with ';', lines without '=' and duplicates are never matched but
// are kept, as are unknown keys, so that writing a key changes nothing else
// of the file. A value ends at a NUL byte; it is trimmed of blanks, and one
// pair of matching quotes around it is removed, as Windows' own reader does;
// the writer quotes a value that would otherwise lose its blanks or quotes.
//
// Not thread-safe; the settings use it on the main thread.
#ifndef HALDWICK_APP_PROFILE_FILE_H_
#define HALDWICK_APP_PROFILE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace haldwick {

// Windows' profile reader fills a 1024-byte buffer: a longer value is cut.
inline constexpr std::size_t kMaxProfileValueChars = 1023;

// A whole value as an integer: optional sign and decimal digits, or "0x" /
// "0X" and hexadecimal digits, in the range of a 32-bit signed integer.
// Anything else (empty, trailing text, overflow) is nullopt.
std::optional<std::int32_t> ParseProfileInteger(std::string_view text);

class ProfileFile {
 public:
  ProfileFile() = default;  // a new, empty file
  explicit ProfileFile(std::string_view text);

  // Replaces the contents by those of the file at `path`; on failure the
  // contents are empty (as for a new file).
  ReadStatus Load(const std::string& path);

  // The value of the key, not cut to kMaxProfileValueChars; nullopt when
  // section or key is missing.
  std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;

  // The value cut to kMaxProfileValueChars, or `default_value` when missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  // ParseProfileInteger of the value, or `default_value` when the key is
  // missing or its value is no integer.
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t default_value) const;
  // The value as an integer, non-zero meaning true; `default_value` as for
  // ReadInteger.
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

  // Sets the key, in place when it exists, else after the section's last
  // key; a new section goes at the end of the file. A value holding a line
  // break or NUL is cut there: the file could not hold the rest.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"

  // The numbers (from 1) of the lines that cannot be read: a NUL or another
  // control byte (tab aside) before the line's '=', or anywhere in a line
  // without one. Such a line is never matched, like any other it does not
  // understand, and is kept as it is.
  const std::vector<std::size_t>& damaged_lines() const { return damaged_lines_; }

  // The file's text: every line followed by CR LF.
  std::string Text() const;

  // Replaces the file at `path` with Text(), crash-safely. True on success.
  bool Save(const std::string& path) const;

 private:
  struct Line {
    enum class Kind { kOther, kSection, kKey };
    std::string text;  // the line as it stands in the file
    Kind kind = Kind::kOther;
    std::string name;  // section name or key, trimmed
  };

  void Parse(std::string_view text);
  // Index of the key's line, or -1; `section_end` gets the index after the
  // section's last key (or its header), or -1 when the section is missing.
  std::ptrdiff_t Find(std::string_view section, std::string_view key,
                      std::ptrdiff_t* section_end) const;

  std::vector<Line> lines_;
  std::vector<std::size_t> damaged_lines_;
  bool byte_order_mark_ = false;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_PROFILE_FILE_H_
