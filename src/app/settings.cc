#include "app/settings.h"

#include "app/profile_file.h"
#include "app/secret_box.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/notice.h"
#include "platform/user_paths.h"

namespace haldwick {
namespace {

constexpr char kHaldwick[] = "Haldwick";
constexpr char kProxy[] = "Proxy";
constexpr char kTimer[] = "Timer";

constexpr char kUnopenedNotice[] =
    "保存されたパスワードまたは認証コードを読み出せませんでした。"
    "設定画面で入力し直して下さい。\n"
    "The stored password or authentication code could not be opened; "
    "please enter it again in Preferences.";

std::string UnreadableNotice(const char* file_name) {
  std::string text = file_name;
  text.append(
      " を読み込めませんでした。既定の内容で起動し、終了時にもこのファイルは書き換えません。\n");
  text.append(file_name);
  text.append(" could not be read; the defaults apply, and the file is not replaced at exit.");
  return text;
}

// A protected key's value: *field gets the opened (or plain) value; a value
// that does not open leaves *field empty and its stored text in *unopened.
// False for a value that did not open.
bool ReadSecret(const ProfileFile& ini, SecretBox* box, const char* key, std::string* field,
                std::string* unopened) {
  field->clear();
  unopened->clear();
  // Whole, since the protected form is longer than the value it holds.
  std::optional<std::string> stored = ini.ReadValue(kHaldwick, key);
  if (!stored) return true;
  if (box->Open(*stored, field) == SecretBox::OpenStatus::kFailed) {
    *unopened = std::move(*stored);
    return false;
  }
  if (field->size() > kMaxProfileValueChars) field->resize(kMaxProfileValueChars);
  return true;
}

// A field left empty after its value did not open keeps the stored text,
// so that the key, if it comes back, still opens it.
std::string SecretToWrite(SecretBox* box, const std::string& field, const std::string& unopened) {
  if (field.empty() && !unopened.empty()) return unopened;
  return box->Seal(field);
}

// False when the file exists but could not be read.
bool LoadList(const std::string& app_dir, const char* file_name, MStringList* list) {
  const std::string path = JoinPath(app_dir, file_name);
  list->Strings.clear();
  if (FileMode(path) < 0 || list->LoadFromFile(path) == ReadStatus::kOk) return true;
  ShowNotice(UnreadableNotice(file_name));
  return false;
}

}  // namespace

void SettingsLoad(const std::string& app_dir, Settings* settings, WindowPlacement* window) {
  *settings = Settings{};
  *window = WindowPlacement{};
  const std::string ini_path = JoinPath(app_dir, kSettingsFileName);
  ProfileFile ini;
  if (ini.Load(ini_path) != ReadStatus::kOk && FileMode(ini_path) >= 0) {
    settings->stored.unreadable = true;
    ShowNotice(UnreadableNotice(kSettingsFileName));
  }

  window->Height = ini.ReadInteger(kHaldwick, "Height", 200);
  window->Width = ini.ReadInteger(kHaldwick, "Width", 435);
  window->Top = ini.ReadInteger(kHaldwick, "Top", 114);
  window->Left = ini.ReadInteger(kHaldwick, "Left", 109);
  window->WindowMaximized = ini.ReadBool(kHaldwick, "WindowMaximized", false);

  SecretBox box(DefaultSecretKeyPath());
  Settings::Stored& stored = settings->stored;
  settings->USER = ini.ReadString(kHaldwick, "USER", "");
  bool opened = ReadSecret(ini, &box, "PASS", &settings->PASS, &stored.unopenedPASS);
  settings->Port = ini.ReadInteger(kHaldwick, "Port", 110);
  // Set by hand and kept as written: the save neither adds nor changes it.
  settings->MaxFeedMB = ini.ReadInteger(kHaldwick, "MaxFeedMB", kDefaultMaxFeedMB);
  if (settings->MaxFeedMB < 1) settings->MaxFeedMB = kDefaultMaxFeedMB;
  settings->UseProxy = ini.ReadBool(kProxy, "UseProxy", false);
  settings->TaskTray = ini.ReadBool(kHaldwick, "TaskTray", false);
  settings->UseTimer = ini.ReadBool(kTimer, "UseTimer", false);
  settings->localhostonly = ini.ReadBool(kHaldwick, "localhostonly", true);
  settings->Proxy = ini.ReadString(kProxy, "Proxy", "");
  settings->proxyport = ini.ReadInteger(kProxy, "proxyport", 0);
  settings->interval = ini.ReadInteger(kTimer, "interval", 0);
  opened = ReadSecret(ini, &box, "Code", &settings->Code, &stored.unopenedCode) && opened;
  if (!opened) ShowNotice(kUnopenedNotice);
  settings->CAFile = ini.ReadString(kHaldwick, "CAFile", "");
  settings->UseTLS = ini.ReadBool(kHaldwick, "UseTLS", true);
  settings->TLSPort = ini.ReadInteger(kHaldwick, "TLSPort", 0);
  settings->RequireTLS = ini.ReadBool(kHaldwick, "RequireTLS", false);
  settings->TLSCert = ini.ReadString(kHaldwick, "TLSCert", "");
  settings->TLSKey = ini.ReadString(kHaldwick, "TLSKey", "");

  stored.urlListUnreadable = !LoadList(app_dir, kURLListFileName, &settings->urlList);
  stored.hostListUnreadable = !LoadList(app_dir, kHostListFileName, &settings->hostList);
}

void SettingsSave(const std::string& app_dir, const Settings& settings,
                  const WindowPlacement& window) {
  const std::string ini_path = JoinPath(app_dir, kSettingsFileName);
  // Read again rather than kept from the start: keys that someone added to
  // the file while we ran survive too.
  ProfileFile ini;
  if (ini.Load(ini_path) != ReadStatus::kOk && FileMode(ini_path) >= 0) {
    throw MError("Haldwick.INI Write Error.");
  }
  if (settings.stored.unreadable && FileMode(ini_path) >= 0) {
    throw MError("Haldwick.INI Write Error.");
  }

  // Sealed first: without a key nothing is written.
  SecretBox box(DefaultSecretKeyPath());
  const std::string pass = SecretToWrite(&box, settings.PASS, settings.stored.unopenedPASS);
  const std::string code = SecretToWrite(&box, settings.Code, settings.stored.unopenedCode);

  if (!window.noWindow && !window.WindowMaximized && !window.minimized) {
    ini.WriteInteger(kHaldwick, "Height", window.Height);
    ini.WriteInteger(kHaldwick, "Width", window.Width);
    ini.WriteInteger(kHaldwick, "Top", window.Top);
    ini.WriteInteger(kHaldwick, "Left", window.Left);
  }
  ini.WriteString(kHaldwick, "USER", settings.USER);
  ini.WriteString(kHaldwick, "PASS", pass);
  ini.WriteInteger(kHaldwick, "Port", settings.Port);
  ini.WriteString(kHaldwick, "Code", code);
  ini.WriteBool(kProxy, "UseProxy", settings.UseProxy);
  ini.WriteString(kProxy, "Proxy", settings.Proxy);
  ini.WriteInteger(kProxy, "proxyport", settings.proxyport);
  ini.WriteBool(kTimer, "UseTimer", settings.UseTimer);
  ini.WriteInteger(kTimer, "interval", settings.interval);
  ini.WriteBool(kHaldwick, "TaskTray", settings.TaskTray);
  ini.WriteBool(kHaldwick, "localhostonly", settings.localhostonly);
  ini.WriteBool(kHaldwick, "UseTLS", settings.UseTLS);
  ini.WriteInteger(kHaldwick, "TLSPort", settings.TLSPort);
  ini.WriteBool(kHaldwick, "RequireTLS", settings.RequireTLS);
  ini.WriteString(kHaldwick, "TLSCert", settings.TLSCert);
  ini.WriteString(kHaldwick, "TLSKey", settings.TLSKey);
  if (!window.noWindow) ini.WriteBool(kHaldwick, "WindowMaximized", window.WindowMaximized);
  // One replacement for all keys: a failure or crash leaves the old file.
  if (!ini.Save(ini_path)) throw MError("Haldwick.INI Write Error.");

  if (!settings.stored.urlListUnreadable) {
    SaveListToFile(settings.urlList, JoinPath(app_dir, kURLListFileName));
  }
  if (!settings.stored.hostListUnreadable) {
    SaveListToFile(settings.hostList, JoinPath(app_dir, kHostListFileName));
  }
}

void SaveListToFile(const MStringList& list, const std::string& path) { list.SaveToFile(path); }

}  // namespace haldwick
