// The listing assembler and disassembler, and the refasm and refdis commands.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "listing/listing.h"

namespace refrun::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Formats each byte as two uppercase hex digits followed by a space, for failure messages. The
// four-byte buffer holds the three characters plus the terminating NUL. An empty image gives an
// empty string.
std::string hexDump(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t c : b) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  return s;
}

// Disassembles, assembles the listing again and expects the same bytes.
void expectRoundTrip(const Bytes& image) {
  // The listing is rebuilt from nothing but the bytes, so anything the disassembler prints,
  // including lone bytes, labels and notes, must assemble back. The name "dis" only labels the
  // error messages.
  const std::string listing = disassemble(image);
  const AssembledImage back = assemble(listing, "dis");
  // The streamed message is built only when the assertion fails, so the first error and the
  // listing are printed just for a failing image. An ASSERT here returns from this helper alone,
  // not from the calling test; callers that loop check HasFatalFailure themselves.
  ASSERT_TRUE(back.ok()) << back.errors[0].text() << "\nfor bytes " << hexDump(image) << "\nlisting:\n" << listing;
  // Byte-for-byte equality, so a changed length, a shifted offset or a different encoding of the
  // same instruction all fail here.
  ASSERT_EQ(back.bytes, image) << "listing:\n" << listing;
}

// The instruction lines of a listing without indentation and offset
// comments; label lines are kept, header comment and blank lines dropped.
std::vector<std::string> bodyLines(const std::string& listing) {
  // Only empty lines and lines whose first character is ';' are dropped. Indented comment lines
  // are kept and trimmed.
  std::vector<std::string> lines;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    // Cuts at the last " ; " so the offset comment after an instruction goes. A ';' inside a
    // string such as "a;b" has no spaces around it and survives.
    const size_t comment = line.rfind(" ; ");
    if (comment != std::string::npos) line.erase(comment);
    // Only spaces are trimmed; tabs would stay in the line.
    const size_t first = line.find_first_not_of(' ');
    const size_t last = line.find_last_not_of(' ');
    lines.push_back(line.substr(first, last - first + 1));
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Assembling

struct EncodeCase {
  // Listing text given to assemble with the default file name.
  const char* listing;
  // The exact bytes expected. Multi-byte values are little-endian, as in the 300 case below.
  Bytes bytes;
};

TEST(Assemble, EncodesEachLayout) {
  // Worked case: "MatchSymbolLeft TagNumber 300" is opcode 0x41, tag byte 0x04, then 300 = 0x012C
  // stored low byte first as 0x2C 0x01. A character value is sign-extended: '\xE9' becomes 0xFFE9,
  // while '\x7F' stays 0x007F.
  const EncodeCase cases[] = {
      // None, including the Cyrillic-lettered instructions
      {"MatchEmpty", {0x42}},
      {"SkipBracketsLeft", {0x91}},
      {"RestrictVerdict", {0x98}},
      {"DeclareBox", {0x31}},
      {"OpenVarEmpty\nLengthenOpenVar", {0x4A, 0x4B}},
      // TagValue: tag names and numbers, signed, hex and raw 16-bit values,
      // characters sign-extended
      {"MatchSymbolLeft TagNumber 300", {0x41, 0x04, 0x2C, 0x01}},
      {"MatchSymbolRight TagChar 'a'", {0x61, 0x00, 0x61, 0x00}},
      {"BuildSymbol TagChar '\\xE9'", {0x59, 0x00, 0xE9, 0xFF}},
      {"BuildSymbol TagChar '\\x7F'", {0x59, 0x00, 0x7F, 0x00}},
      {"BuildSymbol TagNumber -2", {0x59, 0x04, 0xFE, 0xFF}},
      {"BuildSymbol TagCallClose 0x7FFF", {0x59, 0x07, 0xFF, 0x7F}},
      {"BuildSymbol 200 0xFFFF", {0x59, 0xC8, 0xFF, 0xFF}},
      {"BuildSymbol -1 -32768", {0x59, 0xFF, 0x00, 0x80}},
      // Chars and Name: count byte then the bytes, with every escape
      {"MatchCharsLeft \"ab\"", {0x4D, 0x02, 'a', 'b'}},
      {"MatchCharsRight \"\"", {0x6D, 0x00}},
      {R"(BuildChars "\n\r\t\0\\\'\"\x80\xff")", {0x79, 0x09, '\n', '\r', '\t', 0x00, '\\', '\'', '"', 0x80, 0xFF}},
      {"RestrictClass \"+-\"", {0xE9, 0x02, '+', '-'}},
      {"SkipName \"Go\"", {0x30, 0x02, 'G', 'o'}},
      {"BuildChars \"a;b\" ; a comment", {0x79, 0x03, 'a', ';', 'b'}},
      {"BuildChars \"\xE9\"", {0x79, 0x01, 0xE9}},  // a raw byte is taken as it is
      // Element and TwoElements
      {"CopySymbol 5", {0x58, 0x05}},
      {"CopyExpression -1", {0x57, 0xFF}},
      {"Transplant 0x10", {0x56, 0x10}},
      {"MatchSameSymbolRight 255", {0x66, 0xFF}},
      {"MatchSameExpressionLeft -128", {0x48, 0x80}},
      {"SetHole 3 6", {0x44, 0x03, 0x06}},
      {"SetHole 3,6", {0x44, 0x03, 0x06}},
      // Word, Offset8 and Builtin as numbers
      {"ExchangeBox 0", {0x32, 0x00, 0x00}},
      {"OpenLabelledCall 0x1234", {0x73, 0x34, 0x12}},
      {"OpenLabelledCall -1", {0x73, 0xFF, 0xFF}},
      {"PushAlternative -3", {0x4C, 0xFD}},
      {"PushAlternative 0x80", {0x4C, 0x80}},
      {"CallBuiltin PrintLine", {0x00, 0x06}},
      {"CallBuiltin BoxAppend", {0x00, 0x29}},
      {"CallBuiltin 99", {0x00, 0x63}},
      // Restrict: the kind as a letter, a character or a number
      {"RestrictBegin 1 u 4", {0x96, 0x01, 'u', 0x04}},
      {"RestrictBegin 2 'z' 5", {0x96, 0x02, 'z', 0x05}},
      {"RestrictBegin -1 116 0x63", {0x96, 0xFF, 't', 0x63}},
      // Raw data
      {".byte 1 -1 'x' \"ab\" 0xFF", {0x01, 0xFF, 'x', 'a', 'b', 0xFF}},
      {".word 1 -2 0xABCD '\\x80'", {0x01, 0x00, 0xFE, 0xFF, 0xCD, 0xAB, 0x80, 0xFF}},
      // Lines: blanks, comments, CR LF endings
      {"\n  ; only a comment\n\tEndStep\r\n\r\nFail ;x", {0x5A, 0x7A}},
  };
  // Each case is assembled on its own, so labels and errors of one case cannot leak into another.
  for (const auto& c : cases) {
    const AssembledImage image = assemble(c.listing);
    // Stops at the first case that fails to assemble, since reading bytes after an error would be
    // meaningless.
    ASSERT_TRUE(image.ok()) << c.listing << ": " << image.errors[0].text();
    EXPECT_EQ(image.bytes, c.bytes) << c.listing;
  }
}

