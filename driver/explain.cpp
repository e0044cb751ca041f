#include "driver/explain.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <sys/stat.h>

#include "driver/notation.h"
#include "format/builtin_table.h"
#include "driver/shown_text.h"

namespace refrun {

Profile::Profile() = default;

void Profile::record(void* context, int32_t code, int64_t instructionCount, bool builtin) {
  auto* p = static_cast<Profile*>(context);
  if (code < 0 || code >= kImageSize) return;
  if (p->steps.empty()) {
    p->steps.assign(kImageSize, 0);
    p->instructions.assign(kImageSize, 0);
    p->builtinCalls.assign(kImageSize, 0);
  }
  const auto at = static_cast<size_t>(code);
  p->steps[at] += 1;
  p->instructions[at] += instructionCount;
  p->builtinCalls[at] += builtin ? 1 : 0;
}

std::string functionName(const Machine& m, const SourceMap* map, int32_t code) {
  if (map) {
    if (const MappedFunction* f = map->functionAt(code)) return shownName(f->name);
  }
  if (code >= 0 && code < m.programLength) {
    const uint8_t* b = m.image.bytes + code;
    if (isNameHeader(b) && nameLength(b) > 0) {
      std::string name;
      for (int i = 0; i < nameLength(b) && code + 2 + i < kImageSize && b[2 + i] != 0; ++i) {
        name += static_cast<char>(b[2 + i]);
      }
      if (!name.empty()) return shownName(name);
    }
    if (b[0] == instruction(Op::CallBuiltin).byte) {
      if (const BuiltinInfo* builtin = findBuiltinByNumber(b[1])) return builtin->name;
    }
  }
  std::string name = "@";
  name += std::to_string(code);
  return name;
}

namespace {

// The place of a function in the source, " (file:line)", or empty.
std::string placeOf(const SourceMap* map, int32_t code) {
  if (!map) return "";
  const MappedFunction* f = map->functionAt(code);
  if (!f || f->place.line <= 0) return "";
  return " (" + shownName(f->place.file) + ":" + std::to_string(f->place.line) + ")";
}

// The link after an activation bracket names the function of the call.
bool calledCode(const Machine& m, LinkNo open, int32_t& code) {
  const LinkStore& s = m.store;
  if (!s.valid(open) || s[open].tag != TagCallOpen) return false;
  const LinkNo label = s[open].next;
  if (!s.valid(label) || s[label].tag != TagLabel) return false;
  code = s[label].info;
  return true;
}

}  // namespace

std::string callText(const Machine& m, const SourceMap* map, LinkNo open, LinkNo close, bool utf8,
                     size_t limit) {
  const LinkStore& s = m.store;
  if (!s.valid(open) || !s.valid(close)) return "<?>";
  NotationOptions options;
  options.utf8 = utf8;
  options.width = limit;
  return showExpression(readExpression(m, map, open, close), options);
}

const SourceMap* loadMap(const char* imagePath, const char* mapFile, int32_t imageSize,
                         SourceMap& map, FILE* diagnostics, std::string* warning) {
  std::string path;
  if (mapFile) {
    path = mapFile;
  } else {
    path = sourceMapPath(imagePath);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return nullptr;
  }
  std::string why;
  if (readSourceMap(path.c_str(), imageSize, map, why)) return &map;
  const std::string line = "refrun: source map " + path + " ignored: " + why + "\n";
  if (warning) {
    *warning = line;
  } else if (diagnostics) {
    std::fputs(line.c_str(), diagnostics);
  }
  return nullptr;
}

namespace {

// What an explanation knows of the run and its program.
class Explainer {
 public:
  Explainer(const Machine& m, const SourceMap* map, const ExplainOptions& options)
      : m_(m), s_(m.store), map_(map), options_(options) {}

  // The opening and closing bracket of a call, when they are a call's.
  bool isCall(LinkNo open, LinkNo close) const {
    return s_.valid(open) && s_.valid(close) && s_[open].tag == TagCallOpen && s_[close].tag == TagCallClose &&
           s_[close].info == open;
  }

  std::string call(LinkNo open, LinkNo close) const {
    return callText(m_, map_, open, close, options_.utf8, options_.callWidth);
  }

  std::string name(int32_t code) const { return functionName(m_, map_, code); }
  std::string place(int32_t code) const { return placeOf(map_, code); }
  std::string namePlaced(int32_t code) const { return name(code) + place(code); }

