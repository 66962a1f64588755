// Finding the first of a few bytes sixteen at a time where the processor has
// SSE2, one at a time elsewhere; inline, so that the bytes sought fold into
// the caller's loop.
#ifndef VELMORA_PLATFORM_BYTE_SEARCH_H_
#define VELMORA_PLATFORM_BYTE_SEARCH_H_

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/// Where the first byte from `from` on that is A, B, C or D stands in
/// `data`; data.size() when there is none.
template <char A, char B, char C, char D>
inline std::size_t findFirstOf(std::string_view data, std::size_t from) {
  const char* begin = data.data();
  const char* p = begin + from;
  const char* end = begin + data.size();
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(A);
  const __m128i b = _mm_set1_epi8(B);
  const __m128i c = _mm_set1_epi8(C);
  const __m128i d = _mm_set1_epi8(D);
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, c), _mm_cmpeq_epi8(v, d)));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) {
      return static_cast<std::size_t>(p - begin) +
             static_cast<std::size_t>(
                 __builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; p < end; ++p) {
    char x = *p;
    if (x == A || x == B || x == C || x == D) {
      break;
    }
  }
  return static_cast<std::size_t>(p - begin);
}

#endif  // VELMORA_PLATFORM_BYTE_SEARCH_H_
