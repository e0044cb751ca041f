#include "compiler/names.h"

#include <algorithm>
#include <array>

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

namespace {

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// At most three edits for a name, one for every three letters.
size_t editsAllowed(std::string_view name) { return std::clamp<size_t>(name.size() / 3, 1, 3); }

}  // namespace

size_t nameDistance(std::string_view a, std::string_view b, size_t limit, size_t* cells) {
  // Optimal string alignment over three rows, each only in the band of
  // columns within `limit` of the diagonal: a cell outside it is more than
  // `limit` edits away. The common start and end of the two names take no
  // edit and are left out.
  const size_t over = limit + 1;
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return over;
  while (!a.empty() && !b.empty() && folded(a.front()) == folded(b.front())) {
    a.remove_prefix(1);
    b.remove_prefix(1);
  }
  while (!a.empty() && !b.empty() && folded(a.back()) == folded(b.back())) {
    a.remove_suffix(1);
    b.remove_suffix(1);
  }
  const size_t n = a.size();
  const size_t m = b.size();
  if (n == 0 || m == 0) return std::min(n + m, over);
  std::string fa(n, ' ');
  std::string fb(m, ' ');
  std::transform(a.begin(), a.end(), fa.begin(), folded);
  std::transform(b.begin(), b.end(), fb.begin(), folded);
  std::vector<size_t> rows(3 * (m + 2), over);
  size_t* before = rows.data();
  size_t* prev = before + (m + 2);
  size_t* row = prev + (m + 2);
  for (size_t j = 0; j <= std::min(m, limit); ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    const size_t lo = i > limit ? i - limit : 1;
    const size_t hi = std::min(m, i + limit);
    row[lo - 1] = lo == 1 ? i : over;
    row[hi + 1] = over;
    size_t least = row[lo - 1];
    const char x = fa[i - 1];
    if (cells) *cells += hi - lo + 1;
    for (size_t j = lo; j <= hi; ++j) {
      size_t best = std::min(prev[j], row[j - 1]) + 1;
      best = std::min(best, prev[j - 1] + (x == fb[j - 1] ? 0 : 1));
      if (i > 1 && j > 1 && x == fb[j - 2] && fa[i - 2] == fb[j - 1]) best = std::min(best, before[j - 2] + 1);
      row[j] = std::min(best, over);
      least = std::min(least, row[j]);
    }
    // Every way on passes through this row.
    if (least > limit) return over;
    std::swap(before, prev);
    std::swap(prev, row);
  }
  return std::min(prev[m], over);
}

bool mayBeSuggested(std::string_view name, std::string_view candidate) {
  if (name.size() > kMaxSuggestedLength || candidate.size() > kMaxSuggestedLength) return false;
  const size_t gap = name.size() > candidate.size() ? name.size() - candidate.size() : candidate.size() - name.size();
  return gap <= editsAllowed(name);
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

std::string didYouMean(std::string_view name, const std::vector<std::string>& candidates, bool called,
                       long& work) {
  for (const Known& k : kOtherNames) {
    if (called && name == k.name) return k.advice;
  }
  // Close enough to be a typing mistake: an edit for every three letters,
  // at least one and at most three.
  const size_t limit = editsAllowed(name);
  size_t best = limit + 1;
  std::vector<std::string> found;
  // The letters of the name, counted: a candidate with more than `limit`
  // letters the name lacks, or lacking more than `limit` of its letters,
  // is further away than that (an edit changes each count by one at most).
  std::array<int, 256> letters{};
  for (char c : name) ++letters[static_cast<unsigned char>(folded(c))];
  for (const std::string& c : candidates) {
    if (c == name || !mayBeSuggested(name, c)) continue;
    work -= static_cast<long>(c.size());
    // What the two share at either end changes no count.
    size_t from = 0;
    while (from < c.size() && from < name.size() && folded(c[from]) == folded(name[from])) ++from;
    size_t to = c.size();
    while (to > from && to + name.size() > c.size() + from && folded(c[to - 1]) == folded(name[to - 1 + name.size() - c.size()])) --to;
    size_t extra = 0;
    for (size_t k = from; k < to; ++k) extra += --letters[static_cast<unsigned char>(folded(c[k]))] < 0;
    for (size_t k = from; k < to; ++k) ++letters[static_cast<unsigned char>(folded(c[k]))];
    const size_t matched = c.size() - extra;
    const size_t missing = name.size() > matched ? name.size() - matched : 0;
    if (std::max(extra, missing) > limit) continue;
    size_t cells = 0;
    const size_t d = nameDistance(name, c, std::min(limit, best), &cells);
    work -= static_cast<long>(cells);
    if (work < 0) return "";
    if (d > limit || d > best) continue;
    // A name of one or two characters is close to too many others.
    if (d > 0 && (c.size() < 3 || name.size() < 3)) continue;
    if (d < best) found.clear();
    best = d;
    if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
  }
  if (work < 0 || found.empty() || found.size() > 3) return "";
  std::sort(found.begin(), found.end());
  std::string text = "; did you mean ";
  for (size_t k = 0; k < found.size(); ++k) {
    if (k > 0) text += k + 1 == found.size() ? " or " : ", ";
    text += found[k];
  }
  return text + "?";
}

}  // namespace refrun::compiler
