// A protocol for reading in a terminal: the bytes written to the stream are
// taken as code page 866 and reach the target in UTF-8.
#pragma once

#include <cstdio>

namespace refrun {

// A write-only stream over target that turns bytes 128-255 into the UTF-8
// of their code-page-866 characters (bytes 0-127 pass unchanged). A failed
// write to target fails the stream's own write. Closing the stream flushes
// it into target and leaves target open. Null when it cannot be made.
// A live writer (for a terminal) is line buffered and flushes target after
// each of its writes, so that each line, and what a flush sends on, shows
// at once.
FILE* openUtf8Writer(FILE* target, bool live = false);

}  // namespace refrun
