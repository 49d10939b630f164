#include "app/preferences.h"

#include <cstdint>
#include <string_view>

#include "app/japanese_notice.h"
#include "app/profile_file.h"
#include "platform/server_socket.h"

namespace haldwick {
namespace {

// What a text that is no integer becomes, for the interval and the port.
constexpr std::int32_t kIntervalFallback = 10;
constexpr std::int32_t kPortFallback = 110;

// A number typed by the user: leading blanks are allowed, as the
// platform's string-to-integer conversion allows them; trailing ones are not.
std::optional<std::int32_t> ReadInteger(const std::string& text) {
  const std::size_t start = text.find_first_not_of(' ');
  return ParseProfileInteger(start == std::string::npos ? ""
                                                        : std::string_view(text).substr(start));
}

std::string NoPortNotice(const std::string& text) {
  return "'" + text + "' は 1 から 65535 までのポート番号ではありません";
}

}  // namespace

PreferencesEntries PreferencesFromSettings(const Settings& s, const std::string& fingerprint) {
  PreferencesEntries e;
  e.UserEdit = s.USER;
  e.PasswordEdit = s.PASS;
  e.PortEdit = std::to_string(s.Port);
  e.ProxyEdit = s.Proxy;
  e.ProxyPortEdit = std::to_string(s.proxyport);
  e.ProxyUserEdit = s.ProxyUser;
  e.ProxyPassEdit = s.ProxyPass;
  e.TimerEdit = std::to_string(s.interval);
  e.ProxyCheckBox = s.UseProxy;
  e.URLListBox = s.urlList.Strings;
  e.TimerCheckBox = s.UseTimer;
  e.CodeEdit = s.Code;
  e.TaskTrayCheckBox = s.TaskTray;
  e.LanguageBox = LanguageSetting(s.Language);
  e.SecurityRadio1 = s.localhostonly;
  e.HostListBox = s.hostList.Strings;
  e.TLSCheckBox = s.UseTLS;
  e.TLSPortEdit = std::to_string(s.TLSPort);
  e.RequireTLSCheckBox = s.RequireTLS;
  e.TLSCertEdit = s.TLSCert;
  e.TLSKeyEdit = s.TLSKey;
  e.IMAPPortEdit = std::to_string(s.IMAPPort);
  e.IMAPSPortEdit = std::to_string(s.IMAPSPort);
  if (!fingerprint.empty()) {
    e.FingerprintEdit = fingerprint;
  } else {
    e.FingerprintEdit = CurrentUiLanguage() == UiLanguage::kJapanese ? "（TLSなし）" : "(no TLS)";
  }
  return e;
}

PreferencesEnabling EnabledControls(const PreferencesEntries& e) {
  return {e.ProxyCheckBox, e.TimerCheckBox, !e.SecurityRadio1};
}

std::optional<std::string> StorePreferences(PreferencesEntries& e, Settings& s) {
  std::int32_t interval = ReadInteger(e.TimerEdit).value_or(kIntervalFallback);
  if (interval == 0) interval = 1;  // a timer of 0 minutes would never fire
  e.TimerEdit = std::to_string(interval);

  s.USER = e.UserEdit;
  s.PASS = e.PasswordEdit;
  const std::int32_t port = ReadInteger(e.PortEdit).value_or(kPortFallback);
  // Cut to 16 bits it would be another port.
  if (!IsTcpPort(port)) return NoPortNotice(e.PortEdit);
  s.Port = port;
  s.Proxy = e.ProxyEdit;

  // What is stored above stays stored; the rest waits for a valid port.
  const std::optional<std::int32_t> proxy_port = ReadInteger(e.ProxyPortEdit);
  if (!proxy_port) return "'" + e.ProxyPortEdit + "' は整数ではありません";
  // Without the proxy its port is not used, and 0 is its default.
  if (e.ProxyCheckBox && !IsTcpPort(*proxy_port)) return NoPortNotice(e.ProxyPortEdit);
  s.proxyport = *proxy_port;
  // Basic authentication ends the name at its first colon.
  if (e.ProxyUserEdit.find(':') != std::string::npos) {
    return "プロキシのユーザー名にはコロン(:)を使えません";
  }
  s.ProxyUser = e.ProxyUserEdit;
  s.ProxyPass = e.ProxyPassEdit;

  s.UseProxy = e.ProxyCheckBox;
  s.urlList.Strings = e.URLListBox;
  s.hostList.Strings = e.HostListBox;
  s.UseTimer = e.TimerCheckBox;
  s.interval = ReadInteger(e.TimerEdit).value_or(kIntervalFallback);
  s.Code = e.CodeEdit;
  s.TaskTray = e.TaskTrayCheckBox;
  s.Language = LanguageSetting(e.LanguageBox);
  s.localhostonly = e.SecurityRadio1;

  // 0 turns the POP3S port off; anything else must be a TCP port.
  const std::optional<std::int32_t> tls_port = ReadInteger(e.TLSPortEdit);
  if (!tls_port || (*tls_port != 0 && !IsTcpPort(*tls_port))) {
    return "'" + e.TLSPortEdit + "' は 0 から 65535 までのポート番号ではありません";
  }
  s.UseTLS = e.TLSCheckBox;
  s.TLSPort = *tls_port;
  s.RequireTLS = e.RequireTLSCheckBox;
  s.TLSCert = e.TLSCertEdit;
  s.TLSKey = e.TLSKeyEdit;

  // 0 turns the IMAP server, or its IMAPS port, off.
  for (const std::string* edit : {&e.IMAPPortEdit, &e.IMAPSPortEdit}) {
    const std::optional<std::int32_t> port = ReadInteger(*edit);
    if (!port || (*port != 0 && !IsTcpPort(*port))) {
      return "'" + *edit + "' は 0 から 65535 までのポート番号ではありません";
    }
  }
  s.IMAPPort = *ReadInteger(e.IMAPPortEdit);
  s.IMAPSPort = *ReadInteger(e.IMAPSPortEdit);
  return std::nullopt;
}

int LanguageIndex(const std::string& setting) {
  if (setting == "ja") return 1;
  if (setting == "en") return 2;
  return 0;
}

std::string LanguageAtIndex(int index) {
  if (index == 1) return "ja";
  if (index == 2) return "en";
  return "auto";
}

std::string RoadTestURL(const std::vector<std::string>& list, int chosen,
                        const std::string& typed) {
  if (chosen >= 0 && static_cast<std::size_t>(chosen) < list.size()) return list[chosen];
  return typed;
}

Settings RoadTestSettings(const PreferencesEntries& e, const Settings& current) {
  Settings s = current;
  s.UseProxy = e.ProxyCheckBox;
  s.Proxy = e.ProxyEdit;
  s.proxyport = ReadInteger(e.ProxyPortEdit).value_or(0);
  s.ProxyUser = e.ProxyUserEdit;
  s.ProxyPass = e.ProxyPassEdit;
  s.Code = e.CodeEdit;
  return s;
}

std::string AuthorMailURL() { return std::string("mailto:") + kAuthorMailAddress; }

std::string InformationFingerprint(const std::string& fingerprint) {
  return fingerprint.empty() ? "-" : fingerprint;
}

}  // namespace haldwick
