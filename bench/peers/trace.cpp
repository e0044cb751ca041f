// The protocol of a traced run of the naive-reverse program (nrev.lst) for
// R reversals, written step by step as refrun writes it with tracing from
// step 1: for each step "\nS:n\nI: ...\nO: ...\n", then the final report.
// The call and its replacement are printed as refrun prints them: 'c' for a
// character, /n/ for a number, /Name/ for a label, ( ) for brackets and
// K ... . for a call. The unit is one step, as in refrun.
//   trace R PROTOCOL
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

FILE* out;
long steps = 0;

std::string chars(const std::string& list) {
  std::string s;
  for (char c : list) {
    s += " '";
    s += c;
    s += '\'';
  }
  return s;
}

std::string num(long n) { return " /" + std::to_string(n) + "/"; }

void step(const std::string& in, const std::string& replacement) {
  std::fprintf(out, "\nS:%ld\nI:%s\nO:%s\n", ++steps, in.c_str(), replacement.c_str());
}

std::string app(const std::string& a, const std::string& b) {
  if (a.empty()) {
    step(" K /App/ ( )" + chars(b) + " .", chars(b));
    return b;
  }
  const std::string rest = a.substr(1);
  step(" K /App/ (" + chars(a) + " )" + chars(b) + " .",
       chars(a.substr(0, 1)) + " K /App/ (" + chars(rest) + " )" + chars(b) + " .");
  return a[0] + app(rest, b);
}

std::string nrev(const std::string& l) {
  if (l.empty()) {
    step(" K /Nrev/ .", "");
    return l;
  }
  const std::string tail = l.substr(1);
  step(" K /Nrev/" + chars(l) + " .",
       " K /App/ ( K /Nrev/" + chars(tail) + " . )" + chars(l.substr(0, 1)) + " .");
  return app(nrev(tail), l.substr(0, 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string digits = argv[1];
  if (!(out = std::fopen(argv[2], "w"))) return 1;
  static char buffer[1 << 16];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  std::string list = "abcdefghijklmnopqrstuvwxyz0123";

  step(" K /Go/ .", " K /Loop/ K /Count/ /0/ K /Line/ . . (" + chars(list) + " ) .");
  step(" K /Line/ .", chars(digits));
  long a = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    const std::string rest = digits.substr(i);
    const long d = digits[i];
    step(" K /Count/" + num(a) + chars(rest) + " .",
         " K /Count/ K /Add/ K /Mul/" + num(a) + " /10/ . K /Sub/" + chars(rest.substr(0, 1)) +
             " /48/ . ." + chars(rest.substr(1)) + " .");
    step(" K /Mul/" + num(a) + " /10/ .", num(a * 10));
    step(" K /Sub/" + chars(rest.substr(0, 1)) + " /48/ .", num(d - 48));
    step(" K /Add/" + num(a * 10) + num(d - 48) + " .", num(a * 10 + d - 48));
    a = a * 10 + d - 48;
  }
  step(" K /Count/" + num(a) + " .", num(a));
  for (long n = a; n > 0; --n) {
    step(" K /Loop/" + num(n) + " (" + chars(list) + " ) .",
         " K /Loop/ K /Sub/" + num(n) + " /1/ . ( K /Nrev/" + chars(list) + " . ) .");
    step(" K /Sub/" + num(n) + " /1/ .", num(n - 1));
    list = nrev(list);
  }
  step(" K /Loop/ /0/ (" + chars(list) + " ) .", chars(list));
  // The report; its two labels are code page 866 bytes.
  std::fprintf(out, "\nS:%ld cc=0\n\x8F\x87:%s\n\x8A\x8E\x8F:\n", steps, chars(list).c_str());
  return std::fclose(out) == 0 ? 0 : 1;
}
