#pragma once
// CRC-32 as zlib computes it.

#include <cstddef>
#include <cstdint>

// zlib's crc32 (`crc` the value so far, 0 to start), faster where the processor multiplies
// without carries.
std::uint32_t Crc32(std::uint32_t crc, const void* dados, std::size_t n);
