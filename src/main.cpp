// Entry point of Ondrake Rurarozida: start-up with the GTK/WebKitGTK window layer.
#include "app/run.h"
#include "shell/shell.h"

int main(int argc, char** argv) { return odk::app::run(argc, argv, &odk::shell::run); }
