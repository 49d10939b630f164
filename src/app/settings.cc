#include "app/settings.h"

#include <type_traits>
#include <variant>
#include <vector>

#include "app/japanese_notice.h"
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

// How a key is kept.
enum class Kept {
  kPlain,        // read and written as it is
  kSecret,       // read opened, written sealed (secret_box.h)
  kReadOnly,     // set by hand: read, never written
  kBounds,       // the normal bounds: written by a window neither maximised nor minimised
  kWindowState,  // written by a window
};

using Member = std::variant<std::string Settings::*, std::int32_t Settings::*, bool Settings::*,
                            std::int32_t WindowPlacement::*, bool WindowPlacement::*>;

// Every key of Haldwick.INI, in the order a save writes them (a key new to
// the file goes at the end of its section). The default of each is that of
// a default-made Settings or WindowPlacement: a first start's.
struct Key {
  const char* section;
  const char* key;
  Member member;
  Kept kept = Kept::kPlain;
  // kSecret: where its stored text is kept when it did not open.
  std::string Settings::Stored::*unopened = nullptr;
  // Written only when its value is not the default or the file names it
  // already, so that a file from before the key stays as it was.
  bool when_used = false;
};
const Key kKeys[] = {
    {kHaldwick, "Height", &WindowPlacement::Height, Kept::kBounds},
    {kHaldwick, "Width", &WindowPlacement::Width, Kept::kBounds},
    {kHaldwick, "Top", &WindowPlacement::Top, Kept::kBounds},
    {kHaldwick, "Left", &WindowPlacement::Left, Kept::kBounds},
    {kHaldwick, "USER", &Settings::USER},
    {kHaldwick, "PASS", &Settings::PASS, Kept::kSecret, &Settings::Stored::unopenedPASS},
    {kHaldwick, "Port", &Settings::Port},
    {kHaldwick, "Code", &Settings::Code, Kept::kSecret, &Settings::Stored::unopenedCode},
    {kProxy, "UseProxy", &Settings::UseProxy},
    {kProxy, "Proxy", &Settings::Proxy},
    {kProxy, "proxyport", &Settings::proxyport},
    {kProxy, "ProxyUser", &Settings::ProxyUser, Kept::kPlain, nullptr, true},
    {kProxy, "ProxyPass", &Settings::ProxyPass, Kept::kSecret, &Settings::Stored::unopenedProxyPass,
     true},
    {kTimer, "UseTimer", &Settings::UseTimer},
    {kTimer, "interval", &Settings::interval},
    {kHaldwick, "TaskTray", &Settings::TaskTray},
    {kHaldwick, "Language", &Settings::Language, Kept::kPlain, nullptr, true},
    {kHaldwick, "localhostonly", &Settings::localhostonly},
    {kHaldwick, "UseTLS", &Settings::UseTLS},
    {kHaldwick, "TLSPort", &Settings::TLSPort},
    {kHaldwick, "RequireTLS", &Settings::RequireTLS},
    {kHaldwick, "TLSCert", &Settings::TLSCert},
    {kHaldwick, "TLSKey", &Settings::TLSKey},
    {kHaldwick, "IMAPPort", &Settings::IMAPPort, Kept::kPlain, nullptr, true},
    {kHaldwick, "IMAPSPort", &Settings::IMAPSPort, Kept::kPlain, nullptr, true},
    {kHaldwick, "WindowMaximized", &WindowPlacement::WindowMaximized, Kept::kWindowState},
    {kHaldwick, "MaxFeedMB", &Settings::MaxFeedMB, Kept::kReadOnly},
    {kHaldwick, "CAFile", &Settings::CAFile, Kept::kReadOnly},
    {kHaldwick, "FeedExtensions", &Settings::FeedExtensions, Kept::kReadOnly},
};

