#include "memory/link_store.h"

#include <cstring>

namespace refrun {

int LinkStore::create(int32_t count) {
  size_ = 0;
  if (count < 3 || count > kMaxOrdinaryLinks) return -1;
  size_ = count + kHeadLinks;
  // The heads point at themselves; the ordinary links form the free list in
  // ascending order through FreeListHead.
  for (LinkNo i = 0; i < kHeadLinks; ++i) (*this)[i] = Link{0, i, i, 0};
  for (LinkNo i = kHeadLinks; i < size_; ++i) (*this)[i] = Link{0, i - 1, i + 1, 0};
  linkPair(FreeListHead, kHeadLinks);
  linkPair(size_ - 1, FreeListHead);
  info(BoxChainHead) = 0;
  std::memset(boxHead_, 0, static_cast<size_t>(size_));
  return 0;
}

}  // namespace refrun
