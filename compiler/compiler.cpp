/*
 * Compiles Refal source text into a listing, an assembled image and a source map, and turns the
 * internal diagnostics into CompileError values sorted by their place in the source. compile runs
 * the steps in a fixed order: read the program, choose the entry when one is asked for, link the
 * library, lower conditions, generate the listing and assemble it. The source map and the warnings
 * come only once the image has assembled. Warning choices are bit masks over kWarnings, which
 * WarningFlags builds from command-line words, and diagnostics are rendered through
 * tools::renderDiagnostic with their source line looked up by file name.
 */
#include "compiler/compiler.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "compiler/codegen.h"
#include "compiler/conditions.h"
#include "compiler/library.h"
#include "compiler/program.h"
#include "compiler/sources.h"
#include "compiler/warnings.h"
#include "listing/diagnostic_text.h"
#include "listing/listing.h"

namespace refrun {

// Each entry's bit is 1 shifted by its enum value, and groupBits and the -W name lookup both scan
// this table in this order.
const WarningInfo kWarnings[5] = {
    {Warning::UnreachableSentence, "unreachable-sentence", true},
    {Warning::UnusedFunction, "unused-function", true},
    {Warning::UnusedName, "unused-name", true},
    {Warning::ShadowedBuiltin, "shadowed-builtin", true},
    {Warning::UnusedVariable, "unused-variable", false},
};

namespace {

unsigned bitOf(Warning w) { return 1u << static_cast<unsigned>(w); }

// Group 1 gives the inAll warnings and group 2 every warning; any other value gives none. With
// this table, group 1 is 0xF and group 2 is 0x1F.
unsigned groupBits(int group) {
  unsigned bits = 0;
  for (const WarningInfo& w : kWarnings) {
    if (group == 2 || (group == 1 && w.inAll)) bits |= bitOf(w.warning);
  }
  return bits;
}

tools::DiagnosticKind kindOf(Severity s) {
  return s == Severity::Error ? tools::DiagnosticKind::Error
         : s == Severity::Warning ? tools::DiagnosticKind::Warning
                                  : tools::DiagnosticKind::Note;
}


// The source map of an assembled image, from the anchors the code
// generator placed in its listing.
std::string sourceMapOf(const std::vector<compiler::MapAnchor>& anchors, const AssembledImage& image,
                        const compiler::Program& program) {
  const size_t size = image.bytes.size();
  const auto offsetOf = [&](const compiler::MapAnchor& a) {
    const size_t line = static_cast<size_t>(a.line);
    return line >= 1 && line <= image.lineOffsets.size() ? size_t{image.lineOffsets[line - 1]} : size;
  };
  // A field holds no tab and no line end: a file name with one gets '?'.
  std::vector<std::string> files;
  for (const compiler::SourceFile& f : program.files) {
    files.push_back(f.name);
    for (char& c : files.back()) {
      if (c == '\t' || c == '\n' || c == '\r') c = '?';
    }
  }
  std::string text = "refrun-map\t1\t" + std::to_string(size) + "\n";
  for (size_t k = 0; k < anchors.size(); ++k) {
    const compiler::MapAnchor& a = anchors[k];
    // Indexed by MapAnchor::Kind, so this list must keep the enum's order.
    static constexpr const char* kKinds[] = {"function", "sentence", "box", "label", "call", "variable", "sentence-text"};
    text += std::string(kKinds[a.kind]) + "\t" + a.name + "\t" + std::to_string(offsetOf(a));
    if (a.kind == compiler::MapAnchor::Function) {
      // A function ends where the next thing that is not one of its
      // sentences or calls starts.
      size_t end = size;
      // The scan goes past the function's Sentence, Call, Variable and SentenceText anchors to the
      // next anchor of any other kind. With function f at 0, a sentence at 4, a call at 8 and
      // function g at 20, f ends at 20; with nothing after it, f ends at the image size.
      for (size_t n = k + 1; n < anchors.size(); ++n) {
        const compiler::MapAnchor::Kind kind = anchors[n].kind;
        if (kind != compiler::MapAnchor::Sentence && kind != compiler::MapAnchor::Call &&
            kind != compiler::MapAnchor::Variable && kind != compiler::MapAnchor::SentenceText) {
          end = offsetOf(anchors[n]);
          break;
        }
      }
      text += '\t';
      text += std::to_string(end);
    }
    // A sentence-text line carries no source place: only its kind, name, offset and the text.
    if (a.kind == compiler::MapAnchor::SentenceText) {
      // The text on one line, no tab in it.
      std::string line = a.text;
      for (char& c : line) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
      }
      text += "\t" + line + "\n";
      continue;
    }
    // This indexes program.files by pos.file, so every anchor's pos.file must be a valid index
    // into it.
    text += "\t" + files[static_cast<size_t>(a.pos.file)] + "\t" + std::to_string(a.pos.line) + "\t" +
            std::to_string(a.pos.column);
    if (a.kind == compiler::MapAnchor::Variable) text += "\t" + std::to_string(a.element);
    text += "\n";
  }
  // Tabs and line ends in the text become spaces; the name is written as it is.
  for (const auto& [name, takes] : program.takes) {
    std::string field = takes;
    for (char& c : field) {
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    text += "takes\t" + name + "\t" + field + "\n";
  }
  for (const auto& [name, says] : program.says) {
    std::string field = says;
    for (char& c : field) {
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    text += "says\t" + name + "\t" + field + "\n";
  }
  return text;
}

// The entry named in place of $ENTRY, and only the last definition of a
// function defined more than once.
void chooseEntry(compiler::Program& program, const std::string& entry) {
  // last keeps the index of each name's final definition, so only that one survives and the kept
  // functions keep their relative order. For example, A, B, A becomes B and then the second A.
  std::map<std::string, size_t> last;
  for (size_t k = 0; k < program.functions.size(); ++k) last[program.functions[k].name] = k;
  std::vector<compiler::Function> kept;
  for (size_t k = 0; k < program.functions.size(); ++k) {
    if (last[program.functions[k].name] != k) continue;
    kept.push_back(std::move(program.functions[k]));
    // Every kept function's entry flag is set anew, so a $ENTRY mark on any other function is
    // cleared.
    kept.back().entry = kept.back().name == entry;
  }
  program.functions = std::move(kept);
  program.entryWritten = true;
}

CompiledProgram compile(std::string_view source, std::string_view fileName, const SourceReader* reader,
                        const CompileOptions& options) {
  compiler::Diagnostics diags;
  compiler::Program program = compiler::readProgram(source, fileName, reader, diags);
  if (!options.entry.empty()) chooseEntry(program, options.entry);
  if (!diags.stopped) compiler::linkLibrary(program, diags);
  // The warnings look at the program as written; the code generator at
  // its conditions and blocks made into functions.
  std::vector<compiler::Function> written;
  // written keeps the functions as the source wrote them, from before lowering, so the warnings
  // can look at them later.
  if (!diags.stopped && compiler::hasConditions(program)) {
    written = program.functions;
    compiler::lowerConditions(program, diags);
  }
  // A parse that stopped (too many errors, or more program than can load)
  // has read only part of the source: its names and entry are not known.
  std::vector<compiler::MapAnchor> anchors;
  // After a stopped parse the listing stays empty and no anchors are placed.
  std::string listing =
      diags.stopped ? std::string() : compiler::generateListing(program, diags, fileName, &anchors);
  CompiledProgram out;
  // Diagnostics entries are errors, so assembly runs only when there are none; warnings do not
  // block it.
  if (diags.entries.empty()) {
    AssembledImage image = assemble(listing, fileName, true);
    // The generator lays out every offset itself, so the assembler finding
    // fault is a fault of the compiler.
    for (const ListingError& e : image.errors) {
      diags.error({1, 1}, "internal error, the generated listing does not assemble: line " + std::to_string(e.line) +
                              ": " + e.message);
    }
    // The source map, listing, image and warnings are all produced only when the image assembled,
    // so a failed compilation has none of them.
    if (image.ok()) {
      out.sourceMap = sourceMapOf(anchors, image, program);
      out.listing = std::move(listing);
      out.image = std::move(image.bytes);
      // The warnings must see the written functions, not the lowered ones, so the lowered
      // functions are swapped back out here.
      if (!written.empty()) program.functions = std::move(written);
      compiler::findWarnings(program, options, diags);
    }
  }
  // Orders by file, then line, then column. The stable sort keeps entries at one place in the
  // order they were reported.
  const auto byPosition = [](const auto& a, const auto& b) {
    if (a.pos.file != b.pos.file) return a.pos.file < b.pos.file;
    return a.pos.line != b.pos.line ? a.pos.line < b.pos.line : a.pos.column < b.pos.column;
  };
  // std::unique compares only neighbours, so the sort brings entries at one place together first.
  std::stable_sort(diags.entries.begin(), diags.entries.end(), byPosition);
  // A sentence with conditions is compiled in several functions: what is
  // wrong in it is said once.
  diags.entries.erase(std::unique(diags.entries.begin(), diags.entries.end(),
                                  [](const compiler::Diagnostics::Entry& a, const compiler::Diagnostics::Entry& b) {
                                    // Two entries count as repeats when their file, line, column
                                    // and message match; width and notes are not compared, and the
                                    // first entry is kept.
                                    return a.pos.file == b.pos.file && a.pos.line == b.pos.line &&
                                           a.pos.column == b.pos.column && a.message == b.message;
                                  }),
                      diags.entries.end());
  // Warnings are sorted but not deduplicated.
  std::stable_sort(diags.warnings.begin(), diags.warnings.end(), byPosition);
  // nameOf looks up program.files, so the files must not be moved out before every diagnostic has
  // been converted.
  const auto nameOf = [&](compiler::Pos p) { return program.files[static_cast<size_t>(p.file)].name; };
  const auto convert = [&](const compiler::Diagnostics::Entry& e, Severity severity) {
    // option comes from the entry's warning name; notes get an empty option.
    CompileError c{nameOf(e.pos), e.pos.file, e.pos.line, e.pos.column, e.message, severity, e.width, e.warning, {}};
    for (const compiler::Note& n : e.notes) {
      c.notes.push_back(
          {nameOf(n.pos), n.pos.file, n.pos.line, n.pos.column, n.message, Severity::Note, n.width, {}, {}});
    }
    return c;
  };
  for (const auto& e : diags.entries) out.errors.push_back(convert(e, Severity::Error));
  // A warnings entry marked as a note becomes Severity::Note rather than Severity::Warning.
  for (const auto& e : diags.warnings) out.warnings.push_back(convert(e, e.note ? Severity::Note : Severity::Warning));
  const bool warned = std::any_of(out.warnings.begin(), out.warnings.end(),
                                  [](const CompileError& w) { return w.severity == Severity::Warning; });
  // Only a real warning makes -Werror fail the compilation; a list holding only notes leaves the
  // outputs in place.
  if (options.warningsAreErrors && warned) {
    // -Werror: the warnings are the errors (the notes stay notes), and
    // nothing is written.
    for (CompileError& w : out.warnings) {
      if (w.severity == Severity::Warning) w.severity = Severity::Error;
    }
    out.errors = std::move(out.warnings);
    out.warnings.clear();
    out.listing.clear();
    out.image.clear();
    out.sourceMap.clear();
  }
  // The files are moved out last, once nameOf is no longer used.
  for (compiler::SourceFile& f : program.files) out.files.push_back({std::move(f.name), std::move(f.text)});
  return out;
}

}  // namespace

// By default the warning bits are the -Wall group.
CompileOptions::CompileOptions() : warnings(groupBits(1)) {}

// -Werror and -Wno-error are matched before the general -W case. -Wall never lowers a group that
// -Wextra already raised. For a single name, setting its bit in on_ clears it in off_ and the
// other way round, so the last word for a name wins. A bare "-W" leaves an empty name that matches
// no warning and returns false.
bool WarningFlags::take(std::string_view word) {
  if (word == "-w") {
    none_ = true;
  } else if (word == "-Wall") {
    group_ = std::max(group_, 1);
  } else if (word == "-Wextra") {
    group_ = 2;
  } else if (word == "-Werror") {
    errors_ = true;
  } else if (word == "-Wno-error") {
    errors_ = false;
  } else if (word.substr(0, 2) == "-W") {
    const bool no = word.substr(0, 5) == "-Wno-";
    const std::string_view name = word.substr(no ? 5 : 2);
    for (const WarningInfo& w : kWarnings) {
      if (name != w.name) continue;
      (no ? off_ : on_) |= bitOf(w.warning);
      (no ? on_ : off_) &= ~bitOf(w.warning);
      return true;
    }
    return false;
  } else {
    return false;
  }
  return true;
}

CompileOptions WarningFlags::options() const {
  CompileOptions o;
  // For example, -Wextra -Wno-unused-name gives 0x1F with 0x4 cleared, which is 0x1B. -w gives 0
  // whatever else was asked for.
  o.warnings = none_ ? 0 : (groupBits(group_) | on_) & ~off_;
  o.warningsAreErrors = errors_;
  return o;
}

std::string CompileError::text() const {
  // An error that keeps an option got it from -Werror, hence the "[-Werror=name]" suffix.
  const char* kind = severity == Severity::Error ? "error" : severity == Severity::Warning ? "warning" : "note";
  std::string s = file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + kind + ": " + message;
  if (!option.empty() && severity != Severity::Note) {
    s += severity == Severity::Error ? " [-Werror=" + option + "]" : " [-W" + option + "]";
  }
  return s;
}

std::string renderDiagnostic(const CompileError& e, const SourceTextOf& textOf, bool color) {
  std::optional<std::string_view> line;
  if (textOf) {
    // A source line is shown only when textOf is set and knows the file.
    if (const std::optional<std::string_view> text = textOf(e.file)) line = tools::lineOfText(*text, e.line);
  }
  tools::DiagnosticText d;
  d.kind = kindOf(e.severity);
  d.file = e.file;
  d.line = e.line;
  d.column = e.column;
  d.width = e.width;
  d.message = e.message;
  if (e.severity != Severity::Note) d.option = e.option;
  std::string out = tools::renderDiagnostic(d, line, color);
  // Notes are rendered after the diagnostic by the same function, so a note's own notes follow it
  // too.
  for (const CompileError& n : e.notes) out += renderDiagnostic(n, textOf, color);
  return out;
}


CompiledProgram compileSource(std::string_view source, std::string_view fileName) {
  return compile(source, fileName, nullptr, CompileOptions());
}

CompiledProgram compileSource(std::string_view source, std::string_view fileName, const SourceReader& reader) {
  return compile(source, fileName, &reader, CompileOptions());
}

CompiledProgram compileSource(std::string_view source, std::string_view fileName, const CompileOptions& options) {
  return compile(source, fileName, nullptr, options);
}

CompiledProgram compileSource(std::string_view source, std::string_view fileName, const SourceReader& reader,
                              const CompileOptions& options) {
  return compile(source, fileName, &reader, options);
}

SourceTextOf sourceTextsOf(const CompiledProgram& program) {
  // The lambda captures program by reference and returns the first file whose name matches.
  return [&program](const std::string& file) -> std::optional<std::string_view> {
    for (const SourceText& f : program.files) {
      if (f.name == file) return std::string_view(f.text);
    }
    return std::nullopt;
  };
}

void printDiagnostics(FILE* out, const std::vector<CompileError>& diagnostics, const SourceTextOf& textOf,
                      bool color) {
  // Each diagnostic whole, in one write.
  for (const CompileError& e : diagnostics) {
    const std::string text = renderDiagnostic(e, textOf, color);
    std::fwrite(text.data(), 1, text.size(), out);
  }
}

// Any value other than "auto" gives colours only when it is exactly "always", so "never" or a
// misspelling gives none. "auto" needs a terminal, a TERM that is set and is not "dumb", and
// NO_COLOR unset or empty.
bool diagnosticColors(std::string_view when, int fd) {
  if (when != "auto") return when == "always";
  const char* term = std::getenv("TERM");
  const char* noColor = std::getenv("NO_COLOR");
  return ::isatty(fd) && term && std::strcmp(term, "dumb") != 0 && !(noColor && *noColor);
}

std::vector<std::string> libraryNames() { return compiler::libraryNames(); }

}  // namespace refrun
