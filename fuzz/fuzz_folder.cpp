// Mail folders: the delivery order and the framing of one message, each
// against a plain restatement.
//
// Input: the first byte picks the check. Even: the rest is a list of names
// separated by line feeds, sorted for both folder kinds. Odd: the rest is one
// message file, read in chunks of 1 + (first byte >> 1) bytes and framed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "folder/folder.h"
#include "fuzz_check.h"

namespace {

// ---- the order, restated as a sort key ----------------------------------------

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number as (digit count, digits), leading zeros removed.
std::pair<size_t, std::string> number_key(std::string_view digits) {
  size_t first = digits.find_first_not_of('0');
  std::string kept(first == std::string_view::npos ? std::string_view() : digits.substr(first));
  return {kept.size(), kept};
}

using Key = std::tuple<int, size_t, std::string, std::string, std::string, std::string>;

Key model_key(const std::string& name, FolderKind kind) {
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  auto [width, number] = number_key(std::string_view(name).substr(0, digits));
  if (kind == FolderKind::mh) return {0, width, number, "", "", name};
  // The info: the last ':', '!' or ';' that "1," or "2," follows.
  std::string unique = name;
  std::string info;
  for (size_t i = name.size(); i-- > 0;) {
    if (std::string_view(":!;").find(name[i]) != std::string_view::npos && name.compare(i + 1, 2, "2,") == 0) {
      unique = name.substr(0, i);
      info = name.substr(i + 1);
      break;
    }
    if (std::string_view(":!;").find(name[i]) != std::string_view::npos && name.compare(i + 1, 2, "1,") == 0) {
      unique = name.substr(0, i);
      info = name.substr(i + 1);
      break;
    }
  }
  return {digits > 0 ? 0 : 1, width, number, unique, info, name};
}

void check_order(const std::vector<std::string>& names, FolderKind kind) {
  for (const std::string& a : names) {
    fuzz_check(!comes_before(a, a, kind), "irreflexive");
    for (const std::string& b : names) {
      bool ab = comes_before(a, b, kind);
      fuzz_check(!(ab && comes_before(b, a, kind)), "asymmetric");
      fuzz_check(ab == (model_key(a, kind) < model_key(b, kind)), "agrees with the sort key");
    }
  }
  std::vector<std::string> sorted = names;
  sort_message_names(sorted, kind);
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end(),
            [kind](const std::string& a, const std::string& b) { return model_key(a, kind) < model_key(b, kind); });
  fuzz_check(sorted == expected, "sorted as the sort key sorts");
  if (kind == FolderKind::mh) return;
  // A copy on Windows, with '!' for ':', keeps the order, where ':' stands
  // only before the info (as Maildir names have it) and no '!' was there.
  auto colon_only_before_info = [](const std::string& n) {
    size_t colon = n.find(':');
    return colon == std::string::npos ||
           (n.find(':', colon + 1) == std::string::npos && std::get<3>(model_key(n, FolderKind::maildir)).size() == colon);
  };
  if (!std::all_of(names.begin(), names.end(), colon_only_before_info)) return;
  if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find('!') != std::string::npos; })) {
    return;
  }
  std::vector<std::string> copied = names;
  for (std::string& n : copied) std::replace(n.begin(), n.end(), ':', '!');
  sort_message_names(copied, kind);
  for (std::string& n : sorted) std::replace(n.begin(), n.end(), ':', '!');
  fuzz_check(copied == sorted, "':' and '!' order alike");
}

// ---- the framing, restated line by line ---------------------------------------

std::string model_frame(std::string_view file) {
  std::string text;
  for (char c : file) {
    if (c != '\r' && c != 0x1A) text += c;
  }
  if (text.empty()) return "";
  std::string out = std::string(delimiter_line) + "\r\n";
  size_t at = 0;
  // The separator test looks at the first 255 bytes of the first line, line
  // feed included, up to a NUL.
  size_t first_end = text.find('\n');
  size_t first_size = std::min(first_end == std::string::npos ? text.size() : first_end + 1, piece_limit);
  std::string piece = text.substr(0, first_size);
  piece = piece.substr(0, piece.find('\0'));
  if (piece.rfind("From ", 0) == 0 && reference_date_test(piece.c_str()) == 0) {
    at = first_end == std::string::npos ? text.size() : first_end + 1;
  }
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    size_t end = lf == std::string::npos ? text.size() : lf;
    out.append(text, at, end - at);
    out += "\r\n";
    at = end + 1;
  }
  return out;
}

struct Chunks {
  std::string_view rest;
  size_t chunk;
};

size_t read_chunks(void* context, char* buffer, size_t capacity) {
  auto* c = static_cast<Chunks*>(context);
  size_t n = std::min({capacity, c->rest.size(), c->chunk});
  std::memcpy(buffer, c->rest.data(), n);
  c->rest.remove_prefix(n);
  return n;
}

bool open_string(void*) { return true; }

bool append_string(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}

void check_frame(std::string_view file, size_t chunk) {
  Chunks chunks{file, chunk};
  std::string out;
  MailReader r{{read_chunks, &chunks}, std::make_unique_for_overwrite<char[]>(io_buffer_size)};
  MailWriter w{{open_string, append_string, &out}, std::make_unique_for_overwrite<char[]>(io_buffer_size)};
  MessageFrame frame = frame_message(r, w);
  flush(w);
  std::string expected = model_frame(file);
  if (out != expected) {
    std::fprintf(stderr, "input    %s\nexpected %s\nactual   %s\n", printable(file).c_str(),
                 printable(expected).c_str(), printable(out).c_str());
  }
  fuzz_check(out == expected, "framed as the line-by-line model frames");
  fuzz_check((frame == MessageFrame::empty) == expected.empty(), "empty exactly when nothing is left");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at <= rest.size() && names.size() < 12) {
      size_t lf = rest.find('\n', at);
      size_t end = lf == std::string_view::npos ? rest.size() : lf;
      names.emplace_back(rest.substr(at, end - at));
      at = end + 1;
    }
    check_order(names, FolderKind::maildir);
    std::vector<std::string> mh;
    std::copy_if(names.begin(), names.end(), std::back_inserter(mh),
                 [](const std::string& n) { return !n.empty() && all_digits(n); });
    check_order(mh, FolderKind::mh);
  } else {
    check_frame(rest, 1 + (data[0] >> 1));
  }
  return 0;
}
