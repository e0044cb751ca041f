// The element-flow annotation of a listing: which elements each matching
// instruction records, by following elementNext through the code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "listing/image_units.h"

namespace refrun::listing {

// A note "e3" or "elements 4, 5" on each matching instruction whose
// elements can be known: 3 where a step starts (offset 0, a label that is
// called or used as a value, a name header after the end of a sentence),
// the value at the PushAlternative where matching resumes at its target,
// the value at the open variable where its LengthenOpenVar resumes. Where
// two ways in disagree, or one cannot be followed (a backward alternative,
// code that execution enters in the middle of a listed instruction),
// nothing is said until the next place where a step starts.
//
// For each unit, by its index, the first element it records, or -1 where
// nothing is said; the unit's instruction says how many it records.
std::vector<int8_t> recordedElements(const DecodedImage& image);

// The note on `count` elements from `first`: "e3", or "elements 4, 5".
std::string elementNote(int first, int count);

}  // namespace refrun::listing
