#include "mailbox/mailbox.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mailbox/line_copy.h"
#include "mailbox/mail_io.h"
#include "mailbox/rewrite_io.h"
#include "platform/platform.h"

namespace {


// ---- date test -------------------------------------------------------------

// Cursor over the text the date test scans.
struct Scan {
  const char* at;
  const char* end;
};

// White space as the C locale's formatted input sees it.
bool is_scan_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void skip_space(Scan& s) {
  while (s.at < s.end && is_scan_space(*s.at)) ++s.at;
}

// %Nc: N bytes taken as they are.
bool take_bytes(Scan& s, size_t count) {
  if (static_cast<size_t>(s.end - s.at) < count) return false;
  s.at += count;
  return true;
}

// %Nd: leading white space skipped, then a sign and digits, at most width
// characters in all, at least one digit.
bool take_integer(Scan& s, size_t width) {
  skip_space(s);
  size_t used = 0;
  if (s.at < s.end && (*s.at == '+' || *s.at == '-')) {
    ++s.at;
    ++used;
  }
  size_t digits = 0;
  while (used < width && s.at < s.end && *s.at >= '0' && *s.at <= '9') {
    ++s.at;
    ++used;
    ++digits;
  }
  return digits > 0;
}

bool take_literal(Scan& s, char c) {
  if (s.at >= s.end || *s.at != c) return false;
  ++s.at;
  return true;
}

// Length of the text up to its first NUL, at most size.
size_t text_length(const char* text, size_t size) { return find_byte(text, size, '\0'); }

}  // namespace

int check_from_date(const char* text, size_t size) {
  size = text_length(text, size);
  const size_t colon_at = find_byte(text, size, ':');
  constexpr size_t window_before_colon = 13;
  if (colon_at == size || colon_at < window_before_colon) return -1;
  const char* colon = text + colon_at;
  constexpr size_t unbounded = static_cast<size_t>(-1);
  Scan s{colon - window_before_colon, text + size};
  bool ok = take_bytes(s, 3);
  if (ok) skip_space(s);
  ok = ok && take_bytes(s, 3) && take_integer(s, 3);
  if (ok) skip_space(s);
  ok = ok && take_integer(s, 2) && take_literal(s, ':') && take_integer(s, 2) &&
       take_literal(s, ':') && take_integer(s, 2);
  if (ok) skip_space(s);
  ok = ok && take_integer(s, unbounded);
  return ok ? 0 : -1;
}

int check_from_date(const char* piece) { return check_from_date(piece, std::strlen(piece)); }

namespace {

bool has_colon(const Head& h) {
  const size_t length = text_length(h.text, h.size);
  return find_byte(h.text, length, ':') < length;
}

// Skips to the first line that begins with "From " or passes the date test
// (either will do here) and consumes it. Lines before it are discarded.
RewriteStatus find_first_separator(MailReader& r, RewriteCounts& counts) {
  Head h = next_head(r);
  if (h.size == 0) return r.failed ? RewriteStatus::read_failed : RewriteStatus::no_data;
  while (!begins_with_from(h) && check_from_date(h.text, h.size) != 0) {
    consume_line(r, h, nullptr);
    ++counts.skipped_lines;
    h = next_head(r);
    if (h.size == 0) return r.failed ? RewriteStatus::read_failed : RewriteStatus::not_mbox;
  }
  consume_line(r, h, nullptr);
  return RewriteStatus::converted;
}

// The hot path. Copies, LF as CR LF, the lines that lie whole in the buffer
// and need no decision: not starting with 'F' (so no separator), and empty
// lines whose next line is there and does not start with 'F'. Stops at any
// other line, which the careful path below then judges.
void copy_plain_lines(MailReader& r, MailWriter& w) {
  CopiedLines copied = copy_lines_to_crlf(r.data.get() + r.begin, r.end - r.begin, w.data.get() + w.used,
                                          io_buffer_size - w.used, true);
  r.begin += copied.taken;
  w.used += copied.written;
}

// Copies the messages. An empty line is held back one line, since it is
// dropped when a separator or the end of the input follows it.
void copy_messages(MailReader& r, MailWriter& w, RewriteCounts& counts) {
  bool empty_line_held = false;
  while (!w.failed) {
    if (!empty_line_held) copy_plain_lines(r, w);
    Head h = next_head(r);
    if (h.size == 0) return;
    if (is_separator(h)) {
      empty_line_held = false;
      put_delimiter(w);
      counts.messages = w.delimiters;  // kept current for a progress line
      consume_line(r, h, nullptr);
      continue;
    }
    if (empty_line_held) put_line_end(w);
    empty_line_held = is_empty_line(h);
    if (empty_line_held) {
      r.begin += 1;
      continue;
    }
    consume_line(r, h, &w);
  }
}

}  // namespace

