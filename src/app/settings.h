// The user's configuration: the Settings record, the window geometry kept
// beside it, the URL and host lists, and the files that hold them in the
// application directory (Haldwick.INI, URLLIST.DAT, HOSTLIST.DAT).
//
// Threads: main thread only. Workers copy the fields they need inside a
// main-thread call; nothing here is shared.
#ifndef HALDWICK_APP_SETTINGS_H_
#define HALDWICK_APP_SETTINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mailbox/string_list.h"
#include "retrieval/limits.h"  // kDefaultMaxFeedMB

namespace haldwick {

inline constexpr char kSettingsFileName[] = "Haldwick.INI";
inline constexpr char kURLListFileName[] = "URLLIST.DAT";
inline constexpr char kHostListFileName[] = "HOSTLIST.DAT";

// Every field bears the name of its key in Haldwick.INI; the defaults are
// those of a first start without the file.
struct Settings {
  // Section "Haldwick".
  std::string USER;
  std::string PASS;  // secret: stored protected
  std::int32_t Port = 110;
  bool TaskTray = false;
  // The windows' language: "auto" (the user's), "ja" or "en"; it takes
  // effect at the next start.
  std::string Language = "auto";
  bool localhostonly = true;  // false: only the hosts of hostList may connect
  std::string Code;           // secret: stored protected
  // The largest response a fetch takes, in MiB (2^20 bytes); a larger one
  // ends the fetch with nothing stored. Read from the file, never written to
  // it (a key set by hand stays as written); values below 1 give the default.
  std::int32_t MaxFeedMB = kDefaultMaxFeedMB;
  // A PEM file of the certificates that https:// fetches trust instead of
  // the system's store (a self-hosted server's own CA or self-signed
  // certificate); empty: the system's store. Read from the file, never
  // written to it: a key set by hand stays as written.
  std::string CAFile;
  // Whether fetches ask a CGI for the feed extensions its last answer
  // offered (only what is new since its cursor, gzip); 0 sends the plain
  // request to every URL. Read from the file, never written to it.
  bool FeedExtensions = true;
  // TLS on the POP3 server: STLS on Port, the POP3S port TLSPort (0: none),
  // whether a peer that is not 127.0.0.1 or ::1 must be inside TLS before
  // USER, and the PEM certificate and key (both empty: the self-made
  // POP3-cert.pem and POP3-key.pem of the application directory).
  bool UseTLS = true;
  std::int32_t TLSPort = 0;
  bool RequireTLS = false;
  std::string TLSCert;
  std::string TLSKey;
  // The IMAP server, beside POP3 with its users, access list and TLS: its
  // port (0: no IMAP server) and its implicit-TLS port (0: none).
  std::int32_t IMAPPort = 1143;
  std::int32_t IMAPSPort = 0;
  // Section "Proxy".
  bool UseProxy = false;
  std::string Proxy;
  std::int32_t proxyport = 0;
  // Basic authentication with the proxy; empty ProxyUser: none.
  std::string ProxyUser;
  std::string ProxyPass;  // secret: stored protected
  // Section "Timer".
  bool UseTimer = false;
  std::int32_t interval = 0;  // minutes

  MStringList urlList;   // the mail CGI URLs, in receive order
  MStringList hostList;  // hosts allowed when localhostonly is false

  // What SettingsLoad learnt about the stored file, so that SettingsSave
  // loses nothing of it. Not a setting: leave it alone.
  struct Stored {
    // The stored text of PASS / Code when it did not open (another user's
    // key, a lost key). Written back unchanged while the field stays empty,
    // so a key that comes back later still opens it.
    std::string unopenedPASS;
    std::string unopenedCode;
    std::string unopenedProxyPass;
    // The file exists but could not be read: its contents are unknown, so
    // SettingsSave does not replace it (for Haldwick.INI it throws).
    bool unreadable = false;
    bool urlListUnreadable = false;
    bool hostListUnreadable = false;
    // The numbers of the lines of Haldwick.INI that could not be read
    // (ProfileFile::damaged_lines); the rest was read as usual.
    std::vector<std::size_t> damagedLines;
  } stored;
};

// The main window's geometry keys (section "Haldwick"), in pixels. They are
// applied to the window at start and read back from it at exit.
struct WindowPlacement {
  std::int32_t Height = 200;
  std::int32_t Width = 435;
  std::int32_t Top = 114;
  std::int32_t Left = 109;
  bool WindowMaximized = false;
  // At save only: a minimised (or maximised) window keeps the bounds last
  // saved, so that it comes back at its normal size.
  bool minimized = false;
  // At save only: set by a front end without a window (haldwickd), which has
  // no placement of its own. The keys then stay as the file holds them, and
  // none is added.
  bool noWindow = false;
};

// Reads Haldwick.INI of `app_dir` into *settings and *window, then
// URLLIST.DAT and HOSTLIST.DAT into settings->urlList and ->hostList.
// A missing file, a missing key or a bad number gives the default and
// reports nothing. A protected PASS or Code that does not open is taken as
// empty, and one notice says so (ShowNotice; it never holds the secret).
// A file that exists but cannot be read gives the defaults (an empty list)
// and a notice naming it. Never throws.
void SettingsLoad(const std::string& app_dir, Settings* settings, WindowPlacement* window);

// The `Language` key alone ("auto", "ja" or "en"), for a window that picks
// its language before it loads the settings; "auto" when the file is
// missing or unreadable (SettingsLoad tells of that).
std::string ReadLanguageSetting(const std::string& app_dir);

// Writes every key of *settings and `window` into Haldwick.INI of `app_dir`
// (other keys, sections and comment lines of the file are kept), PASS and
// Code protected under the current user's key (created at the first save),
// then URLLIST.DAT and HOSTLIST.DAT, each replaced crash-safely (a list
// file that could not be read at load is left as it is).
// Throws MError "Haldwick.INI Write Error." when the settings file cannot be
// written (nothing is written then), "Secret Key Error." when the user's key
// can neither be read nor created (nothing is written then), and
// "File Write Error." when a list file cannot be written (the settings file
// and any list before it are written then).
void SettingsSave(const std::string& app_dir, const Settings& settings,
                  const WindowPlacement& window);

// Writes `list` to `path` in the list-file form (each entry followed by
// CR LF; an empty list gives an empty file), crash-safely.
// Throws MError "File Write Error.".
void SaveListToFile(const MStringList& list, const std::string& path);

}  // namespace haldwick

#endif  // HALDWICK_APP_SETTINGS_H_
