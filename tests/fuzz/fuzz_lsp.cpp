// libFuzzer target: refls's message handler on any input. The input is
// pieces separated by NUL bytes: the first is the text of a document
// opened in the server, on which every kind of request is made at places
// taken from the second piece; the rest go through the protocol's framing
// as bytes, and each body found is handled. Every answer must be JSON that
// can be written out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/server.h"

namespace {

using refrun::lsp::Json;

void answer(const std::vector<Json>& messages) {
  for (const Json& m : messages) (void)refrun::lsp::frame(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  size_t at = 0;
  for (;;) {
    const size_t nul = input.find('\0', at);
    pieces.push_back(input.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
    if (nul == std::string_view::npos) break;
    at = nul + 1;
  }
  refrun::lsp::Server server("/nonexistent/library");
  answer(server.handle(Json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", Json::object()}}));
  const std::string uri = "file:///fuzz/a.ref";
  answer(server.handle(Json{{"jsonrpc", "2.0"},
                            {"method", "textDocument/didOpen"},
                            {"params", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", std::string(pieces[0])}}}}}}));
  const std::string_view places = pieces.size() > 1 ? pieces[1] : std::string_view("\x01\x02\x05\x10");
  static const char* const kMethods[] = {
      "textDocument/definition", "textDocument/references", "textDocument/documentHighlight",
      "textDocument/hover",      "textDocument/completion", "textDocument/prepareRename",
      "textDocument/rename",     "textDocument/codeAction",
  };
  int id = 1;
  for (size_t k = 0; k < places.size() && k < 16; k += 2) {
    const int line = static_cast<unsigned char>(places[k]) % 40;
    const int character = k + 1 < places.size() ? static_cast<unsigned char>(places[k + 1]) % 90 : 0;
    for (const char* method : kMethods) {
      Json params = {{"textDocument", {{"uri", uri}}},
                     {"position", {{"line", line}, {"character", character}}},
                     {"newName", character % 2 ? "e.z" : "Renamed"},
                     {"range", {{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line}, {"character", character}}}}},
                     {"context", {{"diagnostics", Json::array()}, {"includeDeclaration", true}}}};
      answer(server.handle(Json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}}));
    }
  }
  for (const char* method : {"textDocument/documentSymbol", "textDocument/semanticTokens/full", "textDocument/formatting"}) {
    answer(server.handle(Json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", {{"textDocument", {{"uri", uri}}}}}}));
  }
  answer(server.handle(Json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "workspace/symbol"}, {"params", {{"query", ""}}}}));
  refrun::lsp::MessageReader reader;
  for (size_t k = 2; k < pieces.size(); ++k) {
    reader.add(pieces[k]);
    std::string body;
    while (reader.next(body)) answer(server.handleBody(body));
    answer(server.handleBody(pieces[k]));
  }
  return 0;
}
