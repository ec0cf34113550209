// Linux implementation of the spooler calls on the embedded spool.
//
// A printer handle carries at most one open document. Its bytes are gathered in a buffer of the
// handle and written to the job's spool file in large blocks, so a one-byte WritePrinter costs
// no system call; EndDocPrinter flushes, completes the job and delivers it.
#include <fcntl.h>
#include <sys/single_threaded.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

#include "../handles.h"
#include "quvplatform/kernel.h"
#include "quvplatform/machine.h"
#include "quvplatform/testing.h"
#include "quvplatform/winspool.h"
#include "spool_db.h"
#include "../testing_internal.h"

namespace quv::spool::internal {
namespace {

// Writes are gathered up to 64 KiB before reaching the spool file. For example, with 65000 bytes
// buffered, a 1000-byte write would make 66000, so the buffer is flushed first and the 1000 bytes
// start a new one.
constexpr size_t kBufferSize = 1 << 16;

// One open document of a handle. bytes counts every byte WritePrinter accepted, including those
// still in buffer, and becomes the row's byte count at the end. Once cancelled is set, fd is
// already closed and writes fail.
struct Document {
  DWORD jobId = 0;
  int fd = -1;
  bool pageOpen = false;
  bool cancelled = false;
  uint64_t bytes = 0;
  std::vector<char> buffer;
};

// mu guards doc and lastJob. key is the lower-cased lookup key that job rows carry and that
// SetJobW matches against.
struct PrinterHandle {
  std::shared_ptr<Db> db;
  std::string name;  // as the spool stores it
  std::string key;
  std::mutex mu;
  std::optional<Document> doc;
  DWORD lastJob = 0;  // the job most recently started on the handle, for the call record
};

// The table is allocated once and never deleted, so it stays usable from destructors and other
// threads at any point in the process's life.
quv::internal::HandleTable<PrinterHandle>& Handles() {
  static auto* t = new quv::internal::HandleTable<PrinterHandle>(0x01000000);
  return *t;
}

// Counts closed handles. WritePrinter keeps the handle it used last per thread and looks it up
// again only when a handle was closed since: a picture arrives as millions of one-byte writes,
// and the table lookup would cost more than the write.
std::atomic<uint64_t> gClosed{0};

// One per thread. The handle value and closed count show whether the remembered printer can be
// reused without a table lookup.
struct LastWriteHandle {
  HANDLE handle = nullptr;
  uint64_t closed = 0;
  std::shared_ptr<PrinterHandle> printer;  // keeps the object alive while it is remembered
};

// Looks the handle up again when it differs from the last one, when any handle was closed since,
// or when the last lookup found nothing. The result is null for an unknown handle, and stays alive
// through last.printer after the call returns.
PrinterHandle* HandleForWrite(HANDLE h) {
  // Initial-exec: a few bytes of static TLS instead of a __tls_get_addr call per write.
  static thread_local LastWriteHandle last __attribute__((tls_model("initial-exec")));
  uint64_t closed = gClosed.load(std::memory_order_acquire);
  if (last.handle != h || last.closed != closed || !last.printer) {
    last.printer = Handles().Get(h);
    last.handle = h;
    last.closed = closed;
  }
  return last.printer.get();
}

// Returns before building the record, and its string copy, when recording is off.
void Rec(const char* fn, HANDLE h, DWORD job, DWORD bytes, bool ok, std::u16string text = {}) {
  if (!testing::internal::RecordingFast()) return;
  testing::Record({fn, reinterpret_cast<uintptr_t>(h), job, bytes, ok, std::move(text)});
}

// Retries on EINTR and on partial writes until the whole buffer is written. On failure the buffer
// is kept, errno is left as write set it, and false is returned.
bool Flush(Document& d) {
  size_t off = 0;
  while (off < d.buffer.size()) {
    ssize_t w = write(d.fd, d.buffer.data() + off, d.buffer.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(w);
  }
  d.buffer.clear();
  return true;
}

// Setting fd to -1 makes a second call harmless; a cancelled document closes here after SetJobW
// already closed it.
void CloseFile(Document& d) {
  if (d.fd >= 0) close(d.fd);
  d.fd = -1;
}

// Ends the handle's document: flush, complete, deliver. Caller holds p.mu.
bool EndDocument(PrinterHandle& p) {
  Document& d = *p.doc;
  // A cancelled document skips the update: SetJobW already set its row to cancelled and removed
  // its file.
  bool ok = true;
  if (!d.cancelled) {
    ok = Flush(d);
    CloseFile(d);
    try {
      // The state='spooling' guard leaves a row untouched that another handle cancelled meanwhile.
      p.db->Write([&] {
        Stmt(p.db->handle(),
             ok ? "UPDATE jobs SET state='completed', bytes=? WHERE id=? AND state='spooling'"
                : "UPDATE jobs SET state='abandoned', bytes=? WHERE id=? AND state='spooling'")
            .Bind(1, static_cast<int64_t>(d.bytes))
            .Bind(2, d.jobId)
            .Run();
      });
      // Deliver runs only after the completing transaction has committed; an Error it throws turns
      // the result into a failure.
      if (ok) Deliver(*p.db);
    } catch (const Error& e) {
      SetLastError(e.code());
      ok = false;
    }
    // ERROR_WRITE_FAULT is the fallback for a failed flush. EndDocPrinter clears the last error
    // beforehand so that this fallback applies.
    if (!ok && GetLastError() == 0) SetLastError(ERROR_WRITE_FAULT);
  } else {
    CloseFile(d);
  }
  // The document is dropped whatever the outcome, so the handle can start another one even after a
  // failure.
  p.doc.reset();
  return ok;
}

}  // namespace
}  // namespace quv::spool::internal

using namespace quv::spool::internal;
using quv::spool::Error;

extern "C" {

// Only the RAW datatype is accepted. The name is matched through PrinterKey, so case does not
// matter, and the handle keeps the name as the spool stores it.
BOOL OpenPrinterW(LPCWSTR pPrinterName, LPHANDLE phPrinter, PRINTER_DEFAULTSW* pDefault) {
  std::u16string name = pPrinterName ? std::u16string(pPrinterName) : std::u16string();
  auto fail = [&](DWORD e) {
    SetLastError(e);
    Rec("OpenPrinterW", nullptr, 0, 0, false, name);
    return FALSE;
  };
  // Injected test failures come before any argument check and are recorded like real ones.
  if (auto e = quv::testing::ShouldFail("OpenPrinterW")) return fail(*e);
  if (!pPrinterName || !phPrinter) return fail(ERROR_INVALID_PARAMETER);
  if (pDefault && pDefault->pDatatype && std::u16string(pDefault->pDatatype) != u"RAW")
    return fail(ERROR_INVALID_DATATYPE);
  try {
    auto db = Db::Current();
    auto h = std::make_shared<PrinterHandle>();
    h->db = db;
    h->key = PrinterKey(quv::ToUtf8(name));
    bool found = db->Read([&] {
      Stmt s(db->handle(), "SELECT name FROM printers WHERE key=?");
      s.Bind(1, h->key);
      if (!s.Step()) return false;
      h->name = s.Text(0);
      return true;
    });
    if (!found) return fail(ERROR_INVALID_PRINTER_NAME);
    *phPrinter = Handles().Add(h);
    Rec("OpenPrinterW", *phPrinter, 0, 0, true, name);
    return TRUE;
  } catch (const Error& e) {
    return fail(e.code());
  }
}

// The handle leaves the table before gClosed is raised, so a thread that sees the new count cannot
// find it again. Taking mu waits for a write still in progress. An open document is ended,
// completed and delivered, and TRUE is returned even if that fails.
BOOL ClosePrinter(HANDLE hPrinter) {
  if (auto e = quv::testing::ShouldFail("ClosePrinter")) {
    SetLastError(*e);
    Rec("ClosePrinter", hPrinter, 0, 0, false);
    return FALSE;
  }
  auto p = Handles().Remove(hPrinter);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    Rec("ClosePrinter", hPrinter, 0, 0, false);
    return FALSE;
  }
  gClosed.fetch_add(1, std::memory_order_release);
  std::lock_guard lock(p->mu);
  DWORD job = p->lastJob;
  if (p->doc) EndDocument(*p);
  Rec("ClosePrinter", hPrinter, job, 0, true);
  return TRUE;
}

// The job row is inserted first as spooling, with its owner's pid and start time, so ReapAbandoned
// can mark it abandoned if this process dies. The id is read inside the same transaction that
// inserted it. Returns 0 on failure.
DWORD StartDocPrinterW(HANDLE hPrinter, DWORD level, LPBYTE pDocInfo) {
  auto* info = reinterpret_cast<DOC_INFO_1W*>(pDocInfo);
  std::u16string docName = info && info->pDocName ? std::u16string(info->pDocName) : std::u16string();
  auto fail = [&](DWORD e) -> DWORD {
    SetLastError(e);
    Rec("StartDocPrinterW", hPrinter, 0, 0, false, docName);
    return 0;
  };
  if (auto e = quv::testing::ShouldFail("StartDocPrinterW")) return fail(*e);
  auto p = Handles().Get(hPrinter);
  if (!p) return fail(ERROR_INVALID_HANDLE);
  if (level != 1 || !info) return fail(ERROR_INVALID_PARAMETER);
  if (info->pOutputFile) return fail(ERROR_INVALID_PARAMETER);
  if (info->pDatatype && std::u16string(info->pDatatype) != u"RAW") return fail(ERROR_INVALID_DATATYPE);
  std::lock_guard lock(p->mu);
  // A handle carries at most one open document at a time.
  if (p->doc) return fail(ERROR_INVALID_PRINTER_STATE);
  try {
    auto self = SelfId();
    DWORD id = p->db->Write([&] {
      Stmt(p->db->handle(),
           "INSERT INTO jobs(printer_key, printer, document, datatype, state, owner_pid, owner_start, "
           "submitted) VALUES(?, ?, ?, 'RAW', 'spooling', ?, ?, ?)")
          .Bind(1, p->key)
          .Bind(2, p->name)
          .Bind(3, quv::ToUtf8(docName))
          .Bind(4, self.pid)
          .Bind(5, self.start)
          .Bind(6, static_cast<int64_t>(std::time(nullptr)))
          .Run();
      return static_cast<DWORD>(sqlite3_last_insert_rowid(p->db->handle()));
    });
    Document d;
    d.jobId = id;
    d.fd = open(p->db->JobFile(id).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The row already exists, so a spool file that cannot be opened leaves it abandoned rather
    // than spooling.
    if (d.fd < 0) {
      DWORD err = errno == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED;
      p->db->Write([&] {
        Stmt(p->db->handle(), "UPDATE jobs SET state='abandoned' WHERE id=?").Bind(1, id).Run();
      });
      return fail(err);
    }
    d.buffer.reserve(kBufferSize);
    p->doc = std::move(d);
    p->lastJob = id;
    Rec("StartDocPrinterW", hPrinter, id, 0, true, docName);
    return id;
  } catch (const Error& e) {
    return fail(e.code());
  }
}

// The job id is read under the lock first so that the call record carries it even when the call
// fails.
BOOL StartPagePrinter(HANDLE hPrinter) {
  auto p = Handles().Get(hPrinter);
  DWORD job = 0;
  auto result = [&](bool ok, DWORD e = 0) {
    if (!ok) SetLastError(e);
    Rec("StartPagePrinter", hPrinter, job, 0, ok);
    return ok ? TRUE : FALSE;
  };
  if (p) {
    std::lock_guard lock(p->mu);
    if (p->doc) job = p->doc->jobId;
  }
  if (auto e = quv::testing::ShouldFail("StartPagePrinter")) return result(false, *e);
  if (!p) return result(false, ERROR_INVALID_HANDLE);
  std::lock_guard lock(p->mu);
  if (!p->doc) return result(false, ERROR_SPL_NO_STARTDOC);
  p->doc->pageOpen = true;
  return result(true);
}

// The write goes through the per-thread cached handle instead of a table lookup.
BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  if (pcWritten) *pcWritten = 0;
  PrinterHandle* p = HandleForWrite(hPrinter);
  if (auto e = quv::testing::internal::ShouldFailFast("WritePrinter")) {
    DWORD job = 0;
    if (p) {
      std::lock_guard lock(p->mu);
      if (p->doc) job = p->doc->jobId;
    }
    SetLastError(*e);
    Rec("WritePrinter", hPrinter, job, cbBuf, false);
    return FALSE;
  }
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    Rec("WritePrinter", hPrinter, 0, cbBuf, false);
    return FALSE;
  }
  // While the process has one thread no other can hold or want the handle's lock (only this
  // thread could start one), so the common one-byte write of a single-threaded program skips it.
  std::unique_lock lock(p->mu, std::defer_lock);
  if (!__libc_single_threaded) lock.lock();
  if (!p->doc) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    Rec("WritePrinter", hPrinter, 0, cbBuf, false);
    return FALSE;
  }
  Document& d = *p->doc;
  auto done = [&](bool ok, DWORD e = 0) {
    if (!ok) SetLastError(e);
    if (quv::testing::internal::RecordingFast()) Rec("WritePrinter", hPrinter, d.jobId, cbBuf, ok);
    return ok ? TRUE : FALSE;
  };
  if (d.cancelled) return done(false, ERROR_PRINT_CANCELLED);
  if (cbBuf > 0 && !pBuf) return done(false, ERROR_INVALID_PARAMETER);
  const char* src = static_cast<const char*>(pBuf);
  // For example, with 60000 bytes buffered and cbBuf = 100000: the 60000 are flushed, the 100000
  // are copied in and flushed at once, and src is cleared so they are not appended again.
  if (d.buffer.size() + cbBuf > kBufferSize) {
    if (!Flush(d)) return done(false, errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    if (cbBuf >= kBufferSize) {
      d.buffer.assign(src, src + cbBuf);
      if (!Flush(d)) return done(false, errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
      src = nullptr;
    }
  }
  // The common one-byte write uses push_back, which is cheaper than a range insert.
  if (src && cbBuf == 1) d.buffer.push_back(*src);
  else if (src) d.buffer.insert(d.buffer.end(), src, src + cbBuf);
  d.bytes += cbBuf;
  if (pcWritten) *pcWritten = cbBuf;
  return done(true);
}

BOOL EndPagePrinter(HANDLE hPrinter) {
  auto p = Handles().Get(hPrinter);
  DWORD job = 0;
  if (p) {
    std::lock_guard lock(p->mu);
    if (p->doc) job = p->doc->jobId;
  }
  auto result = [&](bool ok, DWORD e = 0) {
    if (!ok) SetLastError(e);
    Rec("EndPagePrinter", hPrinter, job, 0, ok);
    return ok ? TRUE : FALSE;
  };
  if (auto e = quv::testing::ShouldFail("EndPagePrinter")) return result(false, *e);
  if (!p) return result(false, ERROR_INVALID_HANDLE);
  std::lock_guard lock(p->mu);
  if (!p->doc) return result(false, ERROR_SPL_NO_STARTDOC);
  p->doc->pageOpen = false;
  return result(true);
}

// The last error is cleared before EndDocument, which then sets its own code. result sets an error
// only when one is given, so it never overwrites that code with 0.
BOOL EndDocPrinter(HANDLE hPrinter) {
  auto p = Handles().Get(hPrinter);
  DWORD job = 0;
  if (p) {
    std::lock_guard lock(p->mu);
    if (p->doc) job = p->doc->jobId;
  }
  auto result = [&](bool ok, DWORD e = 0) {
    if (!ok && e) SetLastError(e);
    Rec("EndDocPrinter", hPrinter, job, 0, ok);
    return ok ? TRUE : FALSE;
  };
  if (auto e = quv::testing::ShouldFail("EndDocPrinter")) return result(false, *e);
  if (!p) return result(false, ERROR_INVALID_HANDLE);
  std::lock_guard lock(p->mu);
  if (!p->doc) return result(false, ERROR_SPL_NO_STARTDOC);
  SetLastError(0);
  bool ok = EndDocument(*p);
  return result(ok, ok ? 0 : GetLastError());
}

// Only level 0 with JOB_CONTROL_CANCEL is accepted. A job that belongs to another printer, is
// unknown, or has already started delivery (delivery != 0) yields ERROR_INVALID_PARAMETER.
BOOL SetJobW(HANDLE hPrinter, DWORD jobId, DWORD level, LPBYTE pJob, DWORD command) {
  auto p = Handles().Get(hPrinter);
  auto result = [&](bool ok, DWORD e = 0) {
    if (!ok) SetLastError(e);
    Rec("SetJobW", hPrinter, jobId, 0, ok);
    return ok ? TRUE : FALSE;
  };
  if (auto e = quv::testing::ShouldFail("SetJobW")) return result(false, *e);
  if (!p) return result(false, ERROR_INVALID_HANDLE);
  if (level != 0 || pJob || command != JOB_CONTROL_CANCEL) return result(false, ERROR_INVALID_PARAMETER);
  try {
    // Only a job of this printer that has not reached its port can still be cancelled.
    bool changed = p->db->Write([&] {
      Stmt(p->db->handle(),
           "UPDATE jobs SET state='cancelled' WHERE id=? AND printer_key=? AND "
           "(state='spooling' OR (state='completed' AND delivery=0))")
          .Bind(1, jobId)
          .Bind(2, p->key)
          .Run();
      return sqlite3_changes(p->db->handle()) > 0;
    });
    if (!changed) return result(false, ERROR_INVALID_PARAMETER);
    {
      // If the cancelled job is this handle's own open document, its buffer is released and its
      // file closed, so later writes fail with ERROR_PRINT_CANCELLED and EndDocument flushes
      // nothing.
      std::lock_guard lock(p->mu);
      if (p->doc && p->doc->jobId == jobId) {
        p->doc->cancelled = true;
        p->doc->buffer.clear();
        p->doc->buffer.shrink_to_fit();
        CloseFile(*p->doc);
      }
    }
    std::error_code ec;
    // A failed removal is ignored, for example when the file does not exist.
    std::filesystem::remove(p->db->JobFile(jobId), ec);
    return result(true);
  } catch (const Error& e) {
    return result(false, e.code());
  }
}

}  // extern "C"

namespace quv::spool::internal {

// Returns the handle's spool database and fills key. For an unknown handle it returns null and
// leaves key unchanged.
std::shared_ptr<Db> PrinterOfHandle(HANDLE h, std::string& key) {
  auto p = Handles().Get(h);
  if (!p) return nullptr;
  key = p->key;
  return p->db;
}

}  // namespace quv::spool::internal