TEST(Assemble, ResolvesLabelsForwardAndBackward) {
  // Relative operands count from the start of their own instruction. PushAlternative at 3 reaches
  // next at 6 as +3, at 6 reaches top at 0 as -6 (0xFA), and at 21 reaches itself as 0.
  // OpenLabelledCall, tag values and .word take the label's absolute offset as a little-endian
  // word, e.g. end at 27 is 0x1B 0x00.
  const AssembledImage image = assemble(R"(
top: SkipName "T"              ; 0
     PushAlternative @next     ; 3: forward, +3
     EndStep                   ; 5
next:
     PushAlternative @top      ; 6: backward, -6
     OpenLabelledCall @next    ; 8
     MatchSymbolLeft TagLabel @end ; 11
     BuildSymbol TagNumber @top    ; 15: any tag may take a label
     PushAlternative @self     ; 19: to the next line, +2
self: PushAlternative @self    ; 21: the distance 0
     .word @end @top           ; 23
end:                           ; 27, the end of the image
)");
  ASSERT_TRUE(image.ok()) << image.errors[0].text();
  // 27 bytes in all, so the end label equals the image length.
  const Bytes expected = {0x30, 0x01, 'T',  0x4C, 0x03, 0x5A, 0x4C, 0xFA, 0x73, 0x06, 0x00, 0x41, 0x02, 0x1B,
                          0x00, 0x59, 0x04, 0x00, 0x00, 0x4C, 0x02, 0x4C, 0x00, 0x1B, 0x00, 0x00, 0x00};
  EXPECT_EQ(image.bytes, expected) << hexDump(image.bytes);
}

TEST(Assemble, OffsetsReachFromMinus128To127) {
  // The instruction at 0 reaches a label at 2 + 125 = 127 ...
  AssembledImage image = assemble("PushAlternative @far\n.byte \"" + std::string(125, 'x') + "\"\nfar: EndStep\n");
  ASSERT_TRUE(image.ok()) << image.errors[0].text();
  EXPECT_EQ(image.bytes[1], 0x7F);
  // ... and the instruction at 128 reaches back to 0.
  image = assemble("back: .byte \"" + std::string(128, 'x') + "\"\nPushAlternative @back\n");
  ASSERT_TRUE(image.ok()) << image.errors[0].text();
  EXPECT_EQ(image.bytes[129], 0x80);
}

// ---------------------------------------------------------------------------
// Errors

struct ErrorCase {
  // The whole listing; several cases span more than one line.
  std::string listing;
  // The 1-based line the single error must name.
  int line;
  // A substring the error message must contain.
  const char* keyword;
};

