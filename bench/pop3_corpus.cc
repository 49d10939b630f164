// pop3_corpus: writes the POP3 benchmark corpus into a directory, so that
// pop3_bench --dir DIR can reuse it across runs.
//
//   pop3_corpus [--quick] [--seed N] DIR
//
// DIR/mixed and DIR/small become mailbox directories (see pop3_corpus.h). A
// DIR that already holds the same corpus is left as it is.
#include "pop3_corpus.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  using namespace haldwick::bench;
  bool quick = false;
  std::uint64_t seed = kDefaultSeed;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--seed" && i + 1 < argc) {
      char* end = nullptr;
      seed = std::strtoull(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0') {
        std::cerr << "pop3_corpus: --seed needs a decimal number\n";
        return 2;
      }
    } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
      dir = arg;
    } else {
      std::cerr << "usage: pop3_corpus [--quick] [--seed N] DIR\n";
      return 2;
    }
  }
  if (dir.empty()) {
    std::cerr << "usage: pop3_corpus [--quick] [--seed N] DIR\n";
    return 2;
  }
  try {
    CorpusPaths paths = EnsureCorpus(dir, seed, quick ? kQuickPlan : kFullPlan, std::cout);
    std::cout << (paths.generated ? "written: " : "already there: ") << paths.mixed << " "
              << paths.small << "\n";
  } catch (const std::exception& e) {
    std::cerr << "pop3_corpus: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
