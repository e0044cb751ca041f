#include "random_image.h"

#include <cstring>

#include "core/engine.h"

namespace refrun::fuzz {

ImageRun runRandomImage(Machine& m, const uint8_t* data, size_t size, int32_t links,
                        int64_t maxSteps, FILE* protocol, FILE* diagnostics) {
  static char lines[] = "ab\ncd\r\n\n\xC8z\x1Aq\nlast";
  m.~Machine();
  new (&m) Machine();
  m.createLinkStore(links);
  uint8_t first = size > 0 && (data[0] & 1) ? '1' : '0';
  m.loadProgram(data, size > static_cast<size_t>(kMaxProgramLength) ? kMaxProgramLength : size);
  m.image.bytes[0] = first;
  if (m.programLength == 0) m.programLength = 1;
  FILE* input = fmemopen(lines, sizeof lines - 1, "r");
  FILE* input2 = fmemopen(lines, sizeof lines - 1, "r");
  m.input = input;
  m.input2 = input2;
  m.protocol = protocol;
  m.diagnostics = nullptr;
  m.traceRequested = true;
  m.traceFromStep = 0;
  m.stepLimit = maxSteps;
  m.instructionLimit = 1000 * maxSteps;
  runEngine(m);
  if (input) std::fclose(input);
  if (input2) std::fclose(input2);
  const bool diagnosed = m.abortReason[0] != 0;
  if (diagnosed && diagnostics) std::fprintf(diagnostics, "%s\n", m.abortReason);
  m.input = m.input2 = m.protocol = nullptr;
  return {m.completionCode, m.budgetExhausted, diagnosed};
}

}  // namespace refrun::fuzz
