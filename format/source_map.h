// The source map refcomp writes beside an image: where each function and
// sentence of the image stands in the source. One line per entry, fields
// separated by a TAB:
//
//   refrun-map  1  <image size>
//   function    <name>  <start>  <end>  <file>  <line>  <column>
//   sentence    <name>  <start>  <file>  <line>  <column>
//   call        <name>  <start>  <file>  <line>  <column>
//   box         <name>  <start>  <file>  <line>  <column>
//   sentence-text  <name>  <start>  <text>
//   variable    <e.x>  <start>  <file>  <line>  <column>  <element>
//   takes       <name>  <text>
//   says        <name>  <text>
//
// A call line places the instruction that opens a call (name: what it
// calls); a takes line says what a library function takes, a says line
// what a library helper there to stop the run tells ({} standing for its
// argument). Lines of
// other kinds are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace refrun {

struct SourcePlace {
  std::string file;
  int line = 0;
  int column = 0;
  // "file:line", or empty when the line is not known
  std::string text() const;
};

struct MappedFunction {
  std::string name;
  int32_t start = 0;
  int32_t end = 0;  // exclusive
  SourcePlace place;
  bool library = false;  // its file is one of the library's ("<library>/...")
  std::string takes;     // what it takes (a takes line), empty when not said
  std::string says;      // what it tells when a call of it stops the run (a says line), or empty
};

// Where the source places the instruction that opens a call.
struct MappedCall {
  int32_t start = 0;
  SourcePlace place;
};

// A variable of a sentence's pattern and the element its value is
// recorded in when the sentence matches (of a pair, the second).
struct MappedVariable {
  std::string name;  // "e.x"
  int element = 0;
};

// Where a sentence of a function starts in the code and in the source.
struct MappedSentence {
  int32_t start = 0;
  int index = 0;  // 1 for the function's first sentence
  SourcePlace place;
  std::string text;  // its source text on one line, when the map gives it
  std::vector<MappedVariable> variables;
};

// A static box: the offset of its name header, where a label of it points.
struct MappedBox {
  std::string name;
  int32_t start = 0;
  SourcePlace place;
};

// The file names the library's functions have in a map, before the name
// of their file in the library.
inline constexpr const char* kLibraryFilePrefix = "<library>/";

struct SourceMap {
  std::vector<MappedFunction> functions;  // those with code, by start offset
  std::vector<MappedCall> calls;          // by start offset
  std::vector<MappedSentence> sentences;  // by start offset
  std::vector<MappedBox> boxes;

  // The sentence whose code holds the offset: the last one starting at or
  // before it in the function holding it; null when none.
  const MappedSentence* sentenceAt(int32_t offset) const;

  // The function whose code holds the offset; null when none. A binary
  // search: the functions do not overlap.
  const MappedFunction* functionAt(int32_t offset) const;
  // The call whose opening instruction starts at the offset; null when none.
  const MappedCall* callAt(int32_t offset) const;
};

// The largest map read. A map is a line or two for each function and
// sentence of an image of at most 32500 bytes; a larger file is no map of
// an image, and is ignored.
inline constexpr size_t kMaxSourceMapBytes = size_t{16} << 20;

// Where the map of an image stands: the image's name with its extension
// replaced by .map, or .map added when it has none (a dot that starts the
// file's name starts no extension).
std::string sourceMapPath(const std::string& image);

// Reads the map of an image of imageSize bytes. False, with the reason,
// when it is no regular file (a FIFO would keep the reader waiting for a
// writer, a device such as /dev/zero never ends), is longer than
// kMaxSourceMapBytes, cannot be read or does not fit the image (another
// size, offsets outside it, functions that overlap). Nothing but a regular
// file is ever opened.
bool readSourceMap(const char* path, int32_t imageSize, SourceMap& map, std::string& why);
// The same for the map's text.
bool parseSourceMap(const std::string& text, int32_t imageSize, SourceMap& map, std::string& why);

}  // namespace refrun
