/*
 * Runs the logic behind the preferences dialog without a window. PreferencesFromSettings turns
 * settings into entries, the texts and ticks of the controls; a test edits them, and
 * StorePreferences checks them and writes them back, giving nullopt on success or the Japanese
 * notice of the first refused entry. The entries are changed too, since the timer text comes back
 * normalised. Storing happens step by step, so a refusal can leave the settings partly updated,
 * and several tests pin down how far it got.
 */
#include "app/preferences.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace haldwick {
namespace {

// The test of refused entries counts on these values as the old state: port 2110, interval 15, two
// URLs and TLS off must still be there when a step was not reached. The IMAP ports and the proxy's
// user name and password stay at their defaults; the tests that need them set them.
Settings SomeSettings() {
  Settings s;
  s.USER = "alice";
  s.PASS = "secret";
  s.Port = 2110;
  s.Proxy = "proxy.example";
  s.proxyport = 3128;
  s.UseProxy = true;
  s.UseTimer = true;
  s.interval = 15;
  s.Code = "abc123";
  s.TaskTray = true;
  s.Language = "en";
  s.localhostonly = false;
  s.urlList.Strings = {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"};
  s.hostList.Strings = {"mail.example", ""};
  s.UseTLS = false;
  s.TLSPort = 1995;
  s.RequireTLS = true;
  s.TLSCert = "C:/certs/c.pem";
  s.TLSKey = "C:/certs/k.pem";
  return s;
}

TEST(PreferencesTest, OpeningAndOKWithNothingChangedKeepEverySetting) {
  const Settings before = SomeSettings();
  PreferencesEntries e = PreferencesFromSettings(before, "AB:CD");
  EXPECT_EQ(e.PortEdit, "2110");
  EXPECT_EQ(e.ProxyPortEdit, "3128");
  EXPECT_EQ(e.TimerEdit, "15");
  EXPECT_EQ(e.TLSPortEdit, "1995");
  EXPECT_FALSE(e.SecurityRadio1);
  EXPECT_EQ(e.LanguageBox, "en");
  EXPECT_EQ(e.FingerprintEdit, "AB:CD");
  // Without a fingerprint the field shows a text of its own, not an empty box; the information
  // dialog uses a dash for the same case.
  EXPECT_EQ(PreferencesFromSettings(before, "").FingerprintEdit, "（TLSなし）");

  Settings after;  // the defaults: every field below must be stored by OK
  ASSERT_EQ(StorePreferences(e, after), std::nullopt);
  EXPECT_EQ(after.USER, "alice");
  EXPECT_EQ(after.PASS, "secret");
  EXPECT_EQ(after.Port, 2110);
  EXPECT_EQ(after.Proxy, "proxy.example");
  EXPECT_EQ(after.proxyport, 3128);
  EXPECT_TRUE(after.UseProxy);
  EXPECT_TRUE(after.UseTimer);
  EXPECT_EQ(after.interval, 15);
  EXPECT_EQ(after.Code, "abc123");
  EXPECT_TRUE(after.TaskTray);
  EXPECT_EQ(after.Language, "en");
  EXPECT_FALSE(after.localhostonly);
  EXPECT_EQ(after.urlList.Strings, before.urlList.Strings);
  EXPECT_EQ(after.hostList.Strings, before.hostList.Strings);
  EXPECT_FALSE(after.UseTLS);
  EXPECT_EQ(after.TLSPort, 1995);
  EXPECT_TRUE(after.RequireTLS);
  EXPECT_EQ(after.TLSCert, "C:/certs/c.pem");
  EXPECT_EQ(after.TLSKey, "C:/certs/k.pem");
}

TEST(PreferencesTest, OKNormalisesTheIntervalAndThePort) {
  struct Row {
    const char* timer_text;
    const char* port_text;
    const char* shown_timer;
    int interval;
    int port;
  };
  // Timer text that is no number gives 10 and 0 is raised to 1, but -3 passes as it is. Port text
  // that is no number, such as 11o, ends as 110. Hexadecimal is read too: 0x1F is 16 + 15 = 31,
  // and 0x6E is 6 * 16 + 14 = 110.
  const Row rows[] = {
      {"abc", "110", "10", 10, 110},  {"0", "11o", "1", 1, 110},         {"", "", "10", 10, 110},
      {"-3", "2525", "-3", -3, 2525}, {"0x1F", "0x6E", "31", 31, 110},  // hexadecimal
      {" 5", "  2110", "5", 5, 2110},                                     // leading blanks convert
      {"5 ", "2110 ", "10", 10, 110},                                     // trailing ones do not
  };
  for (const Row& row : rows) {
    PreferencesEntries e = PreferencesFromSettings(Settings{}, "");
    e.TimerEdit = row.timer_text;
    e.PortEdit = row.port_text;
    Settings s;
    EXPECT_EQ(StorePreferences(e, s), std::nullopt) << row.timer_text;
    EXPECT_EQ(e.TimerEdit, row.shown_timer) << row.timer_text;
    EXPECT_EQ(s.interval, row.interval) << row.timer_text;
    EXPECT_EQ(s.Port, row.port) << row.port_text;
  }
}

// A refused entry stops OK where it is checked: what the steps before it
// stored stays stored, nothing after it is.
TEST(PreferencesTest, ARefusedEntryStopsOKAtItsStep) {
  // The checks below compare with >=, so the enumerators must stand in the order of the steps.
  // kNothing covers the refusal at the POP3 port; even then the user name has been stored, as the
  // check for bob in every row shows.
  enum Reached { kNothing, kProxyHost, kBeforeTls };
  struct Row {
    const char* what;
    const char* port;
    const char* proxy_port;
    bool use_proxy;
    const char* tls_port;
    const char* notice;
    Reached stored;  // the last group of settings that was stored
  };
  // A POP3 or proxy port number must lie from 1 to 65535, the TLS port may also be 0. An empty
  // proxy port is refused even while the proxy is unticked; the row with proxy port 0 has it
  // ticked.
  const Row rows[] = {
      {"POP3 port beyond 16 bits", "70000", "8080", true, "0",
       "'70000' は 1 から 65535 までのポート番号ではありません", kNothing},
      {"POP3 port 0", "0", "8080", true, "0", "'0' は 1 から 65535 までのポート番号ではありません",
       kNothing},
      {"empty proxy port", "2525", "", false, "0", "'' は整数ではありません", kProxyHost},
      {"proxy port with text", "2525", "80x", true, "0", "'80x' は整数ではありません",
       kProxyHost},
      {"proxy port 0 while the proxy is used", "2525", "0", true, "0",
       "'0' は 1 から 65535 までのポート番号ではありません", kProxyHost},
      {"TLS port beyond 16 bits", "2525", "8080", true, "70000",
       "'70000' は 0 から 65535 までのポート番号ではありません", kBeforeTls},
      {"TLS port negative", "2525", "8080", true, "-1",
       "'-1' は 0 から 65535 までのポート番号ではありません", kBeforeTls},
      {"TLS port no number", "2525", "8080", true, "x",
       "'x' は 0 から 65535 までのポート番号ではありません", kBeforeTls},
  };
  for (const Row& row : rows) {
    Settings s = SomeSettings();
    // The edits checked below differ from the values in SomeSettings, so a stored entry can be
    // told from an untouched setting.
    PreferencesEntries e = PreferencesFromSettings(s, "");
    e.UserEdit = "bob";
    e.PortEdit = row.port;
    e.ProxyEdit = "new.example";
    e.ProxyCheckBox = row.use_proxy;
    e.ProxyPortEdit = row.proxy_port;
    e.CodeEdit = "new-code";
    e.URLListBox = {"http://127.0.0.1:9/new"};
    e.TLSCheckBox = true;
    e.TLSPortEdit = row.tls_port;
    e.TimerEdit = "0";

    EXPECT_EQ(StorePreferences(e, s), std::optional<std::string>(row.notice)) << row.what;
    EXPECT_EQ(e.TimerEdit, "1") << row.what;  // normalised before any check
    EXPECT_EQ(s.USER, "bob") << row.what;
    // Traced for the empty proxy port: the row says kProxyHost, so port 2525 and new.example are
    // in, while the code is still abc123, both old URLs remain and the interval is still 15.
    EXPECT_EQ(s.Port, row.stored >= kProxyHost ? 2525 : 2110) << row.what;
    EXPECT_EQ(s.Proxy, row.stored >= kProxyHost ? "new.example" : "proxy.example") << row.what;
    EXPECT_EQ(s.Code, row.stored >= kBeforeTls ? "new-code" : "abc123") << row.what;
    EXPECT_EQ(s.urlList.Strings.size(), row.stored >= kBeforeTls ? 1u : 2u) << row.what;
    EXPECT_EQ(s.interval, row.stored >= kBeforeTls ? 1 : 15) << row.what;
    EXPECT_FALSE(s.UseTLS) << row.what;  // the TLS tab comes last
  }
}

// The IMAP ports: 0 turns each off, anything else must be a TCP port; a
// refused one leaves both as they were.
TEST(PreferencesTest, TheImapPortsTakeZeroOrAPort) {
  struct Row {
    const char* imap;
    const char* imaps;
    const char* notice;  // null: stored
  };
  // In the rows 1143 / -1 and 1143 / imaps the first port is good and still must not be stored, so
  // both texts have to be checked before either setting is assigned.
  const Row rows[] = {
      {"1143", "0", nullptr},
      {"0", "1993", nullptr},
      {"65535", "1", nullptr},
      {"65536", "0", "'65536' は 0 から 65535 までのポート番号ではありません"},
      {"1143", "-1", "'-1' は 0 から 65535 までのポート番号ではありません"},
      {"", "0", "'' は 0 から 65535 までのポート番号ではありません"},
      {"1143", "imaps", "'imaps' は 0 から 65535 までのポート番号ではありません"},
  };
  for (const Row& row : rows) {
    Settings s;
    s.IMAPPort = 2143;
    s.IMAPSPort = 2993;
    PreferencesEntries e = PreferencesFromSettings(s, "");
    EXPECT_EQ(e.IMAPPortEdit, "2143");
    EXPECT_EQ(e.IMAPSPortEdit, "2993");
    e.IMAPPortEdit = row.imap;
    e.IMAPSPortEdit = row.imaps;
    const std::optional<std::string> notice = StorePreferences(e, s);
    const std::string what = std::string(row.imap) + " / " + row.imaps;
    if (row.notice == nullptr) {
      EXPECT_EQ(notice, std::nullopt) << what;
      EXPECT_EQ(std::to_string(s.IMAPPort), row.imap) << what;
      EXPECT_EQ(std::to_string(s.IMAPSPort), row.imaps) << what;
    } else {
      EXPECT_EQ(notice, std::optional<std::string>(row.notice)) << what;
      EXPECT_EQ(s.IMAPPort, 2143) << what;
      EXPECT_EQ(s.IMAPSPort, 2993) << what;
    }
  }
}

TEST(PreferencesTest, TheLanguageChoiceMapsItsItemsToTheSetting) {
  struct Row {
    int index;
    const char* setting;
  };
  const Row rows[] = {{0, "auto"}, {1, "ja"}, {2, "en"}};
  for (const Row& row : rows) {
    EXPECT_EQ(LanguageAtIndex(row.index), row.setting) << row.index;
    EXPECT_EQ(LanguageIndex(row.setting), row.index) << row.setting;
  }
  // No choice made (a list without a selection) and unknown texts: auto.
  EXPECT_EQ(LanguageAtIndex(-1), "auto");
  EXPECT_EQ(LanguageIndex("fr"), 0);
  PreferencesEntries e = PreferencesFromSettings(Settings{}, "");
  e.LanguageBox = "xx";
  Settings s;
  // Starts from ja so that auto can only come from storing the unknown text xx, not from a setting
  // left alone.
  s.Language = "ja";
  ASSERT_EQ(StorePreferences(e, s), std::nullopt);
  EXPECT_EQ(s.Language, "auto");
}

TEST(PreferencesTest, TheProxyNameAndPasswordRoundTripAndAColonIsRefused) {
  Settings s = SomeSettings();
  s.ProxyUser = "office";
  s.ProxyPass = "p:w d";
  PreferencesEntries e = PreferencesFromSettings(s, "");
  EXPECT_EQ(e.ProxyUserEdit, "office");
  EXPECT_EQ(e.ProxyPassEdit, "p:w d");
  e.ProxyUserEdit = "\xe5\xb1\xb1\xe7\x94\xb0";  // a colon in the password is fine
  e.ProxyPassEdit = "new:pass";
  EXPECT_EQ(StorePreferences(e, s), std::nullopt);
  EXPECT_EQ(s.ProxyUser, "\xe5\xb1\xb1\xe7\x94\xb0");
  EXPECT_EQ(s.ProxyPass, "new:pass");

  // The password is fine by itself, yet it must not be stored with a refused name: name and
  // password change together or not at all.
  e.ProxyUserEdit = "dom:user";
  e.ProxyPassEdit = "other";
  EXPECT_EQ(StorePreferences(e, s),
            std::optional<std::string>("プロキシのユーザー名にはコロン(:)を使えません"));
  EXPECT_EQ(s.ProxyUser, "\xe5\xb1\xb1\xe7\x94\xb0");
  EXPECT_EQ(s.ProxyPass, "new:pass");
  EXPECT_EQ(s.proxyport, 3128);  // the steps before it stored
}

TEST(PreferencesTest, ChoicesEnableTheirControls) {
  struct Row {
    bool proxy_ticked;
    bool timer_ticked;
    bool localhost_only;
    // Filled by position in the rows, in the order proxy, timer, hosts; the fields of
    // PreferencesEnabling must keep that order.
    PreferencesEnabling enabled;
  };
  // The host list works the other way round from the ticks: it is enabled when access is not
  // limited to the local host.
  const Row rows[] = {
      {false, false, true, {false, false, false}},
      {true, false, true, {true, false, false}},
      {false, true, true, {false, true, false}},
      {false, false, false, {false, false, true}},
      {true, true, false, {true, true, true}},
  };
  for (const Row& row : rows) {
    PreferencesEntries e;
    e.ProxyCheckBox = row.proxy_ticked;
    e.TimerCheckBox = row.timer_ticked;
    e.SecurityRadio1 = row.localhost_only;
    const PreferencesEnabling got = EnabledControls(e);
    EXPECT_EQ(got.proxy, row.enabled.proxy);
    EXPECT_EQ(got.timer, row.enabled.timer);
    EXPECT_EQ(got.hosts, row.enabled.hosts);
  }
}

TEST(PreferencesTest, TheInformationDialogsTexts) {
  EXPECT_EQ(AuthorMailURL(), "mailto:haldwick@haldwick.example");
  EXPECT_EQ(InformationFingerprint(""), "-");
  EXPECT_EQ(InformationFingerprint("AB:CD"), "AB:CD");
}

}  // namespace
}  // namespace haldwick
