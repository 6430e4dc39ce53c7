// The rewrites' line copying on each path this CPU runs: the scalar reference
// against the rules on a table of cases, and every vector path against the
// scalar one, byte for byte, on many deterministic random inputs. Built for
// Linux and for 32-bit Windows (run under wine there), where libFuzzer cannot go.
#include "mailbox/line_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Turns the array from line_copy_paths into a list of pointers. The tests treat the first entry as
// the scalar reference and the last as the widest path, which chosen_line_copy_path is expected to
// return.
std::vector<const LineCopyPath*> paths() {
  size_t count = 0;
  const LineCopyPath* all = line_copy_paths(count);
  std::vector<const LineCopyPath*> list;
  for (size_t i = 0; i < count; ++i) list.push_back(&all[i]);
  return list;
}

// taken is the number of input bytes the call consumed and out the bytes it wrote, so results from
// different paths compare with a single EXPECT_EQ.
struct Copied {
  size_t taken;
  std::string out;
};

// The input in a buffer of its exact size, so that a sanitizer sees any read
// past it; the output followed by guard bytes that must stay as they were.
constexpr size_t guard_size = 64;
constexpr char guard_byte = 0x55;

// Requires that the consumed count stays within the input, the written count within room, and all
// guard_size bytes after room still equal guard_byte. Only the first c.written bytes become the
// result string.
Copied checked(const std::string& in, const std::vector<char>& out, size_t room, CopiedLines c) {
  EXPECT_LE(c.taken, in.size());
  EXPECT_LE(c.written, room);
  EXPECT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(room), out.end()), std::string(guard_size, guard_byte))
      << "written past the room";
  return {c.taken, std::string(out.data(), c.written)};
}

// room may be zero, and judged is passed through unchanged; the output vector is room plus the
// guard, all filled with guard_byte before the call.
Copied run_to_crlf(const LineCopyPath& path, const std::string& in, size_t room, bool judged) {
  std::vector<char> input(in.begin(), in.end());
  std::vector<char> out(room + guard_size, guard_byte);
  return checked(in, out, room, path.to_crlf(input.data(), input.size(), out.data(), room, judged));
}

Copied run_to_lf(const LineCopyPath& path, const std::string& in, size_t room) {
  std::vector<char> input(in.begin(), in.end());
  std::vector<char> out(room + guard_size, guard_byte);
  return checked(in, out, room, path.to_lf(input.data(), input.size(), out.data(), room));
}

// room is the output capacity given to the call; taken and out are the expected consumed count and
// bytes; why labels the case in failure messages.
struct CrlfCase {
  std::string in;
  size_t room;
  bool judged;
  size_t taken;
  std::string out;
  const char* why;
};

// Worked case: for "ab\ncd\n" with room 7, "ab\r\n" takes 4 bytes and the second line needs 4
// more, 8 in all, so taken stays 3; with room 8 both fit. The long-line case consumes two 101-byte
// lines, 202 bytes, and leaves the trailing F waiting.
TEST(LineCopy, ToCrlfStopsWhereTheRulesNeedADecision) {
  const std::string long_line = std::string(100, 'x') + "\n";
  const std::vector<CrlfCase> cases = {
      {"ab\ncd\n", 64, true, 6, "ab\r\ncd\r\n", "plain lines"},
      {"ab\ncd", 64, true, 3, "ab\r\n", "a line without its LF stays"},
      {"ab\nFrom x\n", 64, true, 3, "ab\r\n", "a line beginning with F waits"},
      {"From x\nab\n", 64, true, 0, "", "the first line too"},
      {"ab\n\nFoo\n", 64, true, 3, "ab\r\n", "an empty line before an F line waits"},
      {"ab\n\n", 64, true, 3, "ab\r\n", "an empty line at the end waits for the next byte"},
      {"ab\n\ncd\n", 64, true, 7, "ab\r\n\r\ncd\r\n", "an empty line before another line goes"},
      {"\n\nF\n", 64, true, 1, "\r\n", "of two empty lines before F, the second waits"},
      {"ab\nFrom x\n", 64, false, 10, "ab\r\nFrom x\r\n", "unjudged: every whole line"},
      {"ab\n\n", 64, false, 4, "ab\r\n\r\n", "unjudged: an empty last line too"},
      {"ab\ncd\n", 7, true, 3, "ab\r\n", "the second line does not fit"},
      {"ab\ncd\n", 8, true, 6, "ab\r\ncd\r\n", "both fit exactly"},
      {std::string("a\0b\x1A\n", 5), 64, true, 5, std::string("a\0b\x1A\r\n", 6), "other bytes pass"},
      {long_line + long_line + "F", 512, true, 202, std::string(100, 'x') + "\r\n" + std::string(100, 'x') + "\r\n",
       "long lines, then an F line"},
  };
  // Every case runs on every path, and the path name in each message shows which path broke which
  // rule.
  for (const LineCopyPath* path : paths()) {
    for (const CrlfCase& c : cases) {
      Copied got = run_to_crlf(*path, c.in, c.room, c.judged);
      EXPECT_EQ(got.taken, c.taken) << path->name << ": " << c.why;
      EXPECT_EQ(got.out, c.out) << path->name << ": " << c.why;
    }
  }
}

struct LfCase {
  std::string in;
  size_t room;
  size_t taken;
  std::string out;
  const char* why;
};