TEST(Assemble, ReportsErrorsWithFileAndLine) {
  // 128 characters are one more than the string operand accepts and give "too long".
  const std::string tooLong = "BuildChars \"" + std::string(128, 'a') + "\"";
  // One byte more than the 127 case above: far lands at 128, a distance of +128.
  const std::string farAway = "PushAlternative @far\n.byte \"" + std::string(126, 'x') + "\"\nfar: EndStep";
  const std::string farBack = "back: .byte \"" + std::string(129, 'x') + "\"\nPushAlternative @back";
  // Some cases pin down rules: mnemonics and labels are case-sensitive ("endstep", "@Nowhere"),
  // labels are refused where an operand is a plain number or byte ("CopySymbol @x", ".byte @x"),
  // and a label may not follow an instruction on its line.
  const ErrorCase cases[] = {
      {"EndStep\nBogus 1", 2, "unknown mnemonic"},
      {"endstep", 1, "unknown mnemonic"},
      {"MatchEmpty 1", 1, "operand count"},
      {"SetHole 1", 1, "operand count"},
      {"BuildSymbol TagChar", 1, "operand count"},
      {"RestrictBegin 1 u", 1, "operand count"},
      {".byte", 1, "operand count"},
      {"CopySymbol x", 1, "bad operand"},
      {"CopySymbol 'x'", 1, "bad operand"},
      {"CopySymbol @x\nx:", 1, "bad operand"},
      {"MatchCharsLeft 'a'", 1, "bad operand"},
      {"SkipName F", 1, "bad operand"},
      {"BuildSymbol TagWhatever 1", 1, "bad operand"},
      {"BuildSymbol TagNumber \"ab\"", 1, "bad operand"},
      {"CallBuiltin NoSuchRoutine", 1, "bad operand"},
      {"RestrictBegin 1 uu 4", 1, "bad operand"},
      {".byte @x\nx:", 1, "bad operand"},
      {"EndStep 0x", 1, "bad number"},
      {"CopySymbol 12ab", 1, "bad number"},
      {"BuildChars \"abc", 1, "unterminated string"},
      {"BuildSymbol TagChar 'a", 1, "unterminated character"},
      {"BuildChars \"\\q\"", 1, "bad escape"},
      {"BuildChars \"\\x4\"", 1, "bad escape"},
      {"BuildSymbol TagChar 'ab'", 1, "one byte"},
      {"BuildSymbol TagChar ''", 1, "one byte"},
      {"CopySymbol 256", 1, "out of range"},
      {"CopySymbol -129", 1, "out of range"},
      {"SetHole 1 300", 1, "out of range"},
      {"BuildSymbol TagNumber 65536", 1, "out of range"},
      {"BuildSymbol TagNumber -32769", 1, "out of range"},
      {"BuildSymbol 256 0", 1, "out of range"},
      {"CallBuiltin 256", 1, "out of range"},
      {"CallBuiltin -1", 1, "out of range"},
      {".byte 1 256", 1, "out of range"},
      {".word 70000", 1, "out of range"},
      {"PushAlternative 300", 1, "out of range"},
      {farAway, 1, "out of range"},
      {farBack, 2, "out of range"},
      {tooLong, 1, "too long"},
      {"EndStep\n\nOpenLabelledCall @nowhere", 3, "undefined label"},
      {"PushAlternative @Nowhere\nnowhere:", 1, "undefined label"},
      {"a: EndStep\nFail\na: Fail", 3, "duplicate label"},
      {".blob 1", 1, "unknown directive"},
      {"EndStep x: ", 1, "label"},
      {"5", 1, "expected an instruction"},
  };
  // Every case must give exactly one error, a text starting with "prog.lst:<line>:" and no bytes
  // at all. No partial image comes out of a failed listing.
  for (const auto& c : cases) {
    const AssembledImage image = assemble(c.listing, "prog.lst");
    ASSERT_EQ(image.errors.size(), 1u) << c.listing;
    const std::string text = image.errors[0].text();
    const std::string prefix = "prog.lst:" + std::to_string(c.line) + ":";
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << c.listing;
    EXPECT_NE(text.find(c.keyword), std::string::npos) << c.listing << " gave " << text;
    EXPECT_TRUE(image.bytes.empty()) << c.listing;
  }
}

