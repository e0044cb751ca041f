/*
 * Reads the lines of a session one at a time: when refal was built with libedit and runs on a
 * terminal, through readline, with remember adding entries to its history; otherwise through
 * getline on standard input, with the prompt written only on a terminal. Either way the line end
 * is dropped.
 */
#include "refal/line_reader.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#ifdef REFAL_LIBEDIT
#include <editline/readline.h>
#endif

namespace refal {

LineReader::LineReader(bool terminal) : terminal_(terminal) {
#ifdef REFAL_LIBEDIT
  if (terminal_) {
    // Characters of more than one byte are edited as one.
    std::setlocale(LC_CTYPE, "");
    rl_readline_name = "refal";
    using_history();
  }
#endif
}

LineReader::~LineReader() = default;

bool LineReader::read(const char* prompt, std::string& line) {
#ifdef REFAL_LIBEDIT
  if (terminal_) {
    std::fflush(stdout);
    char* text = readline(prompt);
    if (!text) return false;
    line = text;
    std::free(text);
    return true;
  }
#endif
  if (terminal_) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
  }
  char* text = nullptr;
  size_t capacity = 0;
  const ssize_t n = getline(&text, &capacity, stdin);
  if (n < 0) {
    std::free(text);
    return false;
  }
  line.assign(text, static_cast<size_t>(n));
  std::free(text);
  // A CRLF line end loses both bytes: the newline first, then the carriage return that stood
  // before it.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void LineReader::remember(const std::string& entry) {
#ifdef REFAL_LIBEDIT
  if (terminal_ && !entry.empty()) add_history(entry.c_str());
#else
  (void)entry;
#endif
}

}  // namespace refal
