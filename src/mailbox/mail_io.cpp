#include "mailbox/mail_io.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "mailbox/line_copy.h"
#include "platform/platform.h"

namespace {

// Applies the reading rules to freshly read bytes in place: every CR and every
// 0x1A is dropped. A 0x1A does not end the input: real mail carries it in
// 8-bit bodies (an inline PNG starts 89 50 4E 47 0D 0A 1A 0A).
size_t apply_text_mode(char* p, size_t n) {
  size_t out = find_cr_or_eof_mark(p, n);
  size_t src = out;
  while (src < n) {
    ++src;  // the byte dropped
    size_t run = find_cr_or_eof_mark(p + src, n - src);
    std::memmove(p + out, p + src, run);
    out += run;
    src += run;
  }
  return out;
}

}  // namespace

void fill(MailReader& r) {
  std::memmove(r.data.get(), r.data.get() + r.begin, r.end - r.begin);
  r.end -= r.begin;
  r.begin = 0;
  while (!r.at_end) {
    size_t got = r.in.read(r.in.context, r.data.get() + r.end, io_buffer_size - r.end);
    if (got == read_error) {
      r.failed = true;
      r.at_end = true;
      return;
    }
    if (got == 0) {
      r.at_end = true;
      return;
    }
    size_t kept = apply_text_mode(r.data.get() + r.end, got);
    r.end += kept;
    if (kept > 0) return;
  }
}

Head next_head(MailReader& r) {
  for (;;) {
    const char* p = r.data.get() + r.begin;
    size_t available = r.end - r.begin;
    size_t window = std::min(available, piece_limit);
    size_t lf = find_byte(p, window, '\n');
    if (lf < window) return {p, lf + 1, true};
    if (available >= piece_limit || r.at_end) return {p, window, false};
    fill(r);
  }
}

bool is_empty_line(const Head& h) { return h.size == 1 && h.text[0] == '\n'; }

bool begins_with_from(const Head& h) { return h.size >= 5 && std::memcmp(h.text, "From ", 5) == 0; }

bool is_separator(const Head& h) { return begins_with_from(h) && check_from_date(h.text, h.size) == 0; }

// ---- writing behind ------------------------------------------------------------
//
// Full blocks go round a ring: the thread writes them in order while the next
// ones are filled. More than one spare block, so that filling seldom waits for
// a write, and a block comes back to be filled only after the writing core is
// done with its cache lines.

constexpr size_t blocks_behind = 3;

struct WriteBehind {
  MailboxOutput out;
  std::unique_ptr<char[]> blocks[blocks_behind];  // full ones to write, or free ones
  size_t sizes[blocks_behind] = {};
  size_t filled = 0;    // the next slot to hand a full block to
  size_t written = 0;   // the next slot the thread writes
  // A write on the thread failed. Atomic: with blocks still waiting, the
  // thread may set it while the filling side looks.
  std::atomic<bool> failed = false;
  bool stop = false;
  SemaphoreHandle full = nullptr;  // full blocks, or the stop, for the thread
  SemaphoreHandle free = nullptr;  // slots whose block is free
  ThreadHandle thread = nullptr;
};

