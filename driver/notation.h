// Expressions as people read them: a tree of terms read from the store,
// and its text in the notation of the source ("<Fact 5>", "'ab' 12 (x)").
// The debugger, the call traces, explanations and refal's session all
// show values through this one printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/machine.h"
#include "format/source_map.h"

namespace refrun {

// One term of an expression: a symbol, a bracketed term or a call.
struct Term {
  enum Kind : uint8_t {
    Char,     // value: the character's byte (code page 866)
    Number,   // value: the number
    Name,     // value: the code offset the name stands for; name: as written
    Parens,   // terms: what the brackets hold
    Call,     // value, name: the function called (value -1 when the call
              // names none); terms: its argument
    Unknown,  // a link the printer does not know; value: its tag
  };
  Kind kind = Char;
  int32_t value = 0;
  std::string name;
  std::vector<Term> terms;

  bool operator==(const Term&) const = default;
};
using Expression = std::vector<Term>;

// The links from first to last (both included; empty when first follows
// last) as a tree. Names are the source map's (shown as functionName shows
// them). The walk is bounded by the store's size and never leaves it: a
// bracket without its partner is closed at the end, a stray closing one
// reads as Unknown.
Expression readExpression(const Machine& m, const SourceMap* map, LinkNo first, LinkNo last);

struct NotationOptions {
  bool utf8 = true;   // characters above 127 in UTF-8, else code page 866 bytes
  size_t width = 0;   // columns the text may take; 0: no limit
  int depth = 0;      // brackets shown nested at most; 0: no limit
};

// The text of an expression in source notation: a run of characters in
// one pair of quotes (\' \\ \n \t \r and \xHH for other controls), numbers
// in digits, names as written, ( ) and < >, one blank between items.
// Deeper than options.depth a bracket's inside is "…"; wider than
// options.width the middle is left out: "…N more…" says how many symbols
// and brackets were ("..." for "…" without utf8).
std::string showExpression(const Expression& e, const NotationOptions& options = {});
std::string showTerm(const Term& t, const NotationOptions& options = {});

}  // namespace refrun