  // The built-in the code at offset code calls, after its name header;
  // null when it calls none.
  const BuiltinInfo* builtinAt(int32_t code) const {
    if (code < 0 || code >= m_.programLength) return nullptr;
    int32_t at = code;
    if (isNameHeader(m_.image.bytes + at)) at += 2 + nameLength(m_.image.bytes + at);
    if (at < 0 || at + 1 >= m_.programLength || m_.image.bytes[at] != instruction(Op::CallBuiltin).byte) {
      return nullptr;
    }
    return findBuiltinByNumber(m_.image.bytes[at + 1]);
  }

  // The map's function of the library that starts at code; null when the
  // map knows of none.
  const MappedFunction* library(int32_t code) const {
    if (!map_) return nullptr;
    const MappedFunction* f = map_->functionAt(code);
    return f && f->library && f->start == code && !builtinAt(code) ? f : nullptr;
  }

  // Where the call of the opening bracket open was written: the code
  // offset of the instruction that opened it (in the program's own code,
  // for calls the library made on its behalf), or -1.
  int32_t origin(LinkNo open) const {
    if (!m_.callOrigin || !s_.valid(open)) return -1;
    const int32_t o = m_.callOrigin[open];
    return o >= 0 && o < m_.programLength ? o : -1;
  }

  // The function the instruction at offset o calls by name, or -1.
  int32_t calledAt(int32_t o) const {
    if (o < 0 || o + 2 >= m_.programLength || m_.image.bytes[o] != instruction(Op::OpenLabelledCall).byte) {
      return -1;
    }
    return m_.image.s16(o + 1);
  }

  // A function not to be shown.
  bool hidden(const MappedFunction* f) const {
    return f && std::find(options_.hiddenFunctions.begin(), options_.hiddenFunctions.end(), f->name) !=
                    options_.hiddenFunctions.end();
  }

  // "G (file:line)": the function whose code holds offset o and the line
  // of the call there; empty when the map does not say.
  std::string caller(int32_t o) const {
    if (!map_ || o < 0) return "";
    const MappedFunction* f = map_->functionAt(o);
    if (!f || hidden(f)) return "";
    std::string text = shownName(f->name);
    const MappedCall* c = map_->callAt(o);
    if (c && c->place.line > 0) text += " (" + shownName(c->place.file) + ":" + std::to_string(c->place.line) + ")";
    return text;
  }

  // The library function the program called to make the call of open
  // (the function named where the call was written, when that is the
  // library's), or -1.
  int32_t libraryCalled(LinkNo open) const {
    const int32_t called = calledAt(origin(open));
    return library(called) ? called : -1;
  }

  // "called from G (file:line)", with " through L" when the call was
  // made by the library function L the program called (not being a call
  // of L itself); empty when not known.
  std::string calledFrom(LinkNo open, int32_t code) const {
    const std::string from = caller(origin(open));
    if (from.empty()) return "";
    const int32_t through = libraryCalled(open);
    return "called from " + from + (through >= 0 && through != code ? " through " + name(through) : "");
  }

  // What the failing call's function takes, said in its own terms: "Add
  // takes two numbers"; empty when nothing says.
  std::string takes(int32_t code) const {
    if (const BuiltinInfo* b = builtinAt(code)) return name(code) + " takes " + b->takes;
    if (const MappedFunction* f = library(code); f && !f->takes.empty()) {
      return shownName(f->name) + " takes " + shownText(f->takes, 160);
    }
    return "";
  }

  // What a library helper there to stop the run says of its call open ...
  // close: its text with the argument, in the notation of a call, in
  // place of {} ("nothing" for an empty one).
  std::string says(const std::string& text, LinkNo open, LinkNo close) const {
    std::string argument = "nothing";
    const LinkNo label = s_[open].next;
    if (s_.valid(label) && s_[label].next != close) {
      argument = callText(m_, map_, s_[label].next, s_[close].prev, options_.utf8, options_.callWidth);
    }
    const std::string shown = shownText(text, 160);
    const size_t at = shown.find("{}");
    return at == std::string::npos ? shown : shown.substr(0, at) + argument + shown.substr(at + 2);
  }

