// The expression printer: one protocol line for a closed range of links.
#pragma once

#include <cstdint>

#include "core/machine.h"

namespace refrun {

// Writes label, then " " and the printed form of each link from first to
// last inclusive, then "\n". The range is empty when prev[first] is last.
void printExpression(Machine& m, const char* label, LinkNo first, LinkNo last);

// The same, writing at most maxLinks links (none when maxLinks <= 0).
void printExpressionLimited(Machine& m, const char* label, LinkNo first, LinkNo last,
                            int32_t maxLinks);

}  // namespace refrun
