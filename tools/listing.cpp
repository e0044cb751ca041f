#include "tools/listing.h"

namespace refrun {

std::string ListingError::text() const { return file + ":" + std::to_string(line) + ": " + message; }

AssembledImage assemble(std::string_view, std::string_view fileName) {
  AssembledImage out;
  out.errors.push_back({std::string(fileName), 0, "not implemented"});
  return out;
}

std::string disassemble(const uint8_t*, size_t) { return {}; }

}  // namespace refrun
