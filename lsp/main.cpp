// refls: the language server of Refal for refrun, on standard input and
// output (the Language Server Protocol over JSON-RPC). See refls(1).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lsp/server.h"

namespace {

constexpr const char* kHelp =
    "usage: refls [--library DIR]\n"
    "The language server of Refal for refrun: an editor starts it and talks\n"
    "to it on standard input and output (the Language Server Protocol).\n"
    "\n"
    "  --library DIR  where the standard library's source is, for going to the\n"
    "                 definition of a library function (default: " REFLS_LIBRARY_DIR ")\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "See refls(1).\n";

bool writeAll(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = REFLS_LIBRARY_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "-h" || word == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (word == "--version") {
      std::printf("refls %s\n", REFRUN_VERSION);
      return 0;
    }
    if (word == "--library" && i + 1 < argc) {
      library = argv[++i];
      continue;
    }
    // Editors may add --stdio: standard input and output are what it means.
    if (word == "--stdio") continue;
    std::fprintf(stderr, "refls: unknown option %s\nusage: refls [--library DIR]\nTry 'refls --help' for more information.\n", argv[i]);
    return 2;
  }
  refrun::lsp::Server server(library);
  refrun::lsp::MessageReader reader;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "refls: cannot read standard input: %s\n", std::strerror(errno));
      return 1;
    }
    if (n == 0) break;
    reader.add(std::string_view(buffer, static_cast<size_t>(n)));
    std::string body;
    while (reader.next(body)) {
      for (const refrun::lsp::Json& message : server.handleBody(body)) {
        if (!writeAll(refrun::lsp::frame(message))) {
          std::fprintf(stderr, "refls: cannot write standard output: %s\n", std::strerror(errno));
          return 1;
        }
      }
      if (server.exited()) return server.shutdownAsked() ? 0 : 1;
    }
  }
  // The client went away without "exit".
  return server.shutdownAsked() ? 0 : 1;
}