  // The calls waiting for the value of the call that closes at close, the
  // innermost first: every activation bracket after it in the view field
  // that closes a call it is inside. At most the store's size links are
  // walked.
  void pending(LinkNo close, std::vector<std::pair<LinkNo, LinkNo>>& calls, size_t& count) const {
    count = 0;
    if (!s_.valid(close)) return;
    int32_t depth = 0;
    LinkNo cur = close;
    for (int32_t walked = 0; walked < s_.size(); ++walked) {
      cur = s_[cur].next;
      if (!s_.valid(cur) || cur == ViewFieldHead) return;
      const uint8_t tag = s_[cur].tag;
      if (tag == TagCallOpen) {
        ++depth;
      } else if (tag == TagCallClose && depth > 0) {
        --depth;
      } else if (tag == TagCallClose) {
        int32_t code = -1;
        if (calledCode(m_, s_[cur].info, code) && map_ && hidden(map_->functionAt(code))) continue;
        ++count;
        if (calls.size() < options_.pendingCalls) calls.push_back({s_[cur].info, cur});
      }
    }
  }

  // Writes the explanation: the headline, the lines that say more (those
  // not empty), then the calls waiting for the call open ... close.
  void write(FILE* out, const std::string& headline, const std::vector<std::string>& more, LinkNo open,
             LinkNo close) const {
    std::string text = "refrun: step " + std::to_string(static_cast<long long>(m_.stepCount + 1)) + ": " + headline + "\n";
    for (const std::string& line : more) {
      if (!line.empty()) text += "  " + line + "\n";
    }
    if (isCall(open, close)) {
      std::vector<std::pair<LinkNo, LinkNo>> calls;
      size_t count = 0;
      pending(close, calls, count);
      for (const auto& [o, c] : calls) {
        int32_t code = -1;
        text += "  inside " + (isCall(o, c) ? call(o, c) : std::string("<?>"));
        const std::string f = isCall(o, c) && calledCode(m_, o, code) ? calledFrom(o, code) : "";
        text += (f.empty() ? "" : ", " + f) + "\n";
      }
      if (count > calls.size()) text += "  ... and " + std::to_string(count - calls.size()) + " more\n";
    }
    std::fputs(text.c_str(), out);
  }

