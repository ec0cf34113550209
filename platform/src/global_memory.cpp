// Linux implementation of global memory blocks on the C heap.
#include "quvplatform/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "quvplatform/kernel.h"
#include "quvplatform/testing.h"

namespace {

struct Block {
  void* data = nullptr;
  bool moveable = false;
  unsigned locks = 0;
};

// Keyed by handle; a fixed block's handle is its address.
std::mutex gMu;
std::unordered_map<uintptr_t, Block>& Blocks() {
  static auto* m = new std::unordered_map<uintptr_t, Block>;
  return *m;
}
uintptr_t gNextMoveable = 0x10;  // odd multiples of 8 never collide with malloc'd addresses

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT uFlags, size_t dwBytes) {
  if (auto e = quv::testing::ShouldFail("GlobalAlloc")) {
    SetLastError(*e);
    return nullptr;
  }
  bool moveable = (uFlags & GMEM_MOVEABLE) != 0;
  if (!moveable && dwBytes == 0) dwBytes = 1;
  void* data = nullptr;
  if (dwBytes > 0) {
    data = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, dwBytes) : std::malloc(dwBytes);
    if (!data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  std::lock_guard lock(gMu);
  uintptr_t h;
  if (moveable) {
    h = gNextMoveable * 8 + 4;  // never a multiple of 8: cannot be a heap address
    ++gNextMoveable;
  } else {
    h = reinterpret_cast<uintptr_t>(data);
  }
  Blocks()[h] = Block{data, moveable, 0};
  return reinterpret_cast<HGLOBAL>(h);
}

LPVOID GlobalLock(HGLOBAL hMem) {
  if (auto e = quv::testing::ShouldFail("GlobalLock")) {
    SetLastError(*e);
    return nullptr;
  }
  std::lock_guard lock(gMu);
  auto it = Blocks().find(reinterpret_cast<uintptr_t>(hMem));
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!it->second.data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // a moveable block of 0 bytes has no memory
    return nullptr;
  }
  if (it->second.moveable) ++it->second.locks;
  return it->second.data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  std::lock_guard lock(gMu);
  auto it = Blocks().find(reinterpret_cast<uintptr_t>(hMem));
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!it->second.moveable) return TRUE;  // fixed blocks are never locked
  if (it->second.locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--it->second.locks > 0) return TRUE;
  SetLastError(0);
  return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  std::lock_guard lock(gMu);
  auto it = Blocks().find(reinterpret_cast<uintptr_t>(hMem));
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return hMem;
  }
  std::free(it->second.data);
  Blocks().erase(it);
  return nullptr;
}

}  // extern "C"
