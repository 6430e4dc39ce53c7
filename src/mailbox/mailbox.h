// Rewriting a UNIX mbox file into a Shuriken mailbox: the delimiter line before
// each message in place of its "From " separator line, CR LF line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.h"

inline constexpr std::string_view delimiter_line =
    "====================KeyABCabc0123456789XYZxyz-Mailer-MailBox-Delmit-Line-Do-Not-Edit-JustSystem"
    "====================";

// Lines are judged by their first piece: at most this many bytes, up to and
// including the line feed.
inline constexpr size_t piece_limit = 255;

// Date test of a separator line, on the text up to its first NUL (and at most
// size bytes): 0 when, starting 13 bytes before the first ':', it scans as
// "%3c %3c%3d %2d:%2d:%2d %d"; -1 otherwise, also when that colon lies within
// the first 13 bytes.
int check_from_date(const char* text, size_t size);
int check_from_date(const char* piece);

// Where the rewrite reads from: fills buffer with up to capacity raw bytes and
// returns their count, 0 at the end, or read_error.
inline constexpr size_t read_error = static_cast<size_t>(-1);
struct MailboxInput {
  size_t (*read)(void* context, char* buffer, size_t capacity);
  void* context;
};

// Where the rewrite writes to. open is called once, only after the input has
// passed its checks; write returns false on failure.
// written, when set, hears the messages written so far after each block.
// write_behind: write may be called on a second thread (never two calls at
// once, and all of them over before the rewrite returns).
struct MailboxOutput {
  bool (*open)(void* context);
  bool (*write)(void* context, const char* data, size_t size);
  void* context;
  void (*written)(void* context, uint64_t messages) = nullptr;
  bool write_behind = false;
};

// not_shuriken: the way back refuses a file whose first line is not the delimiter line.
enum class RewriteStatus { converted, no_data, not_mbox, not_shuriken, read_failed, open_failed, write_failed };

// What a rewrite found: the messages written (delimiter lines) and the lines
// before the first separator that the rules leave out.
struct RewriteCounts {
  uint64_t messages = 0;
  uint64_t skipped_lines = 0;
  // A folder's: message files skipped as empty, first lines dropped as envelopes.
  uint64_t empty_files = 0;
  uint64_t envelopes_dropped = 0;
};

// Reads the input with every CR and 0x1A byte dropped and writes the
// Shuriken form. One pass; memory does not grow with the input.
RewriteStatus rewrite_mailbox(MailboxInput in, MailboxOutput out);
RewriteStatus rewrite_mailbox(MailboxInput in, MailboxOutput out, RewriteCounts& counts);

// The same over memory, for tests, fuzzing and benchmarks.
RewriteStatus rewrite_mailbox_text(std::string_view in, std::string& out);

// MailboxInput over an open stream (read with fread).
size_t read_file(void* context, char* buffer, size_t capacity);

// The output file of a rewrite. It is created beside path only when the
// rewrite opens it, and takes path's place only when complete: a failed or
// interrupted run leaves an older file at path untouched. input, when set, is
// the stream being read: a path that leads to it is refused (open_failed).
struct OutputFile {
  std::string path;
  FILE* input = nullptr;
  SafeFile file;
  // Told the messages written after each block (a progress line), when set.
  void (*written)(void* context, uint64_t messages) = nullptr;
  void* written_context = nullptr;
};
MailboxOutput output_file_callbacks(OutputFile& out);
// Ends the output after the rewrite gave status: publishes it on success,
// removes it otherwise. Returns the final status.
RewriteStatus finish_output_file(OutputFile& out, RewriteStatus status);

// Rewrites the input into the output file, which arrives whole or not at all.
RewriteStatus convert_mailbox(MailboxInput in, OutputFile& out, RewriteCounts& counts);
