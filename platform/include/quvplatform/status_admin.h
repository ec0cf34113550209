// The printers' status blocks, as the embedded spooler publishes them in the part of a port
// monitor.
//
// A status block is 516 bytes of named shared memory per printer, "Global\SHMEM/" + printer name
// + "/monitor/status" (memory.h), little-endian: the status word at offset 0, then information
// records 1 to 31 back to back, each its data followed by a 32-bit trailing word.
//
// The spooler publishes a printer's block when it delivers a job to a port that reaches a printer
// (file:PATH; the port "none" publishes nothing), so the block exists from the first delivered
// job on, under the printer's name as the spool stores it. Removing the printer removes its block.
//
// The status word the spooler keeps: kStatusPortFailed is set when the last delivery could not
// be written to the port and cleared by the next delivery that could; the other bits are the
// printer's own, set with PublishStatusWord (quvctl status NAME --word N), and are kept as they
// are. A word of 0 means ready. Records are only changed by PublishRecord.
//
// Functions here work on the machine root named by quv::MachineRoot(), find the printer without
// regard to letter case as the spool does, and throw quv::spool::Error on failure
// (ERROR_INVALID_PRINTER_NAME for an unknown printer). Publishing is serialised with every other
// change of the root's spool, so concurrent publishers never lose each other's changes.
#ifndef QUVPLATFORM_STATUS_ADMIN_H
#define QUVPLATFORM_STATUS_ADMIN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types.h"

namespace quv::spool {

inline constexpr size_t kStatusBlockSize = 516;
inline constexpr int32_t kStatusPortFailed = 0x00010000;

// Where record k (1..31) lies in the block: its data at `offset`, `length` bytes long, and its
// trailing word right after it.
struct RecordPlace {
  uint16_t offset;
  uint16_t length;
};
// nullopt for a number outside 1..31.
QUV_API std::optional<RecordPlace> StatusRecordPlace(int number);

// The POSIX shared-memory name (as shm_open takes it) of the printer's block.
QUV_API std::string StatusBlockPosixName(const std::string& printer);

// The block's first 516 bytes as they stand (fewer if someone else made it shorter), or nullopt
// when the printer has no block.
QUV_API std::optional<std::string> ReadStatusBlock(const std::string& printer);

// Set the status word, or record k's data (at most its length; the rest of the data is zeroed)
// and, when given, its trailing word. The block is created when missing, complete before any
// reader can open it.
QUV_API void PublishStatusWord(const std::string& printer, int32_t word);
QUV_API void PublishRecord(const std::string& printer, int number, std::string_view data,
                           std::optional<int32_t> value);

// Removes the printer's block, as before a port monitor starts; false when it had none.
QUV_API bool RemoveStatusBlock(const std::string& printer);

// Removes every block of the machine root, those of printers removed long ago included, and
// returns how many went. Shared memory outlives a deleted root directory, so whoever takes a root
// down calls this first (quvctl status --remove-all). Needs no printer and no spool database.
QUV_API int RemoveAllStatusBlocks();

}  // namespace quv::spool

#endif
