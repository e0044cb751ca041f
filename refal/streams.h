// The streams refal puts between a run and the terminal: input files read
// as UTF-8, and the run's messages under refal's own name.
#pragma once

#include <cstdio>
#include <string>

namespace refal {

// Whether the terminal's text is UTF-8: the first of LC_ALL, LC_CTYPE and
// LANG that is set and not empty names "UTF-8" or "utf8" (in any case).
bool localeIsUtf8();

// A read-only stream of the code page 866 bytes of source's UTF-8 text.
// A character that code page 866 lacks, or bytes that are no UTF-8, fail
// the read (errno EILSEQ) after one line on diagnostics naming the place:
// "refal: NAME:LINE:COLUMN: character U+4E2D has no code page 866 form".
// A byte order mark at the start is skipped. The stream never reads past
// the end of the line it is in, so that what follows stays in source.
// Closing it closes source when ownsSource. Null when it cannot be made.
FILE* openUtf8Reader(FILE* source, bool ownsSource, const std::string& name, FILE* diagnostics);

// A write-only stream over target for the messages of a run: a line that
// starts with "refrun: " starts with "refal: " instead (an explanation
// comes in the terminal's encoding already: refal's run asks for it).
// Unbuffered; closing it leaves target open.
FILE* openMessages(FILE* target);

}  // namespace refal