TEST(Assemble, ErrorsNameTheColumnOfTheTokenAtFault) {
  // Line, 1-based column and message keyword expected for one erroneous listing.
  struct ColumnCase {
    const char* listing;
    int line;
    int column;
    const char* keyword;
  };
  // Columns count characters, not bytes. A tab is one column, so MatchEmpty after it is at 2. In
  // the UTF-8 case each two-byte letter counts once, which puts 300 at column 14 rather than 16.
  // Operand count errors point at the mnemonic, and range errors at the operand.
  const ColumnCase cases[] = {
      {"  Bogus 1", 1, 3, "unknown mnemonic"},
      {"F: G: Bogus", 1, 7, "unknown mnemonic"},
      {"  5", 1, 3, "expected an instruction"},
      {"  .blob 1", 1, 3, "unknown directive"},
      {"\tMatchEmpty 1", 1, 2, "operand count"},
      {"  CopySymbol 1, x", 1, 3, "operand count"},
      {"  SetHole 1, 300", 1, 14, "out of range"},
      {"  BuildSymbol TagWhatever 1", 1, 15, "unknown tag"},
      {"  BuildSymbol TagChar 'ab'", 1, 23, "one byte"},
      {"  CopySymbol 12ab", 1, 14, "bad number"},
      {"  BuildChars \"abc", 1, 14, "unterminated string"},
      {"  .byte \"\xD0\xB6\xD0\xB6\" 300", 1, 14, "out of range"},  // two letters of two bytes each
      {"  .byte \"\xD0\xB6\" #", 1, 13, "unexpected character"},
      {"  EndStep x: ", 1, 11, "must come before"},
      {"EndStep\n  PushAlternative @nowhere", 2, 19, "undefined label"},
      {"a: EndStep\n  Fail\n  b: a: Fail", 3, 6, "duplicate label"},
  };
  for (const auto& c : cases) {
    const AssembledImage image = assemble(c.listing, "p.lst");
    ASSERT_EQ(image.errors.size(), 1u) << c.listing;
    const ListingError& e = image.errors[0];
    EXPECT_EQ(e.line, c.line) << c.listing;
    EXPECT_EQ(e.column, c.column) << c.listing << " gave " << e.text();
    EXPECT_NE(e.message.find(c.keyword), std::string::npos) << c.listing << " gave " << e.text();
    // The full text is "file:line:column: error: message", the form the refasm test below also
    // expects.
    EXPECT_EQ(e.text(), "p.lst:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": error: " + e.message);
  }
}

TEST(Assemble, CollectsErrorsOfManyLinesInLineOrder) {
  const AssembledImage image = assemble(R"(F:  SkipName "F"
    OpenLabelledCall @missing
    Bogus
    CopySymbol 1000
    EndStep
F:  Fail)",
                                        "f.lst");
  ASSERT_EQ(image.errors.size(), 4u);
  EXPECT_EQ(image.errors[0].line, 2);
  EXPECT_NE(image.errors[0].message.find("undefined label"), std::string::npos);
  EXPECT_EQ(image.errors[1].line, 3);
  EXPECT_EQ(image.errors[2].line, 4);
  EXPECT_EQ(image.errors[3].line, 6);
  EXPECT_NE(image.errors[3].message.find("duplicate label"), std::string::npos);

  // A bad operand still takes its instruction's room, so the offset
  // counted past it is the true one: here -129, out of range.
  const AssembledImage far = assemble("back: .byte \"" + std::string(127, 'x') +
                                      "\"\nCopySymbol 999\nPushAlternative @back", "f.lst");
  // Worked offsets: the string fills 0 to 126, the bad CopySymbol still takes 127 and 128, so
  // PushAlternative sits at 129 and needs -129. Without that room it would be -127 and accepted.
  ASSERT_EQ(far.errors.size(), 2u);
  EXPECT_EQ(far.errors[1].line, 3);
  EXPECT_NE(far.errors[1].message.find("-129"), std::string::npos) << far.errors[1].text();
}

TEST(Assemble, RefusesImagesOver32500Bytes) {
  // 250 lines of 130 bytes make exactly 32500 bytes: accepted.
  std::string listing;
  // 250 × 130 = 32500 bytes, exactly the limit.
  for (int i = 0; i < 250; ++i) listing += ".byte \"" + std::string(130, 'x') + "\"\n";
  AssembledImage image = assemble(listing, "big.lst");
  ASSERT_TRUE(image.ok()) << image.errors[0].text();
  EXPECT_EQ(image.bytes.size(), 32500u);

  // The first EndStep makes 32501 bytes. The second line past the limit adds no second error, as
  // the count of one below shows.
  listing += "EndStep\nEndStep\n";  // line 251 goes past the limit
  image = assemble(listing, "big.lst");
  ASSERT_EQ(image.errors.size(), 1u);
  EXPECT_EQ(image.errors[0].line, 251);
  EXPECT_NE(image.errors[0].message.find("32500"), std::string::npos) << image.errors[0].text();
  // An over-long image is refused whole, like any other error.
  EXPECT_TRUE(image.bytes.empty());
}

// ---------------------------------------------------------------------------
// Disassembling

struct DisassembleCase {
  // Raw image given to disassemble.
  Bytes bytes;
  // Expected instruction and label lines after bodyLines strips offsets and indentation.
  std::vector<std::string> lines;
};

TEST(Disassemble, PrintsInstructionsOrLoneBytes) {
  // An instruction whose operands are cut short or whose count byte is negative (0x80) is printed
  // byte by byte with .byte. Decoding then resumes at the next byte, which is how 0x41 0x04 at the
  // end become two lone bytes. A sign-extended 0xFFE9 prints as '\xE9', but 0x00C8 is not
  // sign-extended and prints as 200. A tag without a name, such as 6, prints as a number.
  const DisassembleCase cases[] = {
      {{0x30, 0x01, 'F', 0x4D, 0x02, 'a', '"', 0x5A},
       {"SkipName \"F\"", "MatchCharsLeft \"a\\\"\"", "EndStep"}},
      // bytes that are no instruction, a negative count, operands past the end
      {{0x30, 0x00, 0x80, 0x4D, 0x80, 'a', 0x41, 0x04},
       {"SkipName \"\"", ".byte 0x80", ".byte 0x4D", ".byte 0x80", ".byte 0x61", ".byte 0x41", ".byte 0x04"}},
      {{0x31, 0x30, 0x02, 'B', 'x', 0x32, 0x00, 0x00, 0x00},
       {"DeclareBox", "SkipName \"Bx\"", "ExchangeBox 0", ".byte 0x00"}},
      // characters: sign-extended values as literals, others as numbers
      {{0x59, 0x00, 0xE9, 0xFF, 0x59, 0x00, 0x27, 0x00, 0x59, 0x00, 0xC8, 0x00, 0x59, 0x00, 0x0A, 0x00},
       {"BuildSymbol TagChar '\\xE9'", "BuildSymbol TagChar '\\''", "BuildSymbol TagChar 200",
        "BuildSymbol TagChar '\\x0A'"}},
      {{0x59, 0x04, 0xFF, 0xFF, 0x59, 0x06, 0x01, 0x00, 0x59, 0x02, 0x00, 0x01}, {"BuildSymbol TagNumber -1", "BuildSymbol 6 1", "BuildSymbol TagLabel 256"}},
      {{0x96, 0x01, 'u', 0x04, 0x96, 0x02, 0x00, 0x83, 0x00, 0x06, 0x00, 0xFF, 0xE9, 0x01, 0xE9},
       {"RestrictBegin 1 u 4", "RestrictBegin 2 0 -125", "CallBuiltin PrintLine", "CallBuiltin 255", "RestrictClass \"\\xE9\""}},
  };
  // Only the body lines are compared, so header comments and offset columns may change freely.
  for (const auto& c : cases) {
    const std::string listing = disassemble(c.bytes);
    EXPECT_EQ(bodyLines(listing), c.lines) << listing;
  }
}

