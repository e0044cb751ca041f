// refls, the language server, driven in-process through its message
// handler: the framing, the diagnostics and their quick fixes at the right
// places (UTF-16 columns), navigation and rename across included files and
// within a sentence, hover, completion, formatting, and answers to
// messages that are wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/server.h"
#include "test_support.h"

namespace refrun::test {
namespace {

using lsp::Json;

// Builds a JSON-RPC request; the id is what makes the server send back exactly one response, which
// Session::call counts on.
Json request(int id, const std::string& method, Json params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}
// Without an id this is a notification: the server answers it only with its own notifications,
// such as published diagnostics, or with nothing.
Json notification(const std::string& method, Json params) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}
// Positions are zero-based lines and characters. Characters are counted in UTF-16 units, as the
// diagnostic test at the emoji shows.
Json at(const std::string& uri, int line, int character) {
  return {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}
Json rangeOf(int l1, int c1, int l2, int c2) {
  return {{"start", {{"line", l1}, {"character", c1}}}, {"end", {{"line", l2}, {"character", c2}}}};
}

// Wraps one server through the initialize handshake. A request sent before initialize is refused
// with -32002, as AnswersWhatIsWrongWithAnError checks, so every test that uses a Session starts
// already initialized.
class Session {
 public:
  // The library directory does not exist. Hover still reports Length as a standard library name in
  // HoverSymbolsFormattingAndTokens, so that answer does not depend on reading this path.
  Session() : server_("/nonexistent/library") {
    // Initialize is a request, so exactly one response must come back.
    const std::vector<Json> r = server_.handle(request(1, "initialize", Json::object()));
    EXPECT_EQ(r.size(), 1u);
    // The answers to this notification are not checked; it only completes the handshake.
    server_.handle(notification("initialized", Json::object()));
  }
  // didOpen; the diagnostics published for it.
  Json open(const std::string& uri, const std::string& text) {
    const std::vector<Json> r = server_.handle(notification(
        "textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"languageId", "refal"}, {"version", 1}, {"text", text}}}}));
    // Opening a document must publish diagnostics once, even when the list is empty. When nothing
    // comes back, a null Json is returned after the failure is recorded.
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? Json() : r[0]["params"]["diagnostics"];
  }
  // The whole response to a request.
  Json call(const std::string& method, Json params) {
    // Ids count up from 101, so they never clash with the initialize request's id 1.
    const std::vector<Json> r = server_.handle(request(++id_, method, std::move(params)));
    EXPECT_EQ(r.size(), 1u) << method;
    return r.empty() ? Json() : r[0];
  }
  Json result(const std::string& method, Json params) { return call(method, std::move(params))["result"]; }
  lsp::Server& server() { return server_; }

 private:
  lsp::Server server_;
  // Pre-incremented in call, so the first request sent through it carries 101.
  int id_ = 100;
};

TEST(LanguageServer, FramingTakesMessagesInAnyPieces) {
  lsp::MessageReader reader;
  const std::string one = lsp::frame(Json{{"a", 1}});
  const std::string two = lsp::frame(Json{{"b", "ж"}});
  // The length counts the bytes of {"a":1}: seven.
  EXPECT_EQ(one, "Content-Length: 7\r\n\r\n{\"a\":1}");
  // A header block without a length and a body too large are dropped.
  const std::string all = "X-Junk: 1\r\n\r\n" + one + "Content-Length: 99999999999\r\n\r\n" + two;
  std::vector<std::string> bodies;
  std::string body;
  // Feeding one byte at a time means every header and body arrives split. Draining after each byte
  // shows a message is handed out as soon as its last byte is in.
  for (char c : all) {
    reader.add(std::string_view(&c, 1));
    while (reader.next(body)) bodies.push_back(body);
  }
  ASSERT_EQ(bodies.size(), 1u);  // the large body's bytes never all came: it swallowed the second
  EXPECT_EQ(bodies[0], "{\"a\":1}");
  lsp::MessageReader second;
  // Header names are matched without regard to case, extra blanks before the value are taken, and
  // other headers are skipped. The nine bytes are exactly {"b":"x"}, and the framed `one` that
  // follows in the same chunk comes out on the next call.
  second.add("content-length:  9\r\nContent-Type: x\r\n\r\n{\"b\":\"x\"}" + one);
  ASSERT_TRUE(second.next(body));
  EXPECT_EQ(body, "{\"b\":\"x\"}");
  ASSERT_TRUE(second.next(body));
  // Both messages have been taken, so nothing is left.
  EXPECT_FALSE(second.next(body));
}

TEST(LanguageServer, DiagnosticsAtTheirPlaceWithAQuickFix) {
  Session s;
  // The comment holds a character outside the BMP: two UTF-16 units, one
  // character for the compiler.
  const Json d = s.open("file:///w/a.ref", "$ENTRY Go {\n  /*\xF0\x9F\x98\x80*/ = <Lenght 'abc'>;\n}\n");
  ASSERT_EQ(d.size(), 1u) << d.dump();
  EXPECT_EQ(d[0]["message"], "undefined name Lenght; did you mean Length?");
  EXPECT_EQ(d[0]["range"], rangeOf(1, 12, 1, 18));
  EXPECT_EQ(d[0]["severity"], 1);
  // An empty range at character 14 falls inside the misspelt name. The context's diagnostics list
  // is empty, so the fix comes from the server's own diagnostics for the file, not from what the
  // client sends.
  const Json actions = s.result("textDocument/codeAction",
                                {{"textDocument", {{"uri", "file:///w/a.ref"}}}, {"range", rangeOf(1, 14, 1, 14)},
                                 {"context", {{"diagnostics", Json::array()}}}});
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]["kind"], "quickfix");
  EXPECT_EQ(actions[0]["edit"]["changes"]["file:///w/a.ref"][0]["newText"], "Length");
  EXPECT_EQ(actions[0]["edit"]["changes"]["file:///w/a.ref"][0]["range"], rangeOf(1, 12, 1, 18));
  // Nothing to fix elsewhere.
  EXPECT_TRUE(s.result("textDocument/codeAction", {{"textDocument", {{"uri", "file:///w/a.ref"}}},
                                                   {"range", rangeOf(0, 0, 0, 1)}, {"context", Json::object()}})
                  .empty());

  // A warning, with the note's place as related information; a change
  // takes the new text.
  std::vector<Json> r = s.server().handle(notification(
      "textDocument/didChange",
      {{"textDocument", {{"uri", "file:///w/a.ref"}, {"version", 2}}},
       {"contentChanges", Json::array({{{"text", "$ENTRY Go { = ; }\nF { = ; }\n$BOX B, B;\n"}}})}}));
  // A full-text change gives one publish for the changed file.
  ASSERT_EQ(r.size(), 1u);
  const Json& after = r[0]["params"]["diagnostics"];
  ASSERT_EQ(after.size(), 1u) << after.dump();
  // The single diagnostic sits on the $BOX line, which names B twice.
  EXPECT_EQ(after[0]["range"]["start"]["line"], 2);
  EXPECT_FALSE(after[0]["relatedInformation"].empty());
  // The published version is the one the change carried.
  EXPECT_EQ(r[0]["params"]["version"], 2);

  // A file without $ENTRY is taken for one that is included: neither the
  // missing $ENTRY nor its unused functions are said.
  EXPECT_TRUE(s.open("file:///w/part.ref", "Helper { e.x = e.x; }\n").empty());
}

TEST(LanguageServer, NavigatesAndRenamesAcrossIncludedFiles) {
  // Included files are looked up on disk beside main.ref, so both files are real files in a fresh
  // directory.
  const std::string dir = makeTempDir();
  writeFile(dir + "/words.ref", "// Words of a text.\nWords { e.x = <Split e.x>; }\nSplit { e.x = e.x; }\n");
  const std::string main = "$INCLUDE 'words.ref';\n$ENTRY Go { = <Words 'a b'>; }\n";
  writeFile(dir + "/main.ref", main);
  const std::string uri = lsp::uriOfPath(dir + "/main.ref");
  const std::string words = lsp::uriOfPath(dir + "/words.ref");
  Session s;
  EXPECT_TRUE(s.open(uri, main).empty());

  const Json def = s.result("textDocument/definition", at(uri, 1, 16));
  EXPECT_EQ(def["uri"], words);
  EXPECT_EQ(def["range"], rangeOf(1, 0, 1, 5));
  // Character 12 lies inside the file name of $INCLUDE; its definition is the included file
  // itself.
  const Json file = s.result("textDocument/definition", at(uri, 0, 12));
  EXPECT_EQ(file["uri"], words);

  // Words appears only at its call in main.ref and at its definition in words.ref, hence two
  // places.
  const Json refs = s.result("textDocument/references", at(uri, 1, 16));
  ASSERT_EQ(refs.size(), 2u) << refs.dump();
  const Json hover = s.result("textDocument/hover", at(uri, 1, 16));
  // The hover text carries the comment line written above the definition.
  EXPECT_NE(hover["contents"]["value"].get<std::string>().find("Words of a text."), std::string::npos) << hover.dump();

  const Json edit = s.result("textDocument/rename", {{"textDocument", {{"uri", uri}}},
                                                     {"position", {{"line", 1}, {"character", 16}}},
                                                     {"newName", "Tokens"}});
  // One edit per file: the call here and the definition in the included file.
  ASSERT_EQ(edit["changes"][uri].size(), 1u);
  ASSERT_EQ(edit["changes"][words].size(), 1u);
  EXPECT_EQ(edit["changes"][words][0]["newText"], "Tokens");
  // Library and built-in names are not this program's to rename.
  EXPECT_TRUE(s.call("textDocument/rename", {{"textDocument", {{"uri", uri}}},
                                             {"position", {{"line", 0}, {"character", 2}}}, {"newName", "X"}})
                  .contains("error"));
  // Words.ref opened and changed: main.ref, which includes it, is
  // compiled again with the new text.
  s.open(words, readFile(dir + "/words.ref"));
  // When the included file changes, two publishes come back: the second one is for main.ref, which
  // includes it.
  const std::vector<Json> r = s.server().handle(notification(
      "textDocument/didChange", {{"textDocument", {{"uri", words}, {"version", 2}}},
                                 {"contentChanges", Json::array({{{"text", "Words { e.x = <Nowhere e.x>; }\n"}}})}}));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1]["params"]["uri"], uri);
  ASSERT_EQ(r[1]["params"]["diagnostics"].size(), 1u);
  EXPECT_NE(r[1]["params"]["diagnostics"][0]["message"].get<std::string>().find("undefined name Nowhere"),
            std::string::npos);
  // The error inside words.ref is reported in main.ref at the $INCLUDE line that brought it in.
  EXPECT_EQ(r[1]["params"]["diagnostics"][0]["range"]["start"]["line"], 0);  // at its $INCLUDE

