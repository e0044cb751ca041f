// Each step of one function of a program, then the program's protocol.
//   stepper_example IMAGE MAP FUNCTION
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "debug/stepper.h"

// Loads the image with default options. It then keeps running to the next call of the named
// function and making that one step, printing its number, source line, argument and replacement,
// until no such call comes.
int main(int argc, char** argv) {
  // Exits 2 on a wrong count of arguments.
  if (argc != 4) return 2;
  std::stringstream image, map;
  image << std::ifstream(argv[1], std::ios::binary).rdbuf();
  map << std::ifstream(argv[2]).rdbuf();
  const std::string bytes = image.str();
  refrun::debug::Stepper run;
  std::string why;
  if (!run.load({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, map.str(), {}, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  while (run.runToCall(argv[3]) && run.stepOnce()) {
    const refrun::debug::StepView& step = run.last();
    std::printf("%lld  line %d  %s  ->  %s\n", static_cast<long long>(step.step), step.place.line,
                refrun::showExpression(step.call.argument).c_str(), refrun::showExpression(step.replacement).c_str());
  }
  std::fputs(run.protocol().c_str(), stdout);
}
