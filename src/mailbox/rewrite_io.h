// What the rewrites in both directions share around their callbacks: the
// block writer that gathers output into 1 MiB writes, and the in-memory
// input and output the *_text variants run on. Internal to src/mailbox and
// src/tombox.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "mailbox/mailbox.h"

inline constexpr size_t io_buffer_size = size_t{1} << 20;

// Output gathered into blocks of io_buffer_size. After a failed write,
// nothing more is written and failed stays set.
struct Writer {
  MailboxOutput out;
  std::unique_ptr<char[]> data;
  size_t used = 0;
  bool failed = false;
};

inline void flush(Writer& w) {
  if (w.used > 0 && !w.failed && !w.out.write(w.out.context, w.data.get(), w.used)) w.failed = true;
  w.used = 0;
}

inline void put(Writer& w, const char* p, size_t n) {
  if (w.used + n > io_buffer_size) {
    flush(w);
    if (n > io_buffer_size) {
      if (!w.failed && !w.out.write(w.out.context, p, n)) w.failed = true;
      return;
    }
  }
  std::memcpy(w.data.get() + w.used, p, n);
  w.used += n;
}

// Tests give a small chunk to make every read boundary fall somewhere new.
struct MemoryInput {
  std::string_view rest;
  size_t chunk = static_cast<size_t>(-1);  // most bytes one read gives
};

inline size_t read_memory(void* context, char* buffer, size_t capacity) {
  auto* in = static_cast<MemoryInput*>(context);
  size_t n = std::min({capacity, in->chunk, in->rest.size()});
  std::memcpy(buffer, in->rest.data(), n);
  in->rest.remove_prefix(n);
  return n;
}

inline bool open_string(void* context) {
  static_cast<std::string*>(context)->clear();
  return true;
}

inline bool append_string(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}
