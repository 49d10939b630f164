/*
 * Follows secrets through the settings file: SettingsSave seals PASS, Code and ProxyPass into a
 * text that starts with a marker, and SettingsLoad opens them again or leaves them empty and gives
 * a notice. Each test has its own home folder, settings folder and notice recorder through the
 * fixture. On POSIX the key file is found through XDG_CONFIG_HOME, so changing that variable plays
 * another account.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/secret_box.h"
#include "app/settings.h"
#include "platform/error.h"
#include "platform/user_paths.h"
#include "support/settings_env.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using testing::NoticeRecorder;
using testing::ScopedUserHome;
using testing::TempDir;

// Each system seals with its own marker; POSIX keeps its key in a file of
// the user, Windows with the account.
#ifdef _WIN32
constexpr char kOwnMarker[] = "dpapi1:";
constexpr char kOtherMarker[] = "sbox1:";
#else
constexpr char kOwnMarker[] = "sbox1:";
constexpr char kOtherMarker[] = "dpapi1:";
#endif

#ifdef _WIN32
// GTEST_SKIP returns from the function it stands in, so the macro belongs in the test body itself
// and must come before the steps that need the key file.
#define SKIP_WITHOUT_KEY_FILE() GTEST_SKIP() << "Windows keeps the key with the account, not in a file"
#else
#define SKIP_WITHOUT_KEY_FILE() static_cast<void>(0)
#endif

// The value of the line "key=value" in the file's text.
std::string ValueLine(const std::string& ini, const std::string& key) {
  // The leading line break ties the key to the start of a line, so a key on the very first line is
  // not found; the files here start with a section header. Sections are ignored and the first
  // match counts.
  const std::string head = "\n" + key + "=";
  std::size_t at = ini.find(head);
  if (at == std::string::npos) return "<missing>";
  at += head.size();
  // On a last line without a line end the search gives npos; the count is then larger than the
  // rest, and substr takes everything up to the end.
  return ini.substr(at, ini.find_first_of("\r\n", at) - at);
}

class SettingsSecretTest : public ::testing::Test {
 protected:
  // Built from the root folder, not from XDG_CONFIG_HOME, so it keeps naming the first account's
  // key after a test has switched the variable.
  std::string KeyPath() const { return user_.root() + "/config/haldwick/secret.key"; }

  Settings Load() {
    Settings s;
    WindowPlacement w;
    SettingsLoad(app_.path(), &s, &w);
    return s;
  }

  void Save(const Settings& s) { SettingsSave(app_.path(), s, WindowPlacement{}); }

  ScopedUserHome user_;
  NoticeRecorder recorder_;
  TempDir app_;
};

TEST_F(SettingsSecretTest, PassAndCodeAreStoredProtectedAndReadBack) {
  Settings s;
  s.PASS = "s3cret-pass";
  s.Code = "s3cret-pass";  // the same value seals differently
  s.USER = "alice";
#ifndef _WIN32
  // There is no key file yet; the first save that has something to seal creates it.
  ASSERT_FALSE(FileMode(KeyPath()) >= 0);
#endif
  Save(s);

  const std::string ini = app_.Read("Haldwick.INI");
  EXPECT_EQ(ini.find("s3cret"), std::string::npos) << ini;
  const std::string pass = ValueLine(ini, "PASS");
  const std::string code = ValueLine(ini, "Code");
  EXPECT_EQ(pass.rfind(kOwnMarker, 0), 0u) << pass;
  EXPECT_EQ(code.rfind(kOwnMarker, 0), 0u) << code;
  EXPECT_NE(pass, code);
  EXPECT_EQ(ValueLine(ini, "USER"), "alice");
#ifdef _WIN32
  EXPECT_EQ(FileMode(KeyPath()), -1) << "no key file on Windows";
#else
  EXPECT_EQ(FileMode(KeyPath()), 0600);
  EXPECT_EQ(FileMode(user_.root() + "/config/haldwick"), 0700);
#endif

  Settings loaded = Load();
  EXPECT_EQ(loaded.PASS, "s3cret-pass");
  EXPECT_EQ(loaded.Code, "s3cret-pass");
  EXPECT_TRUE(recorder_.notices.empty());
}

TEST_F(SettingsSecretTest, TheProxyPasswordIsStoredProtectedBesideItsUser) {
  Settings s;
  s.ProxyUser = "office";
  s.ProxyPass = "proxy-s3cret";
  Save(s);
  const std::string ini = app_.Read("Haldwick.INI");
  EXPECT_EQ(ini.find("proxy-s3cret"), std::string::npos) << ini;
  const std::size_t section = ini.find("[Proxy]");
  ASSERT_NE(section, std::string::npos) << ini;
  // A missing key would give npos, which is also greater than section; the next check catches that
  // case, since ValueLine then returns a text without the marker.
  EXPECT_GT(ini.find("\nProxyPass="), section) << ini;
  EXPECT_EQ(ValueLine(ini, "ProxyPass").rfind(kOwnMarker, 0), 0u) << ini;
  EXPECT_EQ(ValueLine(ini, "ProxyUser"), "office");
  Settings loaded = Load();
  EXPECT_EQ(loaded.ProxyUser, "office");
  EXPECT_EQ(loaded.ProxyPass, "proxy-s3cret");
  EXPECT_TRUE(recorder_.notices.empty());

  // Typed in by hand it is taken as it is; under [Haldwick] it is no
  // proxy password.
  app_.Write("Haldwick.INI", "[Haldwick]\nProxyPass=wrong-place\n[Proxy]\nProxyPass=plain\n");
  loaded = Load();
  EXPECT_EQ(loaded.ProxyPass, "plain");
  EXPECT_TRUE(recorder_.notices.empty());
}

TEST_F(SettingsSecretTest, PlainValueIsAcceptedAndProtectedAtTheNextSave) {
  app_.Write("Haldwick.INI", "[Haldwick]\nPASS=plain-pw\nCode=plain-code\n");
  Settings s = Load();
  EXPECT_EQ(s.PASS, "plain-pw");
  EXPECT_EQ(s.Code, "plain-code");
  EXPECT_TRUE(recorder_.notices.empty());
  // A text without a marker counts as plain. Saving seals it, and the shared beginning plain- lets
  // one search cover both values.
  Save(s);
  const std::string ini = app_.Read("Haldwick.INI");
  EXPECT_EQ(ini.find("plain-"), std::string::npos) << ini;
  Settings again = Load();
  EXPECT_EQ(again.PASS, "plain-pw");
  EXPECT_EQ(again.Code, "plain-code");
}

TEST_F(SettingsSecretTest, ValueUnderAnotherKeyIsEmptyWithOneNoticeAndKept) {
  SKIP_WITHOUT_KEY_FILE();
  Settings s;
  s.PASS = "first-user-pass";
  s.Code = "first-user-code";
  Save(s);
  const std::string sealed_ini = app_.Read("Haldwick.INI");

  // Another account: another key folder.
  user_.Set("XDG_CONFIG_HOME", user_.root() + "/other-config");
  // Both secrets fail to open under the new folder, but they share one notice, and it must show
  // neither the secret nor the sealed text.
  Settings other = Load();
  EXPECT_EQ(other.PASS, "");
  EXPECT_EQ(other.Code, "");
  ASSERT_EQ(recorder_.notices.size(), 1u);
  EXPECT_EQ(recorder_.notices[0].find("first-user"), std::string::npos);
  EXPECT_EQ(recorder_.notices[0].find("sbox1:"), std::string::npos);

  // Saved again without new values: the protected texts stay as they were.
  other.USER = "changed";
  Save(other);
  const std::string ini = app_.Read("Haldwick.INI");
  EXPECT_EQ(ValueLine(ini, "PASS"), ValueLine(sealed_ini, "PASS"));
  EXPECT_EQ(ValueLine(ini, "Code"), ValueLine(sealed_ini, "Code"));
  EXPECT_EQ(FileMode(user_.root() + "/other-config/haldwick/secret.key"), -1)
      << "nothing new to seal, so no key was needed";

  user_.Set("XDG_CONFIG_HOME", user_.root() + "/config");
  recorder_.notices.clear();
  // Back under the first key the untouched sealed texts open again, which proves that the save in
  // between lost nothing.
  Settings back = Load();
  EXPECT_EQ(back.PASS, "first-user-pass");
  EXPECT_EQ(back.Code, "first-user-code");
  EXPECT_EQ(back.USER, "changed");
  EXPECT_TRUE(recorder_.notices.empty());

  // A new value entered under the other key replaces the old one.
  user_.Set("XDG_CONFIG_HOME", user_.root() + "/other-config");
  other = Load();
  other.PASS = "second-user-pass";
  Save(other);
  EXPECT_EQ(Load().PASS, "second-user-pass");
}

TEST_F(SettingsSecretTest, DamagedProtectedValuesAreEmptyAndReported) {
  Settings s;
  s.PASS = "pw";
  Save(s);
  const std::string good = ValueLine(app_.Read("Haldwick.INI"), "PASS");
  std::string flipped = good;
  // Index 10 lies behind either marker, in the sealed text itself. Choosing B where an A stands
  // makes sure that the character really changes.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  std::string flipped_tail = good;  // the seal's tag or its last bytes
  char& tail = flipped_tail[good.size() - 6];
  tail = tail == 'A' ? 'B' : 'A';
  const std::string own = kOwnMarker;
  // The marker alone, a body with too little or the wrong characters, one shortened and one
  // extended by four characters, and a change near each end. Each must count as damaged, not as a
  // plain password, and PASS and Code together give one notice.
  const std::string rows[] = {
      own,      own + "!!!!",   own + "AAAA", good.substr(0, good.size() - 4),
      flipped,  flipped_tail, good + "AAAA",
  };
  for (const std::string& stored : rows) {
    app_.Write("Haldwick.INI", "[Haldwick]\nPASS=" + stored + "\nCode=" + stored + "\n");
    recorder_.notices.clear();
    Settings loaded = Load();
    EXPECT_EQ(loaded.PASS, "") << (&stored - rows) << " " << stored;
    EXPECT_EQ(loaded.Code, "") << stored;
    EXPECT_EQ(recorder_.notices.size(), 1u) << stored;
  }
}

// A settings file carried over from the other system: its sealed values
// cannot open here, and saving must not turn them into plain text or drop
// them.
TEST_F(SettingsSecretTest, ValueSealedOnTheOtherSystemIsEmptyWithOneNoticeAndKept) {
  const std::string other_pass = std::string(kOtherMarker) + "c2VhbGVkIGVsc2V3aGVyZQ==";
  const std::string other_code = std::string(kOtherMarker) + "AQAAANCMnd8BFdERjHoAwE/Cl+s=";
  app_.Write("Haldwick.INI",
             "[Haldwick]\nUSER=bob\nPASS=" + other_pass + "\nCode=" + other_code + "\n");
  // The other marker is recognised as that of a sealed value, so the text is not taken for a plain
  // password.
  Settings s = Load();
  EXPECT_EQ(s.PASS, "");
  EXPECT_EQ(s.Code, "");
  EXPECT_EQ(s.USER, "bob");
  ASSERT_EQ(recorder_.notices.size(), 1u);
  EXPECT_EQ(recorder_.notices[0].find(kOtherMarker), std::string::npos) << recorder_.notices[0];

  s.USER = "carol";
  Save(s);
  const std::string ini = app_.Read("Haldwick.INI");
  EXPECT_EQ(ValueLine(ini, "PASS"), other_pass);
  EXPECT_EQ(ValueLine(ini, "Code"), other_code);
  EXPECT_EQ(ValueLine(ini, "USER"), "carol");

  // A new password entered here is sealed the way of this system.
  s.PASS = "typed-here";
  Save(s);
  EXPECT_EQ(ValueLine(app_.Read("Haldwick.INI"), "PASS").rfind(kOwnMarker, 0), 0u);
  recorder_.notices.clear();
  Settings again = Load();
  EXPECT_EQ(again.PASS, "typed-here");
  EXPECT_EQ(again.Code, "");
  EXPECT_EQ(recorder_.notices.size(), 1u) << "the Code is still the other system's";
}

TEST_F(SettingsSecretTest, LostKeyFileIsReportedAndNotRecreatedByLoading) {
  SKIP_WITHOUT_KEY_FILE();
  Settings s;
  s.Code = "code";
  Save(s);
  ASSERT_TRUE(RemoveFile(KeyPath()));
  Settings loaded = Load();
  EXPECT_EQ(loaded.Code, "");
  EXPECT_EQ(recorder_.notices.size(), 1u);
  // A new key could not open the old value, so loading only reports the loss and leaves the path
  // without a file.
  EXPECT_EQ(FileMode(KeyPath()), -1);
}

TEST_F(SettingsSecretTest, DamagedKeyFileIsNeverReplaced) {
  SKIP_WITHOUT_KEY_FILE();
  Settings s;
  s.PASS = "pw";
  Save(s);
  const std::string ini = app_.Read("Haldwick.INI");
  const std::string bad_key = "short";
  ASSERT_TRUE(RemoveFile(KeyPath()));
  ASSERT_EQ(CreatePrivateFileOnce(KeyPath(), bad_key), CreateOnceStatus::kCreated);
  // A changed password has to be sealed anew, which needs the key; the file now holds only a text
  // that cannot serve as one, so Save must throw.
  s.PASS = "new-pw";
  try {
    Save(s);
    ADD_FAILURE() << "saved without a key";
  } catch (const MError& e) {
    // WindowNotice looks for exactly this text to show it in Japanese or English.
    EXPECT_STREQ(e.what(), "Secret Key Error.");
  }
  // Sealing has to succeed before the settings file is touched, or a failure would cost the old
  // settings.
  EXPECT_EQ(app_.Read("Haldwick.INI"), ini) << "nothing is written without a key";
  std::string contents;
  ASSERT_EQ(ReadWholeFile(KeyPath(), &contents), ReadStatus::kOk);
  // A replaced key would make everything sealed under the old one unreadable, so even a damaged
  // one stays.
  EXPECT_EQ(contents, bad_key);
}

TEST_F(SettingsSecretTest, LongSecretsSurviveTheProtectedForm) {
  struct Row {
    std::string value;
    std::string expected;
  };
  // The limit of 1023 characters holds for the password itself, not for its sealed text: 1500
  // characters come back as the first 1023. An empty password comes back empty without a notice.
  const Row rows[] = {
      {std::string(1023, 'p'), std::string(1023, 'p')},
      {std::string(1500, 'q'), std::string(1023, 'q')},
      {"", ""},
      {"日本語のパスワード", "日本語のパスワード"},
  };
  for (const Row& row : rows) {
    Settings s;
    s.PASS = row.value;
    Save(s);
    EXPECT_EQ(Load().PASS, row.expected) << row.value.size();
  }
  EXPECT_TRUE(recorder_.notices.empty());
}

TEST_F(SettingsSecretTest, KeyFileLivesUnderHomeWithoutXdgConfigHome) {
  SKIP_WITHOUT_KEY_FILE();
  const std::string fallback = user_.home() + "/.config/haldwick/secret.key";
  // Unset, empty and relative values are all ignored, and the path under the home folder is used.
  const char* configs[] = {nullptr, "", "relative/config"};
  for (const char* config : configs) {
    user_.Set("XDG_CONFIG_HOME",
              config == nullptr ? std::nullopt : std::optional<std::string>(config));
    EXPECT_EQ(DefaultSecretKeyPath(), fallback) << (config ? config : "(unset)");
  }
  user_.Set("XDG_CONFIG_HOME", std::nullopt);
  Settings s;
  s.PASS = "pw";
  Save(s);
  EXPECT_EQ(FileMode(fallback), 0600);
  EXPECT_EQ(FileMode(user_.home() + "/.config/haldwick"), 0700);
  EXPECT_EQ(Load().PASS, "pw");
}

}  // namespace
}  // namespace haldwick
