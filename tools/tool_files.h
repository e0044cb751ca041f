// File handling shared by the command-line tools (refasm, refcomp): the
// default image name and reading and writing whole files.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace refrun::tools {

// The image next to a source or listing: its extension replaced by .img,
// or .img added when it has none.
inline std::string defaultImageName(const std::string& source) {
  const size_t slash = source.find_last_of('/');
  const size_t dot = source.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    return source.substr(0, dot) + ".img";
  }
  return source + ".img";
}

// The whole file as text; false when it cannot be opened.
inline bool readWholeFile(const std::string& name, std::string& text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// Writes the bytes as the whole file; false when any part of it failed.
inline bool writeWholeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace refrun::tools