// Worked case: for "ab\r\ncd\r\n" with room 5, the first line turns 4 input bytes into "ab\n", and
// the second would need 3 more output bytes, 6 in all, so taken is 4.
TEST(LineCopy, ToLfStopsAtLinesTheWayBackJudges) {
  const std::vector<LfCase> cases = {
      {"ab\r\ncd\n", 64, 7, "ab\ncd\n", "CR LF and LF both end a line"},
      {"a\rb\r\r\n", 64, 6, "a\rb\r\n", "only the CR before the LF goes"},
      {"\r\n\n", 64, 3, "\n\n", "empty lines"},
      {"ab\n=x\n", 64, 3, "ab\n", "a line beginning with = waits"},
      {"ab\n>From\n", 64, 3, "ab\n", "a line beginning with > waits"},
      {"ab\nFrom\n", 64, 3, "ab\n", "a line beginning with F waits"},
      {"ab\r", 64, 0, "", "a line without its LF stays"},
      {"ab\r\ncd\r\n", 5, 4, "ab\n", "the second line does not fit"},
  };
  for (const LineCopyPath* path : paths()) {
    for (const LfCase& c : cases) {
      Copied got = run_to_lf(*path, c.in, c.room);
      EXPECT_EQ(got.taken, c.taken) << path->name << ": " << c.why;
      EXPECT_EQ(got.out, c.out) << path->name << ": " << c.why;
    }
  }
}

TEST(LineCopy, FindsTheFirstOfTwoBytes) {
  for (const LineCopyPath* path : paths()) {
    // The sizes sit on both sides of 16, 32 and 64. When at equals n no mark is placed, so
    // find_either must return the size when neither byte occurs; for n = 0 that is the only case.
    for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200}) {
      for (size_t at = 0; at <= n; ++at) {
        for (char mark : {'\r', '\x1A'}) {
          std::string text(n, 'a');
          if (at < n) text[at] = mark;
          std::vector<char> input(text.begin(), text.end());
          EXPECT_EQ(path->find_either(input.data(), input.size(), '\r', '\x1A'), at) << path->name << " n=" << n;
        }
      }
    }
  }
}

// Text that keeps meeting what the paths decide on: line ends, both CR
// kinds, the bytes that start a judged line, and runs long enough for
// several chunks.
std::string random_text(std::mt19937& rng, size_t size) {
  // LF appears three times in the 14 entries, so lines stay short and decisions come often.
  static const char alphabet[] = {'\n', '\n', '\n', '\r', 'F', '=', '>', '\x1A', '\0', 'a', 'b', 'r', ' ', '\xA4'};
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<int> run_kind(0, 9);
  std::string text;
  while (text.size() < size) {
    // One pick in ten of run_kind's 0..9 appends 1 to 90 x bytes instead of a single alphabet
    // byte.
    if (run_kind(rng) == 0) {
      text.append(std::uniform_int_distribution<size_t>(1, 90)(rng), 'x');  // a long stretch without decisions
    } else {
      text += alphabet[pick(rng)];
    }
  }
  // A long run can carry the text past size, so it is cut back to exactly size.
  text.resize(size);
  return text;
}

TEST(LineCopy, EveryPathGivesTheScalarBytes) {
  // A fixed seed makes every round reproducible, and the round number in each message locates a
  // failure.
  std::mt19937 rng(20240607);
  const std::vector<const LineCopyPath*> all = paths();
  const LineCopyPath& scalar = *all.front();
  const int rounds = 40000;
  for (int i = 0; i < rounds; ++i) {
    // Every tenth round allows up to 2000 bytes, the others up to 300.
    const size_t size = std::uniform_int_distribution<size_t>(0, i % 10 == 0 ? 2000 : 300)(rng);
    const std::string in = random_text(rng, size);
    // Room runs from 0 to 2 * size + 8, so it ranges from too small for anything up to enough even
    // if every byte became two.
    const size_t room = std::uniform_int_distribution<size_t>(0, 2 * size + 8)(rng);
    const bool judged = (i & 1) != 0;
    const Copied want_crlf = run_to_crlf(scalar, in, room, judged);
    const Copied want_lf = run_to_lf(scalar, in, room);
    for (const LineCopyPath* path : all) {
      Copied crlf = run_to_crlf(*path, in, room, judged);
      ASSERT_EQ(crlf.taken, want_crlf.taken) << path->name << " round " << i;
      ASSERT_EQ(crlf.out, want_crlf.out) << path->name << " round " << i;
      Copied lf = run_to_lf(*path, in, room);
      ASSERT_EQ(lf.taken, want_lf.taken) << path->name << " round " << i;
      ASSERT_EQ(lf.out, want_lf.out) << path->name << " round " << i;
      // find_either is also compared with the CR and 0x1A pair and with LF given as both bytes;
      // ASSERT stops the test at the first difference.
      ASSERT_EQ(path->find_either(in.data(), in.size(), '\r', '\x1A'), scalar.find_either(in.data(), in.size(), '\r', '\x1A'))
          << path->name;
      ASSERT_EQ(path->find_either(in.data(), in.size(), '\n', '\n'), scalar.find_either(in.data(), in.size(), '\n', '\n'))
          << path->name;
    }
  }
}

TEST(LineCopy, TheWidestPathIsChosen) {
  const std::vector<const LineCopyPath*> all = paths();
  // With QUILLET_VECTOR set, the chosen path need not be the last entry, so the check is skipped.
  if (std::getenv("QUILLET_VECTOR") != nullptr) GTEST_SKIP() << "a path was asked for";
  EXPECT_EQ(&chosen_line_copy_path(), all.back());
#if defined(__i386__) || defined(__x86_64__)
  // On x86 at least a scalar and one vector path must be listed.
  EXPECT_GE(all.size(), 2u) << "every CPU that runs these tests has SSE2";
#endif
}

}  // namespace
