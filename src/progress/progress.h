// The status line of a long conversion: on a terminal only, after half a
// second, rewritten in place at most ten times a second, and erased before
// anything else is printed. Fed once per I/O block, never per line.
#pragma once

#include <cstdint>
#include <string>

struct Progress {
  bool enabled = false;    // standard error is a terminal and -q was not given
  std::string name;        // the input as the user named it
  uint64_t total = 0;      // the input's size; 0 when unknown (a pipe)
  uint64_t bytes = 0;      // read so far
  uint64_t messages = 0;   // written so far
  const uint64_t* live_messages = nullptr;  // a count the rewrite keeps current, when it has one
  uint64_t started = 0;    // milliseconds
  uint64_t drawn = 0;      // when the line was last drawn
  size_t width = 0;        // of the line on the screen, 0 when none is shown
};

// Starts the line's clock for one input of total bytes (0: unknown);
// live_messages, when set, is read at each drawing.
void progress_start(Progress& p, bool enabled, const std::string& name, uint64_t total,
                    const uint64_t* live_messages = nullptr);
void progress_read(Progress& p, uint64_t bytes);
void progress_written(Progress& p, uint64_t messages);
// Erases the line, if one is shown, so the screen ends with clean lines.
void progress_clear(Progress& p);

// The text of the line, for tests: "NAME: 12.3 MB read, 45%, 678 messages".
std::string progress_text(const Progress& p);
