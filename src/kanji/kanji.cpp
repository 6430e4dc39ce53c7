#include "kanji/kanji.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mailbox/mail_io.h"

namespace {

constexpr std::string_view temp_prefix = "_tmp_";
constexpr size_t temp_prefix_limit = 5;
constexpr size_t short_name_limit = 8;
// The library has no size argument: leave it far more room than any
// conversion of a piece needs.
constexpr size_t converted_piece_room = 4 * (piece_limit + 1);

}  // namespace

std::string temp_candidate(std::string_view dir, std::string_view prefix, unsigned n, char separator,
                           const LeadBytes& lead) {
  std::string file(prefix);
  file += std::to_string(n);
  if (file.size() > short_name_limit) file.insert(short_name_limit, 1, '.');
  std::string name(dir);
  if (!dir.empty() && !ends_with_one_of(dir, "\\/:", lead)) name += separator;
  return name + file;
}

namespace {

// Tries the names of one directory. Gives the directory up when a name cannot
// be tested or (with file) created for a reason other than its existence.
bool find_temp_name_in(std::string_view dir, std::string_view prefix, std::string& name, SafeFile* file) {
  const LeadBytes lead = active_lead_bytes();
  for (unsigned n = 0; n < temp_counter_limit; ++n) {
    std::string candidate = temp_candidate(dir, prefix, n, native_path_separator(), lead);
    PathState state = path_state(candidate.c_str());
    if (state == PathState::exists) continue;
    if (state == PathState::unknown) return false;
    if (file != nullptr) {
      bool name_taken = false;
      if (!create_safe_file(*file, candidate, name_taken, Readers::owner_only)) {
        if (name_taken) continue;
        return false;
      }
    }
    name = std::move(candidate);
    return true;
  }
  return false;
}

}  // namespace

bool find_temp_name(std::string_view prefix, std::string& name, SafeFile* file) {
  if (prefix.size() > temp_prefix_limit) return false;
  std::string tmp;
  if (tmp_directory(tmp) && find_temp_name_in(tmp, prefix, name, file)) return true;
  // The current directory, twice.
  return find_temp_name_in("", prefix, name, file) || find_temp_name_in("", prefix, name, file);
}

size_t euc_piece_end(const char* text, size_t size) {
  auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
  auto in_range = [](unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; };
  size_t i = 0;
  while (i < size) {
    unsigned char b = byte(i);
    size_t length = 1;
    if (b == 0x8E || b == 0x8F || in_range(b, 0xA1, 0xFE)) {
      // Two bytes, or three after 0x8F; a byte that cannot follow makes the
      // lead byte a character of its own.
      size_t needed = b == 0x8F ? 3 : 2;
      unsigned char hi = b == 0x8E ? 0xDF : 0xFE;
      length = 1;
      while (length < needed && i + length < size && in_range(byte(i + length), 0xA1, hi)) ++length;
      if (length < needed) {
        if (i + length == size && i > 0) return i;
        length = 1;
      }
    }
    i += length;
  }
  return size;
}

size_t piece_length(const char* text, size_t available) {
  size_t window = std::min(available, piece_limit);
  if (const void* lf = std::memchr(text, '\n', window)) return static_cast<size_t>(static_cast<const char*>(lf) - text) + 1;
  return window == piece_limit ? euc_piece_end(text, window) : window;
}

size_t convert_piece(NkfConvertFunction convert, const char* in, size_t in_size, char* out) {
  char segment[piece_limit + 1];
  size_t written = 0;
  size_t at = 0;
  while (at < in_size) {
    const void* nul = std::memchr(in + at, '\0', in_size - at);
    size_t length = (nul != nullptr ? static_cast<const char*>(nul) - in : in_size) - at;
    if (length > 0) {
      std::memcpy(segment, in + at, length);
      segment[length] = '\0';
      out[written] = '\0';
      convert(out + written, segment);
      written += std::strlen(out + written);
    }
    at += length;
    // The library sees NUL-terminated text; the NUL itself is ours to write.
    if (nul != nullptr) {
      out[written++] = '\0';
      ++at;
    }
  }
  return written;
}

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Reads in large blocks; hands out pieces of at most piece_limit bytes that end
// after a line feed or before a character that would not fit.
struct PieceReader {
  FILE* file;
  // One byte more for the NUL a block is handed to the library with.
  std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(io_buffer_size + 1);
  size_t begin = 0;
  size_t end = 0;
  bool at_end = false;
  bool failed = false;
};

