// Buffered byte streams over C runtime files, read and written one byte at a time.
//
// The command-script work goes through files byte by byte; these streams keep that shape while
// costing one fread or fwrite per 64 KiB: Get and Put are inline and touch only the buffer, so a
// byte costs no system call, no allocation and no indirect call. Neither stream owns its FILE.
#ifndef QUVPRINTERLIB_BYTE_STREAM_H
#define QUVPRINTERLIB_BYTE_STREAM_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quv::lib {

inline constexpr size_t kStreamBuffer = 64 * 1024;

class ByteReader {
 public:
  explicit ByteReader(FILE* f) : f_(f), buf_(new unsigned char[kStreamBuffer]) {}

  // The next byte, or -1 at the end of the file or on a read error (see Failed).
  int Get() {
    if (pos_ == len_ && !Fill()) return -1;
    return buf_[pos_++];
  }
  // True when the stream ended because reading failed rather than at the end of the file.
  bool Failed() const { return failed_; }

 private:
  bool Fill() {
    pos_ = 0;
    len_ = std::fread(buf_.get(), 1, kStreamBuffer, f_);
    if (len_ == 0) {
      failed_ = std::ferror(f_) != 0;
      return false;
    }
    return true;
  }

  FILE* f_;
  std::unique_ptr<unsigned char[]> buf_;
  size_t pos_ = 0, len_ = 0;
  bool failed_ = false;
};

class ByteWriter {
 public:
  explicit ByteWriter(FILE* f) : f_(f), buf_(new unsigned char[kStreamBuffer]) {}

  void Put(int b) {
    if (pos_ == kStreamBuffer) Flush();
    buf_[pos_++] = static_cast<unsigned char>(b);
  }
  void Write(const unsigned char* p, size_t n) {
    while (n > 0) {
      if (pos_ == kStreamBuffer) Flush();
      size_t k = kStreamBuffer - pos_ < n ? kStreamBuffer - pos_ : n;
      std::memcpy(buf_.get() + pos_, p, k);
      pos_ += k;
      p += k;
      n -= k;
    }
  }
  // Hands everything to the file and flushes it; false when any write failed (disk full...).
  bool Finish() {
    Flush();
    if (std::fflush(f_) != 0) failed_ = true;
    return !failed_;
  }
  bool Failed() const { return failed_; }

 private:
  void Flush() {
    if (pos_ > 0 && !failed_ && std::fwrite(buf_.get(), 1, pos_, f_) != pos_) failed_ = true;
    pos_ = 0;
  }

  FILE* f_;
  std::unique_ptr<unsigned char[]> buf_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace quv::lib

#endif
