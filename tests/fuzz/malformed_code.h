// The safety stops that only malformed code can reach: a damaged call
// chain, an element or backtrack table overrun, an instruction or operand
// outside the image, unbalanced marks or brackets, a bad restriction, an
// undeclared box. Code from the compiler must never reach one of them, so
// the compiler's tests and its fuzzer check every run's reason against
// this list.
#pragma once

#include <string_view>

namespace refrun::fuzz {

inline bool onlyMalformedCodeStops(std::string_view reason) {
  static constexpr std::string_view kReasons[] = {
      "element",           "backtrack entries", "no instruction",   "outside the program image",
      "runs past the end", "negative",          "has no mark",      "never opened",
      "resumes at itself", "no open variable",  "restriction kind", "no partner",
      "was not declared",  "chain of pending calls"};
  for (std::string_view text : kReasons) {
    if (reason.find(text) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace refrun::fuzz
