// The per-thread document table and the library's attach and detach handling.
#include "document_table.h"

#include <pthread.h>
#include <quvplatform/kernel.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "documents.h"

namespace quv::lib {
namespace {

using List = std::vector<std::u16string>;

enum Slot { kNames, kMarks, kHandles, kJobIds, kSlotCount };

// Process-wide, written once at load and only read afterwards.
DWORD gSlots[kSlotCount] = {TLS_OUT_OF_INDEXES, TLS_OUT_OF_INDEXES, TLS_OUT_OF_INDEXES,
                            TLS_OUT_OF_INDEXES};
pthread_key_t gDetachKey;
bool gLoaded = false;

List* Get(Slot s) {
  if (!gLoaded) return nullptr;
  return static_cast<List*>(TlsGetValue(gSlots[s]));
}

int FindIndex(const List& names, const char16_t* name) {
  if (!name) return -1;
  std::u16string_view n(name);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == n) return static_cast<int>(i);
  return -1;
}

void FreeLists() {
  for (int s = 0; s < kSlotCount; ++s) {
    delete Get(static_cast<Slot>(s));
    TlsSetValue(gSlots[s], nullptr);
  }
}

// Thread detach: end every open document once, in table order, then free the lists.
void DetachThread() {
  List* names = Get(kNames);
  if (!names) {
    FreeLists();
    return;
  }
  // QuvEndDocW removes each entry, so the front entry is always the next in table order.
  while (!names->empty()) {
    std::u16string name = names->front();
    size_t before = names->size();
    EndDocument(name.c_str());
    if (names->size() == before) names->erase(names->begin());  // never loop on a stuck entry
  }
  FreeLists();
}

// What the thread-exit hook needs. The C library may clear a thread's other slots before it
// runs the hook, so the hook keeps its own copy of the list pointers and puts them back first.
struct ThreadLists {
  List* lists[kSlotCount];
};

void OnThreadExit(void* value) {
  auto* saved = static_cast<ThreadLists*>(value);
  for (int s = 0; s < kSlotCount; ++s) TlsSetValue(gSlots[s], saved->lists[s]);
  delete saved;
  DetachThread();
}

bool AttachThread() {
  List* lists[kSlotCount] = {};
  for (auto& l : lists) {
    l = new (std::nothrow) List;
    if (!l) break;
  }
  bool ok = true;
  for (int s = 0; s < kSlotCount; ++s) {
    if (!lists[s] || !TlsSetValue(gSlots[s], lists[s])) ok = false;
  }
  // Read the four slots back: a thread has all four lists or none.
  for (int s = 0; s < kSlotCount && ok; ++s)
    if (TlsGetValue(gSlots[s]) != lists[s]) ok = false;
  if (!ok) {
    for (int s = 0; s < kSlotCount; ++s) {
      TlsSetValue(gSlots[s], nullptr);
      delete lists[s];
    }
    return false;
  }
  auto* saved = new (std::nothrow) ThreadLists{{lists[0], lists[1], lists[2], lists[3]}};
  if (!saved || pthread_setspecific(gDetachKey, saved) != 0) {
    delete saved;
    for (int s = 0; s < kSlotCount; ++s) {
      TlsSetValue(gSlots[s], nullptr);
      delete lists[s];
    }
    return false;
  }
  return true;
}

__attribute__((constructor)) void ProcessAttach() {
  for (auto& s : gSlots) {
    s = TlsAlloc();
    if (s == TLS_OUT_OF_INDEXES) return;  // the library stays unusable: every thread lacks a table
  }
  if (pthread_key_create(&gDetachKey, OnThreadExit) != 0) return;
  gLoaded = true;
  AttachThread();
}

__attribute__((destructor)) void ProcessDetach() {
  if (!gLoaded) return;
  DetachThread();
  delete static_cast<ThreadLists*>(pthread_getspecific(gDetachKey));
  pthread_setspecific(gDetachKey, nullptr);
  pthread_key_delete(gDetachKey);
  gLoaded = false;
  for (auto& s : gSlots) TlsFree(s);
}

}  // namespace

bool HasThreadTable() { return Get(kNames) && Get(kMarks) && Get(kHandles) && Get(kJobIds); }

bool EnsureThreadTable() {
  if (!gLoaded) return false;
  if (HasThreadTable()) return true;
  return AttachThread();
}

int32_t IsDocumentOpen(const char16_t* name) {
  List* names = Get(kNames);
  List* marks = Get(kMarks);
  if (!names || !marks) return -1;
  int i = FindIndex(*names, name);
  if (i < 0) return 0;
  return (*marks)[static_cast<size_t>(i)] == u"1" ? 1 : 0;
}

HANDLE OpenDocumentHandle(const char16_t* name) {
  List* names = Get(kNames);
  List* handles = Get(kHandles);
  if (!names || !handles) return nullptr;
  int i = FindIndex(*names, name);
  if (i < 0) return nullptr;
  std::string digits;
  for (char16_t c : (*handles)[static_cast<size_t>(i)]) digits += static_cast<char>(c);
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoul(digits.c_str(), nullptr, 10)));
}

int32_t OpenDocumentJobId(const char16_t* name) {
  List* names = Get(kNames);
  List* ids = Get(kJobIds);
  if (!names || !ids) return -1;
  int i = FindIndex(*names, name);
  if (i < 0) return 0;
  std::string digits;
  for (char16_t c : (*ids)[static_cast<size_t>(i)]) digits += static_cast<char>(c);
  return static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
}

namespace {
std::u16string Decimal(std::string s) { return std::u16string(s.begin(), s.end()); }
}  // namespace

bool AppendDocument(std::u16string_view name, HANDLE printer, int32_t jobId) {
  List* lists[kSlotCount] = {Get(kNames), Get(kMarks), Get(kHandles), Get(kJobIds)};
  for (auto* l : lists)
    if (!l) return false;
  uint32_t handle32 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(printer));
  try {
    std::u16string values[kSlotCount] = {std::u16string(name), u"1", Decimal(std::to_string(handle32)),
                                         Decimal(std::to_string(jobId))};
    for (auto* l : lists) l->reserve(l->size() + 1);  // after this, push_back cannot throw
    for (int s = 0; s < kSlotCount; ++s) lists[s]->push_back(std::move(values[s]));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void RemoveDocument(const char16_t* name) {
  List* names = Get(kNames);
  if (!names) return;
  int i = FindIndex(*names, name);
  if (i < 0) return;
  for (int s = 0; s < kSlotCount; ++s) {
    List* l = Get(static_cast<Slot>(s));
    if (l && static_cast<size_t>(i) < l->size()) l->erase(l->begin() + i);
  }
}

}  // namespace quv::lib
