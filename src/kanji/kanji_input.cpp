// The -e conversion as a read callback: a folder's messages are converted as
// they are read, piece by piece exactly as the pre-pass cuts them.
#include <algorithm>
#include <cstring>

#include "kanji/kanji.h"
#include "mailbox/mail_io.h"

namespace {

// convert_piece writes at most 4 bytes per input byte (see its contract).
constexpr size_t converted_piece_room = 4 * (piece_limit + 1);

void refill(ConvertingInput& in) {
  std::memmove(in.data.get(), in.data.get() + in.begin, in.end - in.begin);
  in.end -= in.begin;
  in.begin = 0;
  size_t got = in.source.read(in.source.context, in.data.get() + in.end, io_buffer_size - in.end);
  if (got == read_error) {
    in.failed = true;
    in.at_end = true;
  } else if (got == 0) {
    in.at_end = true;
  } else {
    in.end += got;
  }
}

// Size of the next piece; 0 at the end of the input.
size_t next_piece(ConvertingInput& in) {
  while (in.end - in.begin < piece_limit && !in.at_end) refill(in);
  return piece_length(in.data.get() + in.begin, in.end - in.begin);
}

}  // namespace

bool load_converter(Converter& converter) {
  converter.library = load_converter_library();
  if (converter.library == nullptr) return false;
  converter.set_option = reinterpret_cast<SetNkfOptionFunction>(library_function(converter.library, "SetNkfOption"));
  converter.convert = reinterpret_cast<NkfConvertFunction>(library_function(converter.library, "NkfConvert"));
  // Only our own library has it; any other keeps getting 255-byte pieces.
  converter.convert_block =
      reinterpret_cast<ConvertBlockFunction>(library_function(converter.library, "QuilletConvertBlock"));
  if (converter.set_option == nullptr || converter.convert == nullptr) {
    unload_converter(converter);
    return false;
  }
  return true;
}

void choose_euc_to_sjis(const Converter& converter) { converter.set_option("s"); }

void unload_converter(Converter& converter) {
  if (converter.library != nullptr) unload_library(converter.library);
  converter = Converter{};
}

void start_converting(ConvertingInput& in, MailboxInput source, NkfConvertFunction convert) {
  in.source = source;
  in.convert = convert;
  if (!in.data) in.data = std::make_unique_for_overwrite<char[]>(io_buffer_size);
  if (!in.held) in.held = std::make_unique_for_overwrite<char[]>(converted_piece_room);
  in.begin = in.end = in.held_begin = in.held_end = 0;
  in.at_end = in.failed = false;
}

size_t read_converted(void* context, char* buffer, size_t capacity) {
  auto& in = *static_cast<ConvertingInput*>(context);
  size_t written = 0;
  while (written < capacity) {
    if (in.held_begin < in.held_end) {
      size_t n = std::min(capacity - written, in.held_end - in.held_begin);
      std::memcpy(buffer + written, in.held.get() + in.held_begin, n);
      in.held_begin += n;
      written += n;
      continue;
    }
    size_t size = next_piece(in);
    if (size == 0) break;
    const char* piece = in.data.get() + in.begin;
    if (capacity - written >= converted_piece_room) {
      written += convert_piece(in.convert, piece, size, buffer + written);
    } else {
      in.held_begin = 0;
      in.held_end = convert_piece(in.convert, piece, size, in.held.get());
    }
    in.begin += size;
  }
  // The bytes before a failure are handed out first, the failure with the next call.
  return written == 0 && in.failed ? read_error : written;
}
