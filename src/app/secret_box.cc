/*
 * Seals and opens stored secrets, told from plain text by a leading marker. Seal puts this
 * system's marker before the sealed text. Open strips it again, so both must use the same
 * SealMarker.
 */
#include "app/secret_box.h"

#include <optional>

#include "platform/file.h"
#include "platform/user_paths.h"

namespace haldwick {

std::string DefaultSecretKeyPath() {
  std::optional<std::string> config = EnvironmentVariable("XDG_CONFIG_HOME");
  std::string base;
  if (config && IsAbsolutePath(*config)) {
    base = *config;
  } else {
    std::string home = HomeDirectory();
    if (home.empty()) return "";
    base = JoinPath(home, ".config");
  }
  return JoinPath(JoinPath(base, "haldwick"), "secret.key");
}

SecretBox::SecretBox(std::string key_path) : seal_(std::move(key_path)) {}

SecretBox::OpenStatus SecretBox::Open(std::string_view stored, std::string* value) {
  value->clear();
  const std::string_view own = SealMarker();
  // Must come before the test of both markers below, which would reject this system's own values
  // too.
  if (stored.starts_with(own)) {
    return seal_.Open(stored.substr(own.size()), value) ? OpenStatus::kOpened : OpenStatus::kFailed;
  }
  // Sealed on the other system, under a key this one does not have.
  if (stored.starts_with(kSodiumSealMarker) || stored.starts_with(kWindowsSealMarker)) {
    return OpenStatus::kFailed;
  }
  *value = std::string(stored);
  return OpenStatus::kPlain;
}

std::string SecretBox::Seal(std::string_view value) {
  // An empty value gets the marker as well, so Open takes it as sealed, not plain.
  std::string text(SealMarker());
  text.append(seal_.Seal(value));
  return text;
}

}  // namespace haldwick
