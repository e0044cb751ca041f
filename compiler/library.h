// The standard library: functions written in the source language, kept in
// compiler/library/*.ref and compiled into refcomp as text. A program gets
// a library function by using its name without defining it; that function
// and what it uses are compiled into the program, nothing else.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "compiler/program.h"

namespace refrun::compiler {

// One file of the library, as compiled into refcomp.
struct LibraryFile {
  const char* name;            // its name in compiler/library/
  const unsigned char* bytes;  // its text
  size_t size;
};
extern const LibraryFile kLibraryFiles[];
extern const size_t kLibraryFileCount;

// The names a program can take from the library: its functions and plain
// names, but not its helpers (names with a '-').
std::vector<std::string> libraryNames();

// What each library function takes, by name: the text after "NAME takes "
// of the "// NAME takes ..." lines of the library's files.
std::map<std::string, std::string> libraryTakes();
// What each helper that stops the run says, by name: the text after
// "NAME says " of the "// NAME says ..." lines ({} for its argument).
std::map<std::string, std::string> librarySays();

// Adds to the program the library's functions and plain names it uses and
// does not define, and everything those use in turn. Where a library
// function needs a function of its own whose name the program took, that
// one joins the program under a name no program can write.
void linkLibrary(Program& program, Diagnostics& diags);

}  // namespace refrun::compiler
