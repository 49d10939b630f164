// The Preferences and Information dialogs' logic on plain state, shared by
// the front ends: a PreferencesEntries holds what the Preferences dialog's
// controls hold, filled from the settings when the dialog opens; OK's
// validating and storing runs on it, and the enabling rules read it. The
// front end copies its controls in and out and does the rest: the
// notices, ApplySettings and closing.
//
// Threads: main thread only, like the settings.
#ifndef HALDWICK_APP_PREFERENCES_H_
#define HALDWICK_APP_PREFERENCES_H_

#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "product/application_title.h"

namespace haldwick {

// Shown instead of the dialog while a POP3 session runs.
inline constexpr char kSessionActiveNotice[] =
    "POP3セッション中です。セッション中は設定を変更できません。";

// Each field is named after its control and holds the control's text,
// tick or items.
struct PreferencesEntries {
  // "CGI"
  std::vector<std::string> URLListBox;
  // "POP3サーバー"
  std::string UserEdit;
  std::string PasswordEdit;
  std::string PortEdit;
  // "プロキシ"
  bool ProxyCheckBox = false;
  std::string ProxyEdit;
  std::string ProxyPortEdit;
  std::string ProxyUserEdit;
  std::string ProxyPassEdit;
  // "受信チェック"
  bool TimerCheckBox = false;
  std::string TimerEdit;
  // "認証コード"
  std::string CodeEdit;
  // "起動"
  bool TaskTrayCheckBox = false;
  std::string LanguageBox = "auto";  // "auto", "ja" or "en": the choice's index 0, 1, 2
  // "セキュリティ": SecurityRadio1 is chosen when true, SecurityRadio2 when false.
  bool SecurityRadio1 = true;
  std::vector<std::string> HostListBox;
  // "暗号化"
  bool TLSCheckBox = false;
  std::string TLSPortEdit;
  bool RequireTLSCheckBox = false;
  std::string TLSCertEdit;
  std::string TLSKeyEdit;
  std::string FingerprintEdit;  // read-only
  // "POP3サーバー": the IMAP server's ports beside POP3's (0: off).
  std::string IMAPPortEdit;
  std::string IMAPSPortEdit;
};

// The controls as the dialog opens on `settings`; `fingerprint` is the POP3
// server certificate's (empty without TLS).
PreferencesEntries PreferencesFromSettings(const Settings& settings,
                                           const std::string& fingerprint);

// Which controls the choices leave enabled. A disabled edit or list also
// takes the colour of button faces, an enabled one the colour of windows.
struct PreferencesEnabling {
  bool proxy;  // ProxyEdit, ProxyPortEdit, ProxyUserEdit, ProxyPassEdit
  bool timer;  // TimerEdit
  bool hosts;  // HostListBox, HostAddButton, HostDeleteButton
};
PreferencesEnabling EnabledControls(const PreferencesEntries& entries);

// OK's checks and stores, in the dialog's order, each into `settings` at
// once. TimerEdit is normalised in place first (no integer: "10"; "0": "1").
// When an entry is refused the notice to show is returned and the steps
// after it store nothing: the dialog stays open. nullopt: everything is
// stored, and the caller applies the settings and closes the dialog.
std::optional<std::string> StorePreferences(PreferencesEntries& entries, Settings& settings);

// The Language choice's items in order: "auto", "ja", "en".
int LanguageIndex(const std::string& setting);
std::string LanguageAtIndex(int index);
// The CGI tab's test button: the URL it tests (the one chosen in the list,
// else the one typed in URLEdit; empty: none) and the settings it tests with,
// `current` with the proxy and code entries as they are typed now (a proxy
// port that is no number counts as 0).
std::string RoadTestURL(const std::vector<std::string>& list, int chosen,
                        const std::string& typed);
Settings RoadTestSettings(const PreferencesEntries& entries, const Settings& current);
// The caption of the test's answer, and what it says without a URL.
inline constexpr char kRoadTestCaption[] = "接続テスト";
inline constexpr char kRoadTestNoURL[] = "テストするURLを選択するか入力して下さい";

// The Information dialog's fixed texts: the home page that every fetch
// names as its Referer, and a mail address under the same reserved name.
inline constexpr const char* kHomePageURL = kRefererURL;
inline constexpr char kAuthorMailAddress[] = "haldwick@haldwick.example";
inline constexpr char kInformationNotice[] = "Mail from your web server, served by POP3.";
// "Send Mail" opens this address.
std::string AuthorMailURL();
// The certificate's fingerprint as the Information dialog shows it.
std::string InformationFingerprint(const std::string& fingerprint);

}  // namespace haldwick

#endif  // HALDWICK_APP_PREFERENCES_H_
