// The lines of an interactive session: edited, with history, on a terminal
// when refal was built with libedit; read plainly otherwise.
#pragma once

#include <string>

namespace refal {

class LineReader {
 public:
  // terminal: standard input and output are a terminal, so the prompt is
  // shown and the line may be edited.
  explicit LineReader(bool terminal);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, without its line end; false at the end of the input.
  // The prompt is shown only on a terminal.
  bool read(const char* prompt, std::string& line);
  // Keeps a line (a whole entry) in the history.
  void remember(const std::string& entry);

 private:
  bool terminal_;
};

}  // namespace refal
