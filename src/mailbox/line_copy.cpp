#include "mailbox/line_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#define QUILLET_X86 1
#include <immintrin.h>
#else
#define QUILLET_X86 0
#endif

// The small helpers and the vector templates are always inlined: on 32-bit
// x86 a function compiled for SSE2 does not inline ordinary ones by itself
// (their floating-point settings differ), and a call per line would cost.
#define QUILLET_INLINE inline __attribute__((always_inline))

namespace {

constexpr char eof_mark = 0x1A;

// Forward: the line at s may be a separator, or is an empty line that a
// separator (or bytes not yet read) may follow, which decides whether it stays.
QUILLET_INLINE bool needs_decision(const char* in, size_t n, size_t s) {
  if (in[s] == 'F') return true;
  return in[s] == '\n' && (s + 1 >= n || in[s + 1] == 'F');
}

// Back: a delimiter line begins with '='; quoting looks at '>' and 'F'.
QUILLET_INLINE bool needs_care_back(char c) { return c == '=' || c == '>' || c == 'F'; }

// ---- the scalar reference --------------------------------------------------------

CopiedLines to_crlf_scalar(const char* in, size_t n, char* out, size_t room, bool judged) {
  size_t taken = 0;
  size_t written = 0;
  while (taken < n) {
    if (judged && needs_decision(in, n, taken)) break;
    size_t lf = taken;
    while (lf < n && in[lf] != '\n') ++lf;
    if (lf == n) break;
    size_t length = lf - taken;
    if (room - written < length + 2) break;
    std::memcpy(out + written, in + taken, length);
    out[written + length] = '\r';
    out[written + length + 1] = '\n';
    written += length + 2;
    taken = lf + 1;
  }
  return {taken, written};
}

CopiedLines to_lf_scalar(const char* in, size_t n, char* out, size_t room) {
  size_t taken = 0;
  size_t written = 0;
  while (taken < n && !needs_care_back(in[taken])) {
    size_t lf = taken;
    while (lf < n && in[lf] != '\n') ++lf;
    if (lf == n) break;
    size_t length = lf - taken - (lf > taken && in[lf - 1] == '\r');
    if (room - written < length + 1) break;
    std::memcpy(out + written, in + taken, length);
    out[written + length] = '\n';
    written += length + 1;
    taken = lf + 1;
  }
  return {taken, written};
}

size_t find_either_scalar(const char* p, size_t n, char a, char b) {
  size_t i = 0;
  while (i < n && p[i] != a && p[i] != b) ++i;
  return i;
}

// ---- the vector paths ---------------------------------------------------------------
//
// Each chunk of input is stored whole at its place in out; each LF in it then
// shifts the rest of the chunk by one byte, storing it once more after the CR
// (or over the CR that goes). Lines stay whole: what is returned ends after a
// line feed, and the scalar path finishes the last few lines near the ends.

#if QUILLET_X86

#define QUILLET_TARGET(isa) __attribute__((target(isa)))

// Chunks a scan for two bytes tests at once before it looks closer.
constexpr size_t run_chunks = 8;

// The offset of a mask's lowest set bit, as wide as a pointer so that it
// needs no widening before it is added to one.
QUILLET_INLINE size_t lowest_bit(uint32_t mask) { return static_cast<size_t>(__builtin_ctzl(mask)); }

// What the paths do to a chunk at a time. Only pointers and masks cross these
// functions, never vector values, so no call depends on the vector ABI.
struct Sse2 {
  static constexpr size_t width = 16;
  QUILLET_TARGET("sse2") static __m128i load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  QUILLET_TARGET("sse2") static uint32_t equal(const char* p, char c) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(p), _mm_set1_epi8(c))));
  }
  QUILLET_TARGET("sse2") static uint32_t either(const char* p, char a, char b) {
    const __m128i v = load(p);
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b)));
    return static_cast<uint32_t>(_mm_movemask_epi8(hits));
  }
  QUILLET_TARGET("sse2") static void copy(char* to, const char* from) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), load(from));
  }
  QUILLET_TARGET("sse2") static bool either_in_run(const char* p, char a, char b) {
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    __m128i hits = _mm_setzero_si128();
    for (size_t i = 0; i < run_chunks * width; i += width) {
      const __m128i v = load(p + i);
      hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
    }
    return _mm_movemask_epi8(hits) != 0;
  }
};

