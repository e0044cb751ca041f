/*
 * Turns untrusted bytes into text safe to print on a terminal: printable ASCII and permitted UTF-8
 * characters pass through, a backslash is doubled, and every other byte becomes a four-column \xHH
 * escape. shownText walks a name twice with Pieces: once to total its columns, then again to copy
 * it whole or as head, "...", tail.
 */
#include "driver/shown_text.h"

#include <cstdint>

#include "format/cp866.h"

namespace refrun {

size_t shownCharLength(std::string_view text, size_t at) {
  const uint8_t first = static_cast<uint8_t>(text[at]);
  // Printable ASCII is accepted at once; control bytes and non-ASCII bytes go through decoding.
  if (first >= 0x20 && first < 0x7F) return 1;
  unsigned code = 0;
  const size_t length = decodeUtf8(text.substr(at), code);
  // A result below 2 means no multibyte character starts here, so the byte is escaped.
  if (length < 2) return 0;
  const bool c1 = code < 0xA0;
  const bool direction = code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                         (code >= 0x2066 && code <= 0x2069);
  const bool separator = code == 0x2028 || code == 0x2029;
  if (c1 || direction || separator) return 0;
  return length;
}

namespace {

// A name read as the pieces it is shown in: a character, a doubled
// backslash or an escape.
class Pieces {
 public:
  explicit Pieces(std::string_view name) : name_(name) {}

  bool done() const { return at_ >= name_.size(); }

  // The columns of the next piece.
  size_t columns() const {
    if (name_[at_] == '\\') return 2;
    return shownCharLength(name_, at_) > 0 ? 1 : 4;
  }

  // Appends the next piece to `out` (when given) and moves past it.
  void take(std::string* out) {
    const size_t length = shownCharLength(name_, at_);
    if (name_[at_] == '\\') {
      if (out) *out += "\\\\";
    } else if (length > 0) {
      if (out) out->append(name_, at_, length);
    } else if (out) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto b = static_cast<uint8_t>(name_[at_]);
      *out += "\\x";
      *out += kHex[b >> 4];
      *out += kHex[b & 15];
    }
    // An escaped byte advances by one, so a broken sequence is escaped byte by byte.
    at_ += length > 0 ? length : 1;
  }

 private:
  std::string_view name_;
  size_t at_ = 0;
};

}  // namespace

std::string shownName(std::string_view name) { return shownText(name, kShownNameColumns); }

std::string shownText(std::string_view name, size_t columns) {
  size_t total = 0;
  // The first pass only counts columns; nothing is written.
  for (Pieces p(name); !p.done(); p.take(nullptr)) total += p.columns();
  std::string shown;
  Pieces p(name);
  // Below 3 columns there is no room for "...", and columns - 3 would wrap around as an unsigned
  // value, so the name is kept whole.
  if (total <= columns || columns < 3) {
    while (!p.done()) p.take(&shown);
    return shown;
  }
  // For 64 columns: kHead = 30 and kTail = 31, which with "..." makes 64.
  const size_t kHead = (columns - 3) / 2;
  const size_t kTail = columns - kHead - 3;
  size_t used = 0;
  // A piece that would cross kHead is left for the tail side, so an escape is never cut.
  while (!p.done() && used + p.columns() <= kHead) {
    used += p.columns();
    p.take(&shown);
  }
  shown += "...";
  // Past the middle, up to the last kTail columns.
  size_t left = total - used;
  // Skips pieces until at most kTail columns remain; the rest is copied whole.
  while (left > kTail) {
    left -= p.columns();
    p.take(nullptr);
  }
  while (!p.done()) p.take(&shown);
  return shown;
}

void appendShownChar(std::string& out, uint8_t byte, bool utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  switch (byte) {
    case '\'':
    case '\\':
      out += '\\';
      out += static_cast<char>(byte);
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  if (byte < 0x20 || byte == 0x7F) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  } else if (byte < 0x80 || !utf8) {
    out += static_cast<char>(byte);
  } else {
    char utf8Bytes[3];
    out.append(utf8Bytes, static_cast<size_t>(cp866ToUtf8(byte, utf8Bytes)));
  }
}

size_t shownColumns(std::string_view shown) {
  size_t columns = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte character
  // counts 1 and a \x1B escape counts 4.
  for (const char c : shown) columns += (static_cast<uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
  return columns;
}

}  // namespace refrun
