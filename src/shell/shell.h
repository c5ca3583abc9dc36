// Entry of the window layer: the GTK/WebKitGTK implementation of the web-view framework.
#pragma once

#include "app/framework.h"

namespace odk::shell {

// The framework run of app/framework.h. Main thread; returns when the window has closed.
int run(const app::StartOptions& options, const app::SetupStep& setup);

}  // namespace odk::shell
