// The stepping API: a run made a step at a time, forward and back, gives
// the protocol and the state of a plain run; each step says what it did.
#include "debug/stepper.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "run_directives.h"
#include "test_support.h"

namespace refrun::test {
namespace {

using debug::Stepper;

// Collects the base path (folder, a slash, then the name without the extension) of every entry
// whose name ends in the extension and is longer than it. If the folder cannot be opened, the list
// is empty. The list is sorted, so the order of the parameters and the names of the tests do not
// follow the order readdir happens to give.
std::vector<std::string> filesIn(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > extension.size() && name.substr(name.size() - extension.size()) == extension) {
        names.push_back(folder + "/" + name.substr(0, name.size() - extension.size()));
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Everything a plain run and a stepper both need. The map stays empty for a listing, which has no
// source.
struct Program {
  std::vector<uint8_t> image;
  std::string map;
  RunOptions options;
};

// A missing .input or .input2 file reads as empty text, because readFile copies nothing from a
// stream that did not open.
Program programFrom(const std::string& base, const std::string& extension) {
  Program p;
  p.options.input = readFile(base + ".input");
  p.options.input2 = readFile(base + ".input2");
  const std::string text = readFile(base + extension);
  // A listing takes trace, traceFrom and links from its directives. A source file turns tracing on
  // only with a "//! trace " marker, and the number comes from the text after the marker's 10
  // characters: "//! trace 40" gives traceFrom 40.
  if (extension == ".lst") {
    p.image = assembleOrFail(text);
    const RunDirectives d = readDirectives(text);
    p.options.trace = d.trace;
    p.options.traceFrom = d.traceFrom;
    p.options.links = d.links;
  } else {
    const CompiledProgram c = compileSource(text, base + extension);
    EXPECT_TRUE(c.ok()) << base;
    p.image = c.image;
    p.map = c.sourceMap;
    if (const size_t at = text.find("//! trace "); at != std::string::npos) {
      p.options.trace = true;
      p.options.traceFrom = std::stoll(text.substr(at + 10));
    }
  }
  return p;
}

// Only input, input2, links, trace and traceFrom reach the stepper; the limits in RunOptions do
// not. A refused load is reported with its reason, but the stepper is still returned, so the
// checks that follow fail on their own.
std::unique_ptr<Stepper> stepperFor(const Program& p) {
  auto s = std::make_unique<Stepper>();
  Stepper::Load load;
  load.input = p.options.input;
  load.input2 = p.options.input2;
  load.links = p.options.links;
  load.trace = p.options.trace;
  load.traceFrom = p.options.traceFrom;
  std::string why;
  EXPECT_TRUE(s->load(p.image, p.map, load, why)) << why;
  return s;
}

// The run as a plain run leaves it and as the stepper leaves it: the
// protocol, how it ended, the steps and the program's bytes (the result
// area among them).
void expectSameRun(const RunOutcome& plain, Stepper& s, const std::string& how) {
  EXPECT_TRUE(s.ended()) << how;
  EXPECT_EQ(s.protocol(), plain.protocol) << how;
  EXPECT_EQ(s.completion(), plain.completionCode) << how;
  EXPECT_EQ(s.step(), plain.stepCount) << how;
  const Machine& m = s.machine();
  // The whole kImageSize bytes are compared, not just programLength of them, so writes past the
  // program are caught too.
  EXPECT_EQ(m.programLength, plain.machine->programLength);
  EXPECT_TRUE(std::equal(m.image.bytes, m.image.bytes + kImageSize, plain.machine->image.bytes)) << how;
}

// Each parameter is a base path and its extension, both taken from everyProgram.
class SameRun : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(SameRun, AsAPlainRun) {
  const auto& [base, extension] = GetParam();
  const Program p = programFrom(base, extension);
  ASSERT_FALSE(p.image.empty());
  const RunOutcome plain = runImage(p.image, p.options);

  // Straight through, and a step at a time.
  auto whole = stepperFor(p);
  whole->run();
  expectSameRun(plain, *whole, "run to the end");
  auto single = stepperFor(p);
  // stepOnce returns false once the run has ended, so this empty loop stops right after the last
  // step.
  while (single->stepOnce()) {
  }
  expectSameRun(plain, *single, "one step at a time");

  // Back and forth: every step made again after going back writes nothing
  // twice and changes nothing.
  auto mixed = stepperFor(p);
  // One step, then forward, then back to step 1, then to the end, back to a third of the way and
  // to the end again. The min keeps the check at 0 when the plain run made no steps. With 30 steps
  // the stepper goes back to step 1 and later to step 10.
  mixed->stepOnce();
  mixed->run(plain.stepCount / 2 + 7);
  mixed->runTo(1);
  EXPECT_EQ(mixed->step(), std::min<int64_t>(1, plain.stepCount));
  mixed->run();
  mixed->runTo(plain.stepCount / 3);
  mixed->run();
  expectSameRun(plain, *mixed, "back and forth");
}

// Test-program listings, example listings and example sources; each pair becomes one SameRun
// instance.
std::vector<std::pair<std::string, std::string>> everyProgram() {
  std::vector<std::pair<std::string, std::string>> all;
  for (const std::string& b : filesIn(REFRUN_TEST_PROGRAMS, ".lst")) all.emplace_back(b, ".lst");
  for (const std::string& b : filesIn(REFRUN_EXAMPLES, ".lst")) all.emplace_back(b, ".lst");
  for (const std::string& b : filesIn(REFRUN_EXAMPLES, ".ref")) all.emplace_back(b, ".ref");
  return all;
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_'.
// The example_ prefix keeps an example apart from a test program of the same name:
// ".../examples/fact" with ".ref" gives "example_fact_ref".
std::string nameOf(const ::testing::TestParamInfo<std::pair<std::string, std::string>>& info) {
  std::string n = info.param.first.substr(info.param.first.rfind('/') + 1) + info.param.second;
  if (info.param.first.find("/examples/") != std::string::npos) n = "example_" + n;
  for (char& c : n) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(Programs, SameRun, ::testing::ValuesIn(everyProgram()), nameOf);

// The file name prog.ref is the one the places checked below print, as in "prog.ref:2".
Program compiled(const char* source) {
  Program p;
  const CompiledProgram c = compileSource(source, "prog.ref");
  EXPECT_TRUE(c.ok()) << (c.errors.empty() ? "" : c.errors[0].text());
  p.image = c.image;
  p.map = c.sourceMap;
  return p;
}

// Step 1 is the call of Go. After it the next call is <Fact 3>, nested inside <Print>. Each Fact
// step on a nonzero number builds a Sub call and a Mul call around a new Fact call.
constexpr const char* kFact =
    "$ENTRY Go { = <Print <Fact 3>>; }\n"
    "Fact {\n"
    "  0 = 1;\n"
    "  s.n = <Mul s.n <Fact <Sub s.n 1>>>;\n"
    "}\n";

TEST(Stepper, EachStepSaysItsCallSentenceAndReplacement) {
  auto s = stepperFor(compiled(kFact));
  // runToCall stops before the named call is stepped, so step 1 (Go) is made and <Fact 3> is the
  // next call.
  ASSERT_TRUE(s->runToCall("Fact"));
  EXPECT_EQ(s->step(), 1);
  const debug::CallView next = s->nextCall();
  EXPECT_EQ(next.name, "Fact");
  EXPECT_EQ(showExpression(next.argument), "3");
  EXPECT_EQ(next.place.text(), "prog.ref:2");
  ASSERT_EQ(s->enclosingCalls().size(), 1u);
  EXPECT_EQ(s->enclosingCalls()[0].name, "Print");

  ASSERT_TRUE(s->stepOnce());
  const debug::StepView& v = s->last();
  EXPECT_EQ(v.step, 2);
  EXPECT_TRUE(v.matched);
  EXPECT_EQ(v.sentence, 2);
  EXPECT_EQ(v.place.line, 4);
  EXPECT_EQ(showExpression(v.replacement), "<Mul 3 <Fact <Sub 3 1>>>");
  EXPECT_EQ(v.text, "s.n = <Mul s.n <Fact <Sub s.n 1>>>");
  ASSERT_EQ(v.variables.size(), 1u);
  EXPECT_EQ(v.variables[0].name, "s.n");
  EXPECT_EQ(showExpression(v.variables[0].value), "3");
  EXPECT_EQ(showExpression(s->viewField()), "<Print <Mul 3 <Fact <Sub 3 1>>>>");

  // The first sentence, for <Fact 0>.
  ASSERT_TRUE(s->runUntil([](const Stepper& t) {
    const debug::CallView c = t.nextCall();
    return c.name == "Fact" && showExpression(c.argument) == "0";
  }));
  s->stepOnce();
  EXPECT_EQ(s->last().sentence, 1);
  EXPECT_EQ(s->last().place.line, 3);
  EXPECT_EQ(showExpression(s->last().replacement), "1");
}

TEST(Stepper, GoingBackShowsTheStepAgain) {
  auto s = stepperFor(compiled(kFact));
  s->runTo(2);
  const debug::StepView second = s->last();
  const Expression field = s->viewField();
  s->run();
  EXPECT_TRUE(s->ended());
  EXPECT_EQ(s->completion(), CompletedNormally);
  const int64_t steps = s->step();
  // Going back after the end reopens the run: it is no longer ended, and the field and the last
  // step are those of step 2 again.
  s->runTo(2);
  EXPECT_FALSE(s->ended());
  EXPECT_EQ(s->step(), 2);
  EXPECT_EQ(s->last().replacement, second.replacement);
  EXPECT_EQ(s->viewField(), field);
  // The last step again, from after the end.
  s->run();
  EXPECT_EQ(s->step(), steps);
  EXPECT_EQ(s->last().step, steps);
  EXPECT_EQ(s->protocol(), "\x06\n");  // the number 6 as a byte
  // Past the end: the run ends, and its last step is the last one made.
  s->runTo(2);
  s->runTo(steps + 50);
  EXPECT_TRUE(s->ended());
  EXPECT_EQ(s->last().step, steps);
  EXPECT_EQ(s->protocol(), "\x06\n");
}

TEST(Stepper, AStepThatMatchesNothingEndsTheRun) {
  // F has no sentence for 2. Step 1 is Go; step 2 is the call of F that matches nothing. stepOnce
  // still returns true for that failing step and false after it.
  auto s = stepperFor(compiled("$ENTRY Go { = <F 2>; }\nF { 1 = ; }\n"));
  s->stepOnce();
  EXPECT_FALSE(s->ended());
  ASSERT_TRUE(s->stepOnce());
  EXPECT_TRUE(s->ended());
  EXPECT_FALSE(s->last().matched);
  EXPECT_EQ(s->last().step, 2);
  EXPECT_EQ(s->last().call.name, "F");
  EXPECT_EQ(s->completion(), StoppedAbnormally);
  EXPECT_FALSE(s->stepOnce());
}

TEST(Stepper, BuryStoreAndBoxesAsTrees) {
  // The Push and Count steps are made before Done is reached. Push files everything after Key
  // under the key, which shows as (Key '=v' 1), and Count holds the bracketed term.
  auto s = stepperFor(compiled(
      "$BOX Count;\n$LABEL Key;\n"
      "$ENTRY Go { = <Push Key '=' 'v' 1> <Count (7 'x')> <Done>; }\n"
      "Done { = ; }\n"));
  ASSERT_TRUE(s->runToCall("Done"));
  EXPECT_EQ(showExpression(s->buryStore()), "(Key '=v' 1)");
  const std::vector<debug::BoxView> boxes = s->boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].name, "Count");
  EXPECT_EQ(showExpression(boxes[0].contents), "(7 'x')");
}

// Snapshots are thinned as the run grows, and going back anywhere still
// gives that step.
TEST(Stepper, LongRunKeepsFewSnapshots) {
  // Ten rounds of a 30000-step countdown make hundreds of thousands of steps. Inside Loop, a Sub
  // step and a Loop step alternate, which the checks at 555555 and 555556 rely on.
  auto s = stepperFor(compiled(
      "$ENTRY Go { = <Outer 10>; }\n"
      "Outer { 0 = ; s.k = <Loop 30000> <Outer <Sub s.k 1>>; }\n"
      "Loop { 0 = ; s.n = <Loop <Sub s.n 1>>; }\n"));
  s->run();
  EXPECT_TRUE(s->ended());
  EXPECT_LE(s->snapshots(), Stepper::kMaxSnapshots);
  s->runTo(555555);
  EXPECT_EQ(s->step(), 555555);
  EXPECT_EQ(s->last().call.name, "Sub");
  s->runTo(555556);
  EXPECT_EQ(s->last().call.name, "Loop");
}

}  // namespace
}  // namespace refrun::test
