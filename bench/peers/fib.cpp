// Doubly recursive Fibonacci: fib(25) computed R times and added up; one
// call of fib is the unit, 2 F(26) - 1 = 242785 calls for each fib(25).
//   fib R       prints the sum
#include <cstdio>
#include <cstdlib>

namespace {

int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long rounds = std::atol(argv[1]);
  volatile int n = 25;  // read every round: keeps the call inside the loop
  long sum = 0;
  for (long r = 0; r < rounds; ++r) sum += fib(n);
  std::printf("%ld\n", sum);
  return 0;
}
