// The configuration store behind its lock, named without the store's full definition (for the
// command table and the headers that only pass it on).
#pragma once

#include "util/locked.h"

namespace odk::config {

class ConfigStore;

// The program's one configuration store behind its lock, as the command table hands it to workers
// (their `store`).
using SharedStore = Locked<ConfigStore>;

}  // namespace odk::config
