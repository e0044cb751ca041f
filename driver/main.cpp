/*
 * Runs the refrun command on the arguments, writing to stdout and stderr.
 */
#include <cstdio>

#include "driver/command.h"

int main(int argc, char** argv) { return refrun::runCommand(argc, argv, stdout, stderr); }
