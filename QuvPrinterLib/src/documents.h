// The document operations on the calling thread's table.
#ifndef QUVPRINTERLIB_DOCUMENTS_H
#define QUVPRINTERLIB_DOCUMENTS_H

#include <cstdint>

namespace quv::lib {

int32_t StartDocument(const char16_t* name, int32_t* jobId);
// Both block about 100 ms once a document is found; neither reports a spooler failure.
int32_t EndDocument(const char16_t* name);
int32_t CancelDocument(const char16_t* name);

}  // namespace quv::lib

#endif
