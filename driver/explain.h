// What refrun tells people around a run: an abnormal end explained in the
// program's own terms, and a profile of where the steps went.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/machine.h"
#include "driver/source_map.h"

namespace refrun {

// The steps of a run by the code offset of the function each ran.
struct Profile {
  std::vector<int64_t> steps, instructions, builtinCalls;

  Profile();
  // The step hook of a run (RunSetup::afterStep), context a Profile.
  static void record(void* context, int32_t code, int64_t instructions, bool builtin);
};

// The name of the function whose code starts at code: from the source map,
// from the name header of its code, the built-in it calls, or "@offset";
// as it is shown (shownName: what is not text escaped, a long name
// shortened).
std::string functionName(const Machine& m, const SourceMap* map, int32_t code);

// The call from its activation bracket open to its closing bracket, in
// source form ("<Sum 1 'a'>"), shortened to about limit characters;
// characters that are not text (shownCharLength) are shown as ?.
std::string callText(const Machine& m, const SourceMap* map, LinkNo open, LinkNo close,
                     size_t limit = 72);

// The source map of an image: mapFile, or the image's name with ".map" in
// place of its extension when that file exists. A map that cannot be read
// or does not fit the image is ignored with a warning on diagnostics.
// Returns &map when one was read, else null.
const SourceMap* loadMap(const char* imagePath, const char* mapFile, int32_t imageSize,
                         SourceMap& map, FILE* diagnostics);

// One line on diagnostics saying why the run ended abnormally.
void explainEnd(const Machine& m, const SourceMap* map, FILE* diagnostics);

// The profile as a table (or CSV) to out: one row per function, by steps,
// with the totals. The caller opens and closes out, and checks it.
void writeProfile(const Machine& m, const Profile& profile, const SourceMap* map, FILE* out, bool csv);

}  // namespace refrun
