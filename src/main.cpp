// Entry point of Ondrake Rurarozida.
#include "app/run.h"

int main(int argc, char** argv) { return odk::app::run(argc, argv); }
