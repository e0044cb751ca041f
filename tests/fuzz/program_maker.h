// Images made of well-formed functions, for the random-image tests and the
// comparison of the two engines.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "format/instructions.h"

namespace refrun::fuzz {

// Bytes to draw random images from: mostly instruction bytes and small
// operands, so that images get past their first few instructions.
inline std::vector<uint8_t> instructionBytePool() {
  std::vector<uint8_t> pool;
  for (const auto& ins : kInstructions) pool.insert(pool.end(), 6, ins.byte);
  for (int b = 0; b < 256; ++b) pool.push_back(static_cast<uint8_t>(b));
  for (uint8_t small = 0; small < 8; ++small) pool.insert(pool.end(), 12, small);
  return pool;
}

// Images made of well-formed functions: matching instructions with small
// operands, then a replacement with balanced brackets and calls of the
// other functions and of built-ins. Runs go many steps deep, through
// backtracking, construction and the built-ins.
class ProgramMaker {
 public:
  explicit ProgramMaker(uint32_t seed) : rng_(seed) {}

  std::vector<uint8_t> make() {
    const int functions = 2 + static_cast<int>(rng_() % 5);
    std::vector<std::vector<uint8_t>> code(static_cast<size_t>(functions));
    std::vector<std::vector<std::pair<size_t, int>>> fixups(code.size());
    for (size_t f = 0; f < code.size(); ++f) body(code[f], fixups[f], functions);
    std::vector<uint8_t> image;
    std::vector<size_t> start;
    for (const auto& c : code) {
      start.push_back(image.size());
      image.insert(image.end(), c.begin(), c.end());
    }
    for (size_t f = 0; f < code.size(); ++f) {
      for (auto [at, target] : fixups[f]) {
        const size_t offset = start[static_cast<size_t>(target)];
        image[start[f] + at] = static_cast<uint8_t>(offset & 0xFF);
        image[start[f] + at + 1] = static_cast<uint8_t>(offset >> 8);
      }
    }
    return image;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  uint8_t ch() { return static_cast<uint8_t>("abcxyz()=\xC8"[pick(10)]); }

  void body(std::vector<uint8_t>& c, std::vector<std::pair<size_t, int>>& fix, int functions) {
    c.insert(c.end(), {0x30, 1, static_cast<uint8_t>('A' + pick(26))});
    if (pick(8) == 0) {  // a built-in stub
      const uint8_t numbers[] = {1, 5, 6, 7, 8, 10, 11, 12, 21, 25, 30, 31, 34, 36, 2, 3};
      c.insert(c.end(), {0x00, numbers[pick(16)]});
      return;
    }
    // The first sentence is tried first; when it fails, the second one
    // (which matches anything) is resumed.
    const size_t alternative = c.size();
    c.insert(c.end(), {0x4C, 0});
    int elements = 3;
    const int matching = pick(8);
    for (int i = 0; i < matching; ++i) {
      switch (pick(14)) {
        case 0: c.insert(c.end(), {0x41, 0, ch(), 0}); elements += 1; break;
        case 1: c.insert(c.end(), {0x4D, 1, ch()}); elements += 2; break;
        case 2: c.push_back(0x45); elements += 1; break;
        case 3: c.push_back(0x49); elements += 2; break;
        case 4: c.push_back(0x47); elements += 2; break;
        case 5: c.insert(c.end(), {0x4A, 0x4B}); elements += 2; break;
        case 6: c.insert(c.end(), {0x6A, 0x4B}); elements += 2; break;
        case 7: c.push_back(0x43); elements += 2; break;
        case 8: c.insert(c.end(), {0x46, static_cast<uint8_t>(pick(elements))}); elements += 1; break;
        case 9: c.insert(c.end(), {0x48, static_cast<uint8_t>(1 + pick(elements - 1))}); elements += 2; break;
        case 10:  // s.x restricted to or from a class of characters
          c.insert(c.end(), {0x45, 0x96, static_cast<uint8_t>(1 + pick(2)), 't', static_cast<uint8_t>(elements),
                             0xE9, 2, ch(), ch(), 0x98});
          elements += 1;
          break;
        case 11:  // an open e.x restricted likewise
          c.insert(c.end(), {0x4A, 0x4B, 0x96, static_cast<uint8_t>(1 + pick(2)), 'u',
                             static_cast<uint8_t>(elements + 1), 0xE9, 1, ch(), 0x98});
          elements += 2;
          break;
        default: c.push_back(0x42); break;
      }
    }
    int open = 0;
    int calls = 0;
    const int building = pick(10);
    for (int i = 0; i < building; ++i) {
      switch (pick(9)) {
        case 0: c.insert(c.end(), {0x79, 2, ch(), ch()}); break;
        case 1: c.insert(c.end(), {0x59, 4, static_cast<uint8_t>(pick(256)), 0}); break;
        case 2: c.insert(c.end(), {0x58, static_cast<uint8_t>(pick(elements))}); break;
        case 3: c.insert(c.end(), {0x57, static_cast<uint8_t>(1 + pick(elements - 1))}); break;
        case 4: c.push_back(0x55); ++open; break;
        case 5: if (open > 0) { c.push_back(0x54); --open; } break;
        case 6:
          c.push_back(0x73);
          fix.emplace_back(c.size(), pick(functions));
          c.insert(c.end(), {0, 0});
          ++calls;
          break;
        case 7: if (calls > 0) { c.push_back(0x52); --calls; } break;
        default: c.insert(c.end(), {0x76, 0x56, static_cast<uint8_t>(1 + pick(elements - 1))}); break;
      }
    }
    for (; open > 0; --open) c.push_back(0x54);
    for (; calls > 0; --calls) c.push_back(0x52);
    c.push_back(0x5A);
    const size_t distance = c.size() - alternative;
    if (distance <= 127) {
      c[alternative + 1] = static_cast<uint8_t>(distance);
    } else {
      c[alternative] = 0x30;  // too far: an empty name header instead
    }
    c.push_back(0x47);  // the rest, whatever it is
    if (pick(2) == 0) {
      c.push_back(0x73);
      fix.emplace_back(c.size(), pick(functions));
      c.insert(c.end(), {0, 0, 0x57, 4, 0x52});
    }
    c.push_back(0x5A);
  }

  std::mt19937 rng_;
};

}  // namespace refrun::fuzz