TEST(Disassemble, NamesLabelsAfterFunctionsWhereItCan) {
  // Go refers to itself, the box Box, an unnamed built-in stub, two
  // functions that share a name, one named like a generated label, an
  // alternative and an offset in the middle of an instruction.
  const Bytes image = assemble(R"(
Go:   SkipName "Go"
      OpenLabelledCall @Box
      OpenLabelledCall @Print
      BuildSymbol TagLabel @Twin1
      BuildSymbol TagLabel @Twin2
      MatchSymbolLeft TagLabel @L0000
      PushAlternative @alt
      OpenLabelledCall 1
      OpenLabelledCall @Go
alt:  EndStep
      DeclareBox
Box:  SkipName "Box"
      ExchangeBox 0
Print: CallBuiltin PrintLine
Twin1: SkipName "Twin"
Twin2: SkipName "Twin"
L0000: SkipName "L0000"
)")
                          .bytes;
  // An empty image would mean the listing failed to assemble, and the comparison below would be
  // meaningless.
  ASSERT_FALSE(image.empty());
  const std::string listing = disassemble(image);
  const std::vector<std::string> expected = {
      "Go:",
      "SkipName \"Go\"",
      "OpenLabelledCall @Box",
      "OpenLabelledCall @L0028",
      "BuildSymbol TagLabel @L002A",
      "BuildSymbol TagLabel @L0030",
      "MatchSymbolLeft TagLabel @L0036",
      "PushAlternative @L001E",
      "OpenLabelledCall 1",
      "OpenLabelledCall @Go",
      "L001E:",
      "EndStep",
      "DeclareBox",
      "Box:",
      "SkipName \"Box\"",
      "ExchangeBox 0",
      "L0028:",
      "CallBuiltin PrintLine",
      "L002A:",
      "SkipName \"Twin\"",
      "L0030:",
      "SkipName \"Twin\"",
      "L0036:",
      "SkipName \"L0000\"",
  };
  EXPECT_EQ(bodyLines(listing), expected) << listing;
  // Generated and function-named labels must both assemble back to the same offsets.
  expectRoundTrip(image);
}

// ---------------------------------------------------------------------------
// Notes for the reader: the comment after an instruction's offset, or after
// a label.

// "instruction ; note" or "label: ; note" for each line that has a note.
std::vector<std::string> notedLines(const std::string& listing) {
  // Keeps just the lines that carry a note, with the offset part of the comment removed.
  std::vector<std::string> noted;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    const size_t comment = line.rfind(" ; ");
    if (comment == std::string::npos) continue;
    std::string note = line.substr(comment + 3);
    // An indented instruction line's comment begins with a four-digit hex offset and two spaces,
    // which are skipped. A label line starts at column 0 and has no offset, so its whole comment
    // is the note.
    if (line[0] == ' ') note = note.size() > 6 ? note.substr(6) : "";  // after "XXXX  "
    if (note.empty()) continue;
    std::string body = line.substr(0, comment);
    body.erase(0, body.find_first_not_of(' '));
    body.erase(body.find_last_not_of(' ') + 1);
    noted.push_back(body + " ; " + note);
  }
  return noted;
}

struct NoteCase {
  // Says which rule the case exercises; it is printed when the case fails.
  const char* what;
  // Source assembled and then disassembled.
  const char* listing;
  // Lines expected from notedLines, in listing order.
  std::vector<std::string> noted;
};

