// The parsed form of a source text, shared by the parser and the code
// generator of the compiler.
#pragma once

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace refrun::compiler {

struct Pos {
  int line = 0;
  int column = 0;
  int file = 0;  // index in Program::files: 0 is the file compiled, then each included one
};

// One file of a program: its name as errors and the source map show it
// and its text, so that a message can quote the line it is about.
struct SourceFile {
  std::string name;
  std::string text;
};

// Another place of the source that explains a diagnostic: the unclosed
// bracket of a stray closer, the first definition of a duplicate.
struct Note {
  Pos pos;
  int width = 1;  // characters of its line the construct spans from pos
  std::string message;
};

// Every error and warning goes through one list each; the compiler sorts
// them by position. The list of errors holds at most kMaxErrors errors and
// then a last one that says the compiler stopped; after that, or after
// stop(), nothing is added and the parser reads no further. Warnings are
// looked for only in a program without errors.
struct Diagnostics {
  struct Entry {
    Pos pos;
    std::string message;
    int width = 1;            // characters of its line the construct spans from pos (the ^~~~ underline)
    std::vector<Note> notes;
    std::string warning;      // a warning's name ("unused-function"); empty for an error
    bool note = false;        // a note on the search for a warning, on its own: no warning itself
  };
  static constexpr size_t kMaxErrors = 100;
  std::vector<Entry> entries;
  std::vector<Entry> warnings;
  bool stopped = false;
  void error(Pos pos, std::string message, int width = 1, std::vector<Note> notes = {}) {
    if (stopped) return;
    if (entries.size() == kMaxErrors) {
      stop(pos, "more than " + std::to_string(kMaxErrors) + " errors; compilation stopped here");
      return;
    }
    entries.push_back({pos, std::move(message), std::max(width, 1), std::move(notes), {}});
  }
  void stop(Pos pos, std::string message) {
    if (stopped) return;
    entries.push_back({pos, std::move(message), 1, {}, {}});
    stopped = true;
  }
  void warn(const char* name, Pos pos, std::string message, int width = 1, std::vector<Note> notes = {}) {
    if (warnings.size() < kMaxErrors) warnings.push_back({pos, std::move(message), std::max(width, 1), std::move(notes), name});
  }
  // A note that goes with the warnings: what the search for the warning
  // `name` could not do.
  void note(const char* name, Pos pos, std::string message, int width = 1) {
    if (warnings.size() < kMaxErrors) warnings.push_back({pos, std::move(message), std::max(width, 1), {}, name, true});
  }
};

enum class ItemKind {
  Char,    // one character; value is its byte, 0 to 255
  Number,  // a number; value is -32768 to 32767
  Name,    // a symbolic name: function, box, label or built-in
  Var,     // s.x t.x e.x v.x
  Paren,   // ( ... )
  Call,    // < ... > (results only)
};

struct Restriction {
  Pos pos;
  bool exclude = false;  // :!'...' rather than :'...'
  std::string chars;     // the listed characters, each once
};

struct Item {
  ItemKind kind = ItemKind::Char;
  Pos pos;
  int value = 0;
  std::string name;  // Name: the name; Var: the index after the dot; Call: the called name (empty for <s.f ...>)
  char type = 0;     // Var: 's', 't', 'e' or 'v'
  std::vector<Restriction> restrictions;  // Var in a pattern
  std::vector<Item> items;                // Paren and Call: the inside; a Call by variable starts with it
  int order = 0;                          // pattern items: position in reading order, from 0

  Item() = default;
  Item(const Item&) = default;
  Item(Item&&) noexcept = default;
  Item& operator=(const Item&) = default;
  Item& operator=(Item&&) noexcept = default;
  // Frees nested items level by level, so that no depth of nesting needs
  // the stack.
  ~Item();
};

// Numbers a pattern's items in reading order from order on (Item::order),
// by which open variables are taken from left to right: each item, then
// the inside of its brackets.
inline void numberItems(std::vector<Item>& items, int& order) {
  std::vector<std::pair<std::vector<Item>*, size_t>> levels{{&items, 0}};
  while (!levels.empty()) {
    auto& [list, next] = levels.back();
    if (next == list->size()) {
      levels.pop_back();
      continue;
    }
    Item& i = (*list)[next++];
    i.order = order++;
    if (i.kind == ItemKind::Paren) levels.push_back({&i.items, 0});
  }
}

struct Sentence;

// A condition of a sentence, `, expression : pattern`, or the block that
// ends one, `, expression : { sentences }`.
struct Condition {
  Pos pos;       // its ','
  Pos colonPos;  // its ':'
  std::vector<Item> expr;
  std::vector<Item> pattern;        // a condition's (none for a block)
  bool block = false;
  Pos bodyPos;                      // a block's '{'
  std::vector<Sentence> sentences;  // a block's
};

struct Sentence {
  Pos pos;
  Pos patternEnd;  // just after the pattern's last token (its '=' for an empty pattern)
  std::vector<Item> pattern;
  std::vector<Item> result;  // empty when the sentence ends in a block
  std::string text;  // the source text, on one line, for the listing
  // The conditions after the pattern, in order; the last may be a block,
  // which takes the place of the result.
  std::vector<Condition> conditions;
};

// Every list of items of a sentence, its conditions and blocks included
// (patterns and the rest alike), on a stack of its own.
template <typename S, typename Visit>
void eachItemList(S& sentence, Visit visit) {
  std::vector<S*> pending{&sentence};
  while (!pending.empty()) {
    S* s = pending.back();
    pending.pop_back();
    visit(s->pattern, true);
    for (auto& c : s->conditions) {
      visit(c.expr, false);
      if (!c.block) visit(c.pattern, true);
      for (auto& inner : c.sentences) pending.push_back(&inner);
    }
    visit(s->result, false);
  }
}

struct Function {
  std::string name;
  Pos pos;      // where the definition starts: its $ENTRY, or its name
  Pos namePos;  // where its name stands
  Pos bodyPos;  // its '{'
  bool entry = false;
  // The library's table of the program's names (Show-name): it names every
  // name written as a symbol, which is no use of them.
  bool nameTable = false;
  std::vector<Sentence> sentences;
  // The name its code is shown by (its name header, the source map) when
  // that is not its own: a function the compiler made for the conditions
  // or a block of a sentence of this one. Its own name then holds a '#',
  // which no name a program writes holds.
  std::string shownAs;
};

struct Declared {
  std::string name;
  Pos pos;
};

struct Program {
  std::vector<Function> functions;
  std::vector<Declared> boxes;
  std::vector<Declared> labels;
  bool entryWritten = false;  // the source holds $ENTRY, even where the function after it is broken
  // Every file the program was read from, in the order they were read
  // (the library's files among them when it is used); a Pos names one by
  // its index.
  std::deque<SourceFile> files;  // a deque: the parser keeps reading a file while later ones are added
  // Names under which the library's code calls a built-in function whose
  // usual name the program took for its own: the name, the built-in's number.
  std::vector<std::pair<std::string, int>> builtinNames;
  // What the library's functions the program uses take, for explanations
  // of a call they do not take: the function's name in the program, the
  // text after "NAME takes " (from the library's "// NAME takes ..." lines).
  std::vector<std::pair<std::string, std::string>> takes;
  // What the run is told when it stops in a library helper that is there
  // to stop it (one that no argument matches): the helper's name in the
  // program, the text after "NAME says " of the library's "// NAME says
  // ..." lines, where {} stands for the helper's argument.
  std::vector<std::pair<std::string, std::string>> says;
};

// What $INCLUDE asks for, answered by whoever compiles the program: the
// parser hands it the name as written and the place of the directive, and
// it reads that file into the program (or reports why not).
class IncludeHandler {
 public:
  virtual ~IncludeHandler() = default;
  virtual void include(const std::string& name, Pos at, Program& program) = 0;
};

// What the files of one program share while they are read: the units of
// image they spent so far (see Parser::spend) and where includes go.
struct ParseShared {
  int units = 0;
  IncludeHandler* includes = nullptr;  // null: $INCLUDE is an error
};

// Visits every item of a list in reading order, the inside of brackets and
// calls right after them, on a stack of its own: no depth of nesting needs
// the machine's stack.
template <typename Visit>
void eachItem(const std::vector<Item>& items, Visit visit) {
  std::vector<std::pair<const std::vector<Item>*, size_t>> levels{{&items, 0}};
  while (!levels.empty()) {
    auto& [list, next] = levels.back();
    if (next == list->size()) {
      levels.pop_back();
      continue;
    }
    const Item& i = (*list)[next++];
    visit(i);
    if (!i.items.empty()) levels.push_back({&i.items, 0});
  }
}

// The names of the variables written anywhere in items, added to names.
inline void variableNames(const std::vector<Item>& items, std::set<std::string>& names) {
  eachItem(items, [&](const Item& i) {
    if (i.kind == ItemKind::Var) names.insert(i.name);
  });
}

// Parses a source text; errors go to diags.
Program parseProgram(std::string_view source, Diagnostics& diags);
// Parses the text of files[file] into the program, after what it holds.
void parseFile(std::string_view source, int file, Program& program, Diagnostics& diags, ParseShared& shared);

}  // namespace refrun::compiler
