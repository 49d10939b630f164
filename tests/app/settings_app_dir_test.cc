/*
 * Tests how the program picks the folder for its data: a folder given by the caller, the
 * executable's own folder, or a folder under the user's data home. The path cutting is checked on
 * plain text, ResolveAppDirFrom on a real directory tree with every input passed in, and
 * ResolveAppDir with the process environment as ScopedUserHome arranges it. Failures are thrown as
 * MError, and Resolved turns them into text so that one table column can hold either outcome.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/app_dir.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/user_paths.h"
#include "support/settings_env.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using testing::ScopedUserHome;
using testing::TempDir;

TEST(SettingsAppDirTest, GetAppDirIsTheExecutablesDirectory) {
  struct Row {
    const char* executable;
    const char* expected;
  };
  // The cut takes the whole run of slashes before the program's name, so "/opt/haldwick//haldwick"
  // loses both, while a double slash further up stays. A program directly under the root and a
  // bare name both give "".
  const Row rows[] = {
      {"/usr/local/bin/haldwickd", "/usr/local/bin"},
      {"/opt/haldwick//haldwick", "/opt/haldwick"},
      {"/opt//haldwick/haldwick", "/opt//haldwick"},
      {"/haldwickd", ""},
      {"//haldwickd", ""},
      {"/home/u/アプリ/haldwick", "/home/u/アプリ"},
      {"haldwickd", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(GetAppDir(row.executable), row.expected) << row.executable;
  }
  // An empty folder has to join as the root: "" and "MailBox2" give "/MailBox2", not a name
  // relative to the current directory.
  EXPECT_EQ(JoinPath(GetAppDir("/haldwickd"), "Haldwick.INI"), "/Haldwick.INI");
  EXPECT_EQ(JoinPath(GetAppDir("/haldwickd"), "MailBox2"), "/MailBox2");
}

TEST(SettingsAppDirTest, ExecutableAppDirIsWhereThisTestRuns) {
  std::optional<std::string> dir = ExecutableAppDir();
  ASSERT_TRUE(dir.has_value());
  // The build folder may be reached through a symbolic link, so its canonical form is compared,
  // with forward slashes on Windows too.
  EXPECT_EQ(*dir, std::filesystem::canonical(HALDWICK_BINARY_DIR).generic_string());
}

std::string Resolved(const std::optional<std::string>& home_arg,
                     const std::optional<std::string>& executable_dir, const std::string& data_home,
                     const std::string& home) {
  try {
    return ResolveAppDirFrom(home_arg, executable_dir, data_home, home);
  } catch (const MError& e) {
    return e.what();
  }
}

TEST(SettingsAppDirTest, ResolveAppDirChoosesHomeArgPortableOrDataHome) {
  TempDir t;
  const std::string portable_ini = t.Join("portable-ini");
  const std::string portable_box = t.Join("portable-box");
  const std::string installed = t.Join("installed");
  for (const std::string& d : {portable_ini, portable_box, installed}) {
    ASSERT_TRUE(CreateDirectory(d));
  }
  // An empty file is enough, since its presence and not its content marks the folder as portable.
  t.Write("portable-ini/Haldwick.INI", "");
  ASSERT_TRUE(CreateDirectory(portable_box + "/MailBox2"));
  ASSERT_TRUE(CreateDirectory(installed + "/Haldwick.INI/"));  // a folder is no INI file

  const std::string data = t.Join("data");
  const std::string home = t.Join("home");
#ifdef _WIN32
  // A program's folder is where Windows programs keep their files.
  const std::string installed_data = installed;
  const std::string installed_home = installed;
  const std::string installed_nowhere = installed;
#else
  const std::string installed_nowhere = "Application Directory Error.";
  const std::string installed_data = data + "/haldwick";
  const std::string installed_home = home + "/.local/share/haldwick";
#endif
  struct Row {
    std::optional<std::string> home_arg;
    std::optional<std::string> executable_dir;
    std::string data_home;
    std::string home;
    std::string expected;
  };
  // Rows run from the strongest source to the weakest. A given folder wins even over a portable
  // one, and a portable one wins over the data home. A relative data home counts as unset, so
  // "relative/data" leads to the folder under home. An empty given folder is an error and not the
  // same as none, and so is one below a plain file, which cannot be created.
  const Row rows[] = {
      {t.Join("given"), portable_ini, data, home, t.Join("given")},
      {t.Join("given2/deep/"), std::nullopt, "", "", t.Join("given2/deep")},
      {portable_ini, std::nullopt, "", "", portable_ini},
      {std::nullopt, portable_ini, data, home, portable_ini},
      {std::nullopt, portable_box, data, home, portable_box},
      {std::nullopt, installed, data, home, installed_data},
      {std::nullopt, std::nullopt, data + "/", home, data + "/haldwick"},
      {std::nullopt, installed, "", home, installed_home},
      {std::nullopt, installed, "relative/data", home, installed_home},
      {std::nullopt, installed, "", "", installed_nowhere},
      {std::nullopt, std::nullopt, "", "", "Application Directory Error."},
      {std::string(""), installed, data, home, "Application Directory Error."},
      {portable_ini + "/Haldwick.INI/x", installed, data, home, "Application Directory Error."},
  };
  for (const Row& row : rows) {
    const std::string got = Resolved(row.home_arg, row.executable_dir, row.data_home, row.home);
    EXPECT_EQ(got, row.expected) << row.home_arg.value_or("-") << " "
                                 << row.executable_dir.value_or("-") << " [" << row.data_home
                                 << "] [" << row.home << "]";
    // The error text holds no slash, so a result with one is a folder, and resolving must have
    // left it existing on disk.
    if (got.find('/') != std::string::npos) {
      EXPECT_TRUE(DirectoryExists(got)) << got;
    }
  }
#ifndef _WIN32
  // The missing parent is made private as well, not only the last folder of the path.
  EXPECT_EQ(FileMode(home + "/.local"), 0700);
  EXPECT_EQ(FileMode(home + "/.local/share/haldwick"), 0700);
#endif
}

TEST(SettingsAppDirTest, ResolveAppDirReadsTheEnvironment) {
  ScopedUserHome user;
#ifdef _WIN32
  // Only --home moves it away from the program's folder.
  EXPECT_EQ(ResolveAppDir(std::nullopt),
            std::filesystem::canonical(HALDWICK_BINARY_DIR).generic_string());
  EXPECT_EQ(ResolveAppDir(user.root() + "/mine"), user.root() + "/mine");
  return;
#endif
  // The test binary's directory holds neither Haldwick.INI nor MailBox2.
  ASSERT_FALSE(FileExists(std::string(HALDWICK_BINARY_DIR) + "/Haldwick.INI"));
  ASSERT_FALSE(DirectoryExists(std::string(HALDWICK_BINARY_DIR) + "/MailBox2"));
  EXPECT_EQ(ResolveAppDir(std::nullopt), user.root() + "/data/haldwick");
  // The second call must see the change, so the environment is read again and no earlier answer is
  // kept.
  user.Set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(ResolveAppDir(std::nullopt), user.home() + "/.local/share/haldwick");
  EXPECT_EQ(ResolveAppDir(user.root() + "/mine"), user.root() + "/mine");
}

}  // namespace
}  // namespace haldwick