namespace {

void write_blocks(void* context) {
  auto& b = *static_cast<WriteBehind*>(context);
  for (;;) {
    wait_semaphore(b.full);
    if (b.stop) return;
    const size_t slot = b.written;
    b.written = (slot + 1) % blocks_behind;
    if (!b.failed && !b.out.write(b.out.context, b.blocks[slot].get(), b.sizes[slot])) b.failed = true;
    post_semaphore(b.free);
  }
}

void free_write_behind(WriteBehind* b) {
  if (b->full != nullptr) free_semaphore(b->full);
  if (b->free != nullptr) free_semaphore(b->free);
  delete b;
}

// Waits until the thread has written every block it was handed.
void wait_until_written(WriteBehind& b) {
  for (size_t i = 0; i < blocks_behind; ++i) wait_semaphore(b.free);
  for (size_t i = 0; i < blocks_behind; ++i) post_semaphore(b.free);
}

// Ends the thread once it has written its last block; true when a write failed.
bool stop_writing_behind(WriteBehind* b) {
  wait_until_written(*b);
  b->stop = true;
  post_semaphore(b->full);
  join_thread(b->thread);
  bool failed = b->failed;
  free_write_behind(b);
  return failed;
}

// Writes p[0..n) in the writer's order: here, once the thread has caught up.
void write_now(MailWriter& w, const char* p, size_t n) {
  if (w.behind) {
    wait_until_written(*w.behind);
    if (w.behind->failed) w.failed = true;
  }
  if (!w.failed && !w.out.write(w.out.context, p, n)) w.failed = true;
}

// Gives the full block to the thread and takes a free one.
void hand_over(MailWriter& w) {
  WriteBehind& b = *w.behind;
  wait_semaphore(b.free);
  if (b.failed) {
    w.failed = true;
    post_semaphore(b.free);
    return;
  }
  const size_t slot = b.filled;
  b.filled = (slot + 1) % blocks_behind;
  b.sizes[slot] = w.used;
  std::swap(w.data, b.blocks[slot]);
  post_semaphore(b.full);
}

}  // namespace

void WriteBehindStop::operator()(WriteBehind* behind) const { stop_writing_behind(behind); }

void start_writing_behind(MailWriter& w) {
  if (!w.out.write_behind || w.behind) return;
  auto* b = new WriteBehind{w.out, {}};
  for (auto& block : b->blocks) block = std::make_unique_for_overwrite<char[]>(io_buffer_size);
  b->full = make_semaphore(0);
  b->free = make_semaphore(blocks_behind);
  if (b->full != nullptr && b->free != nullptr) b->thread = start_thread(write_blocks, b);
  if (b->thread == nullptr) {
    free_write_behind(b);
    return;
  }
  w.behind.reset(b);
}

void finish_writing(MailWriter& w) {
  flush(w);
  if (w.behind && stop_writing_behind(w.behind.release())) w.failed = true;
}

// ---- the block writer ------------------------------------------------------------

void flush(MailWriter& w) {
  if (w.used > 0 && !w.failed) {
    if (w.behind) {
      hand_over(w);
    } else {
      write_now(w, w.data.get(), w.used);
    }
  }
  w.used = 0;
  if (w.out.written != nullptr) w.out.written(w.out.context, w.delimiters);
}

void put(MailWriter& w, const char* p, size_t n) {
  if (w.used + n > io_buffer_size) {
    flush(w);
    if (n > io_buffer_size) {
      write_now(w, p, n);
      return;
    }
  }
  std::memcpy(w.data.get() + w.used, p, n);
  w.used += n;
}

void put_line_end(MailWriter& w) { put(w, "\r\n", 2); }

void put_delimiter(MailWriter& w) {
  ++w.delimiters;
  put(w, delimiter_line.data(), delimiter_line.size());
  put_line_end(w);
}

// Consumes the line whose head is h, through its line feed or the end of the
// input, however long it is; copies it to w (LF as CR LF) unless w is null.
void consume_line(MailReader& r, const Head& h, MailWriter* w) {
  if (h.whole_line) {
    if (w != nullptr) {
      put(*w, h.text, h.size - 1);
      put_line_end(*w);
    }
    r.begin += h.size;
    return;
  }
  for (;;) {
    const char* p = r.data.get() + r.begin;
    size_t available = r.end - r.begin;
    size_t run = find_byte(p, available, '\n');
    if (w != nullptr) put(*w, p, run);
    if (run < available) {
      if (w != nullptr) put_line_end(*w);
      r.begin += run + 1;
      return;
    }
    r.begin = r.end;
    if (r.at_end) return;
    fill(r);
  }
}
