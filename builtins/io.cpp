// Built-ins for the input files, the protocol file and the ResultArea.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <poll.h>

#include "builtins/builtin_util.h"
#include "core/protocol.h"

namespace refrun {

using namespace builtin;

namespace {

// A read that failed (an input that is a directory, an I/O error) is no end
// of file: the run stops with the reason.
OpResult readFailed(Machine& m, FILE* file, int error) {
  m.abort("cannot read %s: %s", file == m.input ? "the input file" : "input file 2",
          std::strerror(error ? error : EIO));
  return OpAbort;
}

// True when a byte of the file can be read without waiting for it: some
// are in the stream's buffer already. Without a way to tell, none are.
bool buffered(FILE* file) {
#if defined(__GLIBC__)
  return file->_IO_read_ptr < file->_IO_read_end;
#else
  (void)file;
  return false;
#endif
}

// Before a read that may wait: a protocol written to a terminal is
// flushed when the input is a terminal too, so that a prompt shows before
// the program waits for its answer. Then the read waits for its input no
// longer than the run's time budget allows, and no longer than until a
// signal asks the run to stop. OpNext when a byte can be read now (or end
// of file or an error is there to be seen), else OpAbort with the reason.
// A run with neither a time budget nor a signal to watch reads as it comes.
OpResult awaitInput(Machine& m, FILE* file) {
  if (buffered(file)) return OpNext;
  if (file == m.input ? m.inputIsTerminal : m.input2IsTerminal) flushProtocol(m);
  if (m.deadline < 0 && !m.interrupt) return OpNext;
  const int fd = fileno(file);
  if (fd < 0) return OpNext;
  for (;;) {
    if (m.interruptAsked()) return m.interrupted();
    int timeout = -1;
    if (m.deadline >= 0) {
      const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
      const int64_t left = m.deadline - now;
      if (left <= 0) break;
      // Whole milliseconds, rounded up, so that the wait ends past the deadline.
      const int64_t ms = (left + 999999) / 1000000;
      timeout = ms > 1000000 ? 1000000 : static_cast<int>(ms);
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeout);
    if (ready > 0) return OpNext;
    if (ready < 0 && errno != EINTR) return OpNext;  // the read will tell what is wrong
  }
  m.budgetExhausted = true;
  return m.abort("time budget used up");
}

// getc after awaitInput: a byte, EOF, or kTimedOut (the run is stopped:
// its time is up or a signal asked it to stop).
constexpr int kTimedOut = -2;
int timedGetc(Machine& m, FILE* file) {
  if (awaitInput(m, file) != OpNext) return kTimedOut;
  // The machine's files are its own: no other thread reads them.
  return getc_unlocked(file);
}

// fgets through timedGetc: the same line, or null at end of file, on an
// error or when the run is stopped (timedOut set).
char* timedGets(Machine& m, char* buffer, int size, FILE* file, bool& timedOut) {
  int n = 0;
  while (n < size - 1) {
    const int c = timedGetc(m, file);
    if (c == kTimedOut) {
      timedOut = true;
      return nullptr;
    }
    if (c == EOF) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = 0;
  return n == 0 || std::ferror(file) ? nullptr : buffer;
}

}  // namespace

// ReadChar (#1): one byte of the input file as a character 0..255.
OpResult ReadChar(Machine& m, const BuiltinCall&) {
  if (!m.input) return OpStepDone;
  errno = 0;
  const int c = timedGetc(m, m.input);
  if (c == kTimedOut) return OpAbort;
  if (c == EOF) return std::ferror(m.input) ? readFailed(m, m.input, errno) : OpStepDone;
  return produce(m, TagChar, c) ? OpStepDone : OpNoMemory;
}

namespace {

// One line through the line buffer; keepLineFeed tells ReadLine from
// ReadLine2. A line longer than the buffer arrives in pieces.
OpResult readLine(Machine& m, FILE* file, bool keepLineFeed) {
  const int size = kImageSize - m.programLength - 1;
  if (!file || size < 2) return OpStepDone;
  errno = 0;
  bool timedOut = false;
  const char* line = m.deadline < 0 && !m.interrupt && !m.inputIsTerminal && !m.input2IsTerminal
                         ? std::fgets(m.lineBuffer, size, file)
                         : timedGets(m, m.lineBuffer, size, file, timedOut);
  if (timedOut) return OpAbort;
  if (!line) return std::ferror(file) ? readFailed(m, file, errno) : OpStepDone;
  for (const char* p = m.lineBuffer;; ++p) {
    const char c = *p;
    if (c == 13) continue;
    if (c == 0 || c == 26 || (c == 10 && !keepLineFeed)) break;
    if (!produce(m, TagChar, static_cast<int8_t>(c))) return OpNoMemory;
  }
  return OpStepDone;
}

// The low bytes of the argument's infos to the protocol, up to the first
// zero byte; true when no zero byte cut the text.
bool printArgument(Machine& m, const BuiltinCall& call, OpResult& result) {
  const int32_t limit = m.store.size();
  int32_t count = 0;
  for (LinkNo cur = argFirst(m, call); cur != call.argRight; cur = m.store[cur].next) {
    if (++count > limit) {
      result = runawayArgument(m);
      return false;
    }
    const int byte = m.store[cur].info & 0xFF;
    if (byte == 0) return false;
    writeProtocolByte(m, byte);
  }
  return true;
}

}  // namespace

// ReadLine (#5): one line of the input file, line feed kept.
OpResult ReadLine(Machine& m, const BuiltinCall&) { return readLine(m, m.input, true); }

// ReadLine2 (#7): one line of input file 2, line feed dropped.
OpResult ReadLine2(Machine& m, const BuiltinCall&) { return readLine(m, m.input2, false); }

// PrintLine (#6): the argument's bytes and a line feed.
OpResult PrintLine(Machine& m, const BuiltinCall& call) {
  OpResult result = OpStepDone;
  if (printArgument(m, call, result)) writeProtocolByte(m, '\n');
  return result;
}

// PrintText (#8): the argument's bytes alone.
OpResult PrintText(Machine& m, const BuiltinCall& call) {
  OpResult result = OpStepDone;
  printArgument(m, call, result);
  return result;
}

namespace {

// Checks that count bytes from offset lie inside the ResultArea; a deposit
// outside it rejects the argument.
bool resultAreaHolds(Machine& m, int32_t offset, int32_t count) {
  const int64_t end = static_cast<int64_t>(offset) + count;
  if (offset >= 0 && end <= m.resultAreaSize()) return true;
  m.reject("deposit of %d bytes at offset %d outside the result area (%d bytes)", count, offset,
           m.resultAreaSize());
  return false;
}

}  // namespace

// DepositBytes (#2): an offset, then links whose low bytes go to the
// ResultArea from that offset on.
OpResult DepositBytes(Machine& m, const BuiltinCall& call) {
  const LinkNo first = argFirst(m, call);
  if (first == call.argRight || m.store[first].next == call.argRight) return OpFail;
  const int32_t offset = m.store[first].info;
  const LinkNo from = m.store[first].next;
  const int32_t count = linksUpToArgRight(m, call, from);
  if (count < 0) return runawayArgument(m);
  if (!resultAreaHolds(m, offset, count)) return OpFail;
  uint8_t* area = m.image.bytes + m.resultAreaStart() + offset;
  for (LinkNo cur = from; cur != call.argRight; cur = m.store[cur].next) {
    *area++ = static_cast<uint8_t>(m.store[cur].info & 0xFF);
  }
  return OpStepDone;
}

// DepositWord (#3): an offset and a 16-bit value, stored low byte first.
OpResult DepositWord(Machine& m, const BuiltinCall& call) {
  if (!argTwoLinks(m, call)) return OpFail;
  const LinkNo first = argFirst(m, call);
  const int32_t offset = m.store[first].info;
  const int32_t value = m.store[m.store[first].next].info;
  if (!resultAreaHolds(m, offset, 2)) return OpFail;
  uint8_t* area = m.image.bytes + m.resultAreaStart() + offset;
  area[0] = static_cast<uint8_t>(value & 0xFF);
  area[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
  return OpStepDone;
}

}  // namespace refrun
