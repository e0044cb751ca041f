// refcomp: the compiler from Refal source text to program images. The
// language it reads is described in docs/compiler.md.
//
// The compiler writes a listing (the text form that refasm reads, with
// labels and comments) and assembles it with the same library code as
// refasm, so the listing it shows and the image it writes always agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refrun {

enum class Severity { Error, Warning, Note };

// An error, a warning or a note of the compiler, at its place in a source.
struct CompileError {
  std::string file;      // the name of the file it is in
  int fileIndex = 0;     // that file's index in CompiledProgram::files
  int line = 0;
  int column = 0;
  std::string message;
  Severity severity = Severity::Error;
  int width = 1;        // characters of the line the construct spans from column (the ^~~~ under it)
  std::string option;   // a warning's name, "unused-function"; also kept when -Werror made it an error
  std::vector<CompileError> notes;  // other places that explain this one, each a Note
  // "file:line:column: error: message" ("warning:", "note:"), with
  // " [-Wname]" after a warning's message ("[-Werror=name]" for an error).
  std::string text() const;
};

// A file the program was read from: its name and its text.
struct SourceText {
  std::string name;
  std::string text;
};

// Where the files a program includes come from. The compiler asks for
// each file by its path: the including file's folder joined with the name
// the program writes.
class SourceReader {
 public:
  virtual ~SourceReader() = default;
  // The file's text, at most `limit` bytes; false, with the reason, when
  // it cannot be read.
  virtual bool read(const std::string& path, std::string& text, size_t limit, std::string& reason) const = 0;
  // A key that two paths of one file share, so that a file named twice is
  // read once. This one is the path with "." and "name/.." taken out.
  virtual std::string identity(const std::string& path) const;
  // The key of the file compiled, whose text was given and which `name`
  // names in messages: by default the key of that name as a path.
  virtual std::string identityOfMain(const std::string& name) const { return identity(name); }
};

// Reads files from the disk, regular files only (anything else, a FIFO, a
// device or /dev/stdin, is "not a regular file" and is not waited for); one
// file is the same under every name (links, "./", "..") that leads to it.
// With `mainFromStandardInput` the file compiled is the one behind
// standard input, whatever its name in messages; a file that includes it
// includes it again.
class FileSourceReader : public SourceReader {
 public:
  explicit FileSourceReader(bool mainFromStandardInput = false) : mainFromStandardInput_(mainFromStandardInput) {}
  bool read(const std::string& path, std::string& text, size_t limit, std::string& reason) const override;
  std::string identity(const std::string& path) const override;
  std::string identityOfMain(const std::string& name) const override;

 private:
  bool mainFromStandardInput_;
};

// The warnings the compiler looks for (docs/compiler.md, "Warnings"), each
// named as its -W option names it.
enum class Warning : unsigned {
  UnreachableSentence,
  UnusedFunction,
  UnusedName,
  ShadowedBuiltin,
  UnusedVariable,
};

struct WarningInfo {
  Warning warning;
  const char* name;  // "unreachable-sentence": -Wunreachable-sentence, -Wno-unreachable-sentence
  bool inAll;        // on by default and with -Wall; the others with -Wextra or by name
};
extern const WarningInfo kWarnings[5];

struct CompileOptions {
  unsigned warnings = 0;           // a bit for each Warning looked for
  bool warningsAreErrors = false;  // -Werror: a warning fails the compilation like an error
  // For a session that adds definitions one by one (refal's): the function
  // the run starts with, in place of the one $ENTRY marks (the marks are
  // ignored), and a function defined again replaces its earlier
  // definition. Empty: the program as its source says.
  std::string entry;
  CompileOptions();                // the default: the -Wall set, warnings as warnings
  bool wants(Warning w) const { return (warnings >> static_cast<unsigned>(w)) & 1u; }
};

// The warning options of a command line, in any order: -Wall (the default
// set), -Wextra (every warning), -WNAME, -Wno-NAME (one warning, whatever
// the order of the groups), -w (none at all, whatever else is asked for),
// -Werror, -Wno-error.
class WarningFlags {
 public:
  // Takes one word of the command line; false when it is no warning option
  // (an unknown -W name included).
  bool take(std::string_view word);
  CompileOptions options() const;

 private:
  int group_ = 1;  // 1: -Wall, 2: -Wextra
  bool none_ = false;
  unsigned on_ = 0;
  unsigned off_ = 0;
  bool errors_ = false;
};

struct CompiledProgram {
  std::string listing;                // empty when there are errors
  std::vector<uint8_t> image;         // empty when there are errors
  std::string sourceMap;              // the text of the image's source map; empty when there are errors
  std::vector<CompileError> errors;   // every error found, in source order
  std::vector<SourceText> files;      // the files read: the source first, then the included ones and the library's
  std::vector<CompileError> warnings; // every warning, in source order; looked for only without errors. Among
                                      // them may be notes (Severity::Note) on a search cut short.
  bool ok() const { return errors.empty(); }
};

// Compiles one source text. fileName is used in error messages, in the
// listing's header and in the source map.
//
// The source map (docs/compiler.md, "The source map") says where in the
// image each function and sentence starts and where in the source it
// stands, one line each, its fields separated by a tab:
//   refrun-map 1 SIZE
//   function NAME START END FILE LINE COLUMN
//   sentence NAME START FILE LINE COLUMN
//   box NAME START FILE LINE COLUMN
//   label NAME START FILE LINE COLUMN
//   call NAME START FILE LINE COLUMN     (a call's opening instruction; NAME what it calls)
//   takes NAME TEXT                      (what a library function takes, for explanations)
//   says NAME TEXT                       (the message of a library helper that stops the run)
//
// A source that includes other files ($INCLUDE) reads them through the
// reader; without one, every $INCLUDE is an error and nothing is read
// from the disk.
CompiledProgram compileSource(std::string_view source, std::string_view fileName = "<source>");
CompiledProgram compileSource(std::string_view source, std::string_view fileName, const SourceReader& reader);
CompiledProgram compileSource(std::string_view source, std::string_view fileName, const CompileOptions& options);
CompiledProgram compileSource(std::string_view source, std::string_view fileName, const SourceReader& reader,
                              const CompileOptions& options);

// The names of the functions (and plain names) of the standard library,
// which a program gets by using them (docs/library.md).
std::vector<std::string> libraryNames();

// The text of a file a diagnostic names, by the name it carries; none when
// it is not known (the caret is then left out).
using SourceTextOf = std::function<std::optional<std::string_view>(const std::string& file)>;

// A diagnostic as refcomp prints it: its line, the source line with a caret
// (and a ~ under the rest of what it spans), then its notes the same way.
// Colours (ANSI escapes) for a terminal.
std::string renderDiagnostic(const CompileError& e, const SourceTextOf& textOf, bool color);

// The lookup of the files a compiled program was read from (its `files`),
// which must outlive it.
SourceTextOf sourceTextsOf(const CompiledProgram& program);

// Writes diagnostics to out as refcomp prints them: each rendered with its
// source line, looked up through textOf.
void printDiagnostics(FILE* out, const std::vector<CompileError>& diagnostics, const SourceTextOf& textOf,
                      bool color);

// Whether diagnostics written to the file descriptor get colours: when is
// "always", "never", or "auto": a terminal, unless TERM is "dumb" or
// NO_COLOR is set to something.
bool diagnosticColors(std::string_view when, int fd);

}  // namespace refrun
