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

#include "mailbox/mail_io.h"
#include "mailbox/mailbox.h"

// The way back writes through the same block writer as the forward rewrite.
using Writer = MailWriter;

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
