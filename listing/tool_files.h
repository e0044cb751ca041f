// File handling shared by the command-line tools (refasm, refcomp, refdis):
// the command line, --help and --version, the default image name, reading a
// whole input within a size limit, refusing to write over an input,
// writing outputs with every failure reported, and memory running out.
// Where a tool lets "-" stand for a standard stream, the functions take the
// stream's descriptor (`stream`, -1 for a file read or written by name).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace refrun::tools {

// The largest source refcomp reads and the largest listing refasm reads.
// Neither is a bound derived from the image: comments and blanks produce no
// code, so these only keep absurd inputs from being read at all; the tools
// stop on their own as soon as the image they make cannot fit.
constexpr size_t kMaxSourceBytes = size_t{4} << 20;
constexpr size_t kMaxListingBytes = size_t{16} << 20;
// The largest file refdis lists. An image runs at most 32500 bytes, and no
// reference in it reaches past 32767; a file thirty times that is listed
// for a look at what it holds, but a longer one is no image, and its listing
// (some fifty bytes for each of its bytes) would only bury the reader.
constexpr size_t kMaxImageFileBytes = size_t{1} << 20;

// The image next to a source or listing: its extension replaced by .img,
// or .img added when it has none.
inline std::string defaultImageName(const std::string& source) {
  const size_t slash = source.find_last_of('/');
  const size_t dot = source.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    return source.substr(0, dot) + ".img";
  }
  return source + ".img";
}

// Reads what is left of the open file `fd` into text, at most `limit`
// bytes of it; the descriptor stays open. On failure returns false and
// says why in `reason`: the system's error, "Is a directory", or that the
// file is longer than the limit.
template <typename Buffer>
bool readWholeDescriptor(int fd, Buffer& text, size_t limit, std::string& reason) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // Opening a directory for reading succeeds; reading it does not.
    reason = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
    return false;
  }
  const auto tooLong = [&] {
    reason = "longer than " + std::to_string(limit) + " bytes";
    return false;
  };
  if (S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > limit) return tooLong();
  text.clear();
  if (S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return false;
    }
    if (text.size() + static_cast<size_t>(n) > limit) return tooLong();
    text.insert(text.end(), chunk, chunk + n);
  }
  return true;
}

// Reads the whole file into text, at most `limit` bytes of it; false with
// the reason as above.
template <typename Buffer>
bool readWholeFile(const std::string& name, Buffer& text, size_t limit, std::string& reason) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  const bool ok = readWholeDescriptor(fd, text, limit, reason);
  ::close(fd);
  return ok;
}

// The status of the file behind a name, or behind the standard stream.
inline bool statusOf(const std::string& name, int stream, struct stat& st) {
  return stream >= 0 ? ::fstat(stream, &st) == 0 : ::stat(name.c_str(), &st) == 0;
}

// Is `output` the very file `input` is (the same device and inode), so
// that writing it would destroy the input? Only regular files count: a
// device such as /dev/null or /dev/stdout may serve as both.
inline bool sameRegularFile(const std::string& input, int inputStream, const std::string& output,
                            int outputStream) {
  struct stat in;
  struct stat out;
  if (!statusOf(input, inputStream, in) || !statusOf(output, outputStream, out)) return false;
  return S_ISREG(in.st_mode) && S_ISREG(out.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

inline bool sameRegularFile(const std::string& input, const std::string& output) {
  return sameRegularFile(input, -1, output, -1);
}

// Writes to a stream and flushes it, every failure included: the writes
// and the flush of what is buffered; with `close`, the close too. Returns 0
// or the error number.
inline int finishStream(FILE* f, const void* data, size_t size, bool close) {
  int error = 0;
  errno = 0;
  if (size > 0 && std::fwrite(data, 1, size, f) != size) error = errno;
  if (std::fflush(f) != 0 && error == 0) error = errno;
  if (std::ferror(f) && error == 0) error = errno != 0 ? errno : EIO;
  if (close && std::fclose(f) != 0 && error == 0) error = errno;
  return error;
}

// Writes the bytes as the whole file. On failure returns false with the
// reason; a regular file left half written is removed.
inline bool writeWholeFile(const std::string& name, const void* data, size_t size, std::string& reason) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) {
    reason = std::strerror(errno);
    return false;
  }
  const int error = finishStream(f, data, size, true);
  if (error == 0) return true;
  reason = std::strerror(error);
  struct stat st;
  if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(name.c_str());
  return false;
}

inline bool writeWholeFile(const std::string& name, const std::vector<uint8_t>& bytes, std::string& reason) {
  return writeWholeFile(name, bytes.data(), bytes.size(), reason);
}

// Writes the text to standard output and flushes it; false with the reason
// when any of it failed. Standard output stays open: -o /dev/stdout may
// follow.
inline bool writeStandardOutput(std::string_view text, std::string& reason) {
  const int error = finishStream(stdout, text.data(), text.size(), false);
  if (error == 0) return true;
  reason = std::strerror(error);
  return false;
}

