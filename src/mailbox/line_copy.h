// The rewrites' hot loops: whole lines copied from the read block into the
// write block with their line ends changed, and the scan that finds the CR
// and 0x1A bytes the reading rules drop. Each runs on the widest path the
// CPU offers (AVX2, SSE2, or plain C++), chosen once at start-up; every path
// gives the same bytes as the plain one, which is the reference.
#pragma once

#include <cstddef>

// Input bytes taken (whole lines only) and output bytes written.
struct CopiedLines {
  size_t taken;
  size_t written;
};

// Copies the lines at the start of in[0..n) to out, each LF as CR LF, and
// stops before the first line that lacks its LF within n, that does not fit
// in the room bytes left at out, or (when judged) that needs a decision: one
// beginning with 'F', or an empty line whose next line begins with 'F' or
// lies past n. out may be written past what is returned, within room.
CopiedLines copy_lines_to_crlf(const char* in, size_t n, char* out, size_t room, bool judged);

// The way back: copies lines with CR LF or LF as LF, stopping before a line
// that begins with '=', '>' or 'F', lacks its LF within n, or does not fit.
CopiedLines copy_lines_to_lf(const char* in, size_t n, char* out, size_t room);

// Offset of the first CR or 0x1A in p[0..n), n when there is none.
size_t find_cr_or_eof_mark(const char* p, size_t n);
// Offset of the first c in p[0..n), n when there is none: the C library's
// memchr is a byte-at-a-time loop in some Windows runtimes.
size_t find_byte(const char* p, size_t n, char c);

// ---- the paths, for tests, fuzzers and benchmarks ------------------------------

struct LineCopyPath {
  const char* name;  // "scalar", "sse2", "avx2"
  CopiedLines (*to_crlf)(const char* in, size_t n, char* out, size_t room, bool judged);
  CopiedLines (*to_lf)(const char* in, size_t n, char* out, size_t room);
  size_t (*find_either)(const char* p, size_t n, char a, char b);  // the first a or b
};

// The paths this CPU can run, the scalar reference first; count receives how many.
const LineCopyPath* line_copy_paths(size_t& count);

// The path the functions above take: the widest one, or the one named by the
// environment variable QUILLET_VECTOR (scalar, sse2, avx2) when it is set.
const LineCopyPath& chosen_line_copy_path();
