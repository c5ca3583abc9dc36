// Program start-up: the entry point calls run() and returns its exit status.
#pragma once

#include "app/framework.h"

namespace odk::app {

// Reads the command line (the only argument is "--automation", for WebKitWebDriver), copies the
// former identifier's folders, then starts `framework` with the set-up step (application folder,
// layout move, configuration store, command dispatcher) and returns its exit status; 2 for an
// unknown argument.
int run(int argc, char** argv, Framework framework);

}  // namespace odk::app
