// Places in a text as the language server protocol counts them (lines from
// 0, characters in UTF-16 code units) and as the compiler does (lines and
// columns from 1, a column a character), both turned into byte offsets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace refrun::lsp {

struct Position {
  int line = 0;
  int character = 0;
};

class LineIndex {
 public:
  LineIndex() = default;
  explicit LineIndex(std::string_view text);
  // The protocol's position of a byte offset (clamped to the text).
  Position position(size_t offset) const;
  // The byte offset of a protocol position; past the line's end is its end.
  size_t offset(Position p) const;
  // The byte offset of the compiler's line and column.
  size_t offsetOfColumn(int line, int column) const;
  size_t lines() const { return starts_.size(); }
  size_t size() const { return text_.size(); }

 private:
  size_t lineEnd(size_t line) const;
  std::string_view text_;
  std::vector<size_t> starts_;
};

// file:///a/b.ref <-> /a/b.ref, with %XX escapes.
std::string pathOfUri(std::string_view uri);
std::string uriOfPath(std::string_view path);

}  // namespace refrun::lsp
