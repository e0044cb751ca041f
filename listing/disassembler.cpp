// The disassembler: image bytes to a listing that assembles back to the
// same bytes, with labels where code is referred to and notes on what the
// references hold and which elements matching records.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "format/builtin_table.h"
#include "format/limits.h"
#include "listing/element_flow.h"
#include "listing/image_units.h"
#include "listing/instruction_forms.h"
#include "listing/listing.h"
#include "listing/listing_lexer.h"
#include "listing/text_bytes.h"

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

// What it keeps takes a few bytes for each byte of the image: the units,
// flags by offset, the names of the labels named after functions; notes are
// made as their lines are written.
class Disassembler {
 public:
  Disassembler(const uint8_t* b, size_t size) : im_(b, size), labelled_(size, false), called_(size, false) {}

  void run(const std::function<void(std::string_view)>& write) {
    for (const Unit& u : im_.units) {
      const int64_t t = codeReference(im_.b, u);
      if (!im_.isStart(t)) continue;
      labelled_[static_cast<size_t>(t)] = true;
      if (u.ins->op != PushAlternative) called_[static_cast<size_t>(t)] = true;
    }
    nameLabels();
    recorded_ = recordedElements(im_);

    constexpr size_t kPiece = size_t{64} << 10;
    std::string text = "; program image of " + std::to_string(im_.size) + " bytes\n";
    if (im_.size > static_cast<size_t>(kMaxProgramLength)) {
      text += "; longer than " + std::to_string(kMaxProgramLength) + " bytes: refasm will not assemble this listing\n";
    }
    for (size_t i = 0; i < im_.units.size(); ++i) {
      const Unit& u = im_.units[i];
      if (labelled_[u.offset]) {
        std::string line = labelName(u.offset) + ":";
        if (const std::string note = called_[u.offset] ? describeCode(u.offset) : ""; !note.empty()) {
          line.resize(std::max<size_t>(line.size(), 40), ' ');
          line += " ; " + note;
        }
        text += "\n" + line + "\n";
      }
      std::string line = "    " + render(u);
      if (line.size() < 40) line.resize(40, ' ');
      line += " ; " + hex4(u.offset);
      std::string note;
      if (recorded_[i] >= 0) note = elementNote(recorded_[i], u.ins->elements);
      if (const std::string more = referenceNote(u); !more.empty()) note += (note.empty() ? "" : "; ") + more;
      if (!note.empty()) line += "  " + note;
      text += line + "\n";
      if (text.size() >= kPiece) {
        write(text);
        text.clear();
      }
    }
    write(text);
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
    if (named && labelName(at) != name) return "function " + quoted(name);
    return "";
  }

  // The note on a code reference: what a called label holds, or where a
  // reference left as a number points.
  std::string referenceNote(const Unit& u) const {
    if (!refersToCode(im_.b, u)) return "";
    const bool alternative = u.ins->op == PushAlternative;
    const int64_t t = referenceTarget(im_.b, u);
    const std::string where = alternative ? "resumes at offset " + std::to_string(t) + ", " : "offset " + std::to_string(t) + " is ";
    if (alternative && t == static_cast<int64_t>(u.offset)) return "resumes at itself: a safety stop";
    if (t < 0 || static_cast<size_t>(t) >= im_.size) return where + "outside the image";
    if (!im_.starts[static_cast<size_t>(t)]) {
      const auto inside = std::upper_bound(im_.units.begin(), im_.units.end(), static_cast<size_t>(t),
                                           [](size_t v, const Unit& x) { return v < x.offset; }) - 1;
      return where + "inside the instruction at " + hex4(inside->offset);
    }
    return alternative ? "" : describeCode(static_cast<size_t>(t));
  }

  // Label names: the function's own name when its code starts with a name
  // header whose name is a usable identifier shared by no other label;
  // L and the offset in hex otherwise.
  void nameLabels() {
    std::map<std::string_view, int> uses;
    for (size_t offset = 0; offset < im_.size; ++offset) {
      if (!labelled_[offset]) continue;
      const Unit u = decodeAt(im_.b, im_.size, offset);
      if (u.ins && u.ins->op == SkipName) {
        const std::string_view n = textAt(offset + 2, u.length - 2);
        if (isIdentifier(n) && !looksGenerated(n)) {
          named_.emplace(offset, n);
          ++uses[n];
        }
      }
    }
    std::erase_if(named_, [&uses](const auto& entry) { return uses[entry.second] != 1; });
  }

  // The label at a labelled offset.
  std::string labelName(size_t offset) const {
    if (const auto it = named_.find(offset); it != named_.end()) return std::string(it->second);
    return "L" + hex4(offset);
  }

  // A code reference as a label where one was placed there, else a number.
  std::string reference(int64_t target, int64_t number) const {
    if (target >= 0 && static_cast<size_t>(target) < im_.size && labelled_[static_cast<size_t>(target)]) {
      return "@" + labelName(static_cast<size_t>(target));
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
  std::vector<bool> labelled_;                   // by offset: a label stands here
  std::vector<bool> called_;                     // by offset: referred to otherwise than by an alternative
  std::map<size_t, std::string_view> named_;     // the labels named after their functions
  std::vector<int8_t> recorded_;                 // by unit: the first element it records, or -1
};

}  // namespace

void disassemble(const uint8_t* bytes, size_t size, const std::function<void(std::string_view)>& write) {
  Disassembler(bytes, size).run(write);
}

std::string disassemble(const uint8_t* bytes, size_t size) {
  std::string text;
  disassemble(bytes, size, [&text](std::string_view piece) { text += piece; });
  return text;
}

}  // namespace refrun