TEST(Disassemble, NotesTheElementsMatchingRecords) {
  // Worked numbering from the first case: elements start at 3 after the name header.
  // MatchSymbolVarLeft is e3, the two chars are 4 and 5, SkipBracketsLeft takes four (6 to 9) and
  // MatchRest two. Under "two" counting starts again at 3. MarkTransplant takes 5,
  // MatchSameSymbolLeft is e6, and after Transplant the next match is e6 again.
  const NoteCase cases[] = {
      {"each sentence starts again where its alternative was pushed; an open variable's "
       "LengthenOpenVar records the variable's elements again",
       R"(F:  SkipName "F"
           PushAlternative @two
           MatchSymbolVarLeft
           MatchCharsRight "ab"
           SkipBracketsLeft
           MatchRest
           EndStep
      two: PushAlternative @three
           MatchTermVarRight
           MarkTransplant              ; a mark takes an element ...
           MatchSameSymbolLeft 3
           Transplant 4                ; ... and Transplant gives the last one back
           MatchSymbolLeft TagNumber 1
           Fail
    three: OpenVarEmpty
           LengthenOpenVar
           MatchSameExpressionLeft 4
           EnterBracketsLeft
           SetHole 4 2
           MatchSameExpressionRight 8
           EndStep)",
       {"MatchSymbolVarLeft ; e3", "MatchCharsRight \"ab\" ; elements 4, 5", "SkipBracketsLeft ; elements 6, 7, 8, 9",
        "MatchRest ; elements 10, 11", "MatchTermVarRight ; elements 3, 4", "MatchSameSymbolLeft 3 ; e6",
        "MatchSymbolLeft TagNumber 1 ; e6", "OpenVarEmpty ; elements 3, 4", "LengthenOpenVar ; elements 3, 4",
        "MatchSameExpressionLeft 4 ; elements 5, 6", "EnterBracketsLeft ; elements 7, 8",
        "MatchSameExpressionRight 8 ; elements 9, 10"}},
      {"a function reached by no reference starts at 3 after its name header; nothing is said "
       "after a backward alternative's target, an open variable without its LengthenOpenVar, or "
       "code after a sentence that no label leads to",
       R"(  SkipName "G"
     back: MatchSymbolVarLeft
           MatchRest
           PushAlternative @back
           EndStep
           SkipName "H"
           MatchSymbolVarLeft
           OpenVarFirstTerm
           MatchEmpty
           MatchSymbolVarLeft
           EndStep
           MatchSymbolVarLeft
           EndStep)",
       {"MatchSymbolVarLeft ; e3", "OpenVarFirstTerm ; elements 4, 5"}},
      {"box declarations at the start lead into the first function's code; a call of a label "
       "starts at 3",
       R"(    DeclareBox
       B:  SkipName "B"
           ExchangeBox 0
           DeclareBox
           ExchangeBox 0
           MatchSymbolVarLeft
           MatchSymbolLeft TagLabel @P
           EndStep
       P:  SkipName "P"
           MatchCharsLeft "x"
           EndStep)",
       {"MatchSymbolVarLeft ; e3", "MatchSymbolLeft TagLabel @P ; e4", "MatchCharsLeft \"x\" ; elements 3, 4"}},
      {"code that execution enters in the middle of an instruction makes the rest unsure",
       R"(  SkipName "M"
           MatchCharsLeft "EE"      ; the bytes 0x45 are MatchSymbolVarLeft
           MatchSymbolVarLeft
           BuildSymbol TagLabel 5   ; enters at the first 'E'
           EndStep)",
       {"MatchCharsLeft \"EE\" ; elements 3, 4", "BuildSymbol TagLabel 5 ; offset 5 is inside the instruction at 0003"}},
  };
  // Fails the test if the case's own source does not assemble.
  for (const auto& c : cases) {
    const std::string listing = disassemble(assembleOrFail(c.listing));
    EXPECT_EQ(notedLines(listing), c.noted) << c.what << "\n" << listing;
  }
}

TEST(Disassemble, NotesWhatReferencesLeadTo) {
  // Offsets that the notes rely on: the instruction at 4 spans 4 to 7, so "OpenLabelledCall 6"
  // falls inside it. PushAlternative 0 sits at 31 (0x1F) and resumes at itself. PushAlternative
  // 100 sits at 33, so it resumes at 133, past the image. Box, with no name header, is 37 (0x25).
  // Stub is 40 and Odd is 42.
  const Bytes image = assembleOrFail(R"(
Go:   SkipName "Go"
      MatchSymbolLeft TagLabel @Stub
      OpenLabelledCall @Box
      OpenLabelledCall @Stub
      BuildSymbol TagLabel @Odd
      OpenLabelledCall @Missing
      OpenLabelledCall @Go
      OpenLabelledCall 6
      BuildSymbol TagLabel -5
      PushAlternative 0
      PushAlternative 100
      EndStep
      DeclareBox
Box:  ExchangeBox 0
Stub: CallBuiltin PrintLine
Odd:  SkipName "odd name"
      EndStep
Missing: SkipName "Missing"
      CallBuiltin 99
)");
  // A line can carry two notes, joined by "; ": the element it records and what its label leads
  // to. Labels get the same note as the references to them.
  const std::vector<std::string> expected = {
      "MatchSymbolLeft TagLabel @L0028 ; e3; built-in PrintLine",
      "OpenLabelledCall @L0025 ; static box",
      "OpenLabelledCall @L0028 ; built-in PrintLine",
      "BuildSymbol TagLabel @L002A ; function \"odd name\"",
      "OpenLabelledCall @Missing ; built-in 99, which does not exist",
      "OpenLabelledCall 6 ; offset 6 is inside the instruction at 0004",
      "BuildSymbol TagLabel -5 ; offset -5 is outside the image",
      "PushAlternative @L001F ; resumes at itself: a safety stop",
      "PushAlternative 100 ; resumes at offset 133, outside the image",
      "L0025: ; static box",
      "L0028: ; built-in PrintLine",
      "L002A: ; function \"odd name\"",
      "Missing: ; built-in 99, which does not exist",
  };
  EXPECT_EQ(notedLines(disassemble(image)), expected) << disassemble(image);
  expectRoundTrip(image);
}

