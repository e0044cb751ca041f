#include "driver/explain.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <sys/stat.h>

#include "builtins/builtin_table.h"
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
    if (const MappedFunction* f = map->functionAt(code)) return f->shown;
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

std::string callText(const Machine& m, const SourceMap* map, LinkNo open, LinkNo close,
                     size_t limit) {
  const LinkStore& s = m.store;
  std::string text;
  std::string chars;  // the bytes of the characters in a row, not yet shown
  bool inChars = false;
  bool blank = false;  // a blank goes before the next term
  // Characters are shown as text where they are text (shownCharLength) and
  // as ? where they are not, so that no control reaches the terminal.
  auto showChars = [&] {
    for (size_t at = 0; at < chars.size();) {
      const size_t length = shownCharLength(chars, at);
      if (length == 0) {
        text += '?';
        ++at;
        continue;
      }
      if (chars[at] == '\'' || chars[at] == '\\') text += '\\';
      text.append(chars, at, length);
      at += length;
    }
    chars.clear();
  };
  auto term = [&](const std::string& t) {
    if (inChars) {
      showChars();
      text += '\'';
      inChars = false;
    }
    if (blank) text += ' ';
    text += t;
  };
  if (!s.valid(open) || !s.valid(close)) return "<?>";
  LinkNo cur = open;
  for (int32_t walked = 0; walked <= s.size() && text.size() + chars.size() <= limit; ++walked) {
    const Link link = s[cur];
    switch (static_cast<int8_t>(link.tag)) {
      case TagChar: {
        if (!inChars) {
          if (blank) text += ' ';
          text += '\'';
          inChars = true;
        }
        chars += static_cast<char>(link.info & 0xFF);
        blank = true;
        break;
      }
      case TagNumber:
        term(std::to_string(link.info));
        blank = true;
        break;
      case TagLabel:
        term(functionName(m, map, link.info));
        blank = true;
        break;
      case TagOpen:
        term("(");
        blank = false;
        break;
      case TagClose:
        blank = false;
        term(")");
        blank = true;
        break;
      case TagCallOpen:
        term("<");
        blank = false;
        break;
      case TagCallClose:
        blank = false;
        term(">");
        blank = true;
        break;
      default:
        term("?");
        blank = true;
        break;
    }
    if (cur == close) break;
    cur = link.next;
    if (!s.valid(cur)) break;
  }
  if (inChars) {
    showChars();
    text += '\'';
  }
  if (text.size() > limit) {
    // Cut where no character of more than one byte is cut.
    size_t cut = limit;
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

const SourceMap* loadMap(const char* imagePath, const char* mapFile, int32_t imageSize,
                         SourceMap& map, FILE* diagnostics) {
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
  if (diagnostics) std::fprintf(diagnostics, "refrun: source map %s ignored: %s\n", path.c_str(), why.c_str());
  return nullptr;
}

void explainEnd(const Machine& m, const SourceMap* map, FILE* diagnostics) {
  if (!diagnostics) return;
  const long long step = static_cast<long long>(m.stepCount + 1);
  const LinkNo open = m.elements[1];
  const LinkNo close = m.elements[2];
  int32_t code = 0;
  if (m.completionCode == MemoryExhausted && m.store[ViewFieldHead].next == ViewFieldHead) {
    std::fprintf(diagnostics, "refrun: free memory ran out before the first step\n");
  } else if (!calledCode(m, open, code)) {
    std::fprintf(diagnostics, "refrun: step %lld: the call %s names no function\n", step,
                 callText(m, map, open, close).c_str());
  } else if (m.completionCode == MemoryExhausted) {
    std::fprintf(diagnostics, "refrun: step %lld: free memory ran out in %s%s (all %d links in use)\n",
                 step, functionName(m, map, code).c_str(), placeOf(map, code).c_str(),
                 m.store.size() - kHeadLinks);
  } else {
    std::fprintf(diagnostics, "refrun: step %lld: no sentence of %s%s matches %s\n", step,
                 functionName(m, map, code).c_str(), placeOf(map, code).c_str(),
                 callText(m, map, open, close).c_str());
  }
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