 private:
  const Machine& m_;
  const LinkStore& s_;
  const SourceMap* map_;
  const ExplainOptions& options_;
};

}  // namespace

void explainEnd(const Machine& m, const SourceMap* map, FILE* diagnostics, const ExplainOptions& options) {
  if (!diagnostics) return;
  const Explainer e(m, map, options);
  int32_t code = 0;
  if (m.abortReason[0]) {
    // The line the engine writes for the stop, and the function running:
    // the one of the call the step ran or was to run; for a built-in, the
    // function that called it.
    const LinkNo open = m.holeLeft;
    const LinkNo close = m.holeRight;
    std::string headline = m.abortReason;
    std::string from;
    if (e.isCall(open, close) && calledCode(m, open, code)) {
      const int32_t through = e.libraryCalled(open);
      const std::string caller = e.caller(e.origin(open));
      if (through >= 0 && (e.builtinAt(code) || e.library(code))) {
        // In the library function the program called.
        headline += " in " + e.name(through) + (caller.empty() ? "" : ", called from " + caller);
      } else if (e.builtinAt(code)) {
        headline += " in " + (caller.empty() ? e.call(open, close) : caller);
      } else {
        headline += " in " + e.namePlaced(code);
        from = e.calledFrom(open, code);
      }
    }
    e.write(diagnostics, headline, {from}, open, close);
    return;
  }
  const LinkNo open = m.elements[1];
  const LinkNo close = m.elements[2];
  if (m.completionCode == MemoryExhausted && m.store[ViewFieldHead].next == ViewFieldHead) {
    std::fprintf(diagnostics, "refrun: free memory ran out before the first step\n");
    return;
  }
  if (!calledCode(m, open, code)) {
    e.write(diagnostics, "the call " + e.call(open, close) + " names no function", {}, open, close);
    return;
  }
  if (m.completionCode == MemoryExhausted) {
    e.write(diagnostics,
            "free memory ran out in " + e.namePlaced(code) + " (all " +
                std::to_string(m.store.size() - kHeadLinks) + " links in use)",
            {e.calledFrom(open, code)}, open, close);
    return;
  }
  if (const MappedFunction* f = e.library(code); f && !f->says.empty()) {
    // A helper that is there to stop the run: its own words, and the
    // program's line of the call of the library function.
    const std::string from = e.caller(e.origin(open));
    e.write(diagnostics, e.says(f->says, open, close), {from.empty() ? "" : "called from " + from}, open, close);
    return;
  }
  const std::string ownTerms = e.takes(code);
  const std::string noSentence = "no sentence of " + e.namePlaced(code) + " matches " + e.call(open, close);
  const int32_t through = e.libraryCalled(open);
  if (through >= 0 && through != code && (e.library(code) || e.builtinAt(code))) {
    // Inside the library function the program called: said in its terms
    // when they are known, what failed in the library after that.
    const std::string outer = e.takes(through);
    if (!outer.empty()) {
      const std::string inner = ownTerms.empty() ? noSentence : ownTerms + ": " + e.call(open, close);
      const std::string from = e.caller(e.origin(open));
      e.write(diagnostics, outer, {"in the library: " + inner, from.empty() ? "" : "called from " + from}, open,
              close);
      return;
    }
  }
  e.write(diagnostics, ownTerms.empty() ? noSentence : ownTerms + ": " + e.call(open, close),
          {e.calledFrom(open, code)}, open, close);
}

std::vector<uint8_t> libraryCodeOf(const SourceMap& map) {
  std::vector<uint8_t> code;
  for (const MappedFunction& f : map.functions) {
    if (!f.library || f.start < 0 || f.start >= f.end) continue;
    if (code.empty()) code.assign(kImageSize, 0);
    for (int32_t at = f.start; at < f.end && at < kImageSize; ++at) code[static_cast<size_t>(at)] = 1;
  }
  return code;
}

void writeProfile(const Machine& m, const Profile& profile, const SourceMap* map, FILE* out, bool csv) {
  struct Row {
    std::string name;
    int64_t steps = 0, instructions = 0, builtinCalls = 0;
  };
  std::map<std::string, Row> byName;
  Row total{"total"};
  for (size_t code = 0; code < profile.steps.size(); ++code) {
    if (profile.steps[code] == 0) continue;
    const std::string name = functionName(m, map, static_cast<int32_t>(code));
    Row& row = byName[name];
    row.name = name;
    row.steps += profile.steps[code];
    row.instructions += profile.instructions[code];
    row.builtinCalls += profile.builtinCalls[code];
    total.steps += profile.steps[code];
    total.instructions += profile.instructions[code];
    total.builtinCalls += profile.builtinCalls[code];
  }
  std::vector<Row> rows;
  for (auto& [name, row] : byName) rows.push_back(row);
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.steps != b.steps ? a.steps > b.steps : a.instructions > b.instructions;
  });
  if (!out) return;
  auto share = [&](int64_t steps) { return total.steps ? 100.0 * static_cast<double>(steps) / static_cast<double>(total.steps) : 0.0; };
  if (csv) {
    std::fprintf(out, "function,steps,share,instructions,builtin_calls\n");
    for (const Row& r : rows) {
      std::string name = r.name;
      if (name.find_first_of(",\"\n") != std::string::npos) {
        std::string quoted = "\"";
        for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        name = quoted + "\"";
      }
      std::fprintf(out, "%s,%lld,%.1f,%lld,%lld\n", name.c_str(), static_cast<long long>(r.steps),
                   share(r.steps), static_cast<long long>(r.instructions),
                   static_cast<long long>(r.builtinCalls));
    }
    std::fprintf(out, "total,%lld,100.0,%lld,%lld\n", static_cast<long long>(total.steps),
                 static_cast<long long>(total.instructions), static_cast<long long>(total.builtinCalls));
  } else {
    // Names are padded by the columns they take, which for names in UTF-8
    // are fewer than their bytes; a shown name takes at most
    // kShownNameColumns.
    size_t width = 8;
    for (const Row& r : rows) width = std::max(width, shownColumns(r.name));
    const auto padded = [width](const std::string& name) {
      return name + std::string(width - std::min(width, shownColumns(name)), ' ');
    };
    std::fprintf(out, "%s %12s %7s %14s %14s\n", padded("function").c_str(), "steps", "share",
                 "instructions", "built-in calls");
    for (const Row& r : rows) {
      std::fprintf(out, "%s %12lld %6.1f%% %14lld %14lld\n", padded(r.name).c_str(),
                   static_cast<long long>(r.steps), share(r.steps), static_cast<long long>(r.instructions),
                   static_cast<long long>(r.builtinCalls));
    }
    std::fprintf(out, "%s %12lld %6.1f%% %14lld %14lld\n", padded("total").c_str(),
                 static_cast<long long>(total.steps), total.steps ? 100.0 : 0.0,
                 static_cast<long long>(total.instructions), static_cast<long long>(total.builtinCalls));
  }
}

}  // namespace refrun
