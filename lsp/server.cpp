/*
 * Frames and serves the language server's messages: MessageReader cuts bodies out of a
 * Content-Length stream, handle and dispatch answer JSON-RPC requests and notifications, and the
 * remaining methods answer navigation, completion, symbol, rename, highlighting, formatting and
 * quick-fix requests. Open documents live in open_ by URI, and each change parses the whole new
 * text into a fresh Document. publish compiles an open document against the editor's texts and the
 * disk, turning compiler messages into diagnostics and "did you mean" suggestions into the fixes
 * that codeActions offers later. workspace gathers the documents a name may be defined or used in:
 * the asking document, the other open ones and the files they include, which are read from disk
 * and cached in disk_. Until initialize, only exit is taken; after shutdown, only exit.
 */
#include "lsp/server.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "format/builtin_table.h"
#include "compiler/compiler.h"
#include "compiler/format.h"
#include "compiler/library.h"
#include "compiler/names.h"
#include "compiler/sources.h"

namespace refrun::lsp {

using compiler::SourceToken;
using compiler::TokenKind;

// ---- framing ----

bool MessageReader::next(std::string& body) {
  for (;;) {
    // Bytes of an oversized body are dropped as they arrive; when the buffer runs out first, the
    // rest of skip_ is dropped from later input.
    if (skip_ > 0) {
      const size_t n = std::min(skip_, buffer_.size());
      buffer_.erase(0, n);
      skip_ -= n;
      if (skip_ > 0) return false;
    }
    // end is where the blank line that closes the header block begins; the body starts 4 bytes
    // later.
    const size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
      // A header block longer than any header is no header: dropped.
      if (buffer_.size() > 65536) buffer_.clear();
      return false;
    }
    size_t length = std::string::npos;
    size_t at = 0;
    while (at < end) {
      size_t lineEnd = buffer_.find("\r\n", at);
      if (lineEnd == std::string::npos || lineEnd > end) lineEnd = end;
      std::string line = buffer_.substr(at, lineEnd - at);
      // Header names are matched without regard to case; lowering the whole line leaves the digits
      // of the value as they are.
      for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (line.rfind("content-length:", 0) == 0) {
        size_t value = 0;
        bool digits = false;
        // 15 is the length of "content-length:". Blanks are skipped even between digits, so "1 2"
        // reads as 12, and any other character makes the header count as having no length.
        for (size_t k = 15; k < line.size(); ++k) {
          if (line[k] == ' ' || line[k] == '\t') continue;
          if (!std::isdigit(static_cast<unsigned char>(line[k]))) {
            digits = false;
            break;
          }
          // A length past the largest body stays past it.
          value = std::min(value * 10 + static_cast<size_t>(line[k] - '0'), kMaxBody + 1);
          digits = true;
        }
        if (digits) length = value;
      }
      at = lineEnd + 2;
    }
    // A header block without a usable length is thrown away, and the loop looks for the next one.
    if (length == std::string::npos) {
      buffer_.erase(0, end + 4);
      continue;
    }
    if (length > kMaxBody) {
      buffer_.erase(0, end + 4);
      // The header goes at once; the body's bytes are skipped through skip_ as they come in.
      skip_ = length;
      continue;
    }
    // When the body is not complete yet, the header stays in the buffer and is read again on the
    // next call.
    if (buffer_.size() < end + 4 + length) return false;
    body = buffer_.substr(end + 4, length);
    buffer_.erase(0, end + 4 + length);
    return true;
  }
}

