// The printer of values for people: source notation, escapes, and long
// or deep values shortened with a count of what was left out.
#include "driver/notation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "compiler/compiler.h"
#include "debug/stepper.h"

namespace refrun {
namespace {

Term ch(char c) { return {Term::Char, static_cast<uint8_t>(c), {}, {}}; }
Term num(int n) { return {Term::Number, n, {}, {}}; }
Term name(const char* n) { return {Term::Name, 0, n, {}}; }
Term parens(Expression e) { return {Term::Parens, 0, {}, std::move(e)}; }
Term call(const char* f, Expression e) { return {Term::Call, 0, f, std::move(e)}; }
Expression chars(const std::string& s) {
  Expression e;
  for (char c : s) e.push_back(ch(c));
  return e;
}
Expression join(Expression a, const Expression& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Notation, WritesValuesAsTheSourceDoes) {
  struct Case {
    Expression value;
    const char* text;
  } cases[] = {
      {{}, ""},
      {chars("ab"), "'ab'"},
      {join(chars("ab"), {num(12), parens({name("x")})}), "'ab' 12 (x)"},
      {{call("F", join(chars("ab"), {num(12), parens({name("x")})}))}, "<F 'ab' 12 (x)>"},
      {{call("F", {})}, "<F>"},
      {{parens({}), parens(chars("a")), num(-3)}, "() ('a') -3"},
      {{num(1), parens({parens({call("G", {num(2)})})}), ch('z')}, "1 ((<G 2>)) 'z'"},
      // Escapes for the quote, the backslash and control characters.
      {chars("it's\\\n\t\r"), "'it\\'s\\\\\\n\\t\\r'"},
      {{ch('\x07'), ch('\x7f'), ch('\0')}, "'\\x07\\x7F\\x00'"},
      {{Term{Term::Unknown, 9, {}, {}}}, "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(showExpression(c.value), c.text);
}

TEST(Notation, CharactersAboveAsciiInUtf8OrAsTheirBytes) {
  const Expression e{ch('\x8F'), ch('\xE0')};  // code page 866: "Пр"
  EXPECT_EQ(showExpression(e, {.utf8 = true}), "'Пр'");
  EXPECT_EQ(showExpression(e, {.utf8 = false}), "'\x8F\xE0'");
  // The letter 0xC2 before a byte 0x80-0x9F would read as a control to a
  // terminal that takes UTF-8: escaped in the bytes, not in UTF-8.
  const Expression csi{ch('\xC2'), ch('\x9B')};
  EXPECT_EQ(showExpression(csi, {.utf8 = false}), "'\\xC2\x9B'");
  EXPECT_EQ(showExpression(csi, {.utf8 = true}), "'┬Ы'");
}

TEST(Notation, LongValuesLoseTheirMiddleWithACount) {
  // 200 characters: the head and the tail fit in the width, and the count
  // says how many characters were left out between them.
  const Expression e{call("F", chars(std::string(100, 'a') + std::string(100, 'b')))};
  const std::string text = showExpression(e, {.utf8 = false, .width = 60});
  EXPECT_LE(text.size(), 60u) << text;
  const size_t dots = text.find("...");
  ASSERT_NE(dots, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 5), "<F 'a");
  EXPECT_EQ(text.substr(text.size() - 3), "b'>");
  EXPECT_NE(text.find(" more... 'b"), std::string::npos) << text;
  // Every character is in the head, the tail or the count.
  const auto shown = std::count(text.begin(), text.end(), 'a') + std::count(text.begin(), text.end(), 'b');
  EXPECT_EQ(static_cast<size_t>(shown) + std::stoul(text.substr(dots + 3)), 200u) << text;
  // In UTF-8 the dots are one character.
  EXPECT_NE(showExpression(e, {.utf8 = true, .width = 60}).find(" more…"), std::string::npos);
  // A value that fits is whole.
  EXPECT_EQ(showExpression(chars("abc"), {.utf8 = false, .width = 5}), "'abc'");
}

TEST(Notation, DeepValuesStopAtTheDepthAsked) {
  const Expression e{parens({num(1), parens({num(2), parens({num(3)})})})};
  EXPECT_EQ(showExpression(e, {.utf8 = false, .depth = 2}), "(1 (2 (...)))");
  EXPECT_EQ(showExpression(e, {.utf8 = false, .depth = 1}), "(1 (...))");
  EXPECT_EQ(showExpression(e), "(1 (2 (3)))");
}

// refal's session shows values through the library's Show, which runs in
// the program and writes to its protocol; the printer writes the same.
TEST(Notation, AgreesWithTheLibrarysShow) {
  const char* kValue = "'a\\n\\'b' 12 -3 (Name ('x')) () 'c\\x07' Go";
  const std::string source = std::string("$LABEL Name;\n$ENTRY Go { = <Print <Show ") + kValue +
                             ">> <Stop " + kValue + ">; }\nStop { e.x = ; }\n";
  const CompiledProgram p = compileSource(source, "show.ref");
  ASSERT_TRUE(p.ok()) << p.errors[0].text();
  debug::Stepper s;
  std::string why;
  ASSERT_TRUE(s.load(p.image, p.sourceMap, {}, why)) << why;
  ASSERT_TRUE(s.runToCall("Stop"));
  const std::string shown = showExpression(s.nextCall().argument, {.utf8 = false});
  EXPECT_EQ(shown, "'a\\n\\'b' 12 -3 (Name ('x')) () 'c\\x07' Go");
  s.run();
  EXPECT_EQ(s.protocol(), shown + "\n");
}

}  // namespace
}  // namespace refrun
