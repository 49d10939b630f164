/*
 * Passes each notice to one process-wide sink, or to standard error while that is empty. A mutex
 * guards the sink as it is swapped or copied.
 */
#include "platform/notice.h"

#include <cstdio>
#include <mutex>

namespace haldwick {
namespace {

std::mutex& SinkMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

NoticeSink& Sink() {
  static NoticeSink* sink = new NoticeSink;
  return *sink;
}

}  // namespace

NoticeSink SetNoticeSink(NoticeSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  NoticeSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

void ShowNotice(const std::string& text) {
  NoticeSink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    // The copy lets the sink run with the mutex released, so a notice that waits for the user does
    // not block SetNoticeSink or notices from other threads.
    sink = Sink();
  }
  if (sink) {
    sink(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
}

}  // namespace haldwick