  // The lowercase query still finds Words, so case is not compared here; Split and Go do not match
  // it.
  const Json symbols = s.result("workspace/symbol", {{"query", "wor"}});
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0]["name"], "Words");
}

TEST(LanguageServer, AVariableLivesInItsSentence) {
  Session s;
  const std::string uri = "file:///w/v.ref";
  s.open(uri, "$ENTRY Go { = <F 'ab'>; }\nF {\n  s.x e.y = e.y s.x;\n  e.y = <Print e.y>;\n}\n");
  const Json def = s.result("textDocument/definition", at(uri, 2, 17));
  EXPECT_EQ(def["range"], rangeOf(2, 2, 2, 5));
  const Json edit = s.result("textDocument/rename", {{"textDocument", {{"uri", uri}}},
                                                     {"position", {{"line", 2}, {"character", 7}}}, {"newName", "e.rest"}});
  const Json& edits = edit["changes"][uri];
  ASSERT_EQ(edits.size(), 2u);
  for (const Json& e : edits) {
    EXPECT_EQ(e["range"]["start"]["line"], 2);
    EXPECT_EQ(e["newText"], "e.rest");
  }
  // A variable keeps its type.
  EXPECT_TRUE(s.call("textDocument/rename", {{"textDocument", {{"uri", uri}}},
                                             {"position", {{"line", 2}, {"character", 7}}}, {"newName", "s.z"}})
                  .contains("error"));
  // After "e." only the sentence's variables are offered.
  const Json items = s.result("textDocument/completion", at(uri, 3, 17));
  std::vector<std::string> labels;
  for (const Json& i : items) labels.push_back(i["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"e.y"}));
  // Character 9 is just after "<", where functions, built-ins, library names and keywords are
  // offered along with the sentence's variables.
  const Json everything = s.result("textDocument/completion", at(uri, 3, 9));
  std::string all;
  // The blank after each label keeps "Print " from matching inside "PrintLine ".
  for (const Json& i : everything) all += i["label"].get<std::string>() + " ";
  for (const char* expected : {"e.y ", "Go ", "F ", "PrintLine ", "Print ", "Length ", "$ENTRY "}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(all.find("s.x "), std::string::npos);
}

TEST(LanguageServer, ABlocksSentenceHasItsOwnVariablesAndSeesThoseBeforeIt) {
  Session s;
  const std::string uri = "file:///w/b.ref";
  EXPECT_TRUE(s.open(uri, "$ENTRY Go { = <Grade 70>; }\n"
                          "Grade {\n"
                          "  s.n, <Compare s.n 50> : {\n"
                          "    '<' = 'fail';\n"
                          "    s.c, <Compare s.n 90> : '>' = s.c 'excellent';\n"
                          "    s.c = s.c 'pass';\n"
                          "  };\n"
                          "}\n")
                  .empty());
  // s.n of the block's sentence is the one of the sentence around it.
  const Json def = s.result("textDocument/definition", at(uri, 4, 20));
  EXPECT_EQ(def["range"], rangeOf(2, 2, 2, 5));
  const Json refs = s.result("textDocument/references", at(uri, 2, 2));
  EXPECT_EQ(refs.size(), 3u) << refs.dump();
  // Each s.c is its own sentence's.
  const Json edit = s.result("textDocument/rename", {{"textDocument", {{"uri", uri}}},
                                                     {"position", {{"line", 5}, {"character", 4}}}, {"newName", "s.d"}});
  const Json& edits = edit["changes"][uri];
  ASSERT_EQ(edits.size(), 2u) << edit.dump();
  EXPECT_EQ(edits[0]["range"]["start"]["line"], 5);
  EXPECT_EQ(edits[1]["range"]["start"]["line"], 5);
  const std::string hover = s.result("textDocument/hover", at(uri, 1, 1))["contents"]["value"];
  EXPECT_NE(hover.find("Grade { s.n, <Compare s.n 50> : {"), std::string::npos) << hover;
}

TEST(LanguageServer, HoverSymbolsFormattingAndTokens) {
  Session s;
  const std::string uri = "file:///w/h.ref";
  const std::string text = "/* two\nlines */\n$ENTRY Go {= <Print <Length 'ab'>>;}\n$BOX Store;\n";
  s.open(uri, text);
  // Character 15 falls on Print and character 22 on Length.
  const std::string builtin = s.result("textDocument/hover", at(uri, 2, 15))["contents"]["value"];
  EXPECT_NE(builtin.find("PrintLine"), std::string::npos);
  EXPECT_NE(builtin.find("example"), std::string::npos);
  const std::string library = s.result("textDocument/hover", at(uri, 2, 22))["contents"]["value"];
  EXPECT_NE(library.find("standard library"), std::string::npos) << library;
  EXPECT_NE(library.find("Length"), std::string::npos);

  const Json symbols = s.result("textDocument/documentSymbol", at(uri, 0, 0));
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0]["name"], "Go");
  EXPECT_EQ(symbols[0]["range"], rangeOf(2, 0, 2, 36));
  EXPECT_EQ(symbols[1]["name"], "Store");

  const Json edits = s.result("textDocument/formatting", {{"textDocument", {{"uri", uri}}}, {"options", Json::object()}});
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]["newText"], "/* two\nlines */\n$ENTRY Go { = <Print <Length 'ab'>>; }\n$BOX Store;\n");
  EXPECT_EQ(edits[0]["range"], rangeOf(0, 0, 4, 0));

  // The comment over two lines is two tokens; then $ENTRY, a keyword.
  const Json data = s.result("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}})["data"];
  ASSERT_GE(data.size(), 15u);
  EXPECT_EQ((std::vector<int>(data.begin(), data.begin() + 15)),
            (std::vector<int>{0, 0, 6, 5, 0, 1, 0, 8, 5, 0, 1, 0, 6, 0, 0}));

  // A text with errors is not formatted.
  s.open("file:///w/bad.ref", "F { = <G ; }\n");
  // This request has no options, and is still answered with an empty list.
  EXPECT_TRUE(s.result("textDocument/formatting", {{"textDocument", {{"uri", "file:///w/bad.ref"}}}}).empty());
}

