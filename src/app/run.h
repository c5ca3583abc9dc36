// Program start-up: the entry point calls run() and returns its exit status.
#pragma once

namespace odk::app {

int run(int argc, char** argv);

}  // namespace odk::app
