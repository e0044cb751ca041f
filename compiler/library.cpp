#include "compiler/library.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <type_traits>

#include "compiler/codegen.h"

namespace refrun::compiler {

namespace {

// Every item of a function, at every depth, on a stack of its own.
template <typename Fn, typename Visit>
void forEachItem(Fn& f, Visit visit) {
  using List = std::conditional_t<std::is_const_v<Fn>, const std::vector<Item>, std::vector<Item>>;
  std::vector<List*> pending;
  for (auto& s : f.sentences) {
    eachItemList(s, [&](List& items, bool) { pending.push_back(&items); });
  }
  while (!pending.empty()) {
    List* list = pending.back();
    pending.pop_back();
    for (auto& i : *list) {
      visit(i);
      if (!i.items.empty()) pending.push_back(&i.items);
    }
  }
}

// The library read once: its files are the files 0 to kLibraryFileCount - 1
// of its positions.
struct ParsedLibrary {
  Program program;
  std::vector<std::string> errors;  // none, unless the library itself is wrong
  std::map<std::string, size_t> functions;  // name -> index in program.functions
  std::map<std::string, size_t> labels;     // name -> index in program.labels
  // What each function takes: the text after "// NAME takes " on a line of
  // its own in the library's files (the one place it is written).
  std::map<std::string, std::string> takes;
};

// The "// NAME takes TEXT" lines of a library file.
void readTakes(std::string_view text, std::map<std::string, std::string>& takes) {
  constexpr std::string_view kComment = "// ";
  constexpr std::string_view kTakes = " takes ";
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.substr(0, kComment.size()) != kComment) continue;
    line.remove_prefix(kComment.size());
    const size_t name = line.find(kTakes);
    if (name == std::string_view::npos || name == 0 || line.substr(0, name).find(' ') != std::string_view::npos) {
      continue;
    }
    takes[std::string(line.substr(0, name))] = std::string(line.substr(name + kTakes.size()));
  }
}

const ParsedLibrary& parsedLibrary() {
  static const ParsedLibrary library = [] {
    ParsedLibrary lib;
    Diagnostics diags;
    ParseShared shared;
    for (size_t k = 0; k < kLibraryFileCount; ++k) {
      const LibraryFile& file = kLibraryFiles[k];
      lib.program.files.push_back(
          {std::string("<library>/") + file.name,
           std::string(reinterpret_cast<const char*>(file.bytes), file.size)});
      parseFile(lib.program.files.back().text, static_cast<int>(k), lib.program, diags, shared);
      readTakes(lib.program.files.back().text, lib.takes);
    }
    for (const Diagnostics::Entry& e : diags.entries) {
      lib.errors.push_back(lib.program.files[e.pos.file].name + ":" + std::to_string(e.pos.line) + ":" +
                           std::to_string(e.pos.column) + ": " + e.message);
    }
    for (size_t k = 0; k < lib.program.functions.size(); ++k) lib.functions[lib.program.functions[k].name] = k;
    for (size_t k = 0; k < lib.program.labels.size(); ++k) lib.labels[lib.program.labels[k].name] = k;
    return lib;
  }();
  return library;
}

bool isHelper(const std::string& name) { return name.find('-') != std::string::npos; }

// The name under which a library function or built-in joins a program
// that took its name: no program's name starts with '_'.
std::string privateName(const std::string& name) { return "_lib." + name; }

// The library's function that gives the text of a name (for Show): its
// sentences are written here, one for each name of the program.
constexpr const char* kNameTable = "Show-name";

// Puts in front of the sentences of the name table (called tableName in
// the program) one sentence `Name = 'Name'` for each name the program's
// functions write as a symbol, not as the function of a call: those are
// all the names a value can hold. The language has no built-in function
// that turns a name into its text.
void writeNameTable(Program& p, const std::string& tableName) {
  std::set<std::string> known;
  for (const Function& f : p.functions) known.insert(f.name);
  for (const Declared& b : p.boxes) known.insert(b.name);
  for (const Declared& l : p.labels) known.insert(l.name);
  for (const auto& [name, number] : p.builtinNames) known.insert(name);
  Function* table = nullptr;
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (Function& f : p.functions) {
    if (f.name == tableName) {
      table = &f;
      continue;
    }
    for (const Sentence& s : f.sentences) {
      for (const std::vector<Item>* part : {&s.pattern, &s.result}) {
        // Each list with whether it is the inside of a call by name, whose
        // first item is the name called.
        std::vector<std::pair<const std::vector<Item>*, bool>> pending{{part, false}};
        while (!pending.empty()) {
          const auto [list, call] = pending.back();
          pending.pop_back();
          for (size_t k = 0; k < list->size(); ++k) {
            const Item& i = (*list)[k];
            if (!i.items.empty()) pending.push_back({&i.items, i.kind == ItemKind::Call && !i.name.empty()});
            if (i.kind != ItemKind::Name || (call && k == 0)) continue;
            if ((known.count(i.name) || builtinNumberOf(i.name) != 0) && seen.insert(i.name).second) {
              names.push_back(i.name);
            }
          }
        }
      }
    }
  }
  if (!table) return;
  table->nameTable = true;
  std::vector<Sentence> sentences;
  for (const std::string& name : names) {
    Sentence s;
    s.pos = s.patternEnd = table->namePos;
    Item symbol;
    symbol.kind = ItemKind::Name;
    symbol.pos = table->namePos;
    symbol.name = name;
    s.pattern.push_back(symbol);
    for (const char c : name) {
      Item character;
      character.kind = ItemKind::Char;
      character.pos = table->namePos;
      character.value = static_cast<unsigned char>(c);
      s.result.push_back(character);
    }
    s.text = name + " = '" + name + "'";
    sentences.push_back(std::move(s));
  }
  table->sentences.insert(table->sentences.begin(), sentences.begin(), sentences.end());
}

}  // namespace

