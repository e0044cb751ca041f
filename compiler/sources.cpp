#include "compiler/sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "listing/diagnostic_text.h"

namespace refrun {

std::string SourceReader::identity(const std::string& path) const {
  // The path's parts without "" and ".", a ".." taking back the part
  // before it (when there is one to take back).
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (path[0] != '/') {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string key = path.empty() || path[0] != '/' ? "" : "/";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) key += '/';
    key += parts[k];
  }
  return key;
}

bool FileSourceReader::read(const std::string& path, std::string& text, size_t limit, std::string& reason) const {
  // Only a regular file is read: a FIFO or a terminal could keep the
  // compiler waiting for ever, a device could give bytes without end. It
  // is opened without waiting (a FIFO without a writer would wait) and
  // looked at before anything is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok || S_ISDIR(st.st_mode)) {
    // Opening a directory for reading succeeds; reading it does not.
    reason = std::strerror(ok ? EISDIR : errno);
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    ok = false;
  }
  text.clear();
  char chunk[65536];
  while (ok) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      ok = false;
    } else if (text.size() + static_cast<size_t>(n) > limit) {
      reason = "longer than " + std::to_string(limit) + " bytes";
      ok = false;
    } else {
      text.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

namespace {

std::string fileIdentity(const struct stat& st) {
  return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace

std::string FileSourceReader::identity(const std::string& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SourceReader::identity(path);
  return fileIdentity(st);
}

std::string FileSourceReader::identityOfMain(const std::string& name) const {
  struct stat st {};
  if (!mainFromStandardInput_) return identity(name);
  // A file redirected in is the file itself, under whatever name it is
  // included.
  if (::fstat(STDIN_FILENO, &st) != 0) return SourceReader::identity(name);
  return fileIdentity(st);
}

namespace compiler {

std::string includePath(const std::string& includer, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  const size_t slash = includer.rfind('/');
  std::string path = slash == std::string::npos ? std::string() : includer.substr(0, slash + 1);
  path += name;
  return path;
}

namespace {

// Reads each included file and parses it where the directive stands.
class Includer : public IncludeHandler {
 public:
  Includer(const SourceReader* reader, Diagnostics& diags, ParseShared& shared)
      : reader_(reader), diags_(diags), shared_(shared) {}

  // The file compiled: files[0].
  void start(Program& p) {
    const SourceFile& main = p.files.front();
    identities_.push_back(reader_ ? reader_->identityOfMain(main.name) : main.name);
    bytes_ = main.text.size();
    reading_.push_back(0);
    parseFile(main.text, 0, p, diags_, shared_);
    reading_.pop_back();
  }

  void include(const std::string& name, Pos at, Program& p) override {
    const std::string path = includePath(p.files[at.file].name, name);
    // A path ends at its first NUL for the system: 'a\x00zzz' would be a.
    if (name.find('\0') != std::string::npos) {
      diags_.error(at, "cannot include " + tools::visibleControls(path) + ": a file name cannot hold a NUL byte");
      return;
    }
    if (!reader_) {
      diags_.error(at, "cannot include " + path + ": no files can be read here");
      return;
    }
    const std::string id = reader_->identity(path);
    for (size_t k = 0; k < reading_.size(); ++k) {
      if (identities_[reading_[k]] != id) continue;
      // A file that is still being read: the chain of includes from it
      // back to the file that names it again.
      std::string chain = "include cycle: " + p.files[reading_[k]].name;
      for (size_t n = k + 1; n < reading_.size(); ++n) {
        chain += (n == k + 1 ? " includes " : ", which includes ") + p.files[reading_[n]].name;
      }
      chain += (k + 1 == reading_.size() ? " includes " : ", which includes ") + path;
      diags_.error(at, chain);
      return;
    }
    for (const std::string& known : identities_) {
      if (known == id) return;  // read before: each file once
    }
    if (reading_.size() >= kMaxIncludeDepth) {
      diags_.error(at, "cannot include " + path + ": files include each other more than " +
                           std::to_string(kMaxIncludeDepth) + " deep");
      return;
    }
    if (p.files.size() >= kMaxFiles) {
      diags_.error(at, "cannot include " + path + ": a program has at most " + std::to_string(kMaxFiles) +
                           " files");
      return;
    }
    std::string text;
    std::string reason;
    if (!reader_->read(path, text, kMaxProgramBytes, reason)) {
      diags_.error(at, "cannot include " + path + ": " + reason);
      return;
    }
    if (text.size() > kMaxProgramBytes - bytes_) {
      diags_.error(at, "cannot include " + path + ": the program's files would hold more than " +
                           std::to_string(kMaxProgramBytes) + " bytes");
      return;
    }
    bytes_ += text.size();
    const int file = static_cast<int>(p.files.size());
    p.files.push_back({path, std::move(text)});
    identities_.push_back(id);
    reading_.push_back(file);
    parseFile(p.files.back().text, file, p, diags_, shared_);
    reading_.pop_back();
  }

 private:
  const SourceReader* reader_;
  Diagnostics& diags_;
  ParseShared& shared_;
  std::vector<std::string> identities_;  // of each file read, by index
  std::vector<int> reading_;             // the files being read, the including before the included
  size_t bytes_ = 0;
};

}  // namespace

Program readProgram(std::string_view source, std::string_view fileName, const SourceReader* reader,
                    Diagnostics& diags) {
  Program p;
  p.files.push_back({std::string(fileName), std::string(source)});
  ParseShared shared;
  Includer includer(reader, diags, shared);
  shared.includes = &includer;
  includer.start(p);
  return p;
}

}  // namespace compiler
}  // namespace refrun
