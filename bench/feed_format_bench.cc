// Reading a whole mail feed: status rule, header, every record and its id.
// The goal is a 100 MB feed in well under a second, i.e. time linear in the
// feed size; the size argument is in MB.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "retrieval/feed_format.h"

namespace {

// A feed of `bytes` or a little more, in records of about 4 KB with a
// dot-stuffed line in each, as the CGI sends them.
std::string MakeResponse(std::size_t bytes) {
  std::string message = "From: a@example.org\r\nSubject: bench\r\n\r\n";
  while (message.size() < 4000) {
    message += "The quick brown fox jumps over the lazy dog, 0123456789.\r\n";
    message += "..a line that began with a dot\r\n";
  }
  message += ".\r\n";
  std::string response = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  response.reserve(bytes + message.size() + 100);
  for (int n = 0; response.size() < bytes; ++n) {
    response += haldwick::kMailSeparatorLine;
    response += "1717400000.M" + std::to_string(n) + "P77.mail.example.org\r\n";
    response += message;
  }
  return response;
}

void BM_ReadWholeFeed(benchmark::State& state) {
  const std::string response = MakeResponse(static_cast<std::size_t>(state.range(0)) << 20);
  std::size_t records = 0;
  for (auto _ : state) {
    haldwick::CheckResponseStatus(response);
    std::string_view feed = haldwick::StripHeader(response);
    records = 0;
    for (std::string_view record = haldwick::NextMailRecord(feed); !record.empty();
         record = haldwick::NextMailRecord(feed)) {
      benchmark::DoNotOptimize(haldwick::TakeUidl(record));
      ++records;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * response.size()));
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ReadWholeFeed)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
