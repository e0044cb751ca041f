// Safety stops: images that ask for something a run cannot do safely end
// as an abnormal stop (cc=1, the ordinary report with the whole call on the
// closing line) and write exactly one line to standard error. The cases of
// the matching instructions and of the built-ins are in matching_test.cpp
// and builtins_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "listing/listing.h"

namespace refrun::test {
namespace {

struct SafetyCase {
  const char* name;
  std::string listing;
  std::string diagnostic;  // the whole line, or its start when it ends in "..."
  std::string closing;     // the closing "I:" line expected, or empty to skip the check
  int32_t links = kOrdinaryLinks;
};

// A start function calling F on an argument built by the given lines.
std::string callF(const std::string& argument, const std::string& body) {
  return "Go: SkipName \"Go\"\n OpenLabelledCall @F\n" + argument + "\n CloseCall\n EndStep\n" +
         "F: SkipName \"F\"\n" + body + "\n";
}

// Box copies a text of 2^15 characters (D doubles 'a' fifteen times) and
// then declares a box: its head is the free link after the copy.
std::string declareAfterLongCopy() {
  std::string go = "Go: SkipName \"Go\"\n OpenLabelledCall @Box\n";
  for (int i = 0; i < 15; ++i) go += " OpenLabelledCall @D\n";
  go += " BuildChars \"a\"\n";
  for (int i = 0; i < 16; ++i) go += " CloseCall\n";
  return go + " EndStep\n"
              "D: SkipName \"D\"\n MatchRest\n MarkTransplant\n Transplant 4\n CopyExpression 4\n EndStep\n"
              "Box: SkipName \"Box\"\n MatchRest\n CopyExpression 4\n DeclareBox\n ExchangeBox 0\n EndStep\n";
}

class SafetyStop : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(SafetyStop, EndsAsAnAbnormalStopWithOneLineOnStandardError) {
  const SafetyCase& c = GetParam();
  RunOptions options;
  options.backwardAlternativeLimit = 1000;
  options.links = c.links;
  RunOutcome r = runListing(c.listing, options);
  EXPECT_EQ(r.completionCode, 1);
  const std::string& d = r.diagnostics;
  if (c.diagnostic.size() > 3 && c.diagnostic.substr(c.diagnostic.size() - 3) == "...") {
    EXPECT_EQ(d.substr(0, c.diagnostic.size() - 3), c.diagnostic.substr(0, c.diagnostic.size() - 3))
        << d;
  } else {
    EXPECT_EQ(d, c.diagnostic + "\n");
  }
  EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 1) << d;
  EXPECT_NE(r.protocol.find("cc=1\n"), std::string::npos) << r.protocol;
  if (!c.closing.empty()) {
    const size_t at = r.protocol.rfind("\nI:");
    ASSERT_NE(at, std::string::npos) << r.protocol;
    EXPECT_EQ(r.protocol.substr(at + 1), c.closing);
  }
}

const SafetyCase kCases[] = {
    {"LabelBeforeTheImage", "Go: SkipName \"Go\"\n OpenCall\n BuildSymbol TagLabel -5\n CloseCall\n EndStep\n",
     "refrun: step 2: code position -5 is outside the program image", "I: K %2%-5% .\n"},
    {"LabelPastTheImage",
     "Go: SkipName \"Go\"\n OpenCall\n BuildSymbol TagLabel 32767\n CloseCall\n EndStep\n",
     "refrun: step 2: code position 32767 is outside the program image", "I: K %2%32767% .\n"},
    // Code runs only from the program. A MatchCharsLeft deposited at
    // ResultArea offset 0 is never run ...
    {"CodeInTheResultArea",
     "Go: SkipName \"Go\"\n OpenLabelledCall @D\n BuildSymbol TagNumber 0\n"
     " BuildChars \"M\\x01a\"\n CloseCall\n OpenCall\n BuildSymbol TagLabel 2026\n"
     " CloseCall\n EndStep\nD: CallBuiltin DepositBytes\n",
     "refrun: step 3: code position 2026 is past the end of the program (26 bytes)",
     "I: K %2%2026% .\n"},
    // ... nor the zero bytes of the ScratchArea right behind the program.
    {"CodeRunsOffTheProgram", "Go: SkipName \"Go\"\n BuildChars \"a\"\n",
     "refrun: step 1: code position 7 is past the end of the program (7 bytes)", "I: K /Go/ .\n"},
    // Operands that end past the program, checked before the instruction
    // runs, near the program's end or far from it.
    {"OperandsPastTheProgram", "Go: SkipName \"Go\"\n .byte 0x79 0x05 0x61",
     "refrun: step 1: instruction at image offset 4 runs past the end of the program (7 bytes)",
     "I: K /Go/ .\n"},
    {"LongOperandsPastTheProgram", "Go: SkipName \"Go\"\n .byte 0x4D 0x7F 0x61 0x62 0x63 0x64 0x65",
     "refrun: step 1: instruction at image offset 4 runs past the end of the program (11 bytes)",
     "I: K /Go/ .\n"},
    {"NamePastTheProgram", "Go: .byte 0x30 0x7F 0x61 0x62 0x63 0x64 0x65\n",
     "refrun: step 1: instruction at image offset 0 runs past the end of the program (7 bytes)",
     ""},
    {"BoxSlotPastTheProgram", "DeclareBox\n .byte 0x30 0x02 0x61",
     "refrun: step 1: instruction at image offset 0 runs past the end of the program (4 bytes)", ""},
    {"LongBoxSlotPastTheProgram", "DeclareBox\n .byte 0x30 0x02 0x61 0x62 0x32 0x00",
     "refrun: step 1: instruction at image offset 0 runs past the end of the program (7 bytes)", ""},
    // The label's name header has a negative length too: it prints up to
    // the zero byte after EndStep.
    {"NegativeNameLength", "Go: .byte 0x30 0x80\n EndStep\n",
     "refrun: step 1: negative name length -128 at code offset 0", "I: K /Z/ .\n"},
    {"NegativeNameLengthInABoxDeclaration", "DeclareBox\n .byte 0x30 0x80\n ExchangeBox 0\n EndStep\n",
     "refrun: step 1: negative name length -128 in a box declaration", ""},
    {"TransplantWithoutMark", callF(" BuildChars \"a\"", " MatchRest\n Transplant 4\n EndStep"),
     "refrun: step 2: Transplant at code offset 4 has no mark", "I: K /F/ 'a' .\n"},
    {"CloseParenWithoutOpenParen", callF("", " CloseParen\n EndStep"),
     "refrun: step 2: CloseParen closes a bracket that was never opened", "I: K /F/ .\n"},
    {"CloseCallWithoutOpenCall", callF("", " CloseCall\n EndStep"),
     "refrun: step 2: CloseCall closes a bracket that was never opened", "I: K /F/ .\n"},
    {"CopyOfAnUnopenedBracket", callF(" BuildSymbol TagClose 0", " MatchRest\n CopyExpression 4\n EndStep"),
     "refrun: step 2: a copied expression closes a bracket that was never opened", "I: K /F/ ) .\n"},
    // Only a store larger than the ordinary one has links past the 16 bits
    // of a box's slot.
    {"BoxHeadPastTheSlot", declareAfterLongCopy(), "refrun: step 17: box head link ...", "", 70000},
    {"UndeclaredBox",
     "Go: SkipName \"Go\"\n OpenLabelledCall @B\n CloseCall\n EndStep\nB: ExchangeBox 0\n",
     "refrun: step 2: call of a static box that was not declared (head 0)", "I: K %2%9% .\n"},
    {"BuiltinWithoutRoutine", callF("", " CallBuiltin 99"),
     "refrun: step 2: call of built-in function 99, which does not exist", "I: K /F/ .\n"},
    {"BracketWithoutPartner", callF(" BuildSymbol TagOpen -5", " EnterBracketsLeft\n EndStep"),
     "refrun: step 2: bracket link 9 names no partner link (-5)", "I: K /F/ ( .\n"},
    {"OpenVariableMeetsAClosingBracket",
     callF(" BuildChars \"a\"\n BuildSymbol TagClose 0",
           " OpenVarEmpty\n LengthenOpenVar\n Fail"),
     "refrun: step 2: open variable meets bracket link ...", "I: K /F/ 'a' ) .\n"},
    // SetHole 2 1 makes the hole everything after the call, round the view
    // field to the call: lengthening it reaches the view field's head.
    {"OpenVariablePastItsList", callF("", " SetHole 2 1\n OpenVarEmpty\n LengthenOpenVar\n Fail"),
     "refrun: step 2: open variable runs past the end of its list", "I: K /F/ .\n"},
    // 'b' 'c' move into the replacement; the pair 'a' .. 'b' then no longer
    // bounds a stretch of one list, and the restricted walk never meets 'b'.
    {"RestrictedRangeThatNeverEnds",
     callF(" BuildChars \"abc\"",
           " MatchTermVarLeft\n MatchRest\n MarkTransplant\n Transplant 6\n"
           " RestrictBegin 2 z 5\n RestrictClass \"\"\n RestrictVerdict\n EndStep"),
     "refrun: step 2: a restricted range does not end within the link store", ""},
    // Two alternatives that resume each other for ever (the limit is 1000
    // backward alternatives here).
    {"AlternativesThatLoop",
     callF("", "one: PushAlternative @two\n Fail\ntwo: PushAlternative @one\n Fail"),
     "refrun: step 2: more than 1000 backward alternatives in one step", "I: K /F/ .\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SafetyStop, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace refrun::test
