/*
 * Checks progress_text: megabytes read with one decimal (1 MB is 1,000,000 bytes here, so
 * 12,345,678 shows as 12.3), a percentage only when total is nonzero, capped at 100, and the
 * message count. When both bytes and total are zero only the count is shown. It also checks that a
 * progress_start with drawing disabled makes progress_read count nothing.
 */
#include "progress/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TextCase {
  uint64_t total;
  uint64_t bytes;
  uint64_t messages;
  std::string expected;
  const char* why;
};

TEST(ProgressText, ShowsBytesAPercentageWhenTheSizeIsKnownAndMessages) {
  const std::vector<TextCase> cases = {
      {0, 12'345'678, 9, "in: 12.3 MB read, 9 messages", "a pipe: no size, no percentage"},
      {200'000'000, 50'000'000, 1000, "in: 50.0 MB read, 25%, 1000 messages", "a file of known size"},
      {100, 250, 3, "in: 0.0 MB read, 100%, 3 messages", "never above 100 % when the file grew"},
      {0, 0, 42, "in: 42 messages", "a folder: its files are not counted"},
  };
  for (const TextCase& c : cases) {
    Progress p;
    p.name = "in";
    p.total = c.total;
    p.bytes = c.bytes;
    p.messages = c.messages;
    EXPECT_EQ(progress_text(p), c.expected) << c.why;
  }
}

TEST(ProgressText, NothingIsDrawnWhenNotEnabled) {
  Progress p;
  // The second argument turns drawing off, so width stays 0 and the 50 bytes passed to
  // progress_read are not added.
  progress_start(p, false, "in", 100);
  progress_read(p, 50);
  EXPECT_EQ(p.width, 0u);
  EXPECT_EQ(p.bytes, 0u) << "a disabled line does not even count";
}

}  // namespace
