/*
 * Reads a tab-separated source map for an image and looks up functions by code offset. The header
 * must read refrun-map, then 1, then the image's exact size. Each "function" line gives a name, a
 * half-open start/end range, a file and two numbers. After parsing, functions are sorted by start
 * and must not overlap.
 */
#include "driver/source_map.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace refrun {

std::string SourcePlace::text() const {
  // A line of 0 or below means no place is known, which shows as an empty string.
  if (line <= 0) return "";
  return file + ":" + std::to_string(line);
}

std::string sourceMapPath(const std::string& image) {
  const size_t slash = image.find_last_of('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = image.find_last_of('.');
  // "dir/prog.img" gives "dir/prog.map". A dot in a directory name or at the start of the base
  // name is ignored, so ".hidden" gives ".hidden.map".
  if (dot != std::string::npos && dot > base) return image.substr(0, dot) + ".map";
  return image + ".map";
}

const MappedFunction* SourceMap::functionAt(int32_t offset) const {
  for (const MappedFunction& f : functions) {
    // The scan is linear and the end is excluded: with [10,20), offset 20 finds nothing.
    if (offset >= f.start && offset < f.end) return &f;
  }
  return nullptr;
}

namespace {

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  return out;
}

bool number(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be the number; errno reports a value out of range.
  return errno == 0 && *end == 0;
}

}  // namespace

bool readSourceMap(const char* path, int32_t imageSize, SourceMap& map, std::string& why) {
  map.functions.clear();
  FILE* file = std::fopen(path, "r");
  if (!file) {
    why = std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[4096];
  size_t n;
  // A map is small: one that is not is no map of an image.
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 24)) {
    text.append(buffer, n);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    why = "cannot read it";
    return false;
  }
  return parseSourceMap(text, imageSize, map, why);
}

bool parseSourceMap(const std::string& text, int32_t imageSize, SourceMap& map, std::string& why) {
  map.functions.clear();
  std::istringstream lines(text);
  std::string line;
  long long a = 0, b = 0, c = 0, d = 0;
  if (!std::getline(lines, line)) {
    why = "it is empty";
    return false;
  }
  const std::vector<std::string> head = fields(line);
  if (head.size() < 3 || head[0] != "refrun-map" || head[1] != "1") {
    why = "it is no source map";
    return false;
  }
  if (!number(head[2], a) || a != imageSize) {
    why = "it describes an image of another size";
    return false;
  }
  for (int lineNo = 2; std::getline(lines, line); ++lineNo) {
    const std::vector<std::string> f = fields(line);
    // Lines of any other kind are skipped.
    if (f.empty() || f[0] != "function") continue;
    // An empty range (start equal to end) is accepted.
    if (f.size() != 7 || !number(f[2], a) || !number(f[3], b) || !number(f[5], c) ||
        !number(f[6], d) || a < 0 || b < a || b > imageSize) {
      why = "line " + std::to_string(lineNo) + " does not fit the image";
      return false;
    }
    map.functions.push_back({f[1], static_cast<int32_t>(a), static_cast<int32_t>(b),
                             {f[4], static_cast<int>(c), static_cast<int>(d)}});
  }
  std::sort(map.functions.begin(), map.functions.end(),
            [](const MappedFunction& x, const MappedFunction& y) { return x.start < y.start; });
  // Once sorted, comparing neighbours is enough: [0,10) then [10,20) passes, while [0,10) then
  // [9,20) fails.
  for (size_t i = 1; i < map.functions.size(); ++i) {
    if (map.functions[i].start < map.functions[i - 1].end) {
      why = "its functions overlap";
      return false;
    }
  }
  return true;
}

}  // namespace refrun