std::vector<std::string> libraryNames() {
  const ParsedLibrary& lib = parsedLibrary();
  std::vector<std::string> names;
  for (const auto& [name, index] : lib.functions) {
    if (!isHelper(name)) names.push_back(name);
  }
  for (const auto& [name, index] : lib.labels) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> libraryTakes() { return parsedLibrary().takes; }

void linkLibrary(Program& p, Diagnostics& diags) {
  std::set<std::string> defined;
  for (const Function& f : p.functions) defined.insert(f.name);
  for (const Declared& b : p.boxes) defined.insert(b.name);
  for (const Declared& l : p.labels) defined.insert(l.name);

  const ParsedLibrary& lib = parsedLibrary();
  const auto inLibrary = [&](const std::string& name) {
    return lib.functions.count(name) != 0 || lib.labels.count(name) != 0;
  };
  // The names the program uses, defines nowhere and the library has.
  std::vector<std::string> queue;
  for (const Function& f : p.functions) {
    forEachItem(f, [&](const Item& i) {
      if (i.kind == ItemKind::Name && defined.count(i.name) == 0 && !isHelper(i.name) && inLibrary(i.name) &&
          builtinNumberOf(i.name) == 0) {
        queue.push_back(i.name);
      }
    });
  }
  if (queue.empty()) return;
  if (!lib.errors.empty()) {
    diags.error({1, 1, 0}, "internal error, the library does not compile: " + lib.errors.front());
    return;
  }
  // What they use in turn: within the library, a name is the library's own.
  std::set<std::string> pulled;
  std::set<std::string> builtinsTaken;  // built-ins the library calls by a name the program took
  while (!queue.empty()) {
    const std::string name = queue.back();
    queue.pop_back();
    if (!pulled.insert(name).second) continue;
    const auto it = lib.functions.find(name);
    if (it == lib.functions.end()) continue;
    forEachItem(lib.program.functions[it->second], [&](const Item& i) {
      if (i.kind != ItemKind::Name) return;
      if (inLibrary(i.name)) {
        if (pulled.count(i.name) == 0) queue.push_back(i.name);
      } else if (defined.count(i.name) != 0 && builtinNumberOf(i.name) != 0) {
        builtinsTaken.insert(i.name);
      }
    });
  }

  std::map<std::string, std::string> renamed;
  for (const std::string& name : pulled) {
    if (lib.functions.count(name) != 0 && defined.count(name) != 0) renamed[name] = privateName(name);
  }
  for (const std::string& name : builtinsTaken) {
    renamed[name] = privateName(name);
    p.builtinNames.push_back({privateName(name), builtinNumberOf(name)});
  }
  const int base = static_cast<int>(p.files.size());
  for (const SourceFile& file : lib.program.files) p.files.push_back(file);
  const auto move = [base](Pos& pos) { pos.file += base; };
  // In the library's order, after the program's own.
  for (const Function& libFunction : lib.program.functions) {
    if (pulled.count(libFunction.name) == 0) continue;
    Function f = libFunction;
    if (const auto r = renamed.find(f.name); r != renamed.end()) f.name = r->second;
    move(f.pos);
    move(f.namePos);
    for (Sentence& s : f.sentences) {
      move(s.pos);
      std::vector<Sentence*> inner{&s};
      while (!inner.empty()) {
        Sentence* at = inner.back();
        inner.pop_back();
        for (Condition& c : at->conditions) {
          move(c.pos);
          move(c.colonPos);
          move(c.bodyPos);
          for (Sentence& b : c.sentences) {
            move(b.pos);
            inner.push_back(&b);
          }
        }
      }
    }
    forEachItem(f, [&](Item& i) {
      move(i.pos);
      for (Restriction& r : i.restrictions) move(r.pos);
      if (i.kind == ItemKind::Name || i.kind == ItemKind::Call) {
        if (const auto r = renamed.find(i.name); r != renamed.end()) i.name = r->second;
      }
    });
    if (const auto t = lib.takes.find(libFunction.name); t != lib.takes.end()) p.takes.push_back({f.name, t->second});
    p.functions.push_back(std::move(f));
  }
  // A plain name the program declares itself is the same symbol for the
  // library: True is True wherever it is written.
  for (const Declared& label : lib.program.labels) {
    if (pulled.count(label.name) == 0 || defined.count(label.name) != 0) continue;
    Declared l = label;
    move(l.pos);
    p.labels.push_back(std::move(l));
  }
  if (pulled.count(kNameTable) != 0) {
    const auto r = renamed.find(kNameTable);
    writeNameTable(p, r == renamed.end() ? kNameTable : r->second);
  }
}

}  // namespace refrun::compiler
