#include "Crc32.h"

#include <libdeflate.h>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define KV_CRC_VPCLMUL 1
#endif

#ifdef KV_CRC_VPCLMUL
namespace {

// CRC-32 by folding with carry-less multiplication, 256 bytes a step in 512-bit registers:
// libdeflate 1.14 (Debian 12's, and the Windows libraries cross-built from it) folds in 128-bit
// registers only, and on a processor that multiplies four lanes at once this is three to four
// times as fast on data in the cache (bench/RESULTS.md). Each fold constant is x^(d+32) and
// x^(d-32) mod P(x), bit-reflected and shifted by one, for a fold distance of d bits; then x^64 mod
// P(x), P(x) and the Barrett constant for the final reduction. The state is the inverted CRC.
#define KV_ALVO_CLMUL __attribute__((target("pclmul,sse4.1")))
#define KV_ALVO_CLMUL512 __attribute__((target("pclmul,sse4.1,avx512f,vpclmulqdq")))

KV_ALVO_CLMUL __m128i Carregar(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// `a` folded forward by the distance `k` stands for, with the next block `b` added.
KV_ALVO_CLMUL __m128i Dobrar(__m128i a, __m128i k, __m128i b) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

// The four 16-byte lanes x1..x4 of the last 64 bytes folded, then the rest of `n` (a multiple
// of 16) folded in and reduced to 32 bits.
KV_ALVO_CLMUL std::uint32_t Reduzir(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                    const unsigned char* p, std::size_t n) {
  const __m128i k128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k64 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i polinomio = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mascara32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = Dobrar(x1, k128, x2);
  x1 = Dobrar(x1, k128, x3);
  x1 = Dobrar(x1, k128, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = Dobrar(x1, k128, Carregar(p));

  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k128, 0x10));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mascara32), k64, 0x00),
                    _mm_srli_si128(x, 4));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, mascara32), polinomio, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, mascara32), polinomio, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

KV_ALVO_CLMUL512 __m512i Carregar512(const unsigned char* p) {
  return _mm512_loadu_si512(p);
}

KV_ALVO_CLMUL512 __m512i Dobrar512(__m512i a, __m512i k, __m512i b) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00),
                                   _mm512_clmulepi64_epi128(a, k, 0x11), b, 0x96);
}

// Four 64-byte registers of four lanes each, 256 bytes a step. `n` a multiple of 16, at least
// 256.
KV_ALVO_CLMUL512 std::uint32_t CrcDobrado512(std::uint32_t estado, const unsigned char* p,
                                             std::size_t n) {
  const __m512i k2048 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a,
                                         0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a);
  const __m512i k512 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4,
                                        0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4);
  __m512i z1 = _mm512_xor_si512(Carregar512(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, estado));
  __m512i z2 = Carregar512(p + 64), z3 = Carregar512(p + 128), z4 = Carregar512(p + 192);
  for (p += 256, n -= 256; n >= 256; p += 256, n -= 256) {
    z1 = Dobrar512(z1, k2048, Carregar512(p));
    z2 = Dobrar512(z2, k2048, Carregar512(p + 64));
    z3 = Dobrar512(z3, k2048, Carregar512(p + 128));
    z4 = Dobrar512(z4, k2048, Carregar512(p + 192));
  }
  z1 = Dobrar512(z1, k512, z2);
  z1 = Dobrar512(z1, k512, z3);
  z1 = Dobrar512(z1, k512, z4);
  for (; n >= 64; p += 64, n -= 64) z1 = Dobrar512(z1, k512, Carregar512(p));
  alignas(64) unsigned char faixas[64];
  _mm512_store_si512(faixas, z1);
  return Reduzir(Carregar(faixas), Carregar(faixas + 16), Carregar(faixas + 32),
                 Carregar(faixas + 48), p, n);
}

}  // namespace
#endif

std::uint32_t Crc32(std::uint32_t crc, const void* dados, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(dados);
#ifdef KV_CRC_VPCLMUL
  if (n >= 256 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") &&
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) {
    const std::size_t dobrados = n & ~std::size_t{15};
    crc = ~CrcDobrado512(~crc, p, dobrados);
    p += dobrados;
    n -= dobrados;
  }
#endif
  // libdeflate gives 0 for no data at a null pointer, not the value carried in.
  if (n == 0) return crc;
  // Elsewhere libdeflate's folding in 128-bit registers beats the one we had (bench/RESULTS.md).
  return libdeflate_crc32(crc, p, n);
}
