// Scanning a text: R rounds over the sentence below 8 times, joined by
// blanks (559 characters). Each round counts every occurrence of "at",
// trying one start position after the other, and splits the text into
// blank-separated words, checking each character added to a word for a
// letter or digit, and counts the words that are all digits. The unit is one
// character of the text in one round.
//   scan R      prints the two counts
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Occurrences of "at", left to right, each search going on after the last
// one found.
long find(const std::string& s) {
  long count = 0;
  size_t from = 0;
  const size_t n = s.size();
  for (;;) {
    size_t p = from;
    while (p + 1 < n && !(s[p] == 'a' && s[p + 1] == 't')) ++p;
    if (p + 1 >= n) return count;
    ++count;
    from = p + 2;
  }
}

bool allDigits(const std::string& s, size_t from, size_t to) {
  if (from == to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Words up to a blank, each character checked as the word grows; a word that
// meets a character other than a letter or digit, or the end of the text,
// is the last one and takes the whole rest.
long words(const std::string& s) {
  long count = 0;
  size_t from = 0;
  const size_t n = s.size();
  for (;;) {
    size_t p = from;
    while (p < n && s[p] != ' ' && alnum(s[p])) ++p;
    if (p < n && s[p] == ' ') {
      count += allDigits(s, from, p);
      from = p + 1;
    } else {
      return count + allDigits(s, from, n);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long rounds = std::atol(argv[1]);
  const std::string sentence = "the cat sat on 42 mats and 7 rats ate 1000 oats at the theatre 3 bats";
  std::string text = sentence;
  for (int k = 1; k < 8; ++k) text += " " + sentence;
  long found = 0, numbers = 0;
  for (long r = 0; r < rounds; ++r) {
    // The compiler may not assume the text is the same every round.
    asm volatile("" : : "g"(text.data()) : "memory");
    found += find(text);
    numbers += words(text);
  }
  std::printf("%ld %ld\n", found, numbers);
  return 0;
}
