// What refal does with a program: compile it in memory, show what the
// compiler says as refcomp does, and run the image with the protocol on
// standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "driver/driver.h"
#include "memory/link_store.h"

namespace refal {

// The links of the store refal gives a run unless --store says otherwise.
constexpr int64_t kDefaultLinks = 4'000'000;

// The default as a run takes it.
constexpr int32_t defaultLinks() { return static_cast<int32_t>(kDefaultLinks); }
static_assert(kDefaultLinks <= refrun::kMaxOrdinaryLinks);

struct Settings {
  refrun::CommandOptions run;        // budgets, profile, links, the protocol's encoding
  refrun::CompileOptions compile;    // warnings
  bool utf8 = false;                 // the terminal's text is UTF-8
  bool color = false;                // diagnostics in colour
  bool trace = false;                // trace ...
  int64_t traceFrom = 1;             // ... from this step
  bool report = false;               // the final report also after a normal end
  FILE* messages = stderr;           // what the run says, under refal's name
};

// Writes the diagnostics as refcomp does, to standard error.
void showDiagnostics(const std::vector<refrun::CompileError>& diagnostics, const refrun::SourceTextOf& textOf,
                     const Settings& settings);

// Runs the image, named `name` in messages, with its source map: the
// protocol to standard output, input from the file named input ("-":
// standard input; empty: none) and input2 (empty: none).
refrun::DriverOutcome runCompiled(const std::vector<uint8_t>& image, const std::string& sourceMap,
                                  const std::string& name, const std::string& input, const std::string& input2,
                                  const Settings& settings);

// The same for an image file, with IMAGE.map beside it when there is one.
refrun::DriverOutcome runImageFile(const std::string& path, const std::string& input, const std::string& input2,
                                   const Settings& settings);

// The exit status of a run, as refrun --status gives it.
int exitStatus(const refrun::DriverOutcome& outcome);

}  // namespace refal
