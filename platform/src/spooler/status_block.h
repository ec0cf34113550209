// The spool's side of the status blocks: publishing after a delivery, removal with the printer.
#ifndef QUVPLATFORM_STATUS_BLOCK_H
#define QUVPLATFORM_STATUS_BLOCK_H

#include <filesystem>
#include <string>

#include "quvplatform/types.h"
#include "spool_db.h"

namespace quv::spool::internal {

// Sets or clears kStatusPortFailed in the printer's block (creating the block) after a delivery
// of a job of the printer to its port; nothing when the printer is gone by now. Never throws.
void PublishDelivery(Db& db, const std::string& printer, bool ok);

// Removes the block of the printer stored under `storedName`. Call inside the spool's write
// transaction that removes or adds the printer, so no publisher races it.
void RemoveBlock(const std::filesystem::path& root, const std::string& storedName);

}  // namespace quv::spool::internal

#endif
