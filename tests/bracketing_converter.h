// A stand-in converter for tests: it brackets every piece it is given, so
// where the pieces end shows in the output.
#pragma once

#include <cstring>

#include "platform/platform.h"

inline void CONVERTER_CALL bracket(char* out, const char* in) {
  size_t n = std::strlen(in);
  out[0] = '[';
  std::memcpy(out + 1, in, n);
  out[n + 1] = ']';
  out[n + 2] = '\0';
}
