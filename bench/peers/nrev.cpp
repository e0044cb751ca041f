// Naive reverse of a 30-element list, R times, each reversal taking the
// previous result: one call of nrev or app is one logical inference, 496 per
// reversal. Cells come from two arenas used in turn, so nothing is freed
// cell by cell.
//   nrev R      prints the final list
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Cell {
  char head;
  const Cell* tail;
};

struct Arena {
  std::vector<Cell> cells;
  size_t used = 0;
  const Cell* cons(char head, const Cell* tail) {
    Cell* c = &cells[used++];
    c->head = head;
    c->tail = tail;
    return c;
  }
};

Arena* arena;

const Cell* app(const Cell* a, const Cell* b) {
  if (!a) return b;
  return arena->cons(a->head, app(a->tail, b));
}

const Cell* nrev(const Cell* l) {
  if (!l) return nullptr;
  return app(nrev(l->tail), arena->cons(l->head, nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long rounds = std::atol(argv[1]);
  const char* text = "abcdefghijklmnopqrstuvwxyz0123";
  Arena arenas[2];
  for (Arena& a : arenas) a.cells.resize(1024);
  arena = &arenas[0];
  const Cell* list = nullptr;
  for (int i = 29; i >= 0; --i) list = arena->cons(text[i], list);
  for (long r = 0; r < rounds; ++r) {
    arena = &arenas[(r + 1) % 2];  // the other arena holds the current list
    arena->used = 0;
    list = nrev(list);
  }
  for (const Cell* c = list; c; c = c->tail) std::putchar(c->head);
  std::putchar('\n');
  return 0;
}
