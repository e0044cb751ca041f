#include <gtest/gtest.h>

#include "test_support.h"

namespace refrun::test {

// The whole run of the eight-byte image 30 01 47 79 02 68 69 5A.
TEST(Smoke, EightByteImage) {
  RunOptions o;
  o.trace = true;
  RunOutcome r = runImage({0x30, 0x01, 0x47, 0x79, 0x02, 0x68, 0x69, 0x5A}, o);
  EXPECT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.protocol, cp866("\nS:1\nI: K /G/ .\nO: 'h' 'i'\n\nS:1 cc=0\nПЗ: 'h' 'i'\nКОП:\n"));
}

}  // namespace refrun::test
