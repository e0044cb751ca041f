// The disassembler: image bytes to a listing that assembles back to the
// same bytes, with labels where code is referred to and notes on what the
// references hold and which elements matching records.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "builtins/builtin_table.h"
#include "core/limits.h"
#include "tools/element_flow.h"
#include "tools/image_units.h"
#include "tools/instruction_forms.h"
#include "tools/listing.h"
#include "tools/listing_lexer.h"
#include "tools/text_bytes.h"

namespace refrun {

namespace {

using namespace listing;

// Generated label names have the form L and hex digits; a function name of
// that form is not used, so the two kinds never clash.
bool looksGenerated(std::string_view name) {
  return name.size() > 1 && name[0] == 'L' &&
         std::all_of(name.begin() + 1, name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// A character literal for value v when assembling it gives v back
// (characters are sign-extended bytes, so -128..127); otherwise a number.
std::string charValue(int v) {
  if (v < -128 || v > 127) return std::to_string(v);
  return quoted(std::string(1, static_cast<char>(v & 0xFF)), '\'');
}

class Disassembler {
 public:
  Disassembler(const uint8_t* b, size_t size) : im_(b, size) {}

  std::string run() {
    for (const Unit& u : im_.units) {
      const int64_t t = codeReference(im_.b, u);
      if (im_.isStart(t)) labels_[static_cast<size_t>(t)];
    }
    nameLabels();
    notes_ = elementNotes(im_);
    annotateReferences();

    std::string text = "; program image of " + std::to_string(im_.size) + " bytes\n";
    if (im_.size > static_cast<size_t>(kMaxProgramLength)) {
      text += "; longer than " + std::to_string(kMaxProgramLength) + " bytes: refasm will not assemble this listing\n";
    }
    for (const Unit& u : im_.units) {
      if (const auto it = labels_.find(u.offset); it != labels_.end()) {
        std::string line = it->second + ":";
        if (const auto note = labelNotes_.find(u.offset); note != labelNotes_.end()) {
          line.resize(std::max<size_t>(line.size(), 40), ' ');
          line += " ; " + note->second;
        }
        text += "\n" + line + "\n";
      }
      std::string line = "    " + render(u);
      if (line.size() < 40) line.resize(40, ' ');
      line += " ; " + hex4(u.offset);
      if (const auto note = notes_.find(u.offset); note != notes_.end()) line += "  " + note->second;
      text += line + "\n";
    }
    return text;
  }

 private:
  // What stands at a called label: a built-in stub, a static box, or a
  // function whose name the label does not show.
  std::string describeCode(size_t at) const {
    Unit u = decodeAt(im_.b, im_.size, at);
    std::string name;
    bool named = false;
    if (u.ins && u.ins->op == SkipName) {
      name = textAt(at + 2, u.length - 2);
      named = true;
      if (at + u.length >= im_.size) u.ins = nullptr;
      else u = decodeAt(im_.b, im_.size, at + u.length);
    }
    if (u.ins && u.ins->op == CallBuiltin) {
      const BuiltinInfo* bi = findBuiltinByNumber(im_.b[u.offset + 1]);
      return bi ? std::string("built-in ") + bi->name
                : "built-in " + std::to_string(im_.b[u.offset + 1]) + ", which does not exist";
    }
    if (u.ins && u.ins->op == ExchangeBox) return "static box";
    if (named && labels_.at(at) != name) return "function " + quoted(name);
    return "";
  }

  // Notes on code references: what a called label holds, and where a
  // reference left as a number points.
  void annotateReferences() {
    for (const Unit& u : im_.units) {
      if (!refersToCode(im_.b, u)) continue;
      const bool alternative = u.ins->op == PushAlternative;
      const int64_t t = referenceTarget(im_.b, u);
      const std::string where = alternative ? "resumes at offset " + std::to_string(t) + ", " : "offset " + std::to_string(t) + " is ";
      if (alternative && t == static_cast<int64_t>(u.offset)) {
        addNote(notes_, u.offset, "resumes at itself: a safety stop");
      } else if (t < 0 || static_cast<size_t>(t) >= im_.size) {
        addNote(notes_, u.offset, where + "outside the image");
      } else if (!im_.starts[static_cast<size_t>(t)]) {
        const auto inside = std::upper_bound(im_.units.begin(), im_.units.end(), static_cast<size_t>(t),
                                             [](size_t v, const Unit& x) { return v < x.offset; }) - 1;
        addNote(notes_, u.offset, where + "inside the instruction at " + hex4(inside->offset));
      } else if (!alternative) {
        const std::string what = describeCode(static_cast<size_t>(t));
        if (!what.empty()) {
          addNote(notes_, u.offset, what);
          labelNotes_[static_cast<size_t>(t)] = what;
        }
      }
    }
  }

  // Label names: the function's own name when its code starts with a name
  // header whose name is a usable identifier shared by no other label;
  // L and the offset in hex otherwise.
  void nameLabels() {
    std::map<std::string, int> uses;
    std::map<size_t, std::string> candidate;
    for (const auto& entry : labels_) {
      const size_t offset = entry.first;
      const Unit u = decodeAt(im_.b, im_.size, offset);
      if (u.ins && u.ins->op == SkipName) {
        const std::string n(textAt(offset + 2, u.length - 2));
        if (isIdentifier(n) && !looksGenerated(n)) {
          candidate[offset] = n;
          ++uses[n];
        }
      }
    }
    for (auto& [offset, name] : labels_) {
      const auto it = candidate.find(offset);
      if (it != candidate.end() && uses[it->second] == 1) {
        name = it->second;
      } else {
        name = hex4(offset);
        name.insert(0, 1, 'L');
      }
    }
  }

  // A code reference as a label where one was placed there, else a number.
  std::string reference(int64_t target, int64_t number) const {
    if (target >= 0) {
      if (const auto it = labels_.find(static_cast<size_t>(target)); it != labels_.end()) return "@" + it->second;
    }
    return std::to_string(number);
  }

  std::string render(const Unit& u) const {
    const size_t at = u.offset;
    if (!u.ins) {
      return ".byte 0x" + hex2(im_.b[at]);
    }
    std::string s = u.ins->name;
    const int64_t target = codeReference(im_.b, u);
    switch (u.ins->layout) {
      case Layout::None: break;
      case Layout::TagValue: {
        const uint8_t tag = im_.b[at + 1];
        const int value = s16(im_.b, at + 2);
        std::string tagText = std::to_string(tag);
        for (const auto& t : kTagNames) {
          if (t.value == tag) tagText = t.name;
        }
        s += " " + tagText + " ";
        if (tag == TagChar) {
          s += charValue(value);
        } else {
          s += reference(target, value);
        }
        break;
      }
      case Layout::Chars:
      case Layout::Name: s += " " + quoted(textAt(at + 2, u.length - 2)); break;
      case Layout::Element: s += " " + std::to_string(s8(im_.b, at + 1)); break;
      case Layout::TwoElements: s += " " + std::to_string(s8(im_.b, at + 1)) + " " + std::to_string(s8(im_.b, at + 2)); break;
      case Layout::Word: s += " " + reference(target, s16(im_.b, at + 1)); break;
      case Layout::Offset8: s += " " + reference(target, s8(im_.b, at + 1)); break;
      case Layout::Restrict: {
        const uint8_t kind = im_.b[at + 2];
        const bool letter = (kind >= 'A' && kind <= 'Z') || (kind >= 'a' && kind <= 'z');
        s += " " + std::to_string(s8(im_.b, at + 1)) + " " + (letter ? std::string(1, static_cast<char>(kind)) : std::to_string(kind)) +
             " " + std::to_string(s8(im_.b, at + 3));
        break;
      }
      case Layout::Builtin: {
        const BuiltinInfo* bi = findBuiltinByNumber(im_.b[at + 1]);
        s += " " + (bi ? std::string(bi->name) : std::to_string(im_.b[at + 1]));
        break;
      }
    }
    return s;
  }

  // The n bytes at `at`, as text.
  std::string_view textAt(size_t at, size_t n) const { return {reinterpret_cast<const char*>(im_.b + at), n}; }

  const DecodedImage im_;
  std::map<size_t, std::string> labels_;
  Notes notes_;                               // per unit, after the offset
  std::map<size_t, std::string> labelNotes_;  // per label
};

}  // namespace

std::string disassemble(const uint8_t* bytes, size_t size) { return Disassembler(bytes, size).run(); }

}  // namespace refrun
