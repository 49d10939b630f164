// The update at QUIT over a mailbox of 100,000 messages: with nothing marked
// deleted it writes nothing, so it costs next to nothing; with one message
// marked it commits both lists crash-safely and then removes the file.
//
// Usage: quit_bench [--benchmark_...]; HALDWICK_BENCH_DIR picks the parent
// directory of the mailbox (default: the system's temporary directory).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 100000;

// A mailbox of kMessages listed three-byte messages, made once.
class Mailbox {
 public:
  Mailbox() {
    const char* parent = std::getenv("HALDWICK_BENCH_DIR");
    dir_ = (parent != nullptr ? fs::path(parent) : fs::temp_directory_path()) /
           ("quit-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    for (int i = 0; i < kMessages; ++i) {
      names_.Strings.push_back("m" + std::to_string(i));
      uidls_.Strings.push_back("1717400000.M" + std::to_string(i) + "P77.mail.example.org");
      WriteMessage(i);
    }
    WriteLists();
  }
  ~Mailbox() { fs::remove_all(dir_); }

  std::string dir() const { return dir_.string(); }
  void WriteMessage(int i) const {
    haldwick::OutputFile file;
    file.OpenForCreate((dir_ / names_.Strings[i]).string());
    file.Write(".\r\n");
  }
  void WriteLists() const { haldwick::SaveMailboxLists(dir(), names_, uidls_); }
  std::vector<haldwick::MMail> Load() const {
    haldwick::MStringList names;
    haldwick::MStringList uidls;
    std::vector<haldwick::MMail> mails;
    haldwick::LoadMailbox(dir(), names, uidls, mails);
    return mails;
  }

 private:
  fs::path dir_;
  haldwick::MStringList names_;
  haldwick::MStringList uidls_;
};

Mailbox& TheMailbox() {
  static Mailbox mailbox;
  return mailbox;
}

void BM_QuitNothingDeleted(benchmark::State& state) {
  Mailbox& box = TheMailbox();
  std::vector<haldwick::MMail> mails = box.Load();
  for (auto _ : state) haldwick::CommitMailbox(box.dir(), mails);
}
BENCHMARK(BM_QuitNothingDeleted)->Unit(benchmark::kMillisecond);

void BM_QuitOneDeleted(benchmark::State& state) {
  Mailbox& box = TheMailbox();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<haldwick::MMail> mails = box.Load();
    mails[kMessages / 2].Deleted = true;
    state.ResumeTiming();
    haldwick::CommitMailbox(box.dir(), mails);
    state.PauseTiming();
    box.WriteMessage(kMessages / 2);
    box.WriteLists();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_QuitOneDeleted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
