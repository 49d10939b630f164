/*
 * Both fixtures replace process-wide state in the constructor and put the old value back in the
 * destructor, so fixtures whose lifetimes overlap must nest, the last one made going first.
 */
#include "support/settings_env.h"

#include "platform/user_paths.h"

namespace haldwick::testing {

ScopedUserHome::ScopedUserHome()
    : saved_home_(EnvironmentVariable("HOME")),
      saved_config_(EnvironmentVariable("XDG_CONFIG_HOME")),
      saved_data_(EnvironmentVariable("XDG_DATA_HOME")) {
  // Join only builds names, so the three directories are not created here.
  SetEnvironmentVariable("HOME", home());
  SetEnvironmentVariable("XDG_CONFIG_HOME", dir_.Join("config"));
  SetEnvironmentVariable("XDG_DATA_HOME", dir_.Join("data"));
}

ScopedUserHome::~ScopedUserHome() {
  SetEnvironmentVariable("HOME", saved_home_);
  SetEnvironmentVariable("XDG_CONFIG_HOME", saved_config_);
  SetEnvironmentVariable("XDG_DATA_HOME", saved_data_);
}

void ScopedUserHome::Set(const char* name, const std::optional<std::string>& value) {
  SetEnvironmentVariable(name, value);
}

NoticeRecorder::NoticeRecorder()
    : previous_(SetNoticeSink([this](const std::string& text) { notices.push_back(text); })) {}

// The installed sink captures this, so it is replaced before notices is destroyed.
NoticeRecorder::~NoticeRecorder() { SetNoticeSink(std::move(previous_)); }

}  // namespace haldwick::testing
