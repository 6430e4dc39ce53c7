// The way back over arbitrary input, and the round trip through both ways.
//
// The input, and the input after a delimiter line, are rewritten to an mbox:
// every "From " line of the result must be a separator line that passes the
// date test, one per message, and small reads must give the same bytes.
// When the forward rewrite accepts the input as an mbox M, forward, back and
// forward again must give the first Shuriken mailbox again, but for one more
// '>' before each line that begins with '>'s and "From " and a line end
// after a last line that had none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "mailbox/mailbox.h"
#include "mailbox/rewrite_io.h"
#include "tombox/tombox.h"

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return lines;
}

bool begins_with_from(std::string_view line) { return line.substr(0, 5) == "From "; }

// Checks the mbox the way back wrote: the separator lines are exactly its
// lines that begin with "From ", one per message, each passing the
// separator test on the first piece the forward rewrite looks at.
void check_mbox_form(std::string_view mbox, uint64_t messages) {
  uint64_t separators = 0;
  for (std::string_view line : lines_of(mbox)) {
    if (!begins_with_from(line)) continue;
    ++separators;
    std::string_view piece = line.substr(0, piece_limit);
    bool passes = piece.back() == '\n' && check_from_date(piece.data(), piece.size()) == 0;
    if (!passes) std::fprintf(stderr, "separator line: %s\n", printable(line).c_str());
    fuzz_check(passes, "every separator line fits in one piece and passes the date test");
  }
  fuzz_check(separators == messages, "one separator line per message, and no other line begins with From");
  fuzz_check(mbox.ends_with("\n\n"), "the mbox ends with a line end and the empty line");
}

// The way back over arbitrary bytes: a status it may give, the mbox form,
// and the same bytes from small reads.
void check_way_back(std::string_view in) {
  std::string out = "older output";
  uint64_t messages = 0;
  RewriteStatus status = rewrite_to_mbox_text(in, out, messages);
  if (status != RewriteStatus::converted) {
    fuzz_check(status == RewriteStatus::no_data || status == RewriteStatus::not_shuriken,
               "the way back converts, or finds no data or no Shuriken mailbox");
    fuzz_check(out == "older output", "a refused input opens no output");
    return;
  }
  fuzz_check(messages > 0, "a converted input holds a message");
  check_mbox_form(out, messages);
  // Read sizes up to a few hundred bytes, so a read can end anywhere in or
  // after a delimiter line.
  const size_t chunk = 1 + (in.size() * 31 + static_cast<unsigned char>(in[in.size() / 2])) % 300;
  MemoryInput trickle{in, chunk};
  std::string again;
  uint64_t messages_again = 0;
  fuzz_check(rewrite_to_mbox({read_memory, &trickle}, {open_string, append_string, &again}, messages_again) ==
                 RewriteStatus::converted,
             "small reads convert too");
  fuzz_check(again == out && messages_again == messages, "small reads give the same mbox");
}

size_t count_delimiter_lines(std::string_view shuriken) {
  size_t count = 0;
  for (std::string_view line : lines_of(shuriken)) {
    if (line.substr(0, delimiter_line.size()) == delimiter_line &&
        (line.size() == delimiter_line.size() || line.substr(delimiter_line.size()) == "\r\n")) {
      ++count;
    }
  }
  return count;
}

// The Shuriken mailbox with one more '>' before each line that begins with
// '>'s and "From ".
std::string quoted(std::string_view shuriken) {
  std::string out;
  for (std::string_view line : lines_of(shuriken)) {
    size_t run = line.find_first_not_of('>');
    if (run != std::string_view::npos && begins_with_from(line.substr(run))) out += '>';
    out += line;
  }
  return out;
}

// The forward rewrite takes the line after the first separator for a header
// only with a colon in its first 255 bytes; quoting moves that colon one byte
// on, so a first line that begins with '>'s and "From " and has its first
// colon at byte 254 makes the quoted mbox no mailbox to it. The one case
// where the round trip cannot close, whatever the way back writes.
bool colon_leaves_the_window_when_quoted(std::string_view shuriken) {
  std::vector<std::string_view> lines = lines_of(shuriken.substr(delimiter_line.size() + 2));
  if (lines.empty()) return false;
  std::string_view first = lines.front();
  size_t run = first.find_first_not_of('>');
  if (run == std::string_view::npos || !begins_with_from(first.substr(run))) return false;
  std::string_view before_nul = first.substr(0, first.find('\0'));
  return before_nul.find(':') == piece_limit - 1;
}

void check_round_trip(std::string_view in) {
  std::string shuriken;
  if (rewrite_mailbox_text(in, shuriken) != RewriteStatus::converted) return;
  std::string mbox;
  uint64_t messages = 0;
  fuzz_check(rewrite_to_mbox_text(shuriken, mbox, messages) == RewriteStatus::converted,
             "the way back converts every forward output");
  fuzz_check(messages == count_delimiter_lines(shuriken), "a message for each delimiter line");
  check_mbox_form(mbox, messages);

  std::string again;
  RewriteStatus status = rewrite_mailbox_text(mbox, again);
  if (status == RewriteStatus::not_mbox && colon_leaves_the_window_when_quoted(shuriken)) return;
  fuzz_check(status == RewriteStatus::converted, "the forward rewrite takes the mbox the way back wrote");
  std::string expected = quoted(shuriken);
  if (!shuriken.ends_with("\r\n")) expected += "\r\n";
  if (again != expected) {
    std::fprintf(stderr, "input:    %s\nexpected: %s\nactual:   %s\n", printable(in).c_str(),
                 printable(expected).c_str(), printable(again).c_str());
  }
  fuzz_check(again == expected, "forward, back and forward again give the Shuriken mailbox but for quoting");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  check_way_back(in);
  check_way_back(std::string(delimiter_line) + "\r\n" + std::string(in));
  check_round_trip(in);
  return 0;
}
