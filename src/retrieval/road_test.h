// The test of the road to one CGI URL: one fetch that stores nothing and
// writes no file, told step by step in plain words for a user who sets the
// gateway up: the addresses of the name and which one answered (directly
// or through the proxy), TLS (protocol, cipher, the certificate and
// whether it was accepted), the status and whether the CGI took the code,
// the records and how many of them are new, the feed extensions offered,
// the bytes and the time. A failing step ends the test with the fix a
// user can make.
//
// Runs on the calling thread; blocking, bounded by `timing`.
#ifndef HALDWICK_RETRIEVAL_ROAD_TEST_H_
#define HALDWICK_RETRIEVAL_ROAD_TEST_H_

#include <functional>
#include <string>

#include "retrieval/fetch_host.h"

namespace haldwick {

// Says each line through `say`. True when the feed is good: a 200 whose
// records all read without a fault. Reads, never writes, the mailbox
// lists of `mail_box_dir`, the ledger and the cursor file of `app_dir`.
bool TestRoad(const std::string& url, const FetchSettings& settings, const std::string& app_dir,
              const std::string& mail_box_dir, const FetchTiming& timing,
              const std::function<void(const std::string&)>& say);

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_ROAD_TEST_H_
