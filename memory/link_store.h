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

// The store itself. Each field has an array of its own, indexed by the link
// number taken as unsigned: one field of one link is one machine
// instruction away. The arrays have room for the largest store and lie
// inside the object, so that the machine's hot loops address a link of a
// store of any size at a fixed offset from the machine, with no pointer to
// reload, and nothing is allocated for a store. The object is large (about
// 235 MB): it lives in a Machine, whose memory the system provides page by
// page as it is first written, so a store takes memory for the links it
// has, and only the pages it touches. Besides the fields, a byte a link
// tells which links are the heads of static boxes.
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
  // (Machine::createLinkStore calls it with the registers of a run).
  // Writes every link of the store and nothing beyond. Returns 0, or -1
  // when count is below 3 or above kMaxOrdinaryLinks.
  int create(int32_t count = kOrdinaryLinks);

  int32_t size() const { return size_; }  // all links, heads included

  // True when x names a link of the store.
  bool valid(LinkNo x) const { return static_cast<uint32_t>(x) < static_cast<uint32_t>(size_); }

  Ref operator[](LinkNo x) {
    const uint32_t i = static_cast<uint32_t>(x);
    return {info_[i], prev_[i], next_[i], tag_[i]};
  }
  Link operator[](LinkNo x) const {
    const uint32_t i = static_cast<uint32_t>(x);
    return {info_[i], prev_[i], next_[i], tag_[i]};
  }

  // One field of link x.
  LinkNo& next(LinkNo x) { return next_[static_cast<uint32_t>(x)]; }
  LinkNo& prev(LinkNo x) { return prev_[static_cast<uint32_t>(x)]; }
  int32_t& info(LinkNo x) { return info_[static_cast<uint32_t>(x)]; }
  uint8_t& tag(LinkNo x) { return tag_[static_cast<uint32_t>(x)]; }
  LinkNo next(LinkNo x) const { return next_[static_cast<uint32_t>(x)]; }
  LinkNo prev(LinkNo x) const { return prev_[static_cast<uint32_t>(x)]; }
  int32_t info(LinkNo x) const { return info_[static_cast<uint32_t>(x)]; }
  uint8_t tag(LinkNo x) const { return tag_[static_cast<uint32_t>(x)]; }

  // Whether link x (a link of the store) is the head of a static box.
  uint8_t& boxHead(LinkNo x) { return boxHead_[static_cast<uint32_t>(x)]; }
  uint8_t boxHead(LinkNo x) const { return boxHead_[static_cast<uint32_t>(x)]; }

  // linkPair: next of a becomes b, prev of b becomes a.
  void linkPair(LinkNo a, LinkNo b) {
    next(a) = b;
    prev(b) = a;
  }

 private:
  LinkNo next_[kMaxLinkCount];
  LinkNo prev_[kMaxLinkCount];
  int32_t info_[kMaxLinkCount];
  uint8_t tag_[kMaxLinkCount];
  uint8_t boxHead_[kMaxLinkCount];
  int32_t size_ = 0;
};

}  // namespace refrun
