/*
 * Reads the tab-separated source map written beside a program image and answers lookups by image
 * offset. readSourceMap checks the path with stat, opens it without blocking, checks the opened
 * file again through fstat, reads it in 64 KiB chunks up to kMaxSourceMapBytes and passes the text
 * to parseSourceMap. Parsing fills functions, calls, sentences and boxes, holds takes, says,
 * sentence-text and variable lines aside until the entries they refer to are known, then sorts by
 * start offset. functionAt, callAt and sentenceAt binary-search on that order; sentenceAt also
 * goes through functionAt.
 */
#include "format/source_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "format/limits.h"


namespace refrun {

std::string SourcePlace::text() const {
  if (line <= 0) return "";
  return file + ":" + std::to_string(line);
}

std::string sourceMapPath(const std::string& image) {
  const size_t slash = image.find_last_of('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  // A dot at or before the name's first character is not an extension: "a/p.img" gives "a/p.map",
  // "dir.v2/prog" gives "dir.v2/prog.map" and "a/.rc" gives "a/.rc.map".
  const size_t dot = image.find_last_of('.');
  if (dot != std::string::npos && dot > base) return image.substr(0, dot) + ".map";
  return image + ".map";
}

const MappedFunction* SourceMap::functionAt(int32_t offset) const {
  // The last function that starts at or before the offset is the only one
  // that can hold it: those before it end where it starts, or before.
  const auto after = std::upper_bound(functions.begin(), functions.end(), offset,
                                      [](int32_t at, const MappedFunction& f) { return at < f.start; });
  // The offset lies before the first function's start, or there are no functions.
  if (after == functions.begin()) return nullptr;
  const MappedFunction& f = *(after - 1);
  // The end is exclusive, so an offset in a gap between two functions, or at a function's end,
  // gives null.
  return offset < f.end ? &f : nullptr;
}

const MappedCall* SourceMap::callAt(int32_t offset) const {
  // The first call starting at or after the offset; only an exact start counts, and among calls at
  // one offset the first listed in the file is found.
  const auto at = std::lower_bound(calls.begin(), calls.end(), offset,
                                   [](const MappedCall& c, int32_t o) { return c.start < o; });
  return at != calls.end() && at->start == offset ? &*at : nullptr;
}

const MappedSentence* SourceMap::sentenceAt(int32_t offset) const {
  const MappedFunction* f = functionAt(offset);
  if (!f) return nullptr;
  auto at = std::upper_bound(sentences.begin(), sentences.end(), offset,
                             [](int32_t o, const MappedSentence& x) { return o < x.start; });
  if (at == sentences.begin()) return nullptr;
  --at;
  // The sentence must start inside the holding function; otherwise code ahead of that function's
  // first sentence would be given to the last sentence of an earlier function.
  return at->start >= f->start ? &*at : nullptr;
}

namespace {

// The fields of a line, separated by tabs.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Empty fields are kept: "a\t\tb" gives "a", "", "b", and a trailing tab gives an empty last
  // field. At least one field is always returned.
  for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1) {
    out.push_back(line.substr(start, tab - start));
  }
  out.push_back(line.substr(start));
  return out;
}

bool number(std::string_view text, long long& value) {
  if (text.empty()) return false;
  // strtoll needs a NUL-terminated string, which the view does not give.
  const std::string digits(text);
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(digits.c_str(), &end, 10);
  // The whole field must be read: "12x" fails, and errno catches values past long long. strtoll
  // skips leading spaces and takes a sign, so " -5" passes.
  return errno == 0 && *end == 0;
}

}  // namespace

