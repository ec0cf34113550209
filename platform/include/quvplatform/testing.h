// Test hooks of the platform layer.
//
// Tests of the system reach every failure path through these hooks instead of patching the
// system's code: a named layer call can be made to fail once (the next call, or the N-th call
// from now) with a chosen last error; the local date can be fixed; and the spooler calls can be
// recorded with their handles, job ids and byte counts. All hooks are process-wide and
// thread-safe; Reset() puts everything back.
#ifndef QUVPLATFORM_TESTING_H
#define QUVPLATFORM_TESTING_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types.h"

namespace quv::testing {

// The next call of `function` (its platform name, e.g. "WritePrinter") fails with `lastError`.
QUV_API void FailNext(const std::string& function, DWORD lastError);
// The n-th call of `function` from now (n = 1 is the next one) fails with `lastError`.
// Several armings of one function stack: each fires once.
QUV_API void FailNth(const std::string& function, int n, DWORD lastError);

// Fixes the date GetLocalTime reports (the time of day stays the real one); nullopt unfixes.
struct Date {
  int year, month, day;
};
QUV_API void FixLocalDate(std::optional<Date> date);

// One spooler call as the layer received it.
struct SpoolCall {
  std::string function;    // "OpenPrinterW", "StartDocPrinterW", "WritePrinter", ...
  uintptr_t handle = 0;    // the printer handle the call was made on (0 for none)
  DWORD jobId = 0;         // the job the call belongs to: the open document's, or for
                           // ClosePrinter the last job started on the handle (0 for none)
  DWORD bytes = 0;         // byte count for WritePrinter
  bool ok = false;         // the call's result
  std::u16string text;     // the printer name (OpenPrinterW) or document name (StartDocPrinterW)
};
// Starts (or stops) recording; starting clears what was recorded.
QUV_API void RecordSpoolCalls(bool on);
QUV_API std::vector<SpoolCall> RecordedCalls();
// The recorded calls that belong to one job, in order.
QUV_API std::vector<SpoolCall> RecordedCallsForJob(DWORD jobId);

// Device contexts and bitmaps alive in the process (stock objects not counted), so tests can
// check that a call released every drawing surface it made.
QUV_API size_t LiveGdiObjects();

// Clears armed failures, the fixed date and recording.
QUV_API void Reset();

// For the layer's own use: consulted at the top of each fault-injectable call. Returns the last
// error to fail with when this call is to fail. Cheap when nothing is armed.
QUV_API std::optional<DWORD> ShouldFail(const char* function);
QUV_API void Record(SpoolCall call);
QUV_API bool Recording();

}  // namespace quv::testing

#endif
