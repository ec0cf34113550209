// The calling thread's table of open documents: four parallel lists of wide strings (printer
// name, open mark "1", printer handle as unsigned decimal, job id as signed decimal), each in a
// thread-local slot of its own.
//
// Linux tells a library nothing when a thread starts, so a thread gets its table at its first
// call into the library (EnsureThreadTable), threads that ran before the library was loaded
// included. A thread that exits ends each of its open documents exactly once, as QuvEndDocW does.
#ifndef QUVPRINTERLIB_DOCUMENT_TABLE_H
#define QUVPRINTERLIB_DOCUMENT_TABLE_H

#include <quvplatform/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quv::lib {

// Creates the calling thread's table if it has none yet; false when it cannot be made.
bool EnsureThreadTable();
// True when the calling thread has all four lists.
bool HasThreadTable();

// The lookups. A null name matches no entry.
int32_t IsDocumentOpen(const char16_t* name);      // -1 no lists, 0 no entry, 1 open
HANDLE OpenDocumentHandle(const char16_t* name);   // null when absent
int32_t OpenDocumentJobId(const char16_t* name);   // -1 no lists, 0 no entry

// Appends an entry; false when memory for it is lacking (the table is then unchanged).
bool AppendDocument(std::u16string_view name, HANDLE printer, int32_t jobId);
// Removes the first entry with the name from all four lists.
void RemoveDocument(const char16_t* name);

}  // namespace quv::lib

#endif
