// A process-wide table of handles of one kind. Handles are small numbers cast to HANDLE, so a
// handle survives being written as an unsigned 32-bit number and read back. A value is handed out
// again only after the kind's whole range (about four million handles) has gone round, so a stale
// handle is refused rather than hitting a new object, and a program that opens and closes handles
// for ever (a status poller) never runs out.
#ifndef QUVPLATFORM_HANDLES_H
#define QUVPLATFORM_HANDLES_H

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "quvplatform/types.h"

namespace quv::internal {

// Bases in use, one range per kind: printers 0x01000000, file mappings 0x02000000,
// processes 0x03000000, find handles 0x04000000, registry keys 0x05000000, GDI objects 0x06000000,
// open files 0x07000000, dialog windows 0x08000000.
template <class T>
class HandleTable {
 public:
  explicit HandleTable(uintptr_t base, uintptr_t range = 0x01000000)
      : base_(base), range_(range), next_(base) {}

  // Returns null when every value of the range is in use.
  HANDLE Add(std::shared_ptr<T> obj) {
    std::unique_lock lock(mu_);
    if (map_.size() >= range_ / 4) return nullptr;
    uintptr_t h = next_;
    while (map_.count(h)) h = Following(h);
    next_ = Following(h);
    map_.emplace(h, std::move(obj));
    return reinterpret_cast<HANDLE>(h);
  }
  std::shared_ptr<T> Get(HANDLE h) const {
    std::shared_lock lock(mu_);
    auto it = map_.find(reinterpret_cast<uintptr_t>(h));
    return it == map_.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> Remove(HANDLE h) {
    std::unique_lock lock(mu_);
    auto it = map_.find(reinterpret_cast<uintptr_t>(h));
    if (it == map_.end()) return nullptr;
    auto obj = std::move(it->second);
    map_.erase(it);
    return obj;
  }
  size_t Size() const {
    std::shared_lock lock(mu_);
    return map_.size();
  }

 private:
  // Handle values are multiples of 4, as the platform's are.
  uintptr_t Following(uintptr_t h) const { return h + 4 < base_ + range_ ? h + 4 : base_; }

  uintptr_t base_;
  uintptr_t range_;
  mutable std::shared_mutex mu_;
  std::unordered_map<uintptr_t, std::shared_ptr<T>> map_;
  uintptr_t next_;
};

}  // namespace quv::internal

#endif
