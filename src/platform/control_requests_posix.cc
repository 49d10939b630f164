/*
 * Turns signals into main-loop tasks through HandleSignal; requests by name do not exist here, so
 * Listener is empty.
 */
#include "platform/control_requests.h"

#include <csignal>
#include <utility>

#include "platform/event_loop.h"

namespace haldwick {

struct ControlRequests::Listener {};

ControlRequests::ControlRequests(const std::string&, Task on_close, Task on_reload) {
  HandleSignal(SIGINT, on_close);
  HandleSignal(SIGTERM, std::move(on_close));
  if (on_reload) HandleSignal(SIGHUP, std::move(on_reload));
  // An empty lambda, not an empty Task, which would restore the default action and end the
  // process.
  HandleSignal(SIGPIPE, [] {});
}

ControlRequests::~ControlRequests() = default;

bool ControlRequestsByName() { return false; }

bool SendControlRequest(const std::string&, ControlRequest) { return false; }

}  // namespace haldwick
