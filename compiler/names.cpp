#include "compiler/names.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace refrun::compiler {

const BuiltinAlias kBuiltinAliases[16] = {
    {"Print", "PrintLine"},   {"Write", "PrintText"},   {"Read", "ReadLine"},      {"Read2", "ReadLine2"},
    {"Char", "ReadChar"},     {"Push", "PushEntry"},    {"Take", "TakeEntry"},     {"Peek", "CopyEntry"},
    {"Inc", "AddOne"},        {"Count", "CountTerms"},  {"Compare", "CompareValues"}, {"Add", "AddValues"},
    {"Sub", "SubtractValues"}, {"Mul", "MultiplyValues"}, {"Div", "DivideValues"},  {"Digits", "NumberToDigits"},
};

const char* otherBuiltinName(std::string_view name) {
  for (const BuiltinAlias& a : kBuiltinAliases) {
    if (name == a.alias) return a.routine;
    if (name == a.routine) return a.alias;
  }
  return nullptr;
}

size_t nameDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment over three rows.
  const size_t n = a.size();
  const size_t m = b.size();
  std::vector<size_t> before(m + 1), prev(m + 1), row(m + 1);
  for (size_t j = 0; j <= m; ++j) prev[j] = j;
  const auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  for (size_t i = 1; i <= n; ++i) {
    row[0] = i;
    for (size_t j = 1; j <= m; ++j) {
      size_t best = std::min(prev[j] + 1, row[j - 1] + 1);
      best = std::min(best, prev[j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1));
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) best = std::min(best, before[j - 2] + 1);
      row[j] = best;
    }
    before.swap(prev);
    prev.swap(row);
  }
  return prev[m];
}

namespace {

// Names that programmers know from other languages for operations that
// this one spells otherwise, and what it has instead.
struct Known {
  const char* name;
  const char* advice;
};
constexpr Known kOtherNames[] = {
    {"Mod", "; did you mean Remainder? (<Div a b> gives the quotient, then the remainder)"},
    {"Rem", "; did you mean Remainder? (<Div a b> gives the quotient, then the remainder)"},
    {"Divmod", "; did you mean Div? it gives the quotient, then the remainder"},
    {"Ord", "; did you mean Code?"},
    {"Chr", "; did you mean Character?"},
};

}  // namespace

std::string didYouMean(std::string_view name, const std::vector<std::string>& candidates, bool called) {
  for (const Known& k : kOtherNames) {
    if (called && name == k.name) return k.advice;
  }
  // Close enough to be a typing mistake: an edit for every three letters,
  // at least one and at most three.
  const size_t limit = std::clamp<size_t>(name.size() / 3, 1, 3);
  size_t best = limit + 1;
  std::vector<std::string> found;
  for (const std::string& c : candidates) {
    if (c == name) continue;
    const size_t d = nameDistance(name, c);
    if (d > limit || d > best) continue;
    // A name of one or two characters is close to too many others.
    if (d > 0 && (c.size() < 3 || name.size() < 3)) continue;
    if (d < best) found.clear();
    best = d;
    if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
  }
  if (found.empty() || found.size() > 3) return "";
  std::sort(found.begin(), found.end());
  std::string text = "; did you mean ";
  for (size_t k = 0; k < found.size(); ++k) {
    if (k > 0) text += k + 1 == found.size() ? " or " : ", ";
    text += found[k];
  }
  return text + "?";
}

}  // namespace refrun::compiler
