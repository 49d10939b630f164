// haldwick.exe: the entry point of the window program.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "app/win/run_haldwick_win.h"
#include "platform/win_text.h"

// Converts the process's wide command line to UTF-8 and passes it to RunHaldwick, whose result
// becomes the exit code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(haldwick::Narrow(wide[i]));
  LocalFree(wide);
  std::vector<const char*> argv;
  // These point into args, so they are taken once it has stopped growing; a reallocation would
  // invalidate them.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return haldwick::RunHaldwick(argc, argv.data());
}
