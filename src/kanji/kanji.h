// The EUC-JP to Shift-JIS pre-pass: the input is converted through the
// converter library into a temporary file, which the rewrite then reads.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.h"

// The functions looked up in the converter library, by these names.
using SetNkfOptionFunction = int(CONVERTER_CALL*)(const char* option);
using NkfConvertFunction = void(CONVERTER_CALL*)(char* out, const char* in);
// Our own library's addition, QuilletConvertBlock (see src/nkf32/nkf32.h).
using ConvertBlockFunction = size_t(CONVERTER_CALL*)(char* out, const char* in, size_t size);

// Counter values tried for temporary names: 0 up to this bound, exclusive.
inline constexpr unsigned temp_counter_limit = 65535;

// The n-th candidate name in dir: dir, a separator when dir is not empty and
// does not end in '\', '/' or ':', prefix, and n in decimal, with a '.' after
// the 8th character when prefix and digits are longer (_tmp_1000 -> _tmp_100.0).
std::string temp_candidate(std::string_view dir, std::string_view prefix, unsigned n, char separator,
                           const LeadBytes& lead);

// The first candidate name, in TMP, then the current directory twice, that
// does not exist. With file, the file is also created exclusively as a safe
// file (a name that appears meanwhile is passed over). False when no name can
// be had.
bool find_temp_name(std::string_view prefix, std::string& name, SafeFile* file);

// The converter applied to one piece of text: writes the text between NUL
// bytes through convert and each NUL byte itself into out. in_size is at most
// 255; out needs room for 4 bytes per input byte.
size_t convert_piece(NkfConvertFunction convert, const char* in, size_t in_size, char* out);

// Where a piece read without a line feed must end so that it does not cut an
// EUC-JP character in two: before the first byte of a character it cannot hold.
size_t euc_piece_end(const char* text, size_t size);
// The size of the piece that begins at text, with available bytes at hand
// (fewer than 255 only at the end of the input): through its first line feed
// within 255 bytes, else 255 bytes cut by euc_piece_end, else all there is.
size_t piece_length(const char* text, size_t available);

enum class PrepassStatus {
  converted,
  library_missing,    // the library, or one of its two functions
  input_open_failed,
  no_temp_name,       // no temporary name could be had or created
  input_read_failed,
  temp_write_failed,
};

// Converts the stream in into out: with convert_block (our own library's) in
// blocks of whole lines, else through convert in pieces of at most 255 bytes
// that end after a line feed or between two characters. The output is the
// same either way.
PrepassStatus convert_stream(FILE* in, FILE* out, NkfConvertFunction convert, ConvertBlockFunction convert_block);

// Converts input_path from EUC-JP to Shift-JIS through the converter library
// into a new temporary copy, named by the temporary-name rule (temp_name) and
// created exclusively. On success temp is the closed copy, which the caller
// removes with discard_safe_file; on failure nothing is left behind. An
// interrupt removes the copy at any time.
PrepassStatus convert_euc_to_sjis(const char* input_path, SafeFile& temp, std::string& temp_name);

// ---- conversion while reading, without a temporary copy ---------------------

#include <memory>

#include "mailbox/mailbox.h"

// The converter library and its functions. convert_block is only in our own
// library; any other converts in pieces of at most 255 bytes.
struct Converter {
  LibraryHandle library = nullptr;
  SetNkfOptionFunction set_option = nullptr;
  NkfConvertFunction convert = nullptr;
  ConvertBlockFunction convert_block = nullptr;
};

// False, with nothing left loaded, when the library or one of its two
// functions is missing. Sets no option: see choose_euc_to_sjis.
bool load_converter(Converter& converter);
void unload_converter(Converter& converter);
// Tells the loaded library to convert EUC-JP to Shift-JIS ("s").
void choose_euc_to_sjis(const Converter& converter);

// A MailboxInput that hands out what source gives, converted in the pre-pass's
// pieces: at most 255 bytes, ending after a line feed or before a character
// that would be cut. A read failure of source is passed on as read_error.
struct ConvertingInput {
  MailboxInput source;
  NkfConvertFunction convert;
  std::unique_ptr<char[]> data;  // raw bytes from source
  size_t begin = 0;
  size_t end = 0;
  bool at_end = false;
  bool failed = false;
  std::unique_ptr<char[]> held;  // a converted piece that did not fit the caller's buffer
  size_t held_begin = 0;
  size_t held_end = 0;
};

// Sets in up to convert source from its start; the buffers are made once and
// kept, so one ConvertingInput serves message after message.
void start_converting(ConvertingInput& in, MailboxInput source, NkfConvertFunction convert);

// The read function of a MailboxInput whose context is a ConvertingInput.
size_t read_converted(void* context, char* buffer, size_t capacity);