RewriteStatus rewrite_mailbox(MailboxInput in, MailboxOutput out) {
  RewriteCounts counts;
  return rewrite_mailbox(in, out, counts);
}

RewriteStatus rewrite_mailbox(MailboxInput in, MailboxOutput out, RewriteCounts& counts) {
  counts = {};
  MailReader r{in, std::make_unique_for_overwrite<char[]>(io_buffer_size)};
  RewriteStatus found = find_first_separator(r, counts);
  if (found != RewriteStatus::converted) return found;

  // The line after the first separator must look like a header.
  Head first = next_head(r);
  if (first.size == 0 || !has_colon(first)) {
    return r.failed ? RewriteStatus::read_failed : RewriteStatus::not_mbox;
  }
  if (!out.open(out.context)) return RewriteStatus::open_failed;

  MailWriter w{out, std::make_unique_for_overwrite<char[]>(io_buffer_size)};
  start_writing_behind(w);
  put_delimiter(w);
  counts.messages = w.delimiters;
  consume_line(r, first, &w);
  copy_messages(r, w, counts);
  finish_writing(w);
  counts.messages = w.delimiters;
  if (r.failed) return RewriteStatus::read_failed;
  return w.failed ? RewriteStatus::write_failed : RewriteStatus::converted;
}

RewriteStatus rewrite_mailbox_text(std::string_view in, std::string& out) {
  MemoryInput memory{in};
  return rewrite_mailbox({read_memory, &memory}, {open_string, append_string, &out});
}

size_t read_file(void* context, char* buffer, size_t capacity) {
  FILE* f = static_cast<FILE*>(context);
  size_t got = std::fread(buffer, 1, capacity, f);
  return got == 0 && std::ferror(f) ? read_error : got;
}

namespace {

bool open_output_file(void* context) {
  auto* out = static_cast<OutputFile*>(context);
  // Opening the input itself for writing would empty the mail being read.
  if (out->input != nullptr && is_same_file(out->input, out->path.c_str())) return false;
  // An older output the user made read-only is not ours to replace.
  if (is_write_protected(out->path.c_str())) return false;
  return create_safe_file_beside(out->file, out->path);
}

bool write_output_file(void* context, const char* data, size_t size) {
  return std::fwrite(data, 1, size, static_cast<OutputFile*>(context)->file.file) == size;
}

void tell_written(void* context, uint64_t messages) {
  auto* out = static_cast<OutputFile*>(context);
  out->written(out->written_context, messages);
}

}  // namespace

MailboxOutput output_file_callbacks(OutputFile& out) {
  return {open_output_file, write_output_file, &out, out.written != nullptr ? tell_written : nullptr, true};
}

RewriteStatus finish_output_file(OutputFile& out, RewriteStatus status) {
  if (out.file.path.empty()) return status;
  if (status != RewriteStatus::converted) {
    discard_safe_file(out.file);
    return status;
  }
  if (!close_safe_file(out.file)) {
    discard_safe_file(out.file);
    return RewriteStatus::write_failed;
  }
  // The path may have come to name the input meanwhile; never replace it.
  if (out.input != nullptr && is_same_file(out.input, out.path.c_str())) {
    discard_safe_file(out.file);
    return RewriteStatus::open_failed;
  }
  // A path that cannot take the file (a directory stands there) is one the
  // output could not be opened at.
  return publish_safe_file(out.file, out.path) ? RewriteStatus::converted : RewriteStatus::open_failed;
}

RewriteStatus convert_mailbox(MailboxInput in, OutputFile& out, RewriteCounts& counts) {
  return finish_output_file(out, rewrite_mailbox(in, output_file_callbacks(out), counts));
}
