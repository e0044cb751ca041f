// The ";!" lines of a test listing, which say how the program is run:
//   ;! trace N      trace from step N (no tracing without it)
//   ;! cc N         the completion code the run must end with (default 0)
//   ;! stderr TEXT  the diagnostics must contain TEXT (default: be empty)
//   ;! links N      ordinary links in the store (default 32760)
// Read by the program tests and by the fuzzer's seed writer.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "memory/link_store.h"

namespace refrun::test {

struct RunDirectives {
  bool trace = false;
  int32_t traceFrom = 1;
  int32_t links = kOrdinaryLinks;
  int completionCode = 0;
  std::string stderrText;
  std::string unknown;  // the first directive not listed above, if any
};

inline RunDirectives readDirectives(const std::string& listing) {
  RunDirectives d;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(";!", 0) != 0) continue;
    std::istringstream words(line.substr(2));
    std::string key;
    words >> key;
    if (key == "trace") {
      d.trace = true;
      words >> d.traceFrom;
    } else if (key == "cc") {
      words >> d.completionCode;
    } else if (key == "links") {
      words >> d.links;
    } else if (key == "stderr") {
      std::getline(words >> std::ws, d.stderrText);
    } else if (d.unknown.empty()) {
      d.unknown = key;
    }
  }
  return d;
}

}  // namespace refrun::test