TEST(Disassemble, BytesFromTheImageReachTheListingOnlyAsPrintableAscii) {
  // Names and characters made to drive a terminal (ESC sequences that set
  // the window's title and clear the screen, BEL, DEL, a C1 CSI in UTF-8
  // and alone), UTF-8 and code page 866 text: the listing escapes every
  // byte outside printable ASCII inside its quotes, names labels only by
  // identifiers, and notes a function's odd name quoted the same way.
  const std::string hostile = "Go\x1B]0;owned\x07\x1B[2J\x7F\xC2\x9B\x9B\xC3\xA9\x8F\x87";
  // The hostile text is 24 bytes, so BuildChars spans 7 to 32 and F lands at 45 (0x2D). That name
  // is no identifier, hence the generated L002D.
  const Bytes image = assembleOrFail(
      "Go:  SkipName \"Go\"\n"
      "     OpenLabelledCall @F\n"
      "     BuildChars \"" + hostile + "\"\n"
      "     BuildSymbol TagChar '\\x1B'\n"
      "     CloseCall\n"
      "     MatchCharsLeft \"\\n\\r\\t\\0\"\n"
      "     EndStep\n"
      "F:   SkipName \"" + hostile + "\"\n"
      "     EndStep\n");
  const std::string listing = disassemble(image);
  // Newline is the only control byte allowed; tabs or a raw ESC anywhere in the listing fail here.
  for (const char c : listing) {
    const auto b = static_cast<uint8_t>(c);
    ASSERT_TRUE(b == '\n' || (b >= 0x20 && b <= 0x7E)) << "byte " << int(b) << " in\n" << listing;
  }
  const std::string quoted = "\"Go\\x1B]0;owned\\x07\\x1B[2J\\x7F\\xC2\\x9B\\x9B\\xC3\\xA9\\x8F\\x87\"";
  // The label line is padded with spaces so that its note starts in the same column as the offset
  // comments.
  EXPECT_NE(listing.find("L002D:                                   ; function " + quoted + "\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("    SkipName " + quoted), std::string::npos) << listing;
  EXPECT_NE(listing.find("    BuildSymbol TagChar '\\x1B'"), std::string::npos) << listing;
  expectRoundTrip(image);
}

// ---------------------------------------------------------------------------
// Round trips: disassembling and assembling again gives the same bytes.

TEST(RoundTrip, HandWrittenPrograms) {
  const char* const listings[] = {
      // box declarations first, then the function at offset 0's code
      R"(
    DeclareBox
Store:
    SkipName "Store"
    ExchangeBox 0
    DeclareBox
    ExchangeBox 0
Main:
    SkipName "Main"
    PushAlternative @second
    MatchCharsLeft "ab\xE9"
    SetHole 2 4
    MatchSymbolVarLeft
    MatchSameSymbolRight 5
    OpenVarEmpty
    LengthenOpenVar
    RestrictBegin 1 u 6
    RestrictClass "0123456789"
    RestrictVerdict
    MatchEmpty
    OpenLabelledCall @Store
    CopyExpression 6
    CloseCall
    OpenCall
    BuildSymbol TagLabel @Print
    BuildChars "done\n"
    CloseCall
    EndStep
second:
    EnterBracketsLeft
    OpenVarFirstTerm
    LengthenOpenVar
    SkipBracketsLeft
    SkipBracketsRight
    MatchRestNonEmpty
    OpenParen
    MarkTransplant
    Transplant 3
    CloseParen
    EndStep
Print:
    SkipName "Print"
    CallBuiltin PrintLine
Read:
    CallBuiltin 1
    .byte 0 0 "data" -1
    .word @Main 0x8000
)",
      "SkipName \"\"\nFail",
      "DeclareBox\nB: ExchangeBox 0\nEndStep",
  };
  // Each listing is assembled first, so the round trip starts from real assembler output rather
  // than arbitrary bytes.
  for (const char* text : listings) {
    const AssembledImage image = assemble(text);
    ASSERT_TRUE(image.ok()) << image.errors[0].text();
    expectRoundTrip(image.bytes);
  }
}

TEST(RoundTrip, EveryTestProgramAndExample) {
  // Both folders are given at build time. Every listing file in them is covered.
  for (const std::string folder : {REFRUN_TEST_PROGRAMS, REFRUN_EXAMPLES}) {
    DIR* d = opendir(folder.c_str());
    ASSERT_NE(d, nullptr) << folder;
    int count = 0;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // Requires at least one character before ".lst", so a file named just ".lst" is skipped.
      if (name.size() < 5 || name.substr(name.size() - 4) != ".lst") continue;
      // Names the file in any failure raised while this iteration runs.
      SCOPED_TRACE(folder + "/" + name);
      expectRoundTrip(assembleOrFail(readFile(folder + "/" + name)));
      ++count;
    }
    closedir(d);
    // Guards against an empty or wrong folder, which would otherwise pass with nothing tested.
    EXPECT_GT(count, 0) << folder;
  }
}

