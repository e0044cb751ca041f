// Storage: R rounds (R a multiple of 8) over eight counters in a store of
// named entries, searched newest first, and two boxes whose contents are
// exchanged, appended to and copied. Round i, for i = R down to 1, with
// r = i mod 8: take counter r out of the store (nothing in the first eight
// rounds) and put it back plus one; append r to box B; take the sum out of
// box Acc and put it back plus the counter, read again from the store; when
// r = 0, take the sum out again and put it back plus the sum of a copy of B,
// then empty B. The unit is one store operation: six a round, four more
// when B is emptied. The sum wraps around at 32 bits.
//   store R     prints: sum; B's contents; the entries, newest first
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

struct Entry {
  int key;
  int value;
};

std::vector<Entry> entries;  // the newest at the back

std::optional<int> take(int key) {
  for (size_t j = entries.size(); j-- > 0;) {
    if (entries[j].key == key) {
      const int v = entries[j].value;
      entries.erase(entries.begin() + static_cast<long>(j));
      return v;
    }
  }
  return std::nullopt;
}

std::optional<int> copy(int key) {
  for (size_t j = entries.size(); j-- > 0;)
    if (entries[j].key == key) return entries[j].value;
  return std::nullopt;
}

void push(int key, int value) { entries.push_back({key, value}); }

using Box = std::vector<uint32_t>;
Box acc, b;

// Hands out what the box held and keeps the new contents.
Box exchange(Box& box, Box contents) { return std::exchange(box, std::move(contents)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long rounds = std::atol(argv[1]);
  exchange(acc, {0});
  for (long i = rounds; i > 0; --i) {
    const int r = static_cast<int>(i % 8);
    const std::optional<int> v = take(r);
    push(r, v ? *v + 1 : 1);
    b.push_back(static_cast<uint32_t>(r));
    Box sum = exchange(acc, {});
    exchange(acc, {sum[0] + static_cast<uint32_t>(*copy(r))});
    if (r == 0) {
      sum = exchange(acc, {});
      const Box contents = b;
      uint32_t total = 0;
      for (uint32_t x : contents) total += x;
      exchange(acc, {sum[0] + total});
      exchange(b, {});
    }
  }
  std::printf("%d;", static_cast<int32_t>(acc[0]));
  for (size_t j = 0; j < b.size(); ++j) std::printf(j ? " %u" : "%u", b[j]);
  std::printf(";");
  for (size_t j = entries.size(); j-- > 0;)
    std::printf(j + 1 < entries.size() ? " %d=%d" : "%d=%d", entries[j].key, entries[j].value);
  std::printf("\n");
  return 0;
}
