#include "driver/driver.h"

int main(int argc, char** argv) { return refrun::runDriver(argc, argv); }