bool readSourceMap(const char* path, int32_t imageSize, SourceMap& map, std::string& why) {
  map.functions.clear();
  // Looked at before it is opened: opening a FIFO to read waits for a
  // writer, and opening a device may do more than that.
  struct stat st {};
  if (::stat(path, &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  // Used twice: on the path before opening and on the opened descriptor after, so a file put in
  // its place between the two calls is checked too.
  const auto refuse = [&why](const struct stat& s) {
    if (!S_ISREG(s.st_mode)) {
      why = "it is no regular file";
      return true;
    }
    if (static_cast<uintmax_t>(s.st_size) > kMaxSourceMapBytes) {
      why = "it is longer than " + std::to_string(kMaxSourceMapBytes) + " bytes";
      return true;
    }
    return false;
  };
  if (refuse(st)) return false;
  // Without waiting, should another file have taken its name meanwhile.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && !refuse(st);
  // The size is at most kMaxSourceMapBytes here, as refuse has passed.
  if (ok) text.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read cut short by a signal is retried.
      if (errno == EINTR) continue;
      why = std::string("cannot read it: ") + std::strerror(errno);
      ok = false;
    } else if (text.size() + static_cast<size_t>(n) > kMaxSourceMapBytes) {
      // It grew while it was read.
      why = "it is longer than " + std::to_string(kMaxSourceMapBytes) + " bytes";
      ok = false;
    } else {
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // The descriptor is closed on every path after a successful open; the text is parsed only when
  // it was read in full.
  return ok && parseSourceMap(text, imageSize, map, why);
}

bool parseSourceMap(const std::string& text, int32_t imageSize, SourceMap& map, std::string& why) {
  map.functions.clear();
  map.calls.clear();
  map.sentences.clear();
  map.boxes.clear();
  // Keyed by function name; a later line for the same name replaces an earlier one.
  std::map<std::string, std::string, std::less<>> takes;
  // Views into text, which stays alive until parsing ends.
  std::vector<std::string_view> extras;
  std::map<std::string, std::string, std::less<>> says;
  std::string_view rest = text;
  // The next line, without its line feed; false when none is left.
  const auto nextLine = [&rest](std::string_view& line) {
    if (rest.empty()) return false;
    const size_t end = rest.find('\n');
    line = rest.substr(0, end);
    // A final line feed leaves rest empty, so "a\nb\n" gives two lines, not a third empty one; an
    // empty line has kind "" and is skipped.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return true;
  };
  std::string_view line;
  long long a = 0, b = 0, c = 0, d = 0;
  if (!nextLine(line)) {
    why = "it is empty";
    return false;
  }
  const std::vector<std::string_view> head = fields(line);
  if (head.size() < 3 || head[0] != "refrun-map" || head[1] != "1") {
    why = "it is no source map";
    return false;
  }
  // The size must match exactly; extra header fields are ignored.
  if (!number(head[2], a) || a != imageSize) {
    why = "it describes an image of another size";
    return false;
  }
  for (int lineNo = 2; nextLine(line); ++lineNo) {
    const std::string_view kind = line.substr(0, line.find('\t'));
    if (kind == "call") {
      const std::vector<std::string_view> f = fields(line);
      // A bad call line, or one outside the image, fails the whole map, while bad sentence and box
      // lines are dropped. The call's name field is not kept.
      if (f.size() != 6 || !number(f[2], a) || !number(f[4], c) || !number(f[5], d) || a < 0 || a >= imageSize) {
        why = "line " + std::to_string(lineNo) + " does not fit the image";
        return false;
      }
      map.calls.push_back({static_cast<int32_t>(a), {std::string(f[3]), static_cast<int>(c), static_cast<int>(d)}});
      continue;
    }
    if (kind == "sentence") {
      const std::vector<std::string_view> f = fields(line);
      if (f.size() == 6 && number(f[2], a) && number(f[4], c) && number(f[5], d) && a >= 0 && a < imageSize) {
        map.sentences.push_back({static_cast<int32_t>(a), 0, {std::string(f[3]), static_cast<int>(c), static_cast<int>(d)}, {}, {}});
      }
      continue;
    }
    if (kind == "sentence-text" || kind == "variable") {
      // Kept aside until the sentences are known.
      extras.push_back(line);
      continue;
    }
    if (kind == "box") {
      const std::vector<std::string_view> f = fields(line);
      if (f.size() == 6 && number(f[2], a) && number(f[4], c) && number(f[5], d) && a >= 0 && a < imageSize) {
        map.boxes.push_back({std::string(f[1]), static_cast<int32_t>(a), {std::string(f[3]), static_cast<int>(c), static_cast<int>(d)}});
      }
      continue;
    }
    if (kind == "takes" || kind == "says") {
      const std::vector<std::string_view> f = fields(line);
      if (f.size() == 3) (kind == "takes" ? takes : says)[std::string(f[1])] = std::string(f[2]);
      continue;
    }
    // Lines of unknown kinds are skipped.
    if (kind != "function") continue;
    const std::vector<std::string_view> f = fields(line);
    if (f.size() != 7 || !number(f[2], a) || !number(f[3], b) || !number(f[5], c) ||
        !number(f[6], d) || a < 0 || b < a || b > imageSize) {
      why = "line " + std::to_string(lineNo) + " does not fit the image";
      return false;
    }
    // A function without code holds no offset: it is never looked up.
    if (a == b) continue;
    MappedFunction function;
    function.name = std::string(f[1]);
    function.start = static_cast<int32_t>(a);
    function.end = static_cast<int32_t>(b);
    function.place = {std::string(f[4]), static_cast<int>(c), static_cast<int>(d)};
    // A file field shorter than the prefix yields itself from substr and does not match.
    function.library = f[4].substr(0, std::strlen(kLibraryFilePrefix)) == kLibraryFilePrefix;
    map.functions.push_back(std::move(function));
  }
  // Attached after all lines are read, so takes and says lines may come before or after their
  // function.
  for (MappedFunction& function : map.functions) {
    if (const auto t = takes.find(function.name); t != takes.end()) function.takes = t->second;
    if (const auto t = says.find(function.name); t != says.end()) function.says = t->second;
  }
  // A stable sort keeps file order among calls at one offset.
  std::stable_sort(map.calls.begin(), map.calls.end(),
                   [](const MappedCall& x, const MappedCall& y) { return x.start < y.start; });
  std::sort(map.functions.begin(), map.functions.end(), [](const MappedFunction& x, const MappedFunction& y) {
    return x.start != y.start ? x.start < y.start : x.end < y.end;
  });
  // Zero-length functions were dropped, so checking neighbours after the sort is enough: [10,20)
  // then [15,30) fails, [10,20) then [20,30) passes.
  for (size_t i = 1; i < map.functions.size(); ++i) {
    if (map.functions[i].start < map.functions[i - 1].end) {
      why = "its functions overlap";
      return false;
    }
  }
  // Each sentence numbered within its function.
  std::stable_sort(map.sentences.begin(), map.sentences.end(),
                   [](const MappedSentence& x, const MappedSentence& y) { return x.start < y.start; });
  const MappedFunction* owner = nullptr;
  int index = 0;
  // Functions must be sorted first, as functionAt searches them. With A at [10,20) and B at
  // [20,30), sentences at 10, 14 and 22 get indexes 1, 2 and 1.
  for (MappedSentence& sentence : map.sentences) {
    const MappedFunction* f = map.functionAt(sentence.start);
    index = f == owner ? index + 1 : 1;
    owner = f;
    sentence.index = index;
  }
  // An exact start is needed; among sentences with the same start the first is taken.
  const auto sentenceStarting = [&map](long long start) -> MappedSentence* {
    auto at = std::lower_bound(map.sentences.begin(), map.sentences.end(), start,
                               [](const MappedSentence& x, long long o) { return x.start < o; });
    return at != map.sentences.end() && at->start == start ? &*at : nullptr;
  };
  for (const std::string_view extra : extras) {
    const std::vector<std::string_view> f = fields(extra);
    // The text may hold no tab, as another tab makes five fields and the line is dropped.
    if (f[0] == "sentence-text" && f.size() == 4 && number(f[2], a)) {
      if (MappedSentence* sentence = sentenceStarting(a)) sentence->text = std::string(f[3]);
    } else if (f[0] == "variable" && f.size() == 7 && number(f[2], a) && number(f[6], b) && b > 0 &&
               b < kElementSlots) {
      if (MappedSentence* sentence = sentenceStarting(a)) {
        sentence->variables.push_back({std::string(f[1]), static_cast<int>(b)});
      }
    }
  }
  return true;
}

}  // namespace refrun