std::string frame(const Json& message) {
  // Strings that are not valid UTF-8 are dumped with replacement characters instead of making dump
  // throw, and Content-Length counts the bytes of the dumped body.
  const std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- helpers ----

namespace {

// The JSON-RPC error codes, and the protocol's code for a request that comes before initialize.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;

// The legend of the semantic tokens.
const char* const kTokenTypes[] = {"keyword", "function", "variable", "string", "number",
                                   "comment", "enumMember", "property", "operator"};
enum SemanticType { Keyword, FunctionType, VariableType, StringType, NumberType, CommentType, EnumMember, Property, Operator };

// Completion and symbol kinds of the protocol.
constexpr int kCompletionFunction = 3;
constexpr int kCompletionField = 5;
constexpr int kCompletionVariable = 6;
constexpr int kCompletionKeyword = 14;
constexpr int kCompletionEnumMember = 20;
constexpr int kSymbolFunction = 12;
constexpr int kSymbolVariable = 13;
constexpr int kSymbolConstant = 14;

// Thrown by the field helpers and by the handlers for bad parameters; handle answers it with an
// invalid-params error.
struct ParamsError {
  std::string message;
};

const Json& field(const Json& j, const char* name) {
  // A missing field and a non-object both throw, so a handler can chain field calls without
  // checking each level.
  if (!j.is_object() || !j.contains(name)) throw ParamsError{std::string("missing ") + name};
  return j[name];
}
std::string stringField(const Json& j, const char* name) {
  const Json& v = field(j, name);
  if (!v.is_string()) throw ParamsError{std::string(name) + " is no string"};
  return v.get<std::string>();
}
int intField(const Json& j, const char* name) {
  const Json& v = field(j, name);
  if (!v.is_number_integer()) throw ParamsError{std::string(name) + " is no integer"};
  const long long n = v.get<long long>();
  // Clamping keeps huge values within int: a line of 5000000000 becomes 1073741824, which the
  // offset lookup can then treat as past the end.
  return static_cast<int>(std::clamp<long long>(n, -1, 1 << 30));
}
Position positionField(const Json& j) {
  const Json& p = field(j, "position");
  return {intField(p, "line"), intField(p, "character")};
}

// A name begins with a letter; an index, the part after "e.", may also begin with a digit, '_' or
// '-'.
bool isName(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
}
bool isIndex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// The type letter, a dot and the index: type 'e' and text "x" give "e.x".
std::string variableText(const SourceToken& t) { return std::string(1, t.type) + "." + t.text; }

// Gives the built-in's own name when the name is one, the routine behind an alias when the name is
// an alias, and null otherwise.
const char* builtinRoutine(std::string_view name) {
  for (const BuiltinInfo& b : kBuiltins) {
    if (name == b.name) return b.name;
  }
  for (const compiler::BuiltinAlias& a : compiler::kBuiltinAliases) {
    if (name == a.alias) return a.routine;
  }
  return nullptr;
}

// A call of each built-in, for its documentation.
const char* builtinExample(std::string_view routine) {
  // Keyed by routine name; a routine without an example gets an empty string.
  static const std::pair<const char*, const char*> kExamples[] = {
      {"ReadChar", "<Char> gives the next character of the input, nothing at its end"},
      {"DepositBytes", "<DepositBytes 0 'ab'>"},
      {"DepositWord", "<DepositWord 0 513>"},
      {"ReadLine", "<Read> gives the next line with its line end, nothing at the end of the input"},
      {"PrintLine", "<Print 'hello'> prints hello and a line end"},
      {"ReadLine2", "<Read2> gives the next line of input file 2"},
      {"PrintText", "<Write 'a' 'b'> prints ab"},
      {"PushEntry", "<Push Total '=' 42> stores 42 under Total"},
      {"TakeEntry", "<Take Total> gives 42 and removes it"},
      {"CopyEntry", "<Peek Total> gives 42 and keeps it"},
      {"AddOne", "<Inc 41> is 42"},
      {"AddTwo", "<AddTwo 40> is 42"},
      {"CountTerms", "<Count 'ab' (1 2)> is 3 'ab' (1 2)"},
      {"CompareValues", "<Compare 1 2> is '<'"},
      {"AddValues", "<Add 40 2> is 42"},
      {"SubtractValues", "<Sub 44 2> is 42"},
      {"MultiplyValues", "<Mul 6 7> is 42"},
      {"DivideValues", "<Div 85 2> is 42 1"},
      {"NumberToDigits", "<Digits 42> is '42'"},
      {"BoxCopy", "<BoxCopy Store> is a copy of what the box Store holds"},
      {"BoxAppend", "<BoxAppend Store 'more'> adds 'more' to the end of Store"},
  };
  for (const auto& [name, example] : kExamples) {
    if (routine == name) return example;
  }
  return "";
}

// The library's files as documents, read once from the text compiled in.
const std::vector<std::unique_ptr<Document>>& libraryDocuments(const std::string& dir) {
  // The static is built on the first call only, so the directory of that call fixes the paths of
  // every later call; the texts come from the bytes compiled into the program, not from the disk.
  static std::vector<std::unique_ptr<Document>> docs = [&] {
    std::vector<std::unique_ptr<Document>> out;
    for (size_t k = 0; k < compiler::kLibraryFileCount; ++k) {
      const compiler::LibraryFile& f = compiler::kLibraryFiles[k];
      out.push_back(std::make_unique<Document>(dir + "/" + f.name,
                                               std::string(reinterpret_cast<const char*>(f.bytes), f.size)));
    }
    return out;
  }();
  return docs;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts as one.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---- the open documents ----

struct Server::Open {
  // Keyed by this URI in open_; the client's URI is kept as it was sent.
  std::string uri;
  long long version = 0;
  std::unique_ptr<Document> doc;
  // What publish last sent for the document.
  Json diagnostics = Json::array();
  struct Fix {
    Json range;
    std::string replacement;
    Json diagnostic;
  };
  // The quick fixes found by the last publish, each with the range it replaces and the diagnostic
  // it answers; codeActions reads them.
  std::vector<Fix> fixes;
};

namespace {

// Files as the editor has them: an open document's text, else the disk's.
class OverlayReader : public FileSourceReader {
 public:
  // Only a reference to the map is kept, so the map must outlive the reader, as it does inside
  // publish.
  explicit OverlayReader(const std::map<std::string, const Document*>& open) : open_(open) {}
  bool read(const std::string& path, std::string& text, size_t limit, std::string& reason) const override {
    const auto it = open_.find(path);
    if (it == open_.end()) return FileSourceReader::read(path, text, limit, reason);
    // An open text larger than the limit fails just as a large file on disk would.
    if (it->second->text().size() > limit) {
      reason = "File too large";
      return false;
    }
    text = it->second->text();
    return true;
  }

 private:
  const std::map<std::string, const Document*>& open_;
};

}  // namespace

Server::Server(std::string libraryDir) : libraryDir_(std::move(libraryDir)) {}
Server::~Server() = default;

// Turns byte offsets into the protocol's line and character positions through the document's
// LineIndex.
Json Server::range(const Document& d, size_t begin, size_t end) const {
  const Position a = d.lines().position(begin);
  const Position b = d.lines().position(end);
  return {{"start", {{"line", a.line}, {"character", a.character}}}, {"end", {{"line", b.line}, {"character", b.character}}}};
}

Json Server::location(const Document& d, size_t token) const {
  const SourceToken& t = d.tokens()[token];
  return {{"uri", uriOfPath(d.path())}, {"range", range(d, t.begin, t.end)}};
}

Server::Open* Server::openAt(const Json& params) {
  // A request without textDocument.uri throws; a URI that is not open gives null.
  const std::string uri = stringField(field(params, "textDocument"), "uri");
  const auto it = open_.find(uri);
  return it == open_.end() ? nullptr : it->second.get();
}

// The open document a request names and the token at its position in
// token (-1: none); null when the document is not open.
Server::Open* Server::tokenAt(const Json& params, long& token) {
  Open* o = openAt(params);
  // The position becomes a byte offset and then a token; -1 when no token is there.
  token = o ? o->doc->tokenAt(o->doc->lines().offset(positionField(params))) : -1;
  return o;
}

// The open documents and every file they include, read from the disk
// where it is not open: the documents a name may be defined or used in.
std::vector<const Document*> Server::workspace(const Open& from) {
  // The asking document comes first, so a lookup that stops at the first match prefers its
  // definitions.
  std::vector<const Document*> docs{from.doc.get()};
  std::set<std::string> seen{from.doc->path()};
  for (const auto& [uri, o] : open_) {
    // Open documents are taken before any include is read, so an include of an open file uses the
    // editor's text, since its path is already in seen.
    if (seen.insert(o->doc->path()).second) docs.push_back(o->doc.get());
  }
  // docs grows while it is walked, so includes of includes are followed as well; seen stops
  // duplicates and include cycles. Once the list reaches kMaxFiles, no further document's includes
  // are read.
  for (size_t k = 0; k < docs.size() && docs.size() < compiler::kMaxFiles; ++k) {
    for (const Include& inc : docs[k]->includes()) {
      if (!seen.insert(inc.path).second) continue;
      std::string text, reason;
      // An include that cannot be read, or is larger than a program may be, is left out without a
      // word.
      if (!FileSourceReader().read(inc.path, text, compiler::kMaxProgramBytes, reason)) continue;
      auto& cached = disk_[inc.path];
      // A cached document is parsed again only when the disk text differs, so repeated requests do
      // not parse unchanged files.
      if (!cached || cached->text() != text) cached = std::make_unique<Document>(inc.path, std::move(text));
      docs.push_back(cached.get());
    }
  }
  return docs;
}

void Server::publish(const std::string& uri, std::vector<Json>& out) {
  Open& o = *open_.at(uri);
  const Document& doc = *o.doc;
  // Diagnostics and fixes are rebuilt from scratch on each publish, so stale fixes never outlive
  // the text they were made for.
  o.diagnostics = Json::array();
  o.fixes.clear();
  const auto add = [&](Json d) { o.diagnostics.push_back(std::move(d)); };
  // A text larger than a program may hold is not compiled; one error at the start of the file says
  // so.
  if (doc.text().size() > compiler::kMaxProgramBytes) {
    add({{"range", range(doc, 0, 0)}, {"severity", 1}, {"source", "refls"},
         {"message", "the file is larger than the 4 MiB a program may hold; it is not compiled"}});
  } else {
    std::map<std::string, const Document*> texts;
    // Keyed by path, so when the compiler reads an included file that is open, it reads the
    // editor's text.
    for (const auto& [u, other] : open_) texts[other->doc->path()] = other->doc.get();
    const OverlayReader reader(texts);
    const CompiledProgram p = compileSource(doc.text(), doc.path(), reader, CompileOptions());
    std::vector<LineIndex> indexes;
    // One line index for each compiled file, in the compiler's file order, so a message's
    // fileIndex picks its index.
    for (const SourceText& f : p.files) indexes.emplace_back(f.text);
    const auto uriOf = [&](int file) {
      const std::string& name = p.files[static_cast<size_t>(file)].name;
      // File 0 is the document itself and keeps the URI the client sent.
      if (file == 0) return uri;
      // substr(9) drops "<library>" and keeps the slash: "<library>/x.ref" becomes the library
      // directory followed by "/x.ref".
      if (name.rfind("<library>/", 0) == 0) return uriOfPath(libraryDir_ + name.substr(9));
      return uriOfPath(name);
    };
    const auto rangeOf = [&](const CompileError& e) {
      const LineIndex& lines = indexes[static_cast<size_t>(e.fileIndex)];
      // The compiler's line and column become byte offsets, and width gives the end; these are
      // then turned into protocol positions.
      const size_t begin = lines.offsetOfColumn(e.line, e.column);
      const size_t end = lines.offsetOfColumn(e.line, e.column + e.width);
      const Position a = lines.position(begin);
      const Position b = lines.position(end);
      return Json{{"start", {{"line", a.line}, {"character", a.character}}},
                  {"end", {{"line", b.line}, {"character", b.character}}}};
    };
    // Errors are handled before warnings.
    std::vector<const CompileError*> all;
    for (const CompileError& e : p.errors) all.push_back(&e);
    for (const CompileError& e : p.warnings) all.push_back(&e);
    std::set<size_t> includesReported;
    for (const CompileError* e : all) {
      // A file without $ENTRY is taken for one that another file includes.
      if (!doc.hasEntry() && (e->message.rfind("no function is marked $ENTRY", 0) == 0 || e->option == "unused-function")) {
        continue;
      }
      // Error maps to 1 and Warning to 2; any other severity becomes 3, information.
      const int severity = e->severity == Severity::Error ? 1 : e->severity == Severity::Warning ? 2 : 3;
      if (e->fileIndex < 0 || static_cast<size_t>(e->fileIndex) >= p.files.size()) continue;
      if (e->fileIndex != 0) {
        // An error in a file this one includes: said at its $INCLUDE.
        for (const Include& inc : doc.includes()) {
          // Only an $INCLUDE whose resolved path equals the file named by the message gets it, and
          // only the first message from that include is shown there; later ones are dropped.
          if (inc.path != e->file || !includesReported.insert(inc.token).second) continue;
          const SourceToken& t = doc.tokens()[inc.token];
          add({{"range", range(doc, t.begin, t.end)}, {"severity", severity}, {"source", "refcomp"},
               {"message", e->file + ":" + std::to_string(e->line) + ":" + std::to_string(e->column) + ": " + e->message},
               {"relatedInformation", Json::array({Json{{"location", {{"uri", uriOf(e->fileIndex)}, {"range", rangeOf(*e)}}},
                                                        {"message", e->message}}})}});
        }
        continue;
      }
      Json d = {{"range", rangeOf(*e)}, {"severity", severity}, {"source", "refcomp"}, {"message", e->message}};
      // The option a warning belongs to becomes the diagnostic's code.
      if (!e->option.empty()) d["code"] = e->option;
      if (!e->notes.empty()) {
        Json related = Json::array();
        for (const CompileError& n : e->notes) {
          // Notes with a file index out of range are dropped.
          if (n.fileIndex < 0 || static_cast<size_t>(n.fileIndex) >= p.files.size()) continue;
          related.push_back({{"location", {{"uri", uriOf(n.fileIndex)}, {"range", rangeOf(n)}}}, {"message", n.message}});
        }
        d["relatedInformation"] = related;
      }
      // "; did you mean X, Y or Z?": a fix for each.
      const size_t mean = e->message.find("did you mean ");
      if (mean != std::string::npos) {
        std::string list = e->message.substr(mean + 13);
        list = list.substr(0, list.find('?'));
        size_t at = 0;
        while (at < list.size()) {
          size_t comma = list.find(", ", at);
          size_t orAt = list.find(" or ", at);
          size_t end = std::min(comma, orAt);
          const std::string candidate = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
          if (isName(candidate) || (candidate.size() > 2 && candidate[1] == '.' && isIndex(candidate.substr(2)))) {
            // The fix replaces the diagnostic's whole range with the candidate.
            o.fixes.push_back({d["range"], candidate, d});
          }
          if (end == std::string::npos) break;
          // The step skips the separator that was found: 2 bytes for ", " and 4 for " or ".
          at = end + (end == comma ? 2 : 4);
        }
      }
      add(std::move(d));
    }
  }
  // The version lets the client drop diagnostics meant for an older text.
  out.push_back({{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"},
                 {"params", {{"uri", uri}, {"version", o.version}, {"diagnostics", o.diagnostics}}}});
}

// ---- messages ----

std::vector<Json> Server::handleBody(std::string_view body) {
  Json message;
  try {
    message = Json::parse(body);
  } catch (const std::exception&) {
    // Unparsable JSON gets a parse error with a null id, as no id can be read from it.
    return {{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", kParseError}, {"message", "the message is no JSON"}}}}};
  }
  return handle(message);
}

std::vector<Json> Server::handle(const Json& message) {
  std::vector<Json> out;
  const bool isObject = message.is_object();
  // Only integer and string ids count; a message with any other id is handled as a notification
  // and gets no reply.
  const bool hasId = isObject && message.contains("id") &&
                     (message["id"].is_number_integer() || message["id"].is_string());
  const Json id = hasId ? message["id"] : Json(nullptr);
  const auto error = [&](int code, const std::string& text) {
    // Errors are sent for requests and for messages that are no request at all; a notification
    // that fails is answered with nothing.
    if (hasId || !isObject || !message.contains("method")) {
      out.push_back({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}});
    }
  };
  if (!isObject || !message.contains("method") || !message["method"].is_string()) {
    // A response from the client, or no message at all.
    if (!isObject || !(message.contains("result") || message.contains("error"))) error(kInvalidRequest, "no request");
    return out;
  }
  const std::string method = message["method"].get<std::string>();
  const Json params = message.contains("params") ? message["params"] : Json::object();
  // Before initialize, requests are refused and notifications are ignored; exit still works.
  if (!initialized_ && method != "initialize" && method != "exit") {
    if (hasId) error(kServerNotInitialized, "the server is not initialized yet");
    return out;
  }
  if (shutdown_ && method != "exit") {
    if (hasId) error(kInvalidRequest, "the server is shut down");
    return out;
  }
  try {
    Json result = dispatch(method, params, out);
    if (hasId) {
      // dispatch marks an unknown method with this key; for a notification, nothing is sent.
      if (result.is_object() && result.contains("\x01unknown")) {
        error(kMethodNotFound, "unknown method " + method);
      } else {
        out.push_back({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
      }
    }
  } catch (const ParamsError& e) {
    error(kInvalidParams, e.message);
  } catch (const std::bad_alloc&) {
    error(kInternalError, "out of memory");
  } catch (const std::exception& e) {
    // Other exceptions, such as a JSON value of the wrong type, are reported as invalid
    // parameters.
    error(kInvalidParams, e.what());
  }
  return out;
}

Json Server::dispatch(const std::string& method, const Json& params, std::vector<Json>& out) {
  if (method == "initialize") {
    // A second initialize sets the flag again and gets the same answer.
    initialized_ = true;
    Json legend = {{"tokenTypes", Json::array()}, {"tokenModifiers", Json::array()}};
    for (const char* t : kTokenTypes) legend["tokenTypes"].push_back(t);
    // change 1 is full synchronisation: each change carries the whole new text, which didChange
    // relies on.
    return {{"capabilities",
             {{"textDocumentSync", {{"openClose", true}, {"change", 1}}},
              {"definitionProvider", true},
              {"referencesProvider", true},
              {"documentHighlightProvider", true},
              {"hoverProvider", true},
              {"completionProvider", {{"triggerCharacters", {".", "<"}}}},
              {"documentSymbolProvider", true},
              {"workspaceSymbolProvider", true},
              {"renameProvider", {{"prepareProvider", true}}},
              {"documentFormattingProvider", true},
              {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
              {"semanticTokensProvider", {{"legend", legend}, {"full", true}}}}},
            {"serverInfo", {{"name", "refls"}, {"version", REFRUN_VERSION}}}};
  }
  // Notifications that need no work.
  if (method == "initialized" || method == "$/cancelRequest" || method == "$/setTrace" ||
      method == "textDocument/didSave" || method == "workspace/didChangeConfiguration" ||
      method == "workspace/didChangeWatchedFiles") {
    return nullptr;
  }
  if (method == "shutdown") {
    // From now on, handle refuses everything but exit.
    shutdown_ = true;
    return nullptr;
  }
  if (method == "exit") {
    // main stops reading once this flag is set.
    exited_ = true;
    return nullptr;
  }
  if (method == "textDocument/didOpen") {
    const Json& td = field(params, "textDocument");
    const std::string uri = stringField(td, "uri");
    auto o = std::make_unique<Open>();
    o->uri = uri;
    // A missing or non-integer version counts as 0; opening a URI that is already open replaces
    // its document.
    o->version = td.contains("version") && td["version"].is_number_integer() ? td["version"].get<long long>() : 0;
    o->doc = std::make_unique<Document>(pathOfUri(uri), stringField(td, "text"));
    open_[uri] = std::move(o);
    publish(uri, out);
    return nullptr;
  }
  if (method == "textDocument/didChange") {
    // A change to a document that is not open is ignored.
    Open* o = openAt(params);
    if (!o) return nullptr;
    const Json& changes = field(params, "contentChanges");
    if (!changes.is_array() || changes.empty()) return nullptr;
    // Each change carries the whole text, so only the last one matters.
    const Json& last = changes.back();
    // A ranged change throws before anything is replaced, so the document keeps its earlier text.
    if (last.contains("range")) throw ParamsError{"only whole texts are taken (full sync)"};
    o->doc = std::make_unique<Document>(o->doc->path(), stringField(last, "text"));
    // openAt has already required textDocument, so this lookup finds it.
    const Json& td = params["textDocument"];
    if (td.contains("version") && td["version"].is_number_integer()) o->version = td["version"].get<long long>();
    publish(o->uri, out);
    // The other open files that include files are compiled again: this
    // one may be among them.
    for (const auto& [uri, other] : open_) {
      // Each other open document that has any $INCLUDE is compiled again, whether or not it
      // includes this one.
      if (other.get() != o && !other->doc->includes().empty()) publish(uri, out);
    }
    return nullptr;
  }
  if (method == "textDocument/didClose") {
    const std::string uri = stringField(field(params, "textDocument"), "uri");
    // Empty diagnostics clear what the editor shows for the closed file; the disk cache is left as
    // it is.
    if (open_.erase(uri) > 0) {
      out.push_back({{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"},
                     {"params", {{"uri", uri}, {"diagnostics", Json::array()}}}});
    }
    return nullptr;
  }
  if (method == "textDocument/definition" || method == "textDocument/declaration") return definition(params);
  if (method == "textDocument/references") return references(params, false);
  if (method == "textDocument/documentHighlight") return references(params, true);
  if (method == "textDocument/hover") return hover(params);
  if (method == "textDocument/completion") return completion(params);
  if (method == "textDocument/documentSymbol") return documentSymbols(params);
  if (method == "workspace/symbol") return workspaceSymbols(params);
  if (method == "textDocument/prepareRename") return prepareRename(params);
  if (method == "textDocument/rename") return rename(params);
  if (method == "textDocument/semanticTokens/full") return semanticTokens(params);
  if (method == "textDocument/formatting") return formatting(params);
  if (method == "textDocument/codeAction") return codeActions(params);
  return {{"\x01unknown", true}};
}

// ---- navigation ----

namespace {

struct Target {
  const Document* doc = nullptr;
  long token = -1;
};

}  // namespace

// A variable leads to its binding place, an $INCLUDE's path to the start of the included file, and
// a name to its definition in the workspace, then in the library.
Json Server::definition(const Json& params) {
  long k;
  Open* o = tokenAt(params, k);
  if (!o || k < 0) return nullptr;
  const Document& d = *o->doc;
  const SourceToken& t = d.tokens()[static_cast<size_t>(k)];
  if (t.kind == TokenKind::Variable) {
    const std::vector<size_t> uses = d.variableUses(static_cast<size_t>(k));
    // The first use is the one that binds the variable.
    return uses.empty() ? Json(nullptr) : location(d, uses[0]);
  }
  if (t.kind == TokenKind::Chars) {
    for (const Include& inc : d.includes()) {
      // Only a string that is an $INCLUDE's path leads anywhere; other strings give null.
      if (inc.token == static_cast<size_t>(k)) {
        const Json start = {{"line", 0}, {"character", 0}};
        return {{"uri", uriOfPath(inc.path)}, {"range", {{"start", start}, {"end", start}}}};
      }
    }
    return nullptr;
  }
  if (t.kind != TokenKind::Name) return nullptr;
  for (const Document* doc : workspace(*o)) {
    if (const Definition* def = doc->find(t.text)) return location(*doc, def->token);
  }
  // The library's function, in its installed source.
  for (const auto& lib : libraryDocuments(libraryDir_)) {
    if (const Definition* def = lib->find(t.text)) {
      // The first library file that defines the name settles it: when that file is not installed
      // as a regular file, the answer is null, not a later match.
      if (!isRegularFile(lib->path())) return nullptr;
      return location(*lib, def->token);
    }
  }
  return nullptr;
}

Json Server::references(const Json& params, bool highlights) {
  long k;
  Open* o = tokenAt(params, k);
  if (!o || k < 0) return nullptr;
  const Document& d = *o->doc;
  const SourceToken& t = d.tokens()[static_cast<size_t>(k)];
  Json found = Json::array();
  // Highlights include the declaration; for references the client may leave it out.
  bool declaration = true;
  if (!highlights && params.contains("context") && params["context"].is_object() &&
      params["context"].contains("includeDeclaration") && params["context"]["includeDeclaration"].is_boolean()) {
    declaration = params["context"]["includeDeclaration"].get<bool>();
  }
  const auto add = [&](const Document& doc, size_t j) {
    if (highlights) {
      found.push_back({{"range", range(doc, doc.tokens()[j].begin, doc.tokens()[j].end)}});
    } else {
      found.push_back(location(doc, j));
    }
  };
  if (t.kind == TokenKind::Variable) {
    const std::vector<size_t> uses = d.variableUses(static_cast<size_t>(k));
    // Starting at 1 skips the binding place.
    for (size_t u = declaration ? 0 : 1; u < uses.size(); ++u) add(d, uses[u]);
    return found;
  }
  if (t.kind != TokenKind::Name) return found;
  // Highlights stay within the document and read nothing from disk; references search the whole
  // workspace.
  std::vector<const Document*> docs = highlights ? std::vector<const Document*>{&d} : workspace(*o);
  for (const Document* doc : docs) {
    const Definition* def = doc->find(t.text);
    for (size_t j = 0; j < doc->tokens().size(); ++j) {
      const SourceToken& u = doc->tokens()[j];
      // Every token with the same name counts, in any document, whether or not it is defined
      // there.
      if (u.kind != TokenKind::Name || u.text != t.text) continue;
      if (!declaration && def && def->token == j) continue;
      add(*doc, j);
    }
  }
  return found;
}

Json Server::hover(const Json& params) {
  long k;
  Open* o = tokenAt(params, k);
  if (!o || k < 0) return nullptr;
  const Document& d = *o->doc;
  const SourceToken& t = d.tokens()[static_cast<size_t>(k)];
  std::string text;
  if (t.kind == TokenKind::Variable) {
    static const std::map<char, const char*> kKinds = {
        {'s', "symbol variable: one symbol"}, {'t', "term variable: one symbol or one bracketed expression"},
        {'e', "expression variable: any sequence of terms"}, {'v', "expression variable of at least one term"}};
    text = "`" + variableText(t) + "`: " + kKinds.at(t.type);
    const std::vector<size_t> uses = d.variableUses(static_cast<size_t>(k));
    if (!uses.empty()) text += ", bound at line " + std::to_string(d.tokens()[uses[0]].pos.line);
  } else if (t.kind == TokenKind::Name) {
    const auto describe = [&](const Document& doc, const Definition& def, const char* where) {
      std::string s;
      // Boxes and plain names get one line; a function shows its first sentence on one line and
      // "..." when further sentences follow.
      if (def.kind == Definition::Box) return "static box `" + def.name + "`" + where;
      if (def.kind == Definition::Label) return "plain name `" + def.name + "`" + where;
      s = "```refal\n";
      const SentenceSpan* first = nullptr;
      for (const SentenceSpan& sp : doc.sentences()) {
        // The function's first top-level sentence is the first one after its name that ends within
        // the definition.
        if (sp.parent < 0 && sp.first > def.token && sp.last <= def.end) {
          first = &sp;
          break;
        }
      }
      const bool more = first && std::any_of(doc.sentences().begin(), doc.sentences().end(), [&](const SentenceSpan& sp) {
        return sp.parent < 0 && sp.first > first->last && sp.last <= def.end;
      });
      s += (def.entry ? "$ENTRY " : "") + def.name + " { " + (first ? doc.oneLine(first->first, first->last) + "; " : "") +
           (more ? "... }" : "}");
      s += "\n```\n";
      // Comments are taken above def.start, so they may stand above $ENTRY as well as above the
      // name.
      const std::string comments = doc.commentsAbove(def.start);
      if (!comments.empty()) s += "\n" + comments;
      s += where;
      return s;
    };
    bool done = false;
    // A definition in the workspace comes before a built-in of the same name, and a built-in comes
    // before the library.
    for (const Document* doc : workspace(*o)) {
      if (const Definition* def = doc->find(t.text)) {
        text = describe(*doc, *def, "");
        done = true;
        break;
      }
    }
    if (!done) {
      if (const char* routine = builtinRoutine(t.text)) {
        const BuiltinInfo* b = findBuiltin(routine);
        const char* other = compiler::otherBuiltinName(routine);
        // The number is 0 when no entry of the built-in table matches the routine.
        text = "built-in function `" + std::string(routine) + "` (number " + std::to_string(b ? b->number : 0) +
               (other ? std::string(", short name `") + other + "`" : std::string()) + ")\n\ntakes " +
               (b ? b->takes : "") + "\n\nexample: `" + builtinExample(routine) + "`";
        done = true;
      }
    }
    if (!done) {
      for (const auto& lib : libraryDocuments(libraryDir_)) {
        if (const Definition* def = lib->find(t.text)) {
          text = describe(*lib, *def, "\n(from the standard library)");
          done = true;
          break;
        }
      }
    }
    if (!done) return nullptr;
  } else {
    return nullptr;
  }
  return {{"contents", {{"kind", "markdown"}, {"value", text}}}, {"range", range(d, t.begin, t.end)}};
}

Json Server::completion(const Json& params) {
  Open* o = openAt(params);
  if (!o) return nullptr;
  const Document& d = *o->doc;
  const size_t at = d.lines().offset(positionField(params));
  Json items = Json::array();
  std::set<std::string> seen;
  const auto add = [&](const std::string& label, int kind, const std::string& detail) {
    if (!seen.insert(label).second) return;
    items.push_back({{"label", label}, {"kind", kind}, {"detail", detail}});
  };
  // The variables of the sentence the cursor is in (or at the end of).
  const long k = d.tokenAt(at > 0 ? at - 1 : 0);
  const SentenceSpan* s = nullptr;
  for (const SentenceSpan& sp : d.sentences()) {
    // A span reaches to the end of the token after its last one, so a cursor on that closing token
    // still counts; of several spans that hold the cursor, the last in the list wins.
    const size_t end = sp.last + 1 < d.tokens().size() ? d.tokens()[sp.last + 1].end : d.text().size();
    if (d.tokens()[sp.first].begin <= at && at <= end) s = &sp;
  }
  if (!s && k >= 0) s = d.sentenceOf(static_cast<size_t>(k));
  // The sentence and the sentences around its block.
  for (; s; s = s->parent >= 0 ? &d.sentences()[static_cast<size_t>(s->parent)] : nullptr) {
    for (size_t j = s->first; j <= s->last; ++j) {
      const SourceToken& v = d.tokens()[j];
      // A variable that ends at the cursor is the one being typed and is left out; seen keeps one
      // item for each variable.
      if (v.kind == TokenKind::Variable && !v.text.empty() && v.end != at) add(variableText(v), kCompletionVariable, "variable");
    }
  }
  // Right after "e." only variables fit.
  if (at >= 2 && d.text()[at - 1] == '.' && std::strchr("stev", d.text()[at - 2])) return items;
  for (const Document* doc : workspace(*o)) {
    // Workspace definitions come first, and seen keeps the first kind and detail given to a label,
    // so they win over built-ins and library names of the same spelling.
    for (const Definition& def : doc->definitions()) {
      add(def.name, def.kind == Definition::Function ? kCompletionFunction : def.kind == Definition::Box ? kCompletionField : kCompletionEnumMember,
          def.kind == Definition::Function ? "function" : def.kind == Definition::Box ? "static box" : "plain name");
    }
  }
  for (const BuiltinInfo& b : kBuiltins) add(b.name, kCompletionFunction, std::string("built-in: takes ") + b.takes);
  for (const compiler::BuiltinAlias& a : compiler::kBuiltinAliases) {
    add(a.alias, kCompletionFunction, std::string("built-in ") + a.routine);
  }
  for (const std::string& name : compiler::libraryNames()) add(name, kCompletionFunction, "standard library");
  for (const char* directive : {"$ENTRY", "$BOX", "$LABEL", "$INCLUDE"}) add(directive, kCompletionKeyword, "directive");
  return items;
}

Json Server::documentSymbols(const Json& params) {
  Open* o = openAt(params);
  if (!o) return nullptr;
  const Document& d = *o->doc;
  Json symbols = Json::array();
  for (const Definition& def : d.definitions()) {
    const SourceToken& name = d.tokens()[def.token];
    const int kind = def.kind == Definition::Function ? kSymbolFunction : def.kind == Definition::Box ? kSymbolVariable : kSymbolConstant;
    symbols.push_back({{"name", def.name},
                       {"kind", kind},
                       {"detail", def.entry ? "$ENTRY" : def.kind == Definition::Box ? "$BOX" : def.kind == Definition::Label ? "$LABEL" : ""},
                       {"range", range(d, d.tokens()[def.start].begin, d.tokens()[std::max(def.end, def.token)].end)},
                       {"selectionRange", range(d, name.begin, name.end)}});
  }
  return symbols;
}

Json Server::workspaceSymbols(const Json& params) {
  // Matching is a substring test that ignores case; a missing or empty query matches every
  // definition.
  std::string query = params.contains("query") && params["query"].is_string() ? params["query"].get<std::string>() : "";
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  query = lower(query);
  Json symbols = Json::array();
  std::set<std::string> seenDocs;
  for (const auto& [uri, o] : open_) {
    for (const Document* doc : workspace(*o)) {
      // The workspaces of different open documents overlap; seenDocs lists each document once.
      if (!seenDocs.insert(doc->path()).second) continue;
      for (const Definition& def : doc->definitions()) {
        if (lower(def.name).find(query) == std::string::npos) continue;
        const int kind = def.kind == Definition::Function ? kSymbolFunction : def.kind == Definition::Box ? kSymbolVariable : kSymbolConstant;
        symbols.push_back({{"name", def.name}, {"kind", kind}, {"location", location(*doc, def.token)}});
      }
    }
  }
  return symbols;
}

Json Server::prepareRename(const Json& params) {
  long k;
  Open* o = tokenAt(params, k);
  if (!o || k < 0) return nullptr;
  const Document& d = *o->doc;
  const SourceToken& t = d.tokens()[static_cast<size_t>(k)];
  // Only variables that lie in a sentence, and names defined somewhere in the workspace, can be
  // renamed; built-ins and library names cannot.
  if (t.kind == TokenKind::Variable && !d.variableUses(static_cast<size_t>(k)).empty()) {
    return {{"range", range(d, t.begin, t.end)}, {"placeholder", variableText(t)}};
  }
  if (t.kind == TokenKind::Name) {
    for (const Document* doc : workspace(*o)) {
      if (doc->find(t.text)) return {{"range", range(d, t.begin, t.end)}, {"placeholder", t.text}};
    }
  }
  return nullptr;
}

Json Server::rename(const Json& params) {
  long k;
  Open* o = tokenAt(params, k);
  // A document that is not open gives null before newName is read.
  if (!o) return nullptr;
  const Document& d = *o->doc;
  std::string newName = stringField(params, "newName");
  if (k < 0) throw ParamsError{"nothing to rename here"};
  const SourceToken& t = d.tokens()[static_cast<size_t>(k)];
  Json changes = Json::object();
  if (t.kind == TokenKind::Variable) {
    const std::vector<size_t> uses = d.variableUses(static_cast<size_t>(k));
    if (uses.empty()) throw ParamsError{"the variable is in no sentence"};
    // The new name may be given with its type, as "e.y", or as the bare index "y"; a different
    // type letter is refused.
    if (newName.size() > 2 && newName[1] == '.') {
      if (newName[0] != t.type) throw ParamsError{"a variable keeps its type: " + std::string(1, t.type) + "."};
      newName = newName.substr(2);
    }
    if (!isIndex(newName)) throw ParamsError{"an index is letters, digits, '_' and '-'"};
    Json edits = Json::array();
    for (size_t j : uses) {
      const SourceToken& u = d.tokens()[j];
      edits.push_back({{"range", range(d, u.begin, u.end)}, {"newText", std::string(1, t.type) + "." + newName}});
    }
    changes[o->uri] = edits;
    return {{"changes", changes}};
  }
  if (t.kind != TokenKind::Name) throw ParamsError{"only a name or a variable can be renamed"};
  if (!isName(newName)) throw ParamsError{"a name starts with a letter and goes on with letters, digits, '_' and '-'"};
  const std::vector<const Document*> docs = workspace(*o);
  if (std::none_of(docs.begin(), docs.end(), [&](const Document* doc) { return doc->find(t.text) != nullptr; })) {
    throw ParamsError{t.text + " is not defined in these files"};
  }
  // Every token of the name in every workspace document is edited, included files on disk as well.
  for (const Document* doc : docs) {
    Json edits = Json::array();
    for (const SourceToken& u : doc->tokens()) {
      if (u.kind == TokenKind::Name && u.text == t.text) edits.push_back({{"range", range(*doc, u.begin, u.end)}, {"newText", newName}});
    }
    // The asking document's edits go under the URI the client sent, so they match even when
    // uriOfPath would spell its path differently.
    if (!edits.empty()) changes[uriOfPath(doc->path()) == uriOfPath(o->doc->path()) ? o->uri : uriOfPath(doc->path())] = edits;
  }
  return {{"changes", changes}};
}

Json Server::semanticTokens(const Json& params) {
  Open* o = openAt(params);
  if (!o) return nullptr;
  const Document& d = *o->doc;
  std::map<std::string, Definition::Kind> kinds;
  for (const Document* doc : workspace(*o)) {
    // emplace keeps the first kind seen, and the asking document comes first in the workspace.
    for (const Definition& def : doc->definitions()) kinds.emplace(def.name, def.kind);
  }
  Json data = Json::array();
  Position previous;
  // Each token is five numbers: the line delta, the start (relative to the previous token only on
  // the same line), the length, the type and no modifiers. From (3,4), a token at (3,10) of length
  // 2 gives 0 6 2; one at (5,1) gives 2 1 2. Empty or multi-line pieces are skipped.
  const auto emit = [&](size_t begin, size_t end, int type) {
    const Position a = d.lines().position(begin);
    const Position b = d.lines().position(end);
    if (b.line != a.line || b.character <= a.character) return;
    data.push_back(a.line - previous.line);
    data.push_back(a.line == previous.line ? a.character - previous.character : a.character);
    data.push_back(b.character - a.character);
    data.push_back(type);
    data.push_back(0);
    previous = a;
  };
  for (const SourceToken& t : d.tokens()) {
    int type = -1;
    switch (t.kind) {
      case TokenKind::Directive: type = Keyword; break;
      case TokenKind::Variable: type = VariableType; break;
      case TokenKind::Number: type = NumberType; break;
      case TokenKind::Chars: type = StringType; break;
      case TokenKind::Comment: type = CommentType; break;
      case TokenKind::Name: {
        const auto it = kinds.find(t.text);
        // Names defined nowhere in the workspace, such as built-ins and library functions, are
        // coloured as functions.
        type = it == kinds.end() || it->second == Definition::Function ? FunctionType
               : it->second == Definition::Box                           ? Property
                                                                         : EnumMember;
        break;
      }
      // Of the punctuation, only '<', '>' and '=' are coloured.
      case TokenKind::Punct: type = t.is('<') || t.is('>') || t.is('=') ? Operator : -1; break;
      case TokenKind::Bad: break;
    }
    if (type < 0) continue;
    // A token over several lines (a block comment) goes line by line.
    size_t begin = t.begin;
    while (begin < t.end) {
      size_t end = d.text().find('\n', begin);
      if (end == std::string::npos || end > t.end) end = t.end;
      emit(begin, end, type);
      // end + 1 steps over the line end, so the next piece begins on the next line.
      begin = end + 1;
    }
  }
  return {{"data", data}};
}

Json Server::formatting(const Json& params) {
  Open* o = openAt(params);
  if (!o) return nullptr;
  const Document& d = *o->doc;
  // An empty array means no edits: when the text is too large, the formatter fails, or the text is
  // already formatted.
  if (d.text().size() > compiler::kMaxProgramBytes) return Json::array();
  const FormattedSource f = formatSource(d.text(), d.path());
  if (!f.ok() || f.text == d.text()) return Json::array();
  // A single edit replaces the whole text.
  return Json::array({{{"range", range(d, 0, d.text().size())}, {"newText", f.text}}});
}

Json Server::codeActions(const Json& params) {
  Open* o = openAt(params);
  if (!o) return nullptr;
  const Json& r = field(params, "range");
  const Position a{intField(field(r, "start"), "line"), intField(field(r, "start"), "character")};
  const Position b{intField(field(r, "end"), "line"), intField(field(r, "end"), "character")};
  const auto before = [](const Position& x, const Position& y) {
    return x.line < y.line || (x.line == y.line && x.character < y.character);
  };
  Json actions = Json::array();
  bool first = true;
  // The fixes come from the last publish, which follows every open and change, so their ranges
  // match the current text.
  for (const Open::Fix& fix : o->fixes) {
    const Position s{fix.range["start"]["line"].get<int>(), fix.range["start"]["character"].get<int>()};
    const Position e{fix.range["end"]["line"].get<int>(), fix.range["end"]["character"].get<int>()};
    // A fix is offered when its range overlaps the asked range; touching at one end counts, since
    // before is strict.
    if (before(b, s) || before(e, a)) continue;
    Json changes = Json::object();
    changes[o->uri] = Json::array({{{"range", fix.range}, {"newText", fix.replacement}}});
    actions.push_back({{"title", "Change to " + fix.replacement},
                       {"kind", "quickfix"},
                       {"diagnostics", Json::array({fix.diagnostic})},
                       {"isPreferred", first},
                       {"edit", {{"changes", changes}}}});
    // Only the first offered fix is marked as preferred.
    first = false;
  }
  return actions;
}

}  // namespace refrun::lsp