void refill(PieceReader& r) {
  std::memmove(r.data.get(), r.data.get() + r.begin, r.end - r.begin);
  r.end -= r.begin;
  r.begin = 0;
  size_t got = std::fread(r.data.get() + r.end, 1, io_buffer_size - r.end, r.file);
  if (got == 0) {
    r.at_end = true;
    r.failed = std::ferror(r.file) != 0;
  }
  r.end += got;
}

size_t next_piece_size(PieceReader& r) {
  while (r.end - r.begin < piece_limit && !r.at_end) refill(r);
  return piece_length(r.data.get() + r.begin, r.end - r.begin);
}

// Converts every piece of in into out. False when writing failed.
bool convert_pieces(PieceReader& r, FILE* out, NkfConvertFunction convert) {
  auto buffer = std::make_unique_for_overwrite<char[]>(io_buffer_size);
  size_t used = 0;
  for (;;) {
    size_t size = next_piece_size(r);
    if (size == 0) break;
    if (io_buffer_size - used < converted_piece_room) {
      if (std::fwrite(buffer.get(), 1, used, out) != used) return false;
      used = 0;
    }
    used += convert_piece(convert, r.data.get() + r.begin, size, buffer.get() + used);
    r.begin += size;
  }
  return std::fwrite(buffer.get(), 1, used, out) == used;
}

// Where a block of the input ends: after its last line feed, else before a
// character it cuts; at the end of the input, at its end. Every such place
// is also where a piece ends, or lies between two characters of one.
size_t block_end(const char* p, size_t size, bool at_end) {
  if (at_end) return size;
  size_t i = size;
  while (i > 0 && p[i - 1] != '\n') --i;
  return i > 0 ? i : euc_piece_end(p, size);
}

bool write_stream(void* context, const char* data, size_t size) {
  return std::fwrite(data, 1, size, static_cast<FILE*>(context)) == size;
}

// Converts in blocks of up to 1 MiB with our own library's block function:
// one call per block instead of one per piece, each block written on a
// second thread while the next is converted. False when writing failed.
bool convert_blocks(PieceReader& r, FILE* out, ConvertBlockFunction convert_block) {
  MailWriter w{{nullptr, write_stream, out, nullptr, true}, std::make_unique_for_overwrite<char[]>(io_buffer_size)};
  start_writing_behind(w);
  // The library writes a NUL after what it converts: blocks leave it a byte.
  constexpr size_t block_limit = io_buffer_size - 1;
  while (!w.failed) {
    while (!r.at_end && r.end - r.begin < io_buffer_size) refill(r);
    char* p = r.data.get() + r.begin;
    size_t available = r.end - r.begin;
    size_t size = block_end(p, std::min(available, block_limit), r.at_end && available <= block_limit);
    if (size == 0) break;
    const char kept = p[size];
    p[size] = '\0';
    w.used = convert_block(w.data.get(), p, size);
    p[size] = kept;
    flush(w);
    r.begin += size;
  }
  finish_writing(w);
  return !w.failed;
}

}  // namespace

PrepassStatus convert_stream(FILE* in, FILE* out, NkfConvertFunction convert, ConvertBlockFunction convert_block) {
  std::setvbuf(in, nullptr, _IONBF, 0);
  PieceReader reader{in};
  bool written = convert_block != nullptr ? convert_blocks(reader, out, convert_block)
                                          : convert_pieces(reader, out, convert);
  if (reader.failed) return PrepassStatus::input_read_failed;
  return written ? PrepassStatus::converted : PrepassStatus::temp_write_failed;
}

namespace {

// Converts the open input into the open temporary copy; the option is set
// once both files are open.
PrepassStatus convert_into(FILE* in, SafeFile& temp, const Converter& converter) {
  choose_euc_to_sjis(converter);
  PrepassStatus status = convert_stream(in, temp.file, converter.convert, converter.convert_block);
  if (!close_safe_file(temp) && status == PrepassStatus::converted) status = PrepassStatus::temp_write_failed;
  return status;
}

}  // namespace

PrepassStatus convert_euc_to_sjis(const char* input_path, SafeFile& temp, std::string& temp_name) {
  Converter converter;
  if (!load_converter(converter)) return PrepassStatus::library_missing;
  PrepassStatus status = PrepassStatus::converted;
  FileHandle in(open_for_reading(input_path));
  if (!in) {
    status = PrepassStatus::input_open_failed;
  } else if (!find_temp_name(temp_prefix, temp_name, &temp)) {
    status = PrepassStatus::no_temp_name;
  } else {
    status = convert_into(in.get(), temp, converter);
  }
  unload_converter(converter);
  // A failed copy never outlives the call; a good one is the caller's to remove.
  if (status != PrepassStatus::converted) discard_safe_file(temp);
  return status;
}
