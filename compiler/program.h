// The parsed form of a source text, shared by the parser and the code
// generator of the compiler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace refrun::compiler {

struct Pos {
  int line = 0;
  int column = 0;
};

// Every error goes through one list; the compiler sorts it by position.
// The list holds at most kMaxErrors errors and then a last one that says
// the compiler stopped; after that, or after stop(), nothing is added and
// the parser reads no further.
struct Diagnostics {
  struct Entry {
    Pos pos;
    std::string message;
  };
  static constexpr size_t kMaxErrors = 100;
  std::vector<Entry> entries;
  bool stopped = false;
  void error(Pos pos, std::string message) {
    if (stopped) return;
    if (entries.size() == kMaxErrors) {
      stop(pos, "more than " + std::to_string(kMaxErrors) + " errors; compilation stopped here");
      return;
    }
    entries.push_back({pos, std::move(message)});
  }
  void stop(Pos pos, std::string message) {
    if (stopped) return;
    entries.push_back({pos, std::move(message)});
    stopped = true;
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

struct Sentence {
  Pos pos;
  std::vector<Item> pattern;
  std::vector<Item> result;
  std::string text;  // the source text, on one line, for the listing
};

struct Function {
  std::string name;
  Pos pos;      // where the definition starts: its $ENTRY, or its name
  Pos namePos;  // where its name stands
  bool entry = false;
  std::vector<Sentence> sentences;
};

struct Declared {
  std::string name;
  Pos pos;
};

struct Program {
  std::vector<Function> functions;
  std::vector<Declared> boxes;
  std::vector<Declared> labels;
};

// Parses a source text; errors go to diags.
Program parseProgram(std::string_view source, Diagnostics& diags);

// The code page 866 byte of a Unicode character, or -1 when it has none.
int cp866Byte(unsigned codePoint);

}  // namespace refrun::compiler
