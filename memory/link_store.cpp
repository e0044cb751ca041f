#include "memory/link_store.h"

#include <new>

namespace refrun {

int LinkStore::create(int32_t count) {
  if (count < 3) return -1;
  links_.reset(new (std::nothrow) Link[static_cast<size_t>(count) + kHeadLinks]);
  if (!links_) {
    size_ = 0;
    return -1;
  }
  size_ = count + kHeadLinks;
  for (LinkNo i = 0; i < size_; ++i) links_[i] = Link{0, i, i, 0};
  // Ordinary links 4 .. count+3 in ascending order through FreeListHead.
  for (LinkNo i = kHeadLinks; i < size_ - 1; ++i) linkPair(i, i + 1);
  linkPair(FreeListHead, kHeadLinks);
  linkPair(size_ - 1, FreeListHead);
  links_[BoxChainHead].info = 0;
  return 0;
}

}  // namespace refrun
