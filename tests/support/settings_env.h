// Fixtures of the settings tests: a private home for the test (so that no
// test ever touches the real one), and a recorder of user notices.
#ifndef HALDWICK_TESTS_SUPPORT_SETTINGS_ENV_H_
#define HALDWICK_TESTS_SUPPORT_SETTINGS_ENV_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/notice.h"
#include "support/temp_dir.h"

namespace haldwick::testing {

// Points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME into a temporary directory
// and restores all three when it goes.
class ScopedUserHome {
 public:
  ScopedUserHome();
  ~ScopedUserHome();
  ScopedUserHome(const ScopedUserHome&) = delete;
  ScopedUserHome& operator=(const ScopedUserHome&) = delete;

  const std::string& root() const { return dir_.path(); }
  std::string home() const { return dir_.Join("home"); }
  // Sets (nullopt: unsets) HOME, XDG_CONFIG_HOME or XDG_DATA_HOME for the
  // rest of the test.
  void Set(const char* name, const std::optional<std::string>& value);

 private:
  TempDir dir_;
  std::optional<std::string> saved_home_, saved_config_, saved_data_;
};

// Collects every ShowNotice text while it lives.
class NoticeRecorder {
 public:
  NoticeRecorder();
  ~NoticeRecorder();
  NoticeRecorder(const NoticeRecorder&) = delete;
  NoticeRecorder& operator=(const NoticeRecorder&) = delete;

  std::vector<std::string> notices;

 private:
  NoticeSink previous_;
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_SETTINGS_ENV_H_
