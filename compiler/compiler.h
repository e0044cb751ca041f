// refcomp: the compiler from Refal source text to program images. The
// language it reads is described in docs/compiler.md.
//
// The compiler writes a listing (the text form that refasm reads, with
// labels and comments) and assembles it with the same library code as
// refasm, so the listing it shows and the image it writes always agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace refrun {

struct CompileError {
  std::string file;      // the name of the file it is in
  int fileIndex = 0;     // that file's index in CompiledProgram::files
  int line = 0;
  int column = 0;
  std::string message;
  // "file:line:column: error: message"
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
};

// Reads files from the disk; one file is the same under every name
// (links, "./", "..") that leads to it.
class FileSourceReader : public SourceReader {
 public:
  bool read(const std::string& path, std::string& text, size_t limit, std::string& reason) const override;
  std::string identity(const std::string& path) const override;
};

struct CompiledProgram {
  std::string listing;                // empty when there are errors
  std::vector<uint8_t> image;         // empty when there are errors
  std::string sourceMap;              // the text of the image's source map; empty when there are errors
  std::vector<CompileError> errors;   // every error found, in source order
  std::vector<SourceText> files;      // the files read: the source first, then the included ones and the library's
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
//
// A source that includes other files ($INCLUDE) reads them through the
// reader; without one, every $INCLUDE is an error and nothing is read
// from the disk.
CompiledProgram compileSource(std::string_view source, std::string_view fileName = "<source>");
CompiledProgram compileSource(std::string_view source, std::string_view fileName, const SourceReader& reader);

// The names of the functions (and plain names) of the standard library,
// which a program gets by using them (docs/library.md).
std::vector<std::string> libraryNames();

}  // namespace refrun
