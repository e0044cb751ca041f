// What refrun tells people around a run: an abnormal end explained in the
// program's own terms, and a profile of where the steps went.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/machine.h"
#include "format/source_map.h"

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
// source form ("<Sum 1 'a'>"), as showExpression (driver/notation.h) writes
// it: wider than limit columns, its middle is left out ("...N more..."). Its characters are shown as appendShownChar shows them:
// in UTF-8 when utf8, else as the protocol's code page 866 bytes, control
// characters as escapes either way. A bounded walk: it never leaves the
// store, however damaged.
std::string callText(const Machine& m, const SourceMap* map, LinkNo open, LinkNo close, bool utf8,
                     size_t limit = 72);

// The source map of an image: mapFile, or the image's name with ".map" in
// place of its extension when that file exists. A map that cannot be read
// or does not fit the image is ignored with a warning: the line goes to
// warning when it is given, else to diagnostics. Returns &map when one
// was read, else null.
const SourceMap* loadMap(const char* imagePath, const char* mapFile, int32_t imageSize,
                         SourceMap& map, FILE* diagnostics, std::string* warning = nullptr);

// How an abnormal end is explained.
struct ExplainOptions {
  // The characters of calls in UTF-8 (refrun --utf8, refal in UTF-8), not
  // in code page 866, the protocol's own encoding.
  bool utf8 = false;
  // The calls waiting for the one that failed shown at most ("... and N
  // more" stands for the others), and the characters a call is shown in.
  size_t pendingCalls = 5;
  size_t callWidth = 72;
  // Functions (by the source map's names) that are scaffolding of whoever
  // compiled the program around it (refal's session): calls of them are
  // not shown among the calls waiting, nor are they named as callers.
  std::vector<std::string> hiddenFunctions;
};

// Says on diagnostics why the run in m ended abnormally, in the program's
// terms (docs/behaviour.md, "Explanations"): a line "refrun: step N: ..."
// naming the function and the call, then indented lines: where the call
// was written ("called from"), and the calls waiting for its value
// ("inside"), the innermost first. A stop with a reason
// (Machine::abortReason) starts with the line the engine writes for it,
// with the function running added; a run that recorded where its calls
// were written (Machine::callOrigin) names the callers. Every walk
// through the store is bounded: a damaged store is explained as far as it
// can be, never with a read outside it.
void explainEnd(const Machine& m, const SourceMap* map, FILE* diagnostics, const ExplainOptions& options = {});

// A table of the code offsets where the library's functions lie, from the
// map, for Machine::libraryCode: kImageSize entries, non-zero in the
// library's code. Empty when the map names no function of the library.
std::vector<uint8_t> libraryCodeOf(const SourceMap& map);

// The profile as a table (or CSV) to out: one row per function, by steps,
// with the totals. The caller opens and closes out, and checks it.
void writeProfile(const Machine& m, const Profile& profile, const SourceMap* map, FILE* out, bool csv);

}  // namespace refrun
