// Large-block reading and writing shared by the rewrites: input read with
// every CR and 0x1A dropped, judged a line head at a time; output buffered,
// LF written as CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mailbox/mailbox.h"

inline constexpr size_t io_buffer_size = size_t{1} << 20;

struct MailReader {
  MailboxInput in;
  std::unique_ptr<char[]> data;
  size_t begin = 0;  // first unread byte
  size_t end = 0;    // end of the bytes read so far
  bool at_end = false;
  bool failed = false;
};

// Moves the unread bytes to the front and reads more, until at least one byte
// was added or the input has ended. Only called with few unread bytes left.
void fill(MailReader& r);

// The first piece of a line: the bytes through its line feed, at most
// piece_limit of them. It stays in the buffer until the line is consumed.
struct Head {
  const char* text;
  size_t size;  // 0 at the end of the input
  bool whole_line;
};

Head next_head(MailReader& r);

bool is_empty_line(const Head& h);
bool begins_with_from(const Head& h);
bool is_separator(const Head& h);

// The second thread that writes full blocks while the next one is filled.
struct WriteBehind;
struct WriteBehindStop {
  void operator()(WriteBehind* behind) const;
};

struct MailWriter {
  MailboxOutput out;
  std::unique_ptr<char[]> data;
  size_t used = 0;
  bool failed = false;
  uint64_t delimiters = 0;  // delimiter lines written: the messages
  std::unique_ptr<WriteBehind, WriteBehindStop> behind = nullptr;  // set while a second thread writes
};

// From here on, when w.out.write_behind allows it and the system gives a
// thread, full blocks are written on a second thread while the next one is
// filled: two blocks in all. A write failure shows in w.failed a block later.
void start_writing_behind(MailWriter& w);
// Writes the last block and waits for every write: w.failed is then final.
void finish_writing(MailWriter& w);

void flush(MailWriter& w);
void put(MailWriter& w, const char* p, size_t n);
void put_line_end(MailWriter& w);
void put_delimiter(MailWriter& w);

// Consumes the line whose head is h, through its line feed or the end of the
// input, however long it is; copies it to w (LF as CR LF) unless w is null.
void consume_line(MailReader& r, const Head& h, MailWriter* w);