// Is the output a terminal? A name is opened to see only when it is a
// character device, and then neither waited on nor made the controlling
// terminal.
inline bool isTerminal(const std::string& name, int stream) {
  if (stream >= 0) return ::isatty(stream) != 0;
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool terminal = ::isatty(fd) != 0;
  ::close(fd);
  return terminal;
}

// The messages of a tool, each on standard error after "TOOL: ".

// Reads the input, or says why not; from the stream, when there is one,
// which `name` then names in the message.
template <typename Buffer>
bool readInput(const char* tool, const std::string& name, Buffer& text, size_t limit, int stream = -1) {
  std::string reason;
  if (stream >= 0 ? readWholeDescriptor(stream, text, limit, reason) : readWholeFile(name, text, limit, reason)) {
    return true;
  }
  std::fprintf(stderr, "%s: cannot read %s: %s\n", tool, name.c_str(), reason.c_str());
  return false;
}

// Writes the image, or says why not.
inline bool writeImage(const char* tool, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string reason;
  if (writeWholeFile(name, bytes, reason)) return true;
  std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, name.c_str(), reason.c_str());
  return false;
}

// Writes the text (or the bytes) on standard output, or says why not.
inline bool writeText(const char* tool, std::string_view text) {
  std::string reason;
  if (writeStandardOutput(text, reason)) return true;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", tool, reason.c_str());
  return false;
}

// Refuses an image that is the input itself (`what`: "listing", "source").
// The output on a stream is told as standard output, the only stream an
// output goes to.
inline bool outputIsInput(const char* tool, const char* what, const std::string& input, int inputStream,
                          const std::string& output, int outputStream) {
  if (!sameRegularFile(input, inputStream, output, outputStream)) return false;
  std::fprintf(stderr, "%s: %s is the %s itself; name another image with -o\n", tool,
               outputStream >= 0 ? "standard output" : output.c_str(), what);
  return true;
}

inline bool outputIsInput(const char* tool, const char* what, const std::string& input, const std::string& output) {
  return outputIsInput(tool, what, input, -1, output, -1);
}

// The version of the tools, the project's version given by the build.
#ifndef REFRUN_VERSION
#error "the build defines REFRUN_VERSION, the project's version"
#endif
constexpr const char* kVersion = REFRUN_VERSION;

// Answers --help (or -h) and --version wherever they stand on the command
// line, except as the operand of -o when the tool takes one (`takesOutput`):
// the help text, or "TOOL VERSION", on standard output. Returns the exit
// status, 0, or 1 when standard output cannot be written; -1 when the
// command line asks for neither, and the tool goes on.
inline int answerHelpOrVersion(int argc, char** argv, bool takesOutput, const char* tool, const char* help) {
  bool helpAsked = false;
  bool versionAsked = false;
  for (int i = 1; i < argc; ++i) {
    if (takesOutput && std::strcmp(argv[i], "-o") == 0) {
      ++i;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      helpAsked = true;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      versionAsked = true;
    }
  }
  if (!helpAsked && !versionAsked) return -1;
  const std::string text = helpAsked ? std::string(help) : std::string(tool) + " " + kVersion + "\n";
  return writeText(tool, text) ? 0 : 1;
}

// The command line INPUT [-o IMAGE] [FLAG] of refasm and refcomp, `flag`
// the one flag the tool takes (none where null); false when the words are
// not of that form.
inline bool readCommandLine(int argc, char** argv, const char* flag, std::string& input, std::string& output,
                            bool& flagged) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0) {
      if (i + 1 >= argc || !output.empty()) return false;
      output = argv[++i];
    } else if (flag && std::strcmp(argv[i], flag) == 0) {
      flagged = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return false;
    } else {
      if (!input.empty()) return false;
      input = argv[i];
    }
  }
  return !input.empty();
}

// A wrong command line: what is wrong with it (the usage line, or a
// message that ends its line) and the pointer to the help, on standard
// error. Returns the exit status of a wrong command line, 2.
inline int usageError(const char* tool, const std::string& what) {
  std::fprintf(stderr, "%sTry '%s --help' for more information.\n", what.c_str(), tool);
  return 2;
}

// The image next to the input; false, with the reason said as a wrong
// command line, when that would be the input's own name.
inline bool chooseImageName(const char* tool, const std::string& input, std::string& output) {
  output = defaultImageName(input);
  if (output != input) return true;
  usageError(tool, std::string(tool) + ": " + input + ": name the image with -o\n");
  return false;
}

// Runs the tool's work on `input`; when memory runs out, says so ("TOOL:
// out of memory DOING INPUT") with exit status 1.
template <typename Work>
int reportingMemory(const char* tool, const char* doing, const std::string& input, Work work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fprintf(stderr, "%s: out of memory %s %s\n", tool, doing, input.c_str());
  return 1;
}

}  // namespace refrun::tools