// The field of `member` in `settings` or `window` (const for a save).
template <typename T, typename S, typename W>
auto& FieldOf(T Settings::*member, S& settings, W&) {
  return settings.*member;
}
template <typename T, typename S, typename W>
auto& FieldOf(T WindowPlacement::*member, S&, W& window) {
  return window.*member;
}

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
bool ReadSecret(const ProfileFile& ini, SecretBox* box, const char* section, const char* key,
                std::string* field, std::string* unopened) {
  field->clear();
  unopened->clear();
  // Whole, since the protected form is longer than the value it holds.
  std::optional<std::string> stored = ini.ReadValue(section, key);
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

std::string ReadLanguageSetting(const std::string& app_dir) {
  ProfileFile ini;
  if (ini.Load(JoinPath(app_dir, kSettingsFileName)) != ReadStatus::kOk) return "auto";
  return LanguageSetting(ini.ReadString(kHaldwick, "Language", "auto"));
}

void SettingsLoad(const std::string& app_dir, Settings* settings, WindowPlacement* window) {
  *settings = Settings{};
  *window = WindowPlacement{};
  const std::string ini_path = JoinPath(app_dir, kSettingsFileName);
  ProfileFile ini;
  if (ini.Load(ini_path) != ReadStatus::kOk && FileMode(ini_path) >= 0) {
    settings->stored.unreadable = true;
    ShowNotice(UnreadableNotice(kSettingsFileName));
  }
  settings->stored.damagedLines = ini.damaged_lines();

  // The defaults are those that *settings and *window hold now.
  SecretBox box(DefaultSecretKeyPath());
  bool opened = true;
  for (const Key& k : kKeys) {
    std::visit(
        [&](auto member) {
          auto& field = FieldOf(member, *settings, *window);
          using Field = std::remove_reference_t<decltype(field)>;
          if constexpr (std::is_same_v<Field, std::string>) {
            if (k.kept == Kept::kSecret) {
              opened = ReadSecret(ini, &box, k.section, k.key, &field,
                                  &(settings->stored.*k.unopened)) &&
                       opened;
            } else {
              field = ini.ReadString(k.section, k.key, field);
            }
          } else if constexpr (std::is_same_v<Field, bool>) {
            field = ini.ReadBool(k.section, k.key, field);
          } else {
            field = ini.ReadInteger(k.section, k.key, field);
          }
        },
        k.member);
  }
  if (!opened) ShowNotice(kUnopenedNotice);
  if (settings->MaxFeedMB < 1) settings->MaxFeedMB = kDefaultMaxFeedMB;
  settings->Language = LanguageSetting(settings->Language);

  Settings::Stored& stored = settings->stored;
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
  std::vector<std::string> sealed;
  for (const Key& k : kKeys) {
    if (k.kept != Kept::kSecret) continue;
    const std::string& field = settings.*std::get<std::string Settings::*>(k.member);
    if (k.when_used && field.empty() && !ini.ReadValue(k.section, k.key)) {
      sealed.emplace_back();  // not written, so it needs no key
      continue;
    }
    sealed.push_back(SecretToWrite(&box, field, settings.stored.*k.unopened));
  }

  const bool bounds = !window.noWindow && !window.WindowMaximized && !window.minimized;
  const Settings defaults;
  const WindowPlacement no_window;
  std::size_t next_sealed = 0;
  for (const Key& k : kKeys) {
    if (k.kept == Kept::kReadOnly || (k.kept == Kept::kBounds && !bounds) ||
        (k.kept == Kept::kWindowState && window.noWindow)) {
      continue;
    }
    if (k.when_used && !ini.ReadValue(k.section, k.key) &&
        std::visit([&](auto member) { return FieldOf(member, settings, window) ==
                                             FieldOf(member, defaults, no_window); },
                   k.member)) {
      if (k.kept == Kept::kSecret) ++next_sealed;
      continue;
    }
    std::visit(
        [&](auto member) {
          const auto& field = FieldOf(member, settings, window);
          using Field = std::remove_cvref_t<decltype(field)>;
          if constexpr (std::is_same_v<Field, std::string>) {
            ini.WriteString(k.section, k.key,
                            k.kept == Kept::kSecret ? sealed[next_sealed++] : field);
          } else if constexpr (std::is_same_v<Field, bool>) {
            ini.WriteBool(k.section, k.key, field);
          } else {
            ini.WriteInteger(k.section, k.key, field);
          }
        },
        k.member);
  }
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
