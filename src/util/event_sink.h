// Where long-running work reports progress to the interface: named events with a JSON payload.
#pragma once

#include <string_view>

#include "util/json_fwd.h"

namespace odk {

// Implemented by the window layer, which delivers each event to the page in the order emitted.
// emit() may be called from any thread (asynchronous commands call it from worker threads); the
// implementation copies what it needs before returning and moves delivery to the main thread.
// It never fails towards the caller: an event that cannot be delivered (no page yet, the window
// is gone) is queued or dropped by the implementation.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const Json& payload) = 0;
};

}  // namespace odk
