/*
 * Runs the refrun command on the standard streams, with the debugger's watcher.
 */
#include <cstdio>

#include "debug/debugger.h"
#include "driver/command.h"

int main(int argc, char** argv) { return refrun::runCommand(argc, argv, stdout, stderr, refrun::debug::makeWatcher); }
