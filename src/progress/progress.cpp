/*
 * Shows the progress of one input as a single status line on standard error, rewritten in place
 * with a carriage return. progress_start resets the shared Progress state and starts its clock;
 * disabled, it makes the other calls do nothing. progress_read and progress_written update counts,
 * then draw, which throttles itself. progress_clear erases the line before other output.
 */
#include "progress/progress.h"

#include <cinttypes>
#include <cstdio>

#include "platform/platform.h"

namespace {

constexpr uint64_t quiet_start_ms = 500;
constexpr uint64_t redraw_ms = 100;

void draw(Progress& p) {
  const uint64_t now = monotonic_milliseconds();
  // Nothing shows for the first 500 ms. While no line is shown (width 0), drawing is not
  // throttled, so the first line, or the first after clearing, appears at once.
  if (now - p.started < quiet_start_ms || (p.width > 0 && now - p.drawn < redraw_ms)) return;
  p.drawn = now;
  // A live count, when given, replaces the one passed to progress_written.
  if (p.live_messages != nullptr) p.messages = *p.live_messages;
  std::string line = progress_text(p);
  // Blanks over what is left of a longer earlier line.
  size_t width = line.size();
  // If the previous line was 40 bytes and this one is 35, 5 blanks are added, yet width records
  // 35.
  if (width < p.width) line.append(p.width - width, ' ');
  p.width = width;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
}

}  // namespace

std::string progress_text(const Progress& p) {
  char numbers[96];
  const double megabytes = static_cast<double>(p.bytes) / 1e6;
  if (p.bytes == 0 && p.total == 0) {  // a folder: its files are not counted
    std::snprintf(numbers, sizeof numbers, ": %" PRIu64 " messages", p.messages);
  } else if (p.total > 0) {
    // The percentage is capped at 100; for example, 450 of 1000 bytes gives 45.
    const unsigned percent = static_cast<unsigned>(p.bytes >= p.total ? 100 : p.bytes * 100 / p.total);
    std::snprintf(numbers, sizeof numbers, ": %.1f MB read, %u%%, %" PRIu64 " messages", megabytes, percent,
                  p.messages);
  } else {
    std::snprintf(numbers, sizeof numbers, ": %.1f MB read, %" PRIu64 " messages", megabytes, p.messages);
  }
  return p.name + numbers;
}

void progress_start(Progress& p, bool enabled, const std::string& name, uint64_t total,
                    const uint64_t* live_messages) {
  p = Progress{};
  p.enabled = enabled;
  if (!enabled) return;
  p.name = name;
  p.total = total;
  p.live_messages = live_messages;
  p.started = monotonic_milliseconds();
}

void progress_read(Progress& p, uint64_t bytes) {
  if (!p.enabled) return;
  p.bytes += bytes;
  draw(p);
}

void progress_written(Progress& p, uint64_t messages) {
  if (!p.enabled) return;
  p.messages = messages;
  draw(p);
}

void progress_clear(Progress& p) {
  p.live_messages = nullptr;
  if (p.width == 0) return;
  // Blanks cover the line, and the final carriage return leaves the cursor at column one.
  std::fprintf(stderr, "\r%s\r", std::string(p.width, ' ').c_str());
  std::fflush(stderr);
  p.width = 0;
}
