#include "listing/diagnostic_text.h"

#include <algorithm>
#include <vector>

namespace refrun::tools {

namespace {

constexpr const char* kBold = "\033[1m";
constexpr const char* kRed = "\033[1;31m";
constexpr const char* kMagenta = "\033[1;35m";
constexpr const char* kCyan = "\033[1;36m";
constexpr const char* kGreen = "\033[1;32m";
constexpr const char* kReset = "\033[m";

// A line wider than this is shown in a window of this many characters.
constexpr int kShownColumns = 120;

bool startsChar(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

bool isControl(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

std::string visibleControls(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!isControl(c)) {
      out += c;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::string_view> lineOfText(std::string_view text, int line) {
  if (line < 1) return std::nullopt;
  size_t at = 0;
  for (int n = 1; n < line; ++n) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    at = end + 1;
  }
  if (at > text.size()) return std::nullopt;
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  if (end > at && text[end - 1] == '\r') --end;
  return text.substr(at, end - at);
}

std::string renderDiagnostic(const DiagnosticText& d, std::optional<std::string_view> sourceLine, bool color) {
  const char* kindColor = d.kind == DiagnosticKind::Error ? kRed : d.kind == DiagnosticKind::Warning ? kMagenta : kCyan;
  const char* kindName = d.kind == DiagnosticKind::Error ? "error" : d.kind == DiagnosticKind::Warning ? "warning" : "note";
  const auto paint = [&](const char* what, std::string_view text) {
    return color ? std::string(what) + std::string(text) + kReset : std::string(text);
  };
  std::string out = paint(kBold, std::string(d.file) + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ":");
  out += " " + paint(kindColor, std::string(kindName) + ":") + " ";
  out += visibleControls(d.message);
  if (!d.option.empty()) {
    const std::string option =
        std::string(d.kind == DiagnosticKind::Error ? "-Werror=" : "-W") + std::string(d.option);
    out += " [" + paint(kindColor, option) + "]";
  }
  out += '\n';
  if (!sourceLine) return out;

  // The line's characters, counted; only the columns from `first` to
  // `last` are shown, and only their places in the line are kept.
  const std::string_view text = *sourceLine;
  int count = 0;
  for (char c : text) count += startsChar(c);
  int first = 1;
  int last = count;
  if (count > kShownColumns) {
    first = std::clamp(d.column - kShownColumns / 3, 1, count - kShownColumns + 1);
    last = first + kShownColumns - 1;
  }
  std::vector<size_t> starts;  // where the columns from first to last + 1 start; the last: the shown part's end
  int column = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!startsChar(text[i])) continue;
    if (++column >= first) starts.push_back(i);
    if (column == last + 1) break;
  }
  if (static_cast<int>(starts.size()) < last - first + 2) starts.push_back(text.size());
  const auto at = [&](int c) { return text[starts[static_cast<size_t>(c - first)]]; };
  // A control byte is shown as \xHH, four places wide.
  const auto places = [&](int c) { return c <= last && isControl(at(c)) ? 4 : 1; };
  const std::string shown = visibleControls(text.substr(starts.front(), starts.back() - starts.front()));
  const std::string before = first > 1 ? "..." : "";
  const std::string after = last < count ? "..." : "";
  std::string number = std::to_string(d.line);
  if (number.size() < 5) number.insert(0, 5 - number.size(), ' ');
  out += number + " | " + before + shown + after + "\n";

  // The caret line: a blank (a tab under a tab) for each character before
  // the column, then ^ and a ~ for each further character of the width.
  std::string marks = before.empty() ? "" : "   ";
  const int caret = std::max(d.column, 1);
  for (int c = first; c < caret && c <= last; ++c) {
    if (at(c) == '\t') {
      marks += '\t';
    } else {
      marks.append(static_cast<size_t>(places(c)), ' ');
    }
  }
  if (caret < first || caret > last + 1) return out + "      |\n";
  std::string underline = "^";
  const int end = std::min(caret + std::max(d.width, 1) - 1, std::max(last, caret));
  for (int c = caret; c <= end; ++c) underline.append(static_cast<size_t>(places(c) - (c == caret ? 1 : 0)), '~');
  out += "      | " + marks + paint(kGreen, underline) + "\n";
  return out;
}

}  // namespace refrun::tools