struct Avx2 {
  static constexpr size_t width = 32;
  QUILLET_TARGET("avx2") static __m256i load(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  QUILLET_TARGET("avx2") static uint32_t equal(const char* p, char c) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p), _mm256_set1_epi8(c))));
  }
  QUILLET_TARGET("avx2") static uint32_t either(const char* p, char a, char b) {
    const __m256i v = load(p);
    const __m256i hits =
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(a)), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(b)));
    return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
  }
  QUILLET_TARGET("avx2") static void copy(char* to, const char* from) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), load(from));
  }
  QUILLET_TARGET("avx2") static bool either_in_run(const char* p, char a, char b) {
    const __m256i va = _mm256_set1_epi8(a);
    const __m256i vb = _mm256_set1_epi8(b);
    __m256i hits = _mm256_setzero_si256();
    for (size_t i = 0; i < run_chunks * width; i += width) {
      const __m256i v = load(p + i);
      hits = _mm256_or_si256(hits, _mm256_or_si256(_mm256_cmpeq_epi8(v, va), _mm256_cmpeq_epi8(v, vb)));
    }
    return _mm256_testz_si256(hits, hits) == 0;
  }
};

// Where the line holding the byte before p starts: after the last LF before p.
const char* line_start(const char* in, const char* p) {
  while (p > in && p[-1] != '\n') --p;
  return p;
}

// Puts a CR before each line feed in lfs, shifting the rest of the chunk one
// byte on each time; o then moves on by the CRs put.
template <class V>
QUILLET_INLINE char* put_crs(char* o, const char* p, uint32_t lfs) {
  do {
    const size_t at = lowest_bit(lfs);
    lfs &= lfs - 1;
    o[at] = '\r';
    ++o;
    // Keeps o a counter: otherwise the compiler works it out again after the
    // loop from a population count, which costs more on the usual single turn.
    __asm__("" : "+r"(o));
    V::copy(o + at, p + at);
  } while (lfs != 0);
  return o;
}

// The bits below bit k, for k up to 32.
QUILLET_INLINE uint32_t bits_below(size_t k) { return static_cast<uint32_t>((uint64_t{1} << k) - 1); }

// Ends the copying at the first line feed in the chunk at p (stored at o) that
// is followed by 'F': the lines through it go, unless it ends an empty line,
// which waits for the decision too. Returns what was taken and written.
template <class V>
QUILLET_INLINE CopiedLines stop_before_decision(const char* in, char* out, const char* p, char* o, uint32_t lfs,
                                                uint32_t decisions) {
  const size_t at = lowest_bit(decisions);
  // The byte before is in: the entry test stops at an empty first line before one.
  const size_t taken = p[static_cast<ptrdiff_t>(at) - 1] == '\n' ? at : at + 1;
  const uint32_t lfs_taken = lfs & bits_below(taken);
  if (lfs_taken != 0) o = put_crs<V>(o, p, lfs_taken);
  return {static_cast<size_t>(p + taken - in), static_cast<size_t>(o + taken - out)};
}