TEST(LanguageServer, AnswersWhatIsWrongWithAnError) {
  lsp::Server server("/nonexistent");
  // Returns 0 when there is no response at all or the response holds no error; otherwise it
  // returns the error's code.
  const auto code = [&](std::string_view body) {
    const std::vector<Json> r = server.handleBody(body);
    return r.empty() || !r[0].contains("error") ? 0 : r[0]["error"].value("code", 0);
  };
  // The handshake has not happened yet, so the server is not yet initialized.
  EXPECT_EQ(code(R"({"jsonrpc":"2.0","id":1,"method":"textDocument/hover","params":{}})"), -32002);
  EXPECT_EQ(code(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{}})"), 0);
  const struct {
    const char* body;
    int code;
  } cases[] = {
      {"{not json", -32700},
      {"[1,2]", -32600},
      {R"({"jsonrpc":"2.0","id":3,"method":"no/such"})", -32601},
      {R"({"jsonrpc":"2.0","id":4,"method":"textDocument/hover","params":{"position":7}})", -32602},
      {R"({"jsonrpc":"2.0","id":5,"method":"textDocument/hover","params":{"textDocument":{"uri":1}}})", -32602},
      {R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///x"}}})", 0},
      {R"({"jsonrpc":"2.0","id":6,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///none"},"position":{"line":0,"character":0}}})", 0},
      {R"({"jsonrpc":"2.0","id":7,"result":null})", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.body), c.code) << c.body;
  // Positions past the text, and text that is no UTF-8, are taken too.
  server.handle(notification("textDocument/didOpen",
                             {{"textDocument", {{"uri", "file:///w/x.ref"}, {"version", 1}, {"text", "F { = \xff\xfe 'x; }"}}}}));
  for (const char* method : {"textDocument/hover", "textDocument/definition", "textDocument/completion",
                             "textDocument/references", "textDocument/prepareRename"}) {
    const std::vector<Json> r = server.handle(request(9, method, at("file:///w/x.ref", 99, 99)));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].contains("error")) << method;
    // Framing serializes the answer, which must not throw even though text from the invalid
    // document may be in it.
    EXPECT_NO_THROW(lsp::frame(r[0]));
  }
  EXPECT_EQ(code(R"({"jsonrpc":"2.0","id":8,"method":"shutdown"})"), 0);
  // After shutdown, further requests are refused as invalid.
  EXPECT_EQ(code(R"({"jsonrpc":"2.0","id":9,"method":"textDocument/hover","params":{}})"), -32600);
  server.handleBody(R"({"jsonrpc":"2.0","method":"exit"})");
  // exit is taken only as a notification; both flags show the shutdown request and the exit were
  // each seen.
  EXPECT_TRUE(server.exited());
  EXPECT_TRUE(server.shutdownAsked());
}

}  // namespace
}  // namespace refrun::test
