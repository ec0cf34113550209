// The layer's test hooks: armed failures, a fixed date, and the spooler call record.
#include <atomic>
#include <map>
#include <mutex>

#include "quvplatform/testing.h"
#include "testing_internal.h"

namespace quv::testing {
namespace {

struct State {
  std::mutex mu;
  // function -> countdowns (calls still to pass before failing) with their last errors
  std::map<std::string, std::vector<std::pair<int, DWORD>>, std::less<>> armed;
  std::optional<Date> date;
  std::vector<SpoolCall> calls;
};

State& S() {
  static State* s = new State;  // never destroyed: layer calls may run during process exit
  return *s;
}

std::atomic<bool> gDateFixed{false};

}  // namespace

namespace internal {
std::atomic<bool> gAnyArmed{false};
std::atomic<bool> gRecording{false};
}  // namespace internal
using internal::gAnyArmed;
using internal::gRecording;

// A count below 1 becomes 1. A countdown of 0 would be decremented to -1 on its first call, never
// equal zero, and be erased by ShouldFail without ever firing.
void FailNth(const std::string& function, int n, DWORD lastError) {
  if (n < 1) n = 1;
  std::lock_guard lock(S().mu);
  // Arms on the same function stack up, and each keeps its own countdown. For example,
  // FailNth("X", 2, 5) followed by FailNext("X", 6) makes the first call fail with 6 and the
  // second call fail with 5.
  S().armed[function].emplace_back(n, lastError);
  gAnyArmed = true;
}

void FailNext(const std::string& function, DWORD lastError) { FailNth(function, 1, lastError); }

// Each call decrements every countdown armed for the function. The first entry, in arming order,
// that reaches zero supplies the error. Any other entry that reaches zero on the same call is used
// up without effect, so two FailNext arms on one function fail only one call.
std::optional<DWORD> ShouldFail(const char* function) {
  // Relaxed fast path: when nothing is armed, no lock is taken.
  if (!gAnyArmed.load(std::memory_order_relaxed)) return std::nullopt;
  std::lock_guard lock(S().mu);
  // The map's std::less<> comparator makes lookup transparent, so the string_view is found without
  // building a std::string.
  auto it = S().armed.find(std::string_view(function));
  if (it == S().armed.end()) return std::nullopt;
  std::optional<DWORD> fail;
  auto& list = it->second;
  for (auto& entry : list) {
    if (--entry.first == 0 && !fail) fail = entry.second;
  }
  // Spent countdowns are removed. Clearing gAnyArmed once the map empties returns later calls to
  // the lock-free path.
  std::erase_if(list, [](const auto& e) { return e.first <= 0; });
  if (list.empty()) {
    S().armed.erase(it);
    if (S().armed.empty()) gAnyArmed = false;
  }
  return fail;
}

// Passing nullopt unfixes the date. gDateFixed mirrors whether a date is held, so FixedDate can
// skip the lock when none is set.
void FixLocalDate(std::optional<Date> date) {
  std::lock_guard lock(S().mu);
  S().date = date;
  gDateFixed = date.has_value();
}

namespace internal {
std::optional<Date> FixedDate() {
  if (!gDateFixed.load(std::memory_order_relaxed)) return std::nullopt;
  std::lock_guard lock(S().mu);
  return S().date;
}
}  // namespace internal

void RecordSpoolCalls(bool on) {
  std::lock_guard lock(S().mu);
  // Turning recording on starts an empty record. Turning it off keeps what was recorded for
  // RecordedCalls to read.
  if (on) S().calls.clear();
  gRecording = on;
}

bool Recording() { return gRecording.load(std::memory_order_relaxed); }

void Record(SpoolCall call) {
  if (!Recording()) return;
  std::lock_guard lock(S().mu);
  S().calls.push_back(std::move(call));
}

std::vector<SpoolCall> RecordedCalls() {
  std::lock_guard lock(S().mu);
  return S().calls;
}

// Keeps the recording order of the matching calls.
std::vector<SpoolCall> RecordedCallsForJob(DWORD jobId) {
  std::lock_guard lock(S().mu);
  std::vector<SpoolCall> out;
  for (const auto& c : S().calls)
    if (c.jobId == jobId) out.push_back(c);
  return out;
}

// Disarms every failure, unfixes the date, empties the record and stops recording, so the next
// test starts with all three hooks off.
void Reset() {
  std::lock_guard lock(S().mu);
  S().armed.clear();
  S().date.reset();
  S().calls.clear();
  gAnyArmed = false;
  gRecording = false;
  gDateFixed = false;
}

}  // namespace quv::testing
