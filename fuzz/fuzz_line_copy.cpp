// The rewrites' line copying: every vector path this CPU runs against the
// scalar reference, byte for byte, on arbitrary text and output room. The
// input and output are given buffers of their exact sizes, so the sanitizer
// catches a path that reads or writes past them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "mailbox/line_copy.h"

namespace {

struct Result {
  CopiedLines copied;
  std::string out;
};

Result crlf(const LineCopyPath& path, const std::vector<char>& in, size_t room, bool judged) {
  std::vector<char> out(room);
  CopiedLines c = path.to_crlf(in.data(), in.size(), out.data(), room, judged);
  fuzz_check(c.taken <= in.size() && c.written <= room, "to_crlf stays within its buffers");
  return {c, std::string(out.data(), c.written)};
}

Result lf(const LineCopyPath& path, const std::vector<char>& in, size_t room) {
  std::vector<char> out(room);
  CopiedLines c = path.to_lf(in.data(), in.size(), out.data(), room);
  fuzz_check(c.taken <= in.size() && c.written <= room, "to_lf stays within its buffers");
  return {c, std::string(out.data(), c.written)};
}

bool same(const Result& a, const Result& b) {
  return a.copied.taken == b.copied.taken && a.copied.written == b.copied.written && a.out == b.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the room (in steps that reach past twice the
  // text) and whether lines are judged; the rest is the text.
  const size_t room = static_cast<size_t>(data[0]) * 17 + data[1] / 2;
  const bool judged = (data[1] & 1) != 0;
  const std::vector<char> in(data + 2, data + size);

  size_t count = 0;
  const LineCopyPath* paths = line_copy_paths(count);
  const Result want_crlf = crlf(paths[0], in, room, judged);
  const Result want_lf = lf(paths[0], in, room);
  const size_t want_mark = paths[0].find_either(in.data(), in.size(), '\r', '\x1A');
  const size_t want_line_feed = paths[0].find_either(in.data(), in.size(), '\n', '\n');
  for (size_t i = 1; i < count; ++i) {
    fuzz_check(same(crlf(paths[i], in, room, judged), want_crlf), "to_crlf gives the scalar bytes");
    fuzz_check(same(lf(paths[i], in, room), want_lf), "to_lf gives the scalar bytes");
    fuzz_check(paths[i].find_either(in.data(), in.size(), '\r', '\x1A') == want_mark, "finds CR or 0x1A as scalar");
    fuzz_check(paths[i].find_either(in.data(), in.size(), '\n', '\n') == want_line_feed, "finds LF as scalar");
  }
  return 0;
}
