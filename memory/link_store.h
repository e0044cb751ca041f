// The link store: every expression the interpreter works on is a stretch of
// a circular doubly linked list of numbered links, running through a head.
#pragma once

#include <cstdint>

namespace refrun {

using LinkNo = int32_t;

enum Tag : uint8_t {
  TagChar = 0,
  TagOpen = 1,
  TagLabel = 2,
  TagClose = 3,
  TagNumber = 4,
  TagCallOpen = 5,
  TagCallClose = 7,
};

// Brackets of every kind have the lowest tag bit set; symbols have it clear.
constexpr bool isBracketTag(uint8_t tag) { return (tag & 1) != 0; }

inline constexpr LinkNo ViewFieldHead = 0;
inline constexpr LinkNo FreeListHead = 1;
inline constexpr LinkNo BuryStoreHead = 2;
inline constexpr LinkNo BoxChainHead = 3;

inline constexpr int32_t kOrdinaryLinks = 32760;
inline constexpr int32_t kHeadLinks = 4;
inline constexpr int32_t kLinkCount = kOrdinaryLinks + kHeadLinks;

struct Link {
  int32_t info;
  LinkNo prev;
  LinkNo next;
  uint8_t tag;
};

// The store itself: room for the largest store lies inside the object, so
// nothing is ever allocated for it, and the machine's hot loops address a
// link at a fixed offset from the machine with no pointer to reload.
class LinkStore {
 public:
  // Sets up count ordinary links plus the four heads: the view field, the
  // bury store and the box chain empty, the ordinary links chained into the
  // free list in ascending order (Machine::createLinkStore calls it with
  // the registers of a run). Returns 0, or -1 when count is below 3 or
  // above kOrdinaryLinks.
  int create(int32_t count = kOrdinaryLinks);

  int32_t size() const { return size_; }  // all links, heads included

  // True when x names a link of the store.
  bool valid(LinkNo x) const { return static_cast<uint32_t>(x) < static_cast<uint32_t>(size_); }

  Link& operator[](LinkNo x) { return links_[x]; }
  const Link& operator[](LinkNo x) const { return links_[x]; }

  // linkPair: next of a becomes b, prev of b becomes a.
  void linkPair(LinkNo a, LinkNo b) {
    links_[a].next = b;
    links_[b].prev = a;
  }

  Link* data() { return links_; }

 private:
  Link links_[kLinkCount];
  int32_t size_ = 0;
};

}  // namespace refrun
