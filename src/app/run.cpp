// Start-up of the program. The window layer is attached here once it exists.
#include "app/run.h"

namespace odk::app {

int run(int /*argc*/, char** /*argv*/) { return 0; }

}  // namespace odk::app
