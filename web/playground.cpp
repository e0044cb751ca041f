// The playground's entry points (web/README in docs/playground.md): the
// compiler and refrun in WebAssembly, called from the page's worker.
//
// Everything goes through files of the worker's in-memory file system, so
// that a run is the very run refrun makes of the same files:
//
//   /src/NAME        the program (and the files it includes), written by the page
//   /in/input        the input file, UTF-8 text
//   /out/listing     the compiled listing
//   /out/map         the source map
//   /out/offsets     the image offset of each listing line, one a line
//   /out/diagnostics one diagnostic a line: SEVERITY TAB FILE TAB LINE TAB COLUMN TAB WIDTH TAB MESSAGE
//   /out/rendered    the diagnostics as refcomp prints them
//   /out/protocol    the run's protocol, in UTF-8
//   /out/messages    what refrun says on standard error (an explanation included)
//   /out/profile     the profile, CSV
//   /out/outcome     COMPLETION-CODE STEPS RAN
//   /out/step.json   the stepper's picture of a step (playground_step_show)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include "format/cp866.h"
#include "compiler/compiler.h"
#include "debug/stepper.h"
#include "driver/driver.h"
#include "driver/utf8_stream.h"
#include "refal/streams.h"
#include "listing/listing.h"

namespace {

struct Compiled {
  std::string name;
  std::vector<uint8_t> image;
  std::string sourceMap;
};
Compiled gCompiled;

bool readFile(const std::string& path, std::string& text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  text.clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool writeFile(const char* path, const std::string& text) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// A message on one line of the diagnostics file: tabs and line breaks
// become spaces.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

const char* severityName(refrun::Severity s) {
  switch (s) {
    case refrun::Severity::Error: return "error";
    case refrun::Severity::Warning: return "warning";
    case refrun::Severity::Note: return "note";
  }
  return "error";
}

void addDiagnostic(std::string& out, const refrun::CompileError& e) {
  out += std::string(severityName(e.severity)) + "\t" + oneLine(e.file) + "\t" + std::to_string(e.line) + "\t" +
         std::to_string(e.column) + "\t" + std::to_string(e.width) + "\t" + oneLine(e.message) + "\n";
  for (const refrun::CompileError& note : e.notes) addDiagnostic(out, note);
}

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The listing's line offsets, one a line.
std::string offsetsText(const std::string& listing, const std::string& name) {
  const refrun::AssembledImage again = refrun::assemble(listing, name, true);
  std::string out;
  for (uint32_t offset : again.lineOffsets) out += std::to_string(offset) + "\n";
  return out;
}

// ---- the stepper's pictures, as JSON ----

void appendUtf8(std::string& out, unsigned c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A JSON string of text in UTF-8 (cp866: of code page 866 bytes).
void appendJsonString(std::string& out, std::string_view text, bool cp866 = false) {
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (cp866 && c >= 0x80) {
      appendUtf8(out, refrun::cp866CodePoint(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void appendTerms(std::string& out, const refrun::Expression& terms);

// A term: {"c":"x"} a character, {"n":5} a number, {"s":"Name"} a name,
// {"p":[...]} brackets, {"f":"Name","a":[...]} a call, {"u":TAG} a link
// of no known kind.
void appendTerm(std::string& out, const refrun::Term& t) {
  switch (t.kind) {
    case refrun::Term::Char: {
      out += "{\"c\":";
      const char c = static_cast<char>(t.value);
      appendJsonString(out, std::string_view(&c, 1), true);
      out += '}';
      break;
    }
    case refrun::Term::Number: out += "{\"n\":" + std::to_string(t.value) + "}"; break;
    case refrun::Term::Name:
      out += "{\"s\":";
      appendJsonString(out, t.name);
      out += '}';
      break;
    case refrun::Term::Parens:
      out += "{\"p\":";
      appendTerms(out, t.terms);
      out += '}';
      break;
    case refrun::Term::Call:
      out += "{\"f\":";
      if (t.value < 0) out += "null";
      else appendJsonString(out, t.name);
      out += ",\"a\":";
      appendTerms(out, t.terms);
      out += '}';
      break;
    case refrun::Term::Unknown: out += "{\"u\":" + std::to_string(t.value) + "}"; break;
  }
}

void appendTerms(std::string& out, const refrun::Expression& terms) {
  out += '[';
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) out += ',';
    appendTerm(out, terms[i]);
  }
  out += ']';
}

void appendPlace(std::string& out, const refrun::SourcePlace& place) {
  out += "{\"file\":";
  appendJsonString(out, place.file);
  out += ",\"line\":" + std::to_string(place.line) + ",\"column\":" + std::to_string(place.column) + "}";
}

// Where the call whose brackets open at `open` stands in the view field as
// readExpression reads it: the index of the term at each depth, outermost
// first. Empty when the walk does not reach it (a bounded walk, as
// readExpression's).
std::vector<int> pathTo(const refrun::Machine& m, refrun::LinkNo open) {
  const refrun::LinkStore& s = m.store;
  const refrun::LinkNo first = s[refrun::ViewFieldHead].next;
  const refrun::LinkNo last = s[refrun::ViewFieldHead].prev;
  std::vector<int> counts{0};
  if (!s.valid(first) || !s.valid(last) || s[first].prev == last || !s.valid(open)) return {};
  const refrun::LinkNo stop = s[last].next;
  refrun::LinkNo cur = first;
  for (int32_t walked = 0; walked < s.size() && cur != stop; ++walked) {
    const refrun::Link link = s[cur];
    const auto tag = static_cast<int8_t>(link.tag);
    if (tag == refrun::TagOpen || tag == refrun::TagCallOpen) {
      if (cur == open) {
        std::vector<int> path;
        for (const int c : counts) path.push_back(c);
        return path;
      }
      counts.push_back(0);  // the parent's count stays the bracket's index while inside
      if (tag == refrun::TagCallOpen) {
        const refrun::LinkNo label = link.next;
        if (cur != last && label != stop && s.valid(label) && s[label].tag == refrun::TagLabel) cur = label;
      }
    } else if ((tag == refrun::TagClose || tag == refrun::TagCallClose) && counts.size() > 1) {
      counts.pop_back();
      ++counts.back();
    } else {
      ++counts.back();
    }
    if (cur == last) break;
    cur = s[cur].next;
    if (!s.valid(cur)) break;
  }
  return {};
}

// The page's input (UTF-8) as the code page 866 bytes a run reads; false,
// with the reason, for a character the code page lacks.
bool cp866Of(const std::string& text, std::string& bytes, std::string& why) {
  bytes.clear();
  size_t i = 0;
  int line = 1;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned code = c;
    size_t length = 1;
    if (c >= 0xF0) { code = c & 0x07u; length = 4; }
    else if (c >= 0xE0) { code = c & 0x0Fu; length = 3; }
    else if (c >= 0xC0) { code = c & 0x1Fu; length = 2; }
    for (size_t k = 1; k < length && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3Fu);
    const int byte = code < 0x80 ? static_cast<int>(code) : refrun::cp866Byte(code);
    if (byte < 0) {
      char message[96];
      std::snprintf(message, sizeof message, "input line %d: character U+%04X has no code page 866 form", line, code);
      why = message;
      return false;
    }
    if (code == '\n') ++line;
    bytes += static_cast<char>(byte);
    i += length;
  }
  return true;
}

std::unique_ptr<refrun::debug::Stepper> gStepper;

void appendCall(std::string& out, const refrun::debug::CallView& call) {
  out += "{\"f\":";
  if (call.function < 0) out += "null";
  else appendJsonString(out, call.name);
  out += ",\"a\":";
  appendTerms(out, call.argument);
  out += ",\"place\":";
  appendPlace(out, call.place);
  out += '}';
}

void appendPath(std::string& out, const std::vector<int>& path) {
  out += '[';
  for (size_t i = 0; i < path.size(); ++i) out += (i ? "," : "") + std::to_string(path[i]);
  out += ']';
}

}  // namespace

extern "C" {

// Compiles /src/NAME (a listing when NAME ends in ".lst", else Refal
// source, whose $INCLUDEs are read from /src). With warnings (0 or 1).
// Returns 1 when there is an image to run, 0 after errors, -1 when the
// source cannot be read.
int playground_compile(const char* name, int warnings) {
  gCompiled = {};
  std::string source;
  std::string diagnostics, rendered, listing, offsets;
  // Names in messages as the page shows them: the files of /src by their
  // own names, an included file found beside the one including it.
  if (chdir("/src") != 0 || !readFile(name, source)) return -1;
  if (endsWith(name, ".lst")) {
    refrun::AssembledImage assembled = refrun::assemble(source, name, true);
    for (const refrun::ListingError& e : assembled.errors) {
      diagnostics += "error\t" + oneLine(e.file) + "\t" + std::to_string(e.line) + "\t" + std::to_string(e.column) +
                     "\t1\t" + oneLine(e.message) + "\n";
      rendered += e.text() + "\n";
    }
    if (assembled.ok()) {
      listing = source;
      for (uint32_t offset : assembled.lineOffsets) offsets += std::to_string(offset) + "\n";
      gCompiled.image = std::move(assembled.bytes);
    }
  } else {
    refrun::CompileOptions options;
    if (!warnings) options.warnings = 0;
    const refrun::FileSourceReader reader;
    refrun::CompiledProgram program = refrun::compileSource(source, name, reader, options);
    const refrun::SourceTextOf textOf = refrun::sourceTextsOf(program);
    for (const refrun::CompileError& e : program.errors) {
      addDiagnostic(diagnostics, e);
      rendered += refrun::renderDiagnostic(e, textOf, false);
    }
    for (const refrun::CompileError& e : program.warnings) {
      addDiagnostic(diagnostics, e);
      rendered += refrun::renderDiagnostic(e, textOf, false);
    }
    if (program.ok()) {
      listing = program.listing;
      offsets = offsetsText(listing, name);
      gCompiled.image = std::move(program.image);
      gCompiled.sourceMap = std::move(program.sourceMap);
    }
  }
  gCompiled.name = name;
  const bool written = writeFile("/out/diagnostics", diagnostics) && writeFile("/out/rendered", rendered) &&
                       writeFile("/out/listing", listing) && writeFile("/out/map", gCompiled.sourceMap) &&
                       writeFile("/out/offsets", offsets);
  if (!written) return -1;
  return gCompiled.image.empty() ? 0 : 1;
}

// Runs the image compiled last, as refrun --utf8 --explain runs it with
// the input /in/input: at most maxSteps steps (negative: no budget), a
// trace from step traceFrom (0: none), a profile when asked. Returns 1
// when it ran, 0 when refrun refused it, -1 when nothing was compiled.
int playground_run(double maxSteps, double traceFrom, int profile) {
  if (gCompiled.image.empty()) return -1;
  FILE* messages = std::fopen("/out/messages", "wb");
  if (!messages) return -1;
  const std::string traceText = std::to_string(static_cast<long long>(traceFrom));
  // refrun's positional parameters: image, input, protocol, input 2, and
  // with a trace the result file and the first traced step.
  std::vector<const char*> argv{"refrun", gCompiled.name.c_str(), "/in/input", "/out/protocol", "/dev/null"};
  if (traceFrom > 0) {
    argv.push_back("/out/result");
    argv.push_back(traceText.c_str());
  }
  refrun::CommandOptions options;
  options.utf8 = true;
  options.explain = true;
  options.explanation.utf8 = true;
  if (maxSteps >= 0) options.limits.steps = static_cast<int64_t>(maxSteps);
  options.profile = profile != 0;
  options.profileFile = "/out/profile";
  options.profileCsv = true;
  options.openInput = [messages](const char* file) -> FILE* {
    FILE* source = std::fopen(file, "rb");
    if (!source) return nullptr;
    FILE* reader = refal::openUtf8Reader(source, true, "input", messages);
    if (!reader) std::fclose(source);
    return reader;
  };
  const refrun::ImageInMemory inMemory{gCompiled.image, gCompiled.name.c_str(),
                                       gCompiled.sourceMap.empty() ? nullptr : &gCompiled.sourceMap};
  const refrun::DriverOutcome outcome =
      refrun::runImage(inMemory, static_cast<int>(argv.size()), argv.data(), messages, options);
  std::fclose(messages);
  const std::string summary = std::to_string(static_cast<int>(outcome.completionCode)) + " " +
                              std::to_string(outcome.steps) + " " + (outcome.ran ? "1" : "0") + "\n";
  writeFile("/out/outcome", summary);
  return outcome.ran ? 1 : 0;
}

// Starts stepping through the image compiled last, reading /in/input.
// Returns 1 when it can step; 0, with the reason in /out/messages, when not.
int playground_step_load() {
  gStepper.reset();
  std::string why, text, input;
  if (gCompiled.image.empty()) why = "nothing compiled";
  else if (!readFile("/in/input", text)) why = "cannot read the input";
  else if (cp866Of(text, input, why)) {
    auto stepper = std::make_unique<refrun::debug::Stepper>();
    refrun::debug::Stepper::Load options;
    options.input = input;
    if (stepper->load(gCompiled.image, gCompiled.sourceMap, options, why)) gStepper = std::move(stepper);
  }
  writeFile("/out/messages", why.empty() ? "" : "refrun: " + why + "\n");
  return gStepper ? 1 : 0;
}

// Writes /out/step.json, the picture of step n (1 for the first): the view
// field before it with the path of the call it runs, what it did, and the
// view field after it. Returns 1, or 0 when nothing is being stepped.
int playground_step_show(double step) {
  if (!gStepper) return 0;
  refrun::debug::Stepper& st = *gStepper;
  const int64_t n = step < 1 ? 1 : static_cast<int64_t>(step);
  st.runTo(n - 1);
  std::string out = "{\"step\":" + std::to_string(n) + ",\"reached\":" + std::to_string(st.step());
  out += ",\"before\":";
  appendTerms(out, st.viewField());
  const refrun::debug::CallView next = st.nextCall();
  const refrun::Machine& m = st.machine();
  const refrun::LinkStore& s = m.store;
  std::vector<int> path;
  if (!st.ended() && s.valid(m.nextCall) && s[m.nextCall].tag == refrun::TagCallClose) path = pathTo(m, s[m.nextCall].info);
  out += ",\"path\":";
  appendPath(out, path);
  out += ",\"next\":";
  appendCall(out, next);
  const bool stepped = st.step() == n - 1 && st.stepOnce();
  out += std::string(",\"stepped\":") + (stepped ? "true" : "false");
  if (stepped) {
    const refrun::debug::StepView& v = st.last();
    out += std::string(",\"matched\":") + (v.matched ? "true" : "false");
    out += ",\"sentence\":" + std::to_string(v.sentence) + ",\"place\":";
    appendPlace(out, v.place);
    out += ",\"replacement\":";
    appendTerms(out, v.replacement);
    out += ",\"text\":";
    appendJsonString(out, v.text);
    out += ",\"variables\":[";
    for (size_t i = 0; i < v.variables.size(); ++i) {
      out += i ? ",{\"name\":" : "{\"name\":";
      appendJsonString(out, v.variables[i].name);
      out += ",\"value\":";
      appendTerms(out, v.variables[i].value);
      out += '}';
    }
    out += ']';
    out += ",\"after\":";
    appendTerms(out, st.viewField());
  }
  out += std::string(",\"ended\":") + (st.ended() ? "true" : "false");
  out += ",\"completion\":" + std::to_string(static_cast<int>(st.completion()));
  out += ",\"steps\":" + std::to_string(st.step());
  out += ",\"protocol\":";
  appendJsonString(out, st.protocol(), true);
  out += "}\n";
  return writeFile("/out/step.json", out) ? 1 : 0;
}

// From step `from` on (the picture shown), the number of the next step
// that calls the function named so, within budget steps; -1 when none.
double playground_step_find_call(double from, const char* name, double budget) {
  if (!gStepper) return -1;
  refrun::debug::Stepper& st = *gStepper;
  st.runTo(from < 0 ? 0 : static_cast<int64_t>(from));
  if (!st.runToCall(name, budget < 0 ? -1 : static_cast<int64_t>(budget))) return -1;
  return static_cast<double>(st.step() + 1);
}

}  // extern "C"
