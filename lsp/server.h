// refls, the language server: JSON-RPC messages in, messages out. The
// server keeps the open documents and answers from the compiler's own
// front end (its lexer, its diagnostics, its formatter).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lsp/document.h"

namespace refrun::lsp {

using Json = nlohmann::json;

// The framing of the protocol: "Content-Length: N" headers, a blank line,
// then N bytes of JSON. Bytes go in as they come; whole bodies come out.
class MessageReader {
 public:
  void add(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole body, false when none is there yet. A header block
  // without a length is dropped.
  bool next(std::string& body);
  static constexpr size_t kMaxBody = size_t{64} << 20;

 private:
  std::string buffer_;
  size_t skip_ = 0;  // bytes of a body too large, still to be dropped
};

// A message with its header, ready to write.
std::string frame(const Json& message);

class Server {
 public:
  // `libraryDir`: where the library's source is installed, for going to
  // the definition of a library function.
  explicit Server(std::string libraryDir);
  ~Server();

  // Handles one message body; returns the messages to send (responses and
  // notifications). Any text is taken: what is no request gets an error
  // or is dropped.
  std::vector<Json> handleBody(std::string_view body);
  std::vector<Json> handle(const Json& message);

  bool exited() const { return exited_; }
  bool shutdownAsked() const { return shutdown_; }

 private:
  struct Open;
  Json dispatch(const std::string& method, const Json& params, std::vector<Json>& out);
  void publish(const std::string& uri, std::vector<Json>& out);
  Open* openAt(const Json& params);
  Open* tokenAt(const Json& params, long& token);
  std::vector<const Document*> workspace(const Open& from);
  Json location(const Document& d, size_t token) const;
  Json range(const Document& d, size_t begin, size_t end) const;

  Json definition(const Json& params);
  Json references(const Json& params, bool highlights);
  Json hover(const Json& params);
  Json completion(const Json& params);
  Json documentSymbols(const Json& params);
  Json workspaceSymbols(const Json& params);
  Json rename(const Json& params);
  Json prepareRename(const Json& params);
  Json semanticTokens(const Json& params);
  Json formatting(const Json& params);
  Json codeActions(const Json& params);

  std::string libraryDir_;
  std::map<std::string, std::unique_ptr<Open>> open_;  // by URI
  std::map<std::string, std::unique_ptr<Document>> disk_;  // files read for the workspace, by path
  bool initialized_ = false;
  bool shutdown_ = false;
  bool exited_ = false;
};

}  // namespace refrun::lsp
