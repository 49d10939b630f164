// Why a platform call failed, in the system's own words, so that a fixed
// failure text ("Bind Error.") can be logged beside what a person can act
// on ("Permission denied"). Each failing call of the socket, resolver and
// file steps records its reason for the thread that made it; it stays until
// the next failure on that thread.
#ifndef HALDWICK_PLATFORM_FAILURE_REASON_H_
#define HALDWICK_PLATFORM_FAILURE_REASON_H_

#include <string>

namespace haldwick {

struct SystemFailure {
  std::string text;              // "Connection refused"; empty: no failure recorded
  bool needs_privilege = false;  // refused for want of rights (EACCES, EPERM)
  bool address_in_use = false;   // another socket holds the address (EADDRINUSE)
};

// The last failure recorded on this thread.
SystemFailure LastSystemFailure();

// Records `error` (an errno value) as this thread's last failure. For the
// platform's own calls; never throws (without memory the text stays empty).
void RecordSystemFailure(int error) noexcept;
// Records a failure the system words itself (a resolver's message).
void RecordSystemFailureText(std::string text);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_FAILURE_REASON_H_
