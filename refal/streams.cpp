/*
 * Builds two stdio streams over callbacks with fopencookie. The reader decodes its source's UTF-8
 * one code point at a time, drops a leading byte order mark and maps each character to its code
 * page 866 byte. It ends each read after a newline and counts line and column for the single
 * diagnostic it writes on its first bad character; later reads fail with EILSEQ. The message
 * writer holds each line's first bytes until there are as many as in "refrun: " or a newline
 * comes, swaps that prefix for "refal: ", then passes the rest of the line straight through. Each
 * close frees its cookie.
 */
#include "refal/streams.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "debug/debugger.h"
#include "driver/utf8_stream.h"
#include "format/cp866.h"

namespace refal {

// The rule of the debugger's output, which refal's run shares.
bool localeIsUtf8() { return refrun::debug::localeIsUtf8(); }

namespace {

// start stays true until the first character is read, so only a mark at the very beginning is
// skipped; failed makes every later read return -1.
struct Utf8Reader {
  FILE* source = nullptr;
  bool ownsSource = false;
  std::string name;
  FILE* diagnostics = nullptr;
  int line = 1;
  int column = 1;  // of the next character
  bool start = true;
  bool failed = false;
};

// Says what is wrong where, once; the read fails from then on.
ssize_t fail(Utf8Reader& r, const std::string& what) {
  // Only the first failure prints a line; errno is set on each.
  if (!r.failed && r.diagnostics) {
    std::fprintf(r.diagnostics, "refal: %s:%d:%d: %s\n", r.name.c_str(), r.line, r.column, what.c_str());
  }
  r.failed = true;
  errno = EILSEQ;
  return -1;
}

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// One character of the source: its code point, EOF at the end, or -2
// after saying what is wrong (a read error of the source is -3).
long nextCharacter(Utf8Reader& r) {
  const int first = std::getc(r.source);
  if (first == EOF) return std::ferror(r.source) ? -3 : EOF;
  if (first < 0x80) return first;
  int more = 0;
  unsigned code = 0;
  unsigned least = 0;
  // The lead byte fixes how many continuation bytes follow and the smallest code point that length
  // may write: 0xC0 0x80 decodes to 0, below 0x80, and is rejected below as an overlong form.
  if ((first & 0xE0) == 0xC0) {
    more = 1, code = first & 0x1F, least = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    more = 2, code = first & 0x0F, least = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    more = 3, code = first & 0x07, least = 0x10000;
  } else {
    fail(r, "malformed UTF-8: byte 0x" + hex(static_cast<unsigned>(first), 2) + " starts no character");
    return -2;
  }
  for (int k = 0; k < more; ++k) {
    const int next = std::getc(r.source);
    // A read error inside a character reports -3, not a malformed character.
    if (next == EOF && std::ferror(r.source)) return -3;
    if (next == EOF || (next & 0xC0) != 0x80) {
      // The byte that ends the character too soon is the next one's.
      if (next != EOF) std::ungetc(next, r.source);
      fail(r, "malformed UTF-8: the character that starts with byte 0x" + hex(static_cast<unsigned>(first), 2) +
                  " is cut short");
      return -2;
    }
    code = (code << 6) | static_cast<unsigned>(next & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    fail(r, "malformed UTF-8: no character is written so (U+" + hex(code, 4) + ")");
    return -2;
  }
  return static_cast<long>(code);
}

ssize_t readUtf8(void* cookie, char* data, size_t size) {
  Utf8Reader& r = *static_cast<Utf8Reader*>(cookie);
  if (r.failed) {
    errno = EILSEQ;
    return -1;
  }
  size_t n = 0;
  while (n < size) {
    const long c = nextCharacter(r);
    // Characters already converted are still handed over; failed is set, so the next read returns
    // -1.
    if (c == -2) return n > 0 ? static_cast<ssize_t>(n) : -1;
    if (c == -3) {
      if (n > 0) return static_cast<ssize_t>(n);
      return -1;
    }
    if (c == EOF) break;
    if (r.start && c == 0xFEFF) {
      r.start = false;
      continue;
    }
    r.start = false;
    const int byte = refrun::cp866Byte(static_cast<unsigned>(c));
    if (byte < 0) {
      fail(r, "character U+" + hex(static_cast<unsigned>(c), 4) + " has no code page 866 form");
      return n > 0 ? static_cast<ssize_t>(n) : -1;
    }
    data[n++] = static_cast<char>(byte);
    // column counts characters, not bytes, matching where the diagnostic points.
    ++r.column;
    if (c == '\n') {
      ++r.line;
      r.column = 1;
      // Since characters are taken one getc at a time, stopping here leaves everything after the
      // newline unread in source.
      break;
    }
  }
  return static_cast<ssize_t>(n);
}

int closeReader(void* cookie) {
  Utf8Reader* r = static_cast<Utf8Reader*>(cookie);
  // A source that is not owned is left open, and closing succeeds.
  const int result = r->ownsSource ? std::fclose(r->source) : 0;
  delete r;
  return result == 0 ? 0 : -1;
}

struct Messages {
  FILE* target = nullptr;
  std::string line;  // the start of the line being written, until its prefix is known
  // False while the current line's start is still being collected in line.
  bool decided = false;
};

constexpr std::string_view kOldPrefix = "refrun: ";

bool put(Messages& m, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), m.target) == text.size();
}

// Writes the held start of a line once it is known what it starts with.
bool decide(Messages& m) {
  m.decided = true;
  std::string_view held = m.line;
  bool ok = true;
  // For example, a held "refrun: " becomes "refal: ", while a held "ok\n", shorter than the
  // prefix, is written unchanged.
  if (held.substr(0, kOldPrefix.size()) == kOldPrefix) {
    ok = std::fputs("refal: ", m.target) >= 0;
    held.remove_prefix(kOldPrefix.size());
  }
  ok = put(m, held) && ok;
  m.line.clear();
  return ok;
}

ssize_t writeMessages(void* cookie, const char* data, size_t size) {
  Messages& m = *static_cast<Messages*>(cookie);
  for (size_t k = 0; k < size;) {
    if (!m.decided) {
      const char c = data[k++];
      m.line += c;
      // Known once the line is as long as the prefix, or ends.
      if (c == '\n' || m.line.size() >= kOldPrefix.size()) {
        if (!decide(m)) return -1;
        // decide set decided, so after a newline the next line is collected afresh.
        if (c == '\n') m.decided = false;
      }
      continue;
    }
    // Once the prefix is settled, copies up to and including the next newline in one write.
    const char* end = static_cast<const char*>(std::memchr(data + k, '\n', size - k));
    const size_t n = end ? static_cast<size_t>(end - (data + k)) + 1 : size - k;
    if (!put(m, std::string_view(data + k, n))) return -1;
    k += n;
    if (end) m.decided = false;
  }
  std::fflush(m.target);
  return static_cast<ssize_t>(size);
}

int closeMessages(void* cookie) {
  Messages* m = static_cast<Messages*>(cookie);
  bool ok = true;
  // A last line shorter than the prefix, with no newline, is still held and is written here.
  if (!m->line.empty()) ok = decide(*m);
  ok = std::fflush(m->target) == 0 && ok;
  delete m;
  return ok ? 0 : -1;
}

}  // namespace

FILE* openUtf8Reader(FILE* source, bool ownsSource, const std::string& name, FILE* diagnostics) {
  cookie_io_functions_t io = {};
  io.read = readUtf8;
  io.close = closeReader;
  auto* r = new Utf8Reader;
  r->source = source;
  r->ownsSource = ownsSource;
  r->name = name;
  r->diagnostics = diagnostics;
  FILE* f = fopencookie(r, "r", io);
  // On failure the cookie is freed and source is not closed.
  if (!f) delete r;
  return f;
}

FILE* openMessages(FILE* target) {
  cookie_io_functions_t io = {};
  io.write = writeMessages;
  io.close = closeMessages;
  auto* m = new Messages;
  m->target = target;
  FILE* f = fopencookie(m, "w", io);
  if (!f) {
    delete m;
    return nullptr;
  }
  // Unbuffered so each write from the run reaches writeMessages, and its flush, at once.
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

}  // namespace refal
