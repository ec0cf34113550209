// SHA-256, for turning names too long for a POSIX object name into a fixed-length one that no
// other name reaches in practice.
#ifndef QUVPLATFORM_SHA256_H
#define QUVPLATFORM_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quv::internal {

std::array<uint8_t, 32> Sha256(const void* data, size_t size);
// Lower-case hex of the first `bytes` bytes of the digest.
std::string Sha256Hex(const void* data, size_t size, size_t bytes = 32);

}  // namespace quv::internal

#endif
