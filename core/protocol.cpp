#include "core/protocol.h"

#include <cstdio>
#include <cstring>

namespace refrun {

namespace {

// One byte into the protocol's buffer: the protocol is written by one
// thread, so the stream's lock is not taken for every byte.
inline void put(int c, FILE* f) { putc_unlocked(c, f); }

// Each put... writes to f and returns the number of bytes it wrote.
int64_t putNumber(FILE* f, long value) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%ld", value);
  std::fwrite(buf, 1, static_cast<size_t>(n), f);
  return n;
}

// "%tag%info%", the form of a link whose tag the printer does not know.
int64_t putOther(FILE* f, const Link& link) {
  put('%', f);
  const int64_t tag = putNumber(f, static_cast<int8_t>(link.tag));
  put('%', f);
  const int64_t info = putNumber(f, link.info);
  put('%', f);
  return 3 + tag + info;
}

// A label prints by the name in its code's name header. The header is read
// only inside the image: a label pointing outside it, or with no header,
// prints in the form for unknown tags. A negative name length prints the
// name up to its zero byte, and no name reads past the end of the image.
int64_t putLabel(const Machine& m, FILE* f, const Link& link) {
  int64_t pos = static_cast<int64_t>(link.info);
  if (pos < 0 || pos + 1 >= kImageSize || !isNameHeader(m.image.bytes + pos)) {
    return putOther(f, link);
  }
  const int length = nameLength(m.image.bytes + pos);
  int64_t from = pos + 2;
  int64_t limit = length >= 0 ? from + length : kImageSize;
  if (limit > kImageSize) limit = kImageSize;
  put('/', f);
  int64_t i = from;
  for (; i < limit && m.image.bytes[i] != 0; ++i) put(m.image.bytes[i], f);
  put('/', f);
  return 2 + (i - from);
}

int64_t putLink(const Machine& m, FILE* f, const Link& link) {
  switch (static_cast<int8_t>(link.tag)) {
    case TagChar:
      put('\'', f);
      put(static_cast<unsigned char>(link.info), f);
      put('\'', f);
      return 3;
    case TagOpen:
      put('(', f);
      return 1;
    case TagLabel:
      return putLabel(m, f, link);
    case TagClose:
      put(')', f);
      return 1;
    case TagNumber: {
      put('/', f);
      const int64_t n = putNumber(f, link.info);
      put('/', f);
      return 2 + n;
    }
    case TagCallOpen:
      put('K', f);
      return 1;
    case TagCallClose:
      put('.', f);
      return 1;
    default:
      return putOther(f, link);
  }
}

}  // namespace

void printExpressionLimited(Machine& m, const char* label, LinkNo first, LinkNo last,
                            int32_t maxLinks) {
  FILE* f = m.protocol;
  if (!f) return;
  std::fputs(label, f);
  int64_t bytes = static_cast<int64_t>(std::strlen(label)) + 1;
  const LinkStore& s = m.store;
  // A range that names no link, or whose last link cannot be reached from
  // its first, ends the line where it leaves the store or after every link
  // of the store has been written once.
  if (s.valid(first) && s.valid(last) && s[first].prev != last) {
    LinkNo stop = s[last].next;
    int32_t limit = maxLinks < s.size() ? maxLinks : s.size();
    LinkNo cur = first;
    for (int32_t written = 0; cur != stop && written < limit; ++written) {
      put(' ', f);
      bytes += 1 + putLink(m, f, s[cur]);
      cur = s[cur].next;
      if (!s.valid(cur)) break;
    }
  }
  put('\n', f);
  m.protocolBytes += bytes;
}

void printExpression(Machine& m, const char* label, LinkNo first, LinkNo last) {
  printExpressionLimited(m, label, first, last, INT32_MAX);
}

namespace {

void writeText(Machine& m, const char* text) {
  if (!m.protocol) return;
  std::fputs(text, m.protocol);
  m.protocolBytes += static_cast<int64_t>(std::strlen(text));
}

// "\nS:N" followed by rest.
void writeStepLine(Machine& m, int64_t step, const char* rest) {
  char line[48];
  std::snprintf(line, sizeof line, "\nS:%lld%s", static_cast<long long>(step), rest);
  writeText(m, line);
}

// "ПЗ:" and "КОП:" in code page 866.
constexpr char kViewFieldLabel[] = "\x8F\x87:";
constexpr char kBuryStoreLabel[] = "\x8A\x8E\x8F:";
constexpr int32_t kReportLimit = 1000;

// "\nошибка вывода" in code page 866.
constexpr char kOutputError[] = "\n\xAE\xE8\xA8\xA1\xAA\xA0 \xA2\xEB\xA2\xAE\xA4\xA0";

}  // namespace

void writeStepStart(Machine& m, int64_t step) {
  writeStepLine(m, step, "\n");
  printExpression(m, "I:", m.store[m.holeLeft].prev, m.holeRight);
}

void writeOutputLine(Machine& m, bool empty, LinkNo first, LinkNo last) {
  printExpressionLimited(m, "O:", first, last, empty ? 0 : INT32_MAX);
}

void writeFinalReport(Machine& m) {
  const bool tracedFailingStep = m.traceRequested && m.stepCount + 1 >= m.traceFromStep;
  const int32_t limit = m.completionCode == MemoryExhausted ? kReportLimit : INT32_MAX;
  if (m.traceRequested || m.completionCode != CompletedNormally) {
    char rest[24];
    std::snprintf(rest, sizeof rest, " cc=%d\n", static_cast<int>(m.completionCode));
    writeStepLine(m, m.stepCount, rest);
    printExpressionLimited(m, kViewFieldLabel, m.store[ViewFieldHead].next, m.store[ViewFieldHead].prev,
                           limit);
    printExpression(m, kBuryStoreLabel, m.store[BuryStoreHead].next, m.store[BuryStoreHead].prev);
  }
  if (m.completionCode != CompletedNormally && !tracedFailingStep) {
    writeStepLine(m, m.stepCount + 1, "\n");
    printExpressionLimited(m, "I:", m.holeLeft, m.holeRight, limit);
  }
}

void writeOutputError(Machine& m) { writeText(m, kOutputError); }

}  // namespace refrun
