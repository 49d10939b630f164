// The settings-file reader on any bytes. The input's first byte picks a key
// and its first line (after that byte) is a value to write; the rest is the
// file. Besides what the sanitizers catch: the file's text read again gives
// every key as before; a written key reads back as written (cut at a line
// break or NUL) and changes no other key; and the settings load, which never
// throws, reads the file as Haldwick.INI.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/profile_file.h"
#include "app/settings.h"
#include "fuzz_check.h"
#include "platform/notice.h"
#include "support/temp_dir.h"

namespace {

using namespace haldwick;

struct Key {
  const char* section;
  const char* key;
};

// The keys the settings load reads, and one it does not.
constexpr Key kKeys[] = {
    {"Haldwick", "USER"},      {"Haldwick", "PASS"},          {"Haldwick", "Port"},
    {"Haldwick", "TaskTray"},  {"Haldwick", "localhostonly"}, {"Haldwick", "Code"},
    {"Haldwick", "UseTLS"},    {"Haldwick", "TLSPort"},       {"Haldwick", "RequireTLS"},
    {"Haldwick", "TLSCert"},   {"Haldwick", "TLSKey"},        {"Haldwick", "CAFile"},
    {"Haldwick", "MaxFeedMB"}, {"Haldwick", "Left"},          {"Haldwick", "Top"},
    {"Haldwick", "Width"},     {"Haldwick", "Height"},        {"Haldwick", "WindowMaximized"},
    {"Proxy", "UseProxy"},     {"Proxy", "Proxy"},            {"Proxy", "proxyport"},
    {"Timer", "UseTimer"},     {"Timer", "interval"},         {"Other", "Unknown"},
    {"Haldwick", "Language"},  {"Haldwick", "FeedExtensions"}, {"Proxy", "ProxyUser"},
    {"Proxy", "ProxyPass"},    {"Haldwick", "IMAPPort"},      {"Haldwick", "IMAPSPort"},
};
constexpr std::size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

haldwick::testing::TempDir& AppDir() {
  static haldwick::testing::TempDir dir;
  return dir;
}

void CheckSameKeys(const ProfileFile& a, const ProfileFile& b, std::size_t except) {
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    if (i != except) FUZZ_CHECK(a.ReadValue(kKeys[i].section, kKeys[i].key) ==
                                b.ReadValue(kKeys[i].section, kKeys[i].key));
  }
}

void CheckReaders(const ProfileFile& file) {
  for (const Key& k : kKeys) {
    const std::optional<std::string> value = file.ReadValue(k.section, k.key);
    const std::string text = file.ReadString(k.section, k.key, "default");
    FUZZ_CHECK(text.size() <= kMaxProfileValueChars);
    FUZZ_CHECK(value ? value->starts_with(text) : text == "default");
    const std::optional<std::int32_t> number = ParseProfileInteger(text);
    FUZZ_CHECK(file.ReadInteger(k.section, k.key, -7) == number.value_or(-7));
    FUZZ_CHECK(file.ReadBool(k.section, k.key, true) == (number ? *number != 0 : true));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The settings load would look for the user's key under the home
  // directory: here it looks in the fuzzer's own directory, and finds none.
  ::setenv("XDG_CONFIG_HOME", AppDir().path().c_str(), 1);
  // A notice (a protected value that does not open) is no finding.
  SetNoticeSink([](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chosen = data[0] % kKeyCount;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t line_end = input.find('\n');
  const std::string_view value = input.substr(0, line_end);
  const std::string_view text =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const ProfileFile file(text);
  CheckReaders(file);
  const ProfileFile again(file.Text());
  CheckSameKeys(file, again, kKeyCount);
  FUZZ_CHECK(again.Text() == file.Text());

  ProfileFile written(text);
  const Key& k = kKeys[chosen];
  written.WriteString(k.section, k.key, value);
  const std::string expected(value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3))));
  FUZZ_CHECK(written.ReadValue(k.section, k.key) == expected);
  CheckSameKeys(file, written, chosen);
  const ProfileFile written_again(written.Text());
  FUZZ_CHECK(written_again.ReadValue(k.section, k.key) == expected);
  CheckSameKeys(file, written_again, chosen);

  AppDir().Write("Haldwick.INI", text);
  Settings settings;
  WindowPlacement window;
  SettingsLoad(AppDir().path(), &settings, &window);
  return 0;
}
