#include "refal/session.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"
#include "driver/signals.h"
#include "refal/line_reader.h"
#include "listing/tool_files.h"

#ifndef REFRUN_VERSION
#error "the build defines REFRUN_VERSION, the project's version"
#endif

namespace refal {

namespace {

// The functions the session adds to every program it compiles: the line
// evaluated, and how its value is printed. Programs seldom take such
// names.
constexpr const char* kEntry = "Refal-repl-main";
constexpr const char* kShow = "Refal-repl-show";
constexpr const char* kLine = "Refal-repl-line";
constexpr const char* kEvaluation =
    "Refal-repl-main { = <Refal-repl-show (<Refal-repl-line>)>; }\n"
    "Refal-repl-show { () = ; (e.value) = <Print <Show e.value>>; }\n";
// The line evaluated, when there is none.
constexpr const char* kNoLine = "Refal-repl-line { = ; }\n";
// The name diagnostics give the lines typed; their line numbers are the
// session's.
constexpr const char* kInputName = "<input>";
// The name of the text that includes everything.
constexpr const char* kSessionName = "<session>";

constexpr const char* kHelp =
    "Type an expression to see its value, as <Show ...> writes it:\n"
    "    <Fib 10>    <Upper 'abc'>    'abc' 12 ('x')\n"
    "or a definition to add it, or to replace a function of the same name:\n"
    "    Twice { e.x = e.x e.x; }\n"
    "(a definition goes on over several lines until its braces are closed;\n"
    "$BOX, $LABEL and $INCLUDE lines are definitions too). Commands:\n"
    "    :load FILE   load the functions of a source file (again: reload it)\n"
    "    :help        this help\n"
    "    :quit        leave (so does the end of the input, Ctrl-D)\n";

// One thing the session holds, in the order it was given.
struct Entry {
  bool load = false;  // a file loaded, or lines typed
  std::string path;   // a file: its name as given; lines: their name as an included file
};

// What the compiler reads: the files from the disk, each read once until
// it is loaded again, and the lines typed, by their names.
class SessionReader : public refrun::SourceReader {
 public:
  std::map<std::string, std::string> typed;  // "<input:LINE>" -> the text that stands for them

  bool read(const std::string& path, std::string& text, size_t limit, std::string& reason) const override {
    if (const auto it = typed.find(path); it != typed.end()) {
      text = it->second;
      return true;
    }
    const std::string key = disk_.identity(path);
    if (const auto it = cache_.find(key); it != cache_.end()) {
      text = it->second;
      return true;
    }
    if (!disk_.read(path, text, limit, reason)) return false;
    cache_[key] = text;
    return true;
  }
  std::string identity(const std::string& path) const override {
    return typed.count(path) || path == kSessionName ? path : disk_.identity(path);
  }
  void forgetFiles() { cache_.clear(); }

 private:
  refrun::FileSourceReader disk_;
  mutable std::map<std::string, std::string> cache_;
};

// The typed lines an included name stands for.
struct Typed {
  int line = 0;             // the session's line it starts on
  bool expression = false;  // wrapped: one line before it, one after
  int width = 0;            // an expression's characters
};

bool isNameByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
         u >= 0x80;
}

enum class LineKind { Blank, Command, Definition, Expression };

LineKind classify(std::string_view line) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos || line.substr(at, 2) == "//") return LineKind::Blank;
  if (line[at] == ':') return LineKind::Command;
  if (line[at] == '$') return LineKind::Definition;
  const size_t start = at;
  while (at < line.size() && isNameByte(line[at])) ++at;
  if (at == start || (line[start] >= '0' && line[start] <= '9') || line[start] == '-') return LineKind::Expression;
  at = line.find_first_not_of(" \t", at);
  return at != std::string_view::npos && line[at] == '{' ? LineKind::Definition : LineKind::Expression;
}

// How many braces the text leaves open, quotes and comments left out. In a
// comment not closed, `inComment` stays set for the next line.
int openBraces(std::string_view text, bool& inComment) {
  int depth = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (inComment) {
      if (c == '*' && k + 1 < text.size() && text[k + 1] == '/') inComment = false, ++k;
      continue;
    }
    if (c == '/' && k + 1 < text.size() && text[k + 1] == '/') {
      while (k < text.size() && text[k] != '\n') ++k;
    } else if (c == '/' && k + 1 < text.size() && text[k + 1] == '*') {
      inComment = true;
      ++k;
    } else if (c == '\'' || c == '"') {
      for (++k; k < text.size() && text[k] != c && text[k] != '\n'; ++k) {
        if (text[k] == '\\') ++k;
      }
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    }
  }
  return depth;
}

