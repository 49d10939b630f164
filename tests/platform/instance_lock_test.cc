/*
 * Tests the lock that lets one running instance own an application directory, and the request by
 * which a second start asks the first to come forward. The other instance has to be a real
 * process, so the test program starts itself again with environment variables that name a step; a
 * static initialiser sees them, runs the step, writes the answer to a file and exits before any
 * test. InOtherProcess blocks until that child has ended, so a come-forward request is handled
 * afterwards, when the test runs the event loop on the main thread.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/event_loop.h"
#include "platform/main_thread.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace haldwick {
namespace {

using testing::TempDir;

constexpr auto kLimit = std::chrono::seconds(10);

// The other process of these tests is this test program started again with
// HALDWICK_LOCK_CHILD naming one step: it runs the step before any test,
// writes its answer to the file HALDWICK_LOCK_OUT and exits.
std::string ChildStep(const std::string& step, const std::string& dir) {
  if (step == "acquire") {
    try {
      // The unique_ptr is a temporary that dies with this statement, so the child gives the lock
      // back before it writes its answer.
      return InstanceLock::Acquire(dir) ? "acquired" : "held elsewhere";
    } catch (const MError& e) {
      return e.what();
    }
  }
  if (step == "ask") return AskToComeForward(dir) ? "delivered" : "not delivered";
  if (step == "listen-then-crash") {
    std::unique_ptr<InstanceLock> lock = InstanceLock::Acquire(dir);
    if (!lock) return "held elsewhere";
    lock->ListenForComeForward([] {});
    (void)lock.release();  // ends below without any clean-up, as a crash would
    return "listening";
  }
  return "unknown step";
}

// Initialised before main, so a child does not reach the test runner; in the ordinary run the
// variable is unset and this is just false.
[[maybe_unused]] const bool kIsChild = [] {
  const char* step = std::getenv("HALDWICK_LOCK_CHILD");
  if (step == nullptr) return false;
  std::string answer = ChildStep(step, std::getenv("HALDWICK_LOCK_DIR"));
  // The temporary stream is flushed and closed at the end of this statement, which has to happen
  // here because _Exit runs no destructors and need not flush anything.
  std::ofstream(std::getenv("HALDWICK_LOCK_OUT")) << answer;
  std::_Exit(0);
}();

#ifndef _WIN32
// Wraps text in single quotes for the shell; a quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
#endif

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests expect requests to arrive on the main thread, so the test thread takes that role,
    // and tasks queued by an earlier test are run off first.
    BecomeMainThread();
    RunPendingMainThreadTasks();
  }

  // Runs `step` in another process (bounded to 20 s) and returns its
  // answer.
  std::string InOtherProcess(const std::string& step, const std::string& dir) {
    std::string out = scratch_.Join("answer");
    // If the child fails, an answer left by an earlier call would otherwise pass for its own.
    std::remove(out.c_str());
#ifdef _WIN32
    // The child inherits the environment; no shell stands between.
    ::SetEnvironmentVariableA("HALDWICK_LOCK_CHILD", step.c_str());
    ::SetEnvironmentVariableA("HALDWICK_LOCK_DIR", dir.c_str());
    ::SetEnvironmentVariableA("HALDWICK_LOCK_OUT", out.c_str());
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Quoted because the path may hold spaces; CreateProcessW may write to this buffer, so it must
    // not be a constant.
    std::wstring command_line = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    std::string status = "not started";
    if (::CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &process)) {
      status = "timed out";
      if (::WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0) {
        status = "ended";
      } else {
        ::TerminateProcess(process.hProcess, 1);
      }
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
    for (const char* name : {"HALDWICK_LOCK_CHILD", "HALDWICK_LOCK_DIR", "HALDWICK_LOCK_OUT"}) {
      ::SetEnvironmentVariableA(name, nullptr);
    }
    std::string answer = scratch_.Read("answer");
    return answer == "<missing>" ? "no answer, " + status : answer;
#else
    // Resolved here, since inside the command /proc/self/exe would name whichever program reads
    // it, such as the shell.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command = "HALDWICK_LOCK_CHILD=" + step + " HALDWICK_LOCK_DIR=" + Quoted(dir) +
                          " HALDWICK_LOCK_OUT=" + Quoted(out) + " timeout 20 " + Quoted(self) +
                          " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    std::string answer = scratch_.Read("answer");
    return answer == "<missing>" ? "no answer, status " + std::to_string(status) : answer;
#endif
  }

  TempDir app_dir_;
  TempDir other_app_dir_;
  TempDir scratch_;
  EventLoop loop_;
};

TEST_F(InstanceLockTest, OneInstancePerApplicationDirectory) {
  std::unique_ptr<InstanceLock> lock = InstanceLock::Acquire(app_dir_.path());
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(InOtherProcess("acquire", app_dir_.path()), "held elsewhere");
  EXPECT_EQ(InOtherProcess("acquire", other_app_dir_.path()), "acquired")
      << "another directory runs side by side";
  EXPECT_EQ(InstanceLock::Acquire(app_dir_.path()), nullptr) << "a second lock in this process";

  lock.reset();
  EXPECT_EQ(InOtherProcess("acquire", app_dir_.path()), "acquired");
  // The other process ended holding it: its end released it.
  EXPECT_NE(InstanceLock::Acquire(app_dir_.path()), nullptr);
}

TEST_F(InstanceLockTest, LockFileThatCannotBeMadeIsAnError) {
  std::string text = "no error";
  try {
    // A null result means the lock is held elsewhere; failing to make the lock file throws
    // instead, so a caller can tell the two apart.
    InstanceLock::Acquire(app_dir_.Join("no such directory"));
  } catch (const MError& e) {
    text = e.what();
  }
  EXPECT_EQ(text, "Instance Lock Error.");
}

TEST_F(InstanceLockTest, SecondInstanceBringsTheRunningOneForward) {
  std::unique_ptr<InstanceLock> lock = InstanceLock::Acquire(app_dir_.path());
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(InOtherProcess("ask", app_dir_.path()), "not delivered") << "not listening yet";

  int requests = 0;
  bool on_main = false;
  lock->ListenForComeForward([&] {
    ++requests;
    on_main = IsMainThread();
  });
  // The child has already ended when the loop starts, so "delivered" says that the request was
  // taken, not that the routine has run; the loop below runs it.
  EXPECT_EQ(InOtherProcess("ask", app_dir_.path()), "delivered");
  EXPECT_TRUE(loop_.RunUntil([&] { return requests >= 1; }, kLimit));
  EXPECT_TRUE(on_main);

  EXPECT_EQ(InOtherProcess("ask", app_dir_.path()), "delivered");
  EXPECT_TRUE(loop_.RunUntil([&] { return requests >= 2; }, kLimit)) << "every start is heard";
  EXPECT_EQ(InOtherProcess("ask", other_app_dir_.path()), "not delivered");

  // Releasing the lock also ends the listening and removes the FIFO. The short loop run gives a
  // stray request the chance to show, and the count must stay at 2.
  lock.reset();
  EXPECT_FALSE(app_dir_.Exists("Haldwick.fifo"));
  EXPECT_FALSE(AskToComeForward(app_dir_.path()));
  loop_.RunFor(std::chrono::milliseconds(10));
  EXPECT_EQ(requests, 2);
}

TEST_F(InstanceLockTest, LeftoversOfAnInstanceThatDiedDoNotStandInTheWay) {
  EXPECT_EQ(InOtherProcess("listen-then-crash", app_dir_.path()), "listening");
#ifndef _WIN32
  // On Windows the system removes the named objects with the process, and
  // nothing is left in the folder.
  ASSERT_TRUE(app_dir_.Exists("Haldwick.fifo"));
#endif
  // The FIFO still exists but has no reader, so the name alone must not count as a running
  // instance.
  EXPECT_FALSE(AskToComeForward(app_dir_.path())) << "nobody reads the old FIFO";

  std::unique_ptr<InstanceLock> lock = InstanceLock::Acquire(app_dir_.path());
  ASSERT_NE(lock, nullptr);
  std::atomic<int> requests{0};
  lock->ListenForComeForward([&] { ++requests; });
  EXPECT_TRUE(AskToComeForward(app_dir_.path()));
  EXPECT_TRUE(loop_.RunUntil([&] { return requests.load() == 1; }, kLimit));
}

TEST_F(InstanceLockTest, SomethingElseUnderTheFifoNameIsNotWrittenTo) {
  // A regular file takes the FIFO's name: asking must refuse it and leave its contents alone,
  // while listening puts a working FIFO in its place.
  app_dir_.Write("Haldwick.fifo", "keep me");
  EXPECT_FALSE(AskToComeForward(app_dir_.path()));
  EXPECT_EQ(app_dir_.Read("Haldwick.fifo"), "keep me");

  std::unique_ptr<InstanceLock> lock = InstanceLock::Acquire(app_dir_.path());
  ASSERT_NE(lock, nullptr);
  int requests = 0;
  lock->ListenForComeForward([&] { ++requests; });  // the holder replaces it
  EXPECT_TRUE(AskToComeForward(app_dir_.path()));
  EXPECT_TRUE(loop_.RunUntil([&] { return requests == 1; }, kLimit));
}

#ifdef _WIN32
// Windows: the lock is a named mutex, and the executable's own folder has the
// plain name, which other tools may look for.
TEST_F(InstanceLockTest, ExecutablesFolderIsLockedUnderThePlainName) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string folder = std::filesystem::path(std::wstring(self, n)).parent_path().string();
  auto named_mutex_exists = [] {
    HANDLE h = ::OpenMutexW(SYNCHRONIZE, FALSE, L"HALDWICK");
    if (h != nullptr) ::CloseHandle(h);
    return h != nullptr;
  };
  {
    // The block ends the lock, so the same mutex name can be checked both while it is held and
    // after its release.
    std::unique_ptr<InstanceLock> lock = InstanceLock::Acquire(folder);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(named_mutex_exists());
    EXPECT_EQ(InOtherProcess("acquire", folder), "held elsewhere");
  }
  EXPECT_FALSE(named_mutex_exists());
  std::unique_ptr<InstanceLock> other = InstanceLock::Acquire(app_dir_.path());
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(named_mutex_exists()) << "another folder has a name of its own";
}
#endif

}  // namespace
}  // namespace haldwick
