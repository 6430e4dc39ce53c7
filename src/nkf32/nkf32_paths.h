// The converter's two paths inside nkf32, for its own tests and fuzzer (not
// exported).  Both give the same bytes; NkfConvert takes one of them.
#ifndef QUILLET_NKF32_PATHS_H
#define QUILLET_NKF32_PATHS_H

#include <cstddef>

// The SSE2 path exists on x86 only; 32-bit x86 takes it when cpuid says so.
#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#define NKF32_HAVE_SSE2_PATH 1
#else
#define NKF32_HAVE_SSE2_PATH 0
#endif

namespace nkf32 {

// Converts the len bytes of `in` (in[len] is a NUL; NULs before it are
// copied) into `out`, NUL-terminated, under NkfConvert's contract (nkf32.h).
// Returns the bytes written before the terminating NUL.
std::size_t convert_scalar(char *out, const char *in, std::size_t len);
#if NKF32_HAVE_SSE2_PATH
std::size_t convert_sse2(char *out, const char *in, std::size_t len);  // SSE2 CPUs only
#endif

// True when NkfConvert takes the SSE2 path: the CPU has SSE2 and the
// environment variable NKF32_SCALAR was unset or empty when the library was
// loaded.  Setting it lets the tests run the scalar path through one build.
bool sse2_path_taken();

}  // namespace nkf32

#endif  // QUILLET_NKF32_PATHS_H
