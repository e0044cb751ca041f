// Diagnostics as modern compilers show them, for refcomp (and any tool that
// has the text its diagnostics point into):
//
//   file:line:column: error: message [-Wname]
//       3 |   'a' = 'x'
//         |            ^~~
//
// The source line is shown as it is, a tab as a tab so that the caret
// below lines up, another control byte as \xHH with the caret line making
// room for it; a line longer than a terminal's is shown around the column. Colours are ANSI escapes, for a terminal only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace refrun::tools {

enum class DiagnosticKind { Error, Warning, Note };

struct DiagnosticText {
  DiagnosticKind kind = DiagnosticKind::Error;
  std::string_view file;
  int line = 0;
  int column = 0;
  int width = 1;                // characters the construct spans from column; more than 1 adds ~ after the ^
  std::string_view message;
  std::string_view option;      // a warning's name: "[-Wname]" after the message; for an error, "[-Werror=name]"
};

// The diagnostic's first line, and, when `sourceLine` is given (the text of
// its line, without the line end), the line and the caret under it. Every
// line ends in '\n'.
std::string renderDiagnostic(const DiagnosticText& d, std::optional<std::string_view> sourceLine, bool color);

// The text with every control byte but the tab (0x00 to 0x1F, 0x7F) as
// \xHH, so that a message or a source line shown holds none: a NUL would
// end the message where it stands, others would move the terminal.
std::string visibleControls(std::string_view text);

// Line `line` (from 1) of a text, without its line end ("\n" or "\r\n");
// none when the text has fewer lines.
std::optional<std::string_view> lineOfText(std::string_view text, int line);

}  // namespace refrun::tools
