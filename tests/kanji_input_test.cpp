/*
 * Tests ConvertingInput, which reads from a source callback, cuts the bytes into pieces, passes
 * each piece through a converter and serves the converted bytes through read_converted. The
 * converter here is bracket, so every piece boundary shows in the output. Source can deliver in
 * small chunks and then fail, and the tests vary both the source chunk and the read capacity so
 * pieces cross read boundaries on both sides. start_converting must be called before reading, and
 * calling it again on the same object starts the next message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bracketing_converter.h"
#include "kanji/kanji.h"

namespace {

struct Source {
  std::string_view rest;
  size_t chunk;
  bool fail_at_end;
};

// At the end of the data, returns read_error when fail_at_end is set and 0 otherwise.
size_t read_source(void* context, char* buffer, size_t capacity) {
  auto* s = static_cast<Source*>(context);
  if (s->rest.empty()) return s->fail_at_end ? read_error : 0;
  size_t n = std::min({capacity, s->rest.size(), s->chunk});
  std::memcpy(buffer, s->rest.data(), n);
  s->rest.remove_prefix(n);
  return n;
}

// Reads everything through a ConvertingInput in reads of at most `capacity`
// bytes; false when a read failed.
bool read_all(ConvertingInput& in, Source& source, size_t capacity, std::string& out) {
  start_converting(in, {read_source, &source}, bracket);
  std::vector<char> buffer(capacity);
  for (;;) {
    size_t got = read_converted(&in, buffer.data(), capacity);
    if (got == read_error) return false;
    if (got == 0) return true;
    out.append(buffer.data(), got);
  }
}

struct PieceCase {
  std::string in;
  std::string expected;
  const char* why;
};

// Every case runs with nine pairs of source chunk and read capacity, including one-byte reads on
// both sides, and must give the same pieces each time.
TEST(ConvertingInput, CutsThePiecesThePrePassCuts) {
  const std::string a254(254, 'a');
  const std::string y300(300, 'y');
  const std::vector<PieceCase> cases = {
      {"ab\ncd\n", "[ab\n][cd\n]", "a piece ends after each line feed"},
      {"ab\ncd", "[ab\n][cd]", "the tail is a piece"},
      {y300, "[" + y300.substr(0, 255) + "][" + y300.substr(255) + "]", "at most 255 bytes"},
      {a254 + "\xA4\xA2z", "[" + a254 + "][\xA4\xA2z]", "a character is not cut at byte 255"},
      {std::string("a\0b\n", 4), std::string("[a]\0[b\n]", 8), "NUL written by us between two calls"},
      {"", "", "nothing"},
  };
  for (const PieceCase& c : cases) {
    for (size_t chunk : {size_t{1} << 20, size_t{1}, size_t{100}}) {
      for (size_t capacity : {size_t{1} << 20, size_t{1}, size_t{3}}) {
        ConvertingInput in;
        Source source{c.in, chunk, false};
        std::string out;
        EXPECT_TRUE(read_all(in, source, capacity, out));
        EXPECT_EQ(out, c.expected) << c.why << " chunk " << chunk << " capacity " << capacity;
      }
    }
  }
}

// The first message's unfinished tail two is served as its own piece, not joined with the start of
// the second message.
TEST(ConvertingInput, ServesOneMessageAfterAnother) {
  ConvertingInput in;
  Source first{"one\ntwo", 1 << 20, false};
  std::string out;
  EXPECT_TRUE(read_all(in, first, 1 << 20, out));
  Source second{"three\n", 1 << 20, false};
  EXPECT_TRUE(read_all(in, second, 1 << 20, out));
  EXPECT_EQ(out, "[one\n][two][three\n]");
}

// Reads of two bytes end in read_error; everything read before it, including the unfinished tail
// def, is served before the failure is reported.
TEST(ConvertingInput, ReadFailureComesAfterTheBytesBeforeIt) {
  ConvertingInput in;
  Source source{"abc\ndef", 2, true};
  std::string out;
  EXPECT_FALSE(read_all(in, source, 1 << 20, out));
  EXPECT_EQ(out, "[abc\n][def]");
}

}  // namespace