// Compiled into each target function below, never on its own. Pointers, not
// offsets, so that the 32-bit build keeps its loop in registers.
template <class V, bool judged>
QUILLET_INLINE CopiedLines to_crlf_vector(const char* in, size_t n, char* out, size_t room) {
  constexpr size_t w = V::width;
  if (n == 0 || (judged && needs_decision(in, n, 0))) return {0, 0};
  // Loads reach 2w bytes past a chunk's start, the judgement two bytes past
  // the chunk, stores at most 3w bytes past its place in out.
  if (n < 2 * w + 2 || room < 3 * w) return to_crlf_scalar(in, n, out, room, judged);
  const char* p = in;  // the chunk
  char* o = out;       // where it goes: CRs written so far are o - p - (out - in)
  const char* const p_last = in + n - (2 * w + 2);
  const char* const o_last = out + room - 3 * w;
  while (p <= p_last && o <= o_last) {
    // A chunk takes at most 2w bytes of out: run as many as surely fit with
    // one test a chunk.
    const size_t chunks = std::min(static_cast<size_t>(p_last - p) / w, static_cast<size_t>(o_last - o) / (2 * w)) + 1;
    const char* const p_end = p + chunks * w;
    do {
      const uint32_t lfs = V::equal(p, '\n');
      V::copy(o, p);
      if (lfs != 0) {
        // A line feed followed by 'F' ends the line before one that may be a
        // separator, or an empty line that one may follow.
        const uint32_t decisions = judged ? lfs & V::equal(p + 1, 'F') : 0;
        if (decisions != 0) return stop_before_decision<V>(in, out, p, o, lfs, decisions);
        o = put_crs<V>(o, p, lfs);
      }
      p += w;
      o += w;
    } while (p != p_end);
  }
  const size_t line = static_cast<size_t>(line_start(in, p) - in);
  const size_t line_out = static_cast<size_t>(o - out) - static_cast<size_t>(p - in) + line;
  const CopiedLines rest = to_crlf_scalar(in + line, n - line, out + line_out, room - line_out, judged);
  return {line + rest.taken, line_out + rest.written};
}

template <class V>
QUILLET_INLINE CopiedLines to_lf_vector(const char* in, size_t n, char* out, size_t room) {
  constexpr size_t w = V::width;
  if (n == 0 || needs_care_back(in[0])) return {0, 0};
  if (n < 2 * w + 2 || room < 2 * w) return to_lf_scalar(in, n, out, room);
  const char* p = in;
  char* o = out;  // CRs dropped so far: (p - in) - (o - out)
  const char* const p_last = in + n - (2 * w + 2);
  const char* const o_last = out + room - 2 * w;
  while (p <= p_last && o <= o_last) {
    // A chunk takes at most w bytes of out: run as many as surely fit with
    // one test a chunk.
    const size_t chunks = std::min(static_cast<size_t>(p_last - p), static_cast<size_t>(o_last - o)) / w + 1;
    const char* const p_end = p + chunks * w;
    do {
      uint32_t lfs = V::equal(p, '\n');
      V::copy(o, p);
      while (lfs != 0) {
        const size_t at = lowest_bit(lfs);
        lfs &= lfs - 1;
        // A CR right before the LF goes; an empty line's byte before is an LF.
        const char* lf = p + at;
        if (lf > in && lf[-1] == '\r') {
          --o;
          V::copy(o + at, lf);
        }
        if (needs_care_back(lf[1])) return {static_cast<size_t>(lf + 1 - in), static_cast<size_t>(o + at + 1 - out)};
      }
      p += w;
      o += w;
    } while (p != p_end);
  }
  const size_t line = static_cast<size_t>(line_start(in, p) - in);
  const size_t line_out = line - (static_cast<size_t>(p - in) - static_cast<size_t>(o - out));
  const CopiedLines rest = to_lf_scalar(in + line, n - line, out + line_out, room - line_out);
  return {line + rest.taken, line_out + rest.written};
}