TEST(RoundTrip, EverySingleByteAloneTruncatedAndWithOperands) {
  // Covers all 256 values, so the bytes that are no instruction are exercised as well as every
  // opcode.
  for (int b = 0; b < 256; ++b) {
    const uint8_t op = static_cast<uint8_t>(b);
    // the byte alone, then followed by 1 to 5 operand bytes: every
    // instruction appears cut short and whole
    Bytes image = {op};
    expectRoundTrip(image);
    // The operand bytes accumulate: op, op 02, op 02 00, and so on up to five extra bytes. Each
    // length is tried, so every layout is seen cut short at each point and whole.
    for (int extra : {0x02, 0x00, 0x01, 0x7F, 0xFF}) {
      image.push_back(static_cast<uint8_t>(extra));
      expectRoundTrip(image);
    }
    // counts that are negative or run past the end
    expectRoundTrip({op, 0x80, 'a', 'b'});
    expectRoundTrip({op, 0xFF});
    expectRoundTrip({op, 0x03, 'a', 'b'});
    expectRoundTrip({op, 0x7F});
  }
}

TEST(RoundTrip, PseudoRandomImages) {
  // A fixed seed makes every run draw the same images, so a failure can be reproduced.
  std::mt19937 rng(20240613);
  // Bytes drawn mostly from instruction bytes and small values, so that
  // instructions, labels (tag 2, near offsets) and counts turn up often.
  std::vector<uint8_t> pool;
  for (const auto& ins : kInstructions) pool.push_back(ins.byte);
  for (int v = 0; v < 8; ++v) pool.push_back(static_cast<uint8_t>(v));
  std::uniform_int_distribution<int> pick(0, static_cast<int>(pool.size()) - 1);
  std::uniform_int_distribution<int> anyByte(0, 255);
  // One byte in three is drawn uniformly from 0 to 255. The other two come from the pool of
  // opcodes and small values.
  std::uniform_int_distribution<int> coin(0, 2);
  for (int n = 0; n < 3000; ++n) {
    // n = 499, 999, … give six images of 32500 bytes, the largest the assembler accepts. The rest
    // are 0 to 200 bytes long.
    const int length = n % 500 == 499 ? 32500 : std::uniform_int_distribution<int>(0, 200)(rng);
    Bytes image(static_cast<size_t>(length));
    for (auto& byte : image) byte = static_cast<uint8_t>(coin(rng) == 0 ? anyByte(rng) : pool[static_cast<size_t>(pick(rng))]);
    expectRoundTrip(image);
    // expectRoundTrip's ASSERT returns only from the helper, so the loop stops here instead of
    // reporting thousands of further failures.
    if (HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// The commands

int run(const std::string& command) {
  // Runs through the shell, so the redirections in the commands below work. A child ended by a
  // signal gives -1 rather than an exit code.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Commands, RefasmReportsErrorsAndWritesNoImage) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/bad.lst", "F: SkipName \"F\"\n   Bogus\n   OpenLabelledCall @G\n");
  // Exit status 1 is expected for listing errors, with the messages on standard error.
  EXPECT_EQ(run(std::string(REFASM_BINARY) + " " + dir + "/bad.lst -o " + dir + "/bad.img 2>" + dir + "/err"), 1);
  // Both errors are reported in one run. The second points at column 21, the '@' after three
  // spaces and "OpenLabelledCall ".
  EXPECT_EQ(readFile(dir + "/err"), dir + "/bad.lst:2:4: error: unknown mnemonic 'Bogus'\n" + dir +
                                        "/bad.lst:3:21: error: undefined label 'G'\n");
  // test -e exits with 1 when the file is absent, so this checks that no image was written.
  EXPECT_EQ(run("test -e " + dir + "/bad.img"), 1);

  // A missing input file and a missing argument must both fail. Only a nonzero status is required
  // for these.
  EXPECT_NE(run(std::string(REFASM_BINARY) + " " + dir + "/missing.lst 2>/dev/null"), 0);
  EXPECT_NE(run(std::string(REFASM_BINARY) + " 2>/dev/null"), 0);
}

TEST(Commands, RefdisAndRefasmRoundTripAFile) {
  const std::string dir = makeTempDir();
  Bytes image;
  // (i*37 + i/7) & 0xFF mixes byte values over the whole range, e.g. i = 7 gives 259 + 1 = 260,
  // which is 4. The image holds instructions, cut-short operands and lone bytes alike.
  for (int i = 0; i < 1000; ++i) image.push_back(static_cast<uint8_t>((i * 37 + i / 7) & 0xFF));
  writeFile(dir + "/orig.bin", std::string(image.begin(), image.end()));
  // refdis writes the listing to standard output.
  ASSERT_EQ(run(std::string(REFDIS_BINARY) + " " + dir + "/orig.bin >" + dir + "/prog.lst"), 0);
  // without -o the image is named after the listing
  ASSERT_EQ(run(std::string(REFASM_BINARY) + " " + dir + "/prog.lst"), 0);
  EXPECT_EQ(readFile(dir + "/prog.img"), std::string(image.begin(), image.end()));
  ASSERT_EQ(run(std::string(REFASM_BINARY) + " " + dir + "/prog.lst -o " + dir + "/copy.bin"), 0);
  EXPECT_EQ(readFile(dir + "/copy.bin"), std::string(image.begin(), image.end()));

  // An unreadable image must make refdis fail.
  EXPECT_NE(run(std::string(REFDIS_BINARY) + " " + dir + "/missing.img 2>/dev/null"), 0);
}

}  // namespace
}  // namespace refrun::test
