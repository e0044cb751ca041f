/*
 * Converts between byte offsets in a text and the protocol's and compiler's line positions, and
 * between file URIs and paths. A LineIndex records the byte offset where each line starts, then
 * walks UTF-8 sequences within one line to count protocol or compiler columns. It keeps a view of
 * the text, so the text must outlive it.
 */
#include "lsp/text_position.h"

#include <algorithm>

namespace refrun::lsp {

namespace {

// The bytes of the UTF-8 sequence that starts with b (1 for a byte that
// starts none), and the UTF-16 units of its character.
size_t sequenceLength(unsigned char b) { return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1; }

}  // namespace

LineIndex::LineIndex(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\n') starts_.push_back(k + 1);
  }
}

// The end excludes the '\n'; the last line ends at the text's end.
size_t LineIndex::lineEnd(size_t line) const {
  return line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
}

Position LineIndex::position(size_t offset) const {
  offset = std::min(offset, text_.size());
  const size_t line = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
  int units = 0;
  for (size_t k = starts_[line]; k < offset;) {
    const size_t n = sequenceLength(static_cast<unsigned char>(text_[k]));
    // A four-byte sequence is a surrogate pair in UTF-16, two units; shorter ones are one. For an
    // emoji followed by 'a', offset 5 gives character 3.
    units += n == 4 ? 2 : 1;
    k += n;
  }
  return {static_cast<int>(line), units};
}

size_t LineIndex::offset(Position p) const {
  if (p.line < 0) return 0;
  if (static_cast<size_t>(p.line) >= starts_.size()) return text_.size();
  const size_t end = lineEnd(static_cast<size_t>(p.line));
  size_t k = starts_[static_cast<size_t>(p.line)];
  for (int units = 0; k < end && units < p.character;) {
    const size_t n = sequenceLength(static_cast<unsigned char>(text_[k]));
    units += n == 4 ? 2 : 1;
    // The clamp keeps a sequence cut off by the line's end from running past it.
    k = std::min(k + n, end);
  }
  return k;
}

size_t LineIndex::offsetOfColumn(int line, int column) const {
  if (line < 1) return 0;
  if (static_cast<size_t>(line) > starts_.size()) return text_.size();
  const size_t end = lineEnd(static_cast<size_t>(line - 1));
  size_t k = starts_[static_cast<size_t>(line - 1)];
  for (int c = 1; c < column && k < end; ++c) {
    // Each step passes one lead byte and the continuation bytes (10xxxxxx) after it, one character
    // per column.
    ++k;
    while (k < end && (static_cast<unsigned char>(text_[k]) & 0xC0) == 0x80) ++k;
  }
  return k;
}

std::string pathOfUri(std::string_view uri) {
  std::string_view rest = uri;
  if (rest.substr(0, 7) == "file://") rest.remove_prefix(7);
  std::string path;
  for (size_t k = 0; k < rest.size(); ++k) {
    const auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // Only a '%' followed by two hex digits is decoded; any other '%' is kept as it is.
    if (rest[k] == '%' && k + 2 < rest.size() && hex(rest[k + 1]) >= 0 && hex(rest[k + 2]) >= 0) {
      path += static_cast<char>(hex(rest[k + 1]) * 16 + hex(rest[k + 2]));
      k += 2;
    } else {
      path += rest[k];
    }
  }
  return path;
}

std::string uriOfPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char c : path) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Letters, digits and "/-._~" pass; every other byte becomes %XX in upper-case hex, so a space
    // becomes %20.
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || std::string_view("/-._~").find(c) != std::string_view::npos) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[b >> 4];
      uri += kHex[b & 15];
    }
  }
  return uri;
}

}  // namespace refrun::lsp