template <class V>
QUILLET_INLINE size_t find_either_vector(const char* p, size_t n, char a, char b) {
  constexpr size_t w = V::width;
  const char* q = p;
  // Several chunks a step, tested together: most blocks hold neither byte.
  if (n >= run_chunks * w) {
    const char* const last = p + n - run_chunks * w;
    while (q <= last && !V::either_in_run(q, a, b)) q += run_chunks * w;
  }
  for (; static_cast<size_t>(p + n - q) >= w; q += w) {
    const uint32_t hits = V::either(q, a, b);
    if (hits != 0) return static_cast<size_t>(q - p) + lowest_bit(hits);
  }
  return static_cast<size_t>(q - p) + find_either_scalar(q, static_cast<size_t>(p + n - q), a, b);
}

// The entry points of each path: the template compiled for the target.
#define QUILLET_PATH(isa) __attribute__((target(isa)))

QUILLET_PATH("sse2") CopiedLines to_crlf_sse2(const char* in, size_t n, char* out, size_t room, bool judged) {
  return judged ? to_crlf_vector<Sse2, true>(in, n, out, room) : to_crlf_vector<Sse2, false>(in, n, out, room);
}
QUILLET_PATH("sse2") CopiedLines to_lf_sse2(const char* in, size_t n, char* out, size_t room) {
  return to_lf_vector<Sse2>(in, n, out, room);
}
QUILLET_PATH("sse2") size_t find_either_sse2(const char* p, size_t n, char a, char b) {
  return find_either_vector<Sse2>(p, n, a, b);
}

QUILLET_PATH("avx2,bmi") CopiedLines to_crlf_avx2(const char* in, size_t n, char* out, size_t room, bool judged) {
  return judged ? to_crlf_vector<Avx2, true>(in, n, out, room) : to_crlf_vector<Avx2, false>(in, n, out, room);
}
QUILLET_PATH("avx2,bmi") CopiedLines to_lf_avx2(const char* in, size_t n, char* out, size_t room) {
  return to_lf_vector<Avx2>(in, n, out, room);
}
QUILLET_PATH("avx2,bmi") size_t find_either_avx2(const char* p, size_t n, char a, char b) {
  return find_either_vector<Avx2>(p, n, a, b);
}

#endif  // QUILLET_X86

// Widest last: each path's CPU also runs the ones before it.
const LineCopyPath all_paths[] = {
    {"scalar", to_crlf_scalar, to_lf_scalar, find_either_scalar},
#if QUILLET_X86
    {"sse2", to_crlf_sse2, to_lf_sse2, find_either_sse2},
    {"avx2", to_crlf_avx2, to_lf_avx2, find_either_avx2},
#endif
};

size_t runnable_paths() {
  size_t count = 1;
#if QUILLET_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) ++count;
  // cpuid and the OS's saving of the registers; tzcnt and blsr come with AVX2
  if (count == 2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")) ++count;
#endif
  return count;
}

const size_t runnable_count = runnable_paths();

const LineCopyPath* choose_path() {
  const LineCopyPath* chosen = &all_paths[runnable_count - 1];
  const char* wanted = std::getenv("QUILLET_VECTOR");
  for (size_t i = 0; wanted != nullptr && i < runnable_count; ++i) {
    if (std::strcmp(wanted, all_paths[i].name) == 0) chosen = &all_paths[i];
  }
  return chosen;
}

// Chosen once, at start-up: no per-call test.
const LineCopyPath* const chosen_path = choose_path();

}  // namespace

CopiedLines copy_lines_to_crlf(const char* in, size_t n, char* out, size_t room, bool judged) {
  return chosen_path->to_crlf(in, n, out, room, judged);
}

CopiedLines copy_lines_to_lf(const char* in, size_t n, char* out, size_t room) {
  return chosen_path->to_lf(in, n, out, room);
}

size_t find_cr_or_eof_mark(const char* p, size_t n) { return chosen_path->find_either(p, n, '\r', eof_mark); }

size_t find_byte(const char* p, size_t n, char c) { return chosen_path->find_either(p, n, c, c); }

const LineCopyPath* line_copy_paths(size_t& count) {
  count = runnable_count;
  return all_paths;
}

const LineCopyPath& chosen_line_copy_path() { return *chosen_path; }