// A name in $INCLUDE '...': the quote and the backslash escaped.
std::string quoted(const std::string& path) {
  std::string out = "'";
  for (const char c : path) {
    if (c == '\'' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "'";
}

class Session {
 public:
  Session(const Settings& settings, bool terminal) : settings_(settings), lines_(terminal), terminal_(terminal) {
    compile_ = settings.compile;
    compile_.entry = kEntry;
    // Nothing typed is reached from an entry, and a function that is not
    // called yet may be soon.
    for (const refrun::Warning w : {refrun::Warning::UnusedFunction, refrun::Warning::UnusedName}) {
      compile_.warnings &= ~(1u << static_cast<unsigned>(w));
    }
  }

  int run(const std::string& program) {
    if (terminal_) {
      std::printf("refal %s: type an expression or a definition; :help for help, :quit to leave\n", REFRUN_VERSION);
    }
    if (!program.empty()) load(program);
    std::string line;
    while (read(terminal_ ? "> " : "", line)) {
      const int first = lineNumber_;
      switch (classify(line)) {
        case LineKind::Blank: break;
        case LineKind::Command:
          lines_.remember(line);
          if (!command(line)) return 0;
          break;
        case LineKind::Definition: {
          std::string text = line;
          bool inComment = false;
          int depth = openBraces(line, inComment);
          while ((depth > 0 || inComment) && read(terminal_ ? "... " : "", line)) {
            text += "\n" + line;
            depth += openBraces(line, inComment);
          }
          lines_.remember(text);
          define(text, first);
          break;
        }
        case LineKind::Expression:
          lines_.remember(line);
          evaluate(line, first);
          break;
      }
    }
    if (terminal_) std::printf("\n");
    return 0;
  }

 private:
  bool read(const char* prompt, std::string& line) {
    if (!lines_.read(prompt, line)) return false;
    ++lineNumber_;
    transcript_ += line;
    transcript_ += '\n';
    return true;
  }

  // Runs a command; false for :quit.
  bool command(const std::string& line) {
    const size_t start = line.find(':');
    const size_t end = line.find_first_of(" \t", start);
    const std::string name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t argAt = end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", end);
    std::string arg = argAt == std::string::npos ? std::string() : line.substr(argAt);
    while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.pop_back();
    if (name == ":quit" || name == ":q") return false;
    if (name == ":help" || name == ":h") {
      std::fputs(kHelp, stdout);
    } else if (name == ":load" || name == ":l") {
      if (arg.empty()) {
        std::fprintf(stderr, "refal: :load needs a file name\n");
      } else {
        load(arg);
      }
    } else {
      std::fprintf(stderr, "refal: unknown command %s; :help lists the commands\n", name.c_str());
    }
    std::fflush(stdout);
    return true;
  }

  // Loads a source file, in place of an earlier load of the same name.
  void load(const std::string& path) {
    std::string text;
    std::string why;
    if (!refrun::tools::readWholeFile(path, text, refrun::tools::kMaxSourceBytes, why)) {
      std::fprintf(stderr, "refal: cannot read %s: %s\n", path.c_str(), why.c_str());
      return;
    }
    std::vector<Entry> before = entries_;
    std::erase_if(entries_, [&](const Entry& e) { return e.load && e.path == path; });
    entries_.push_back({true, path});
    reader_.forgetFiles();
    warned_.erase(path);
    refrun::CompiledProgram program;
    if (!compile(std::string(kNoLine) + kEvaluation, program)) {
      entries_ = std::move(before);
      return;
    }
    // The warnings of files not shown before.
    std::vector<refrun::CompileError> shown;
    for (const refrun::CompileError& w : program.warnings) {
      if (isDiskFile(w.file) && !warned_.count(w.file)) shown.push_back(w);
    }
    for (const refrun::SourceText& f : program.files) {
      if (isDiskFile(f.name)) warned_.insert(f.name);
    }
    show(shown, program);
  }

  // Adds the definitions typed from line `first` on, unless the program
  // does not compile with them.
  void define(const std::string& text, int first) {
    const std::string name = "<input:" + std::to_string(first) + ">";
    reader_.typed[name] = text;
    typed_[name] = {first, false, 0};
    entries_.push_back({false, name});
    refrun::CompiledProgram program;
    if (!compile(std::string(kNoLine) + kEvaluation, program)) {
      entries_.pop_back();
      reader_.typed.erase(name);
      return;
    }
    showOwnWarnings(program, name);
  }

  // Evaluates the expression of line `at` and prints its value.
  void evaluate(const std::string& text, int at) {
    const std::string name = "<input:" + std::to_string(at) + ">";
    // The expression is the result of the line's function, on a line of
    // its own; a ';' after it, as after a sentence, is allowed.
    std::string expression = text;
    while (!expression.empty() && (expression.back() == ' ' || expression.back() == '\t')) expression.pop_back();
    if (!expression.empty() && expression.back() == ';') expression.pop_back();
    reader_.typed[name] = "Refal-repl-line { =\n" + expression + "\n; }\n";
    typed_[name] = {at, true, static_cast<int>(text.size())};
    refrun::CompiledProgram program;
    const bool ok = compile("$INCLUDE " + quoted(name) + ";\n" + kEvaluation, program);
    reader_.typed.erase(name);
    if (!ok) return;
    showOwnWarnings(program, name);
    // What the session wraps around the line is not explained as the
    // program's.
    Settings settings = settings_;
    settings.run.explanation.hiddenFunctions = {kEntry, kShow, kLine};
    // Ctrl-C stops this evaluation only.
    refrun::clearStopSignal();
    refrun::catchStopSignals();
    runCompiled(program.image, placedMap(program.sourceMap), kInputName, "-", "", settings);
    refrun::ignoreInterruptBetweenRuns();
    refrun::clearStopSignal();
  }

  // The source map with the places in typed lines moved to the session's
  // lines, as diagnostics show them.
  std::string placedMap(const std::string& map) const {
    std::string out;
    size_t at = 0;
    while (at < map.size()) {
      size_t end = map.find('\n', at);
      end = end == std::string::npos ? map.size() : end + 1;
      std::vector<std::string> fields;
      for (size_t k = at; k < end;) {
        size_t tab = map.find_first_of("\t\n", k);
        if (tab == std::string::npos || tab > end) tab = end;
        fields.push_back(map.substr(k, tab - k));
        k = tab + 1;
      }
      // function NAME START END FILE LINE COLUMN; the other kinds have no END.
      const size_t file = !fields.empty() && fields[0] == "function" ? 4 : 3;
      if (fields.size() == file + 3 && typed_.count(fields[file])) {
        refrun::CompileError place;
        place.file = fields[file];
        place.line = std::atoi(fields[file + 1].c_str());
        place.column = std::atoi(fields[file + 2].c_str());
        this->place(place);
        fields[file] = place.file;
        fields[file + 1] = std::to_string(place.line);
        fields[file + 2] = std::to_string(place.column);
        std::string line;
        for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
        out += line + "\n";
      } else {
        out.append(map, at, end - at);
      }
      at = end;
    }
    return out;
  }

  // Compiles everything the session holds and `extra`; false, with the
  // errors shown, when there are errors.
  bool compile(const std::string& extra, refrun::CompiledProgram& program) {
    std::string source;
    for (const Entry& e : entries_) source += "$INCLUDE " + quoted(e.path) + ";\n";
    source += extra;
    program = refrun::compileSource(source, kSessionName, reader_, compile_);
    if (program.ok()) return true;
    show(program.errors, program);
    return false;
  }

  void showOwnWarnings(const refrun::CompiledProgram& program, const std::string& name) {
    std::vector<refrun::CompileError> own;
    for (const refrun::CompileError& w : program.warnings) {
      if (w.file == name) own.push_back(w);
    }
    show(own, program);
  }

  static bool isDiskFile(const std::string& name) {
    return name != kSessionName && name.rfind("<input:", 0) != 0 && name.rfind("<library>/", 0) != 0;
  }

  // Shows diagnostics; those in typed lines name the lines of the session.
  void show(std::vector<refrun::CompileError> diagnostics, const refrun::CompiledProgram& program) {
    for (refrun::CompileError& e : diagnostics) {
      place(e);
      std::erase_if(e.notes, [&](refrun::CompileError& n) { return !place(n); });
    }
    const refrun::SourceTextOf files = refrun::sourceTextsOf(program);
    const std::string& transcript = transcript_;
    showDiagnostics(
        diagnostics,
        [&](const std::string& file) -> std::optional<std::string_view> {
          if (file == kInputName) return std::string_view(transcript);
          return files(file);
        },
        settings_);
  }

  // A diagnostic in typed lines moved to its place in the session; false
  // when it stands in what the session wrapped around an expression.
  bool place(refrun::CompileError& e) const {
    const auto it = typed_.find(e.file);
    if (it == typed_.end()) return true;
    const Typed& t = it->second;
    bool inside = true;
    int line = e.line;
    if (t.expression) {
      // The expression is the wrapper's second line.
      if (line < 2) {
        inside = false, line = 1, e.column = 1;
      } else if (line > 2) {
        inside = false, line = 1, e.column = t.width + 1;
      } else {
        line = 1;
      }
      e.width = std::min(e.width, std::max(1, t.width - e.column + 1));
    }
    e.file = kInputName;
    e.line = t.line + line - 1;
    return inside;
  }

  const Settings& settings_;
  refrun::CompileOptions compile_;
  LineReader lines_;
  bool terminal_;
  SessionReader reader_;
  std::vector<Entry> entries_;
  std::map<std::string, Typed> typed_;
  std::set<std::string> warned_;  // disk files whose warnings were shown
  std::string transcript_;        // every line read, so that diagnostics can show them
  int lineNumber_ = 0;
};

}  // namespace

int runSession(const Settings& settings, const std::string& program, bool terminal) {
  // At the prompt Ctrl-C ends nothing; during an evaluation it ends that.
  refrun::ignoreInterruptBetweenRuns();
  Session session(settings, terminal);
  return session.run(program);
}

}  // namespace refal
