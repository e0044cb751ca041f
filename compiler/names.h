// Names for people: the short names of the built-in functions, and the
// "did you mean" of a name that is not defined.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace refrun::compiler {

// Short names for built-ins, besides the routine names themselves.
struct BuiltinAlias {
  const char* alias;
  const char* routine;
};
extern const BuiltinAlias kBuiltinAliases[16];

// The other name of the built-in function called `name` (the short name of
// a routine, or the routine of a short name); null when it has none or
// `name` is no built-in's name.
const char* otherBuiltinName(std::string_view name);

// The edit distance between two names: insertions, deletions,
// substitutions and swaps of neighbours count one each, a letter that
// differs only in case nothing (so "print" is nearest to "Print"); when
// it is more than `limit`, limit + 1. It takes time in proportion to the
// names' length and the limit; `cells`, when given, is added the steps it
// took.
size_t nameDistance(std::string_view a, std::string_view b, size_t limit, size_t* cells = nullptr);

// Names longer than this are offered no other names, nor offered.
constexpr size_t kMaxSuggestedLength = 64;

// May `candidate` be offered for `name`: neither is longer than
// kMaxSuggestedLength and their lengths are close enough.
bool mayBeSuggested(std::string_view name, std::string_view candidate);

// What to say after "undefined name NAME": "; did you mean X?" for the
// nearest candidates close enough to be a typing mistake (at most three,
// "X, Y or Z"), or a word on a name that other languages give to what
// this one spells otherwise (Mod: did you mean Remainder?); empty when
// nothing fits.
// `candidates` are the names the place may use: the program's, the
// built-in functions' (and, where a library joins, the library's); those
// mayBeSuggested leaves out may be left out of the list as well.
//
// `work` is what the searches of one program may still spend, in letters
// compared; it is taken from as the search goes, and once it is spent no
// more names are offered, so that no program, however many long names it
// gets wrong, makes the compiler slow.
constexpr long kSuggestionWork = 200000000;
std::string didYouMean(std::string_view name, const std::vector<std::string>& candidates, bool called, long& work);

}  // namespace refrun::compiler
