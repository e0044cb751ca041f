// The link store: every expression the interpreter works on is a stretch of
// a circular doubly linked list of numbered links, running through a head.
#pragma once

#include <cstdint>

#include "format/tags.h"

namespace refrun {

using LinkNo = int32_t;

inline constexpr LinkNo ViewFieldHead = 0;
inline constexpr LinkNo FreeListHead = 1;
inline constexpr LinkNo BuryStoreHead = 2;
inline constexpr LinkNo BoxChainHead = 3;

// The ordinary links of a store: kOrdinaryLinks unless a run asks for
// another number, from 3 to kMaxOrdinaryLinks.
inline constexpr int32_t kOrdinaryLinks = 32760;
inline constexpr int32_t kMaxOrdinaryLinks = 16777216;
inline constexpr int32_t kHeadLinks = 4;
inline constexpr int32_t kMaxLinkCount = kMaxOrdinaryLinks + kHeadLinks;

// The fields of one link, as a value.
struct Link {
  int32_t info;
  LinkNo prev;
  LinkNo next;
  uint8_t tag;
};

// The store itself: two arrays of eight-byte records, one with next and
// info, the other with prev, tag and a byte that tells whether the link is
// the head of a static box, indexed by the link number taken as unsigned:
// one field of one link is one machine instruction away. The arrays have
// room for the largest store and lie inside the object, so that the
// machine's hot loops address a link of a store of any size at a fixed
// offset from the machine, with no pointer to reload, and nothing is
// allocated for a store. The object is large (about 270 MB): it lives in a
// Machine, whose memory the system provides page by page as it is first
// written, so a store takes memory for its own links only. Two arrays, not
// one a field: the links of the ordinary store then lie in two stretches
// of memory, not four or five each 64 MB from the next, which made steps
// 20% slower by the clock for the same instructions.
class LinkStore {
 public:
  // The fields of link x, for reading and writing: store[x].next = y.
  struct Ref {
    int32_t& info;
    LinkNo& prev;
    LinkNo& next;
    uint8_t& tag;
    operator Link() const { return {info, prev, next, tag}; }
    Ref& operator=(const Link& l) {
      info = l.info;
      prev = l.prev;
      next = l.next;
      tag = l.tag;
      return *this;
    }
  };

  // Sets up count ordinary links plus the four heads: the view field, the
  // bury store and the box chain empty, the ordinary links chained into the
  // free list in ascending order, no link a box head
  // (Machine::resetRun calls it with the registers of a run).
  // Writes every link of the store and nothing beyond. Returns 0, or -1
  // when count is below 3 or above kMaxOrdinaryLinks.
  int create(int32_t count = kOrdinaryLinks);

  int32_t size() const { return size_; }  // all links, heads included

  // Gives the memory of the links past those of the ordinary store back to
  // the system, when a store has used any; their contents are lost.
  void releaseLargerStore();

  // True when x names a link of the store.
  bool valid(LinkNo x) const { return static_cast<uint32_t>(x) < static_cast<uint32_t>(size_); }

  Ref operator[](LinkNo x) {
    const uint32_t i = static_cast<uint32_t>(x);
    return {forward_[i].info, backward_[i].prev, forward_[i].next, backward_[i].tag};
  }
  Link operator[](LinkNo x) const {
    const uint32_t i = static_cast<uint32_t>(x);
    return {forward_[i].info, backward_[i].prev, forward_[i].next, backward_[i].tag};
  }

  // One field of link x.
  LinkNo& next(LinkNo x) { return forward_[static_cast<uint32_t>(x)].next; }
  LinkNo& prev(LinkNo x) { return backward_[static_cast<uint32_t>(x)].prev; }
  int32_t& info(LinkNo x) { return forward_[static_cast<uint32_t>(x)].info; }
  uint8_t& tag(LinkNo x) { return backward_[static_cast<uint32_t>(x)].tag; }
  LinkNo next(LinkNo x) const { return forward_[static_cast<uint32_t>(x)].next; }
  LinkNo prev(LinkNo x) const { return backward_[static_cast<uint32_t>(x)].prev; }
  int32_t info(LinkNo x) const { return forward_[static_cast<uint32_t>(x)].info; }
  uint8_t tag(LinkNo x) const { return backward_[static_cast<uint32_t>(x)].tag; }

  // Whether link x (a link of the store) is the head of a static box.
  uint8_t& boxHead(LinkNo x) { return backward_[static_cast<uint32_t>(x)].boxHead; }
  uint8_t boxHead(LinkNo x) const { return backward_[static_cast<uint32_t>(x)].boxHead; }

  // linkPair: next of a becomes b, prev of b becomes a.
  void linkPair(LinkNo a, LinkNo b) {
    next(a) = b;
    prev(b) = a;
  }

 private:
  struct Forward {
    LinkNo next;
    int32_t info;
  };
  struct Backward {
    LinkNo prev;
    uint8_t tag;
    uint8_t boxHead;
  };
  static_assert(sizeof(Forward) == 8 && sizeof(Backward) == 8, "indexed with a scale of 8");
  Forward forward_[kMaxLinkCount];
  Backward backward_[kMaxLinkCount];
  int32_t size_ = 0;
  int32_t largest_ = 0;  // the largest size since the last release
};

}  // namespace refrun
