// The few things quillet asks of the operating system. One POSIX and one
// Windows implementation; nothing else in the program knows which it runs on.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Which bytes open a double-byte character in the code page used for paths.
using LeadBytes = std::array<bool, 256>;

// Code page 932 (Shift-JIS): lead bytes 81..9F and E0..FC.
inline LeadBytes cp932_lead_bytes() {
  LeadBytes lead{};
  for (int b = 0x81; b <= 0x9F; ++b) lead[b] = true;
  for (int b = 0xE0; b <= 0xFC; ++b) lead[b] = true;
  return lead;
}

// The lead bytes of the code page that file names on the command line are in.
// Windows: the active ANSI code page. POSIX: code page 932 when the locale's
// codeset is Shift_JIS or CP932, else none (so UTF-8 names are never misread).
LeadBytes active_lead_bytes();

// Separator the platform puts between a directory and a file name.
char native_path_separator();

// Full path of the running executable as the system reports it for the
// module (never argv[0] as typed); empty when the system cannot tell.
std::string executable_path();

// Existence test that does not ask whether the path is a file or a directory.
enum class PathState { exists, missing, unknown };
PathState path_state(const char* path);

// Creates one directory level; false on failure.
bool make_directory(const char* path);

// True when arg is written as an option: '-' first; on Windows '/' too.
bool starts_like_option(const char* arg);

// Opens a file for binary reading: a regular file, a pipe or a FIFO. Refuses
// directories and devices (a terminal, /dev/zero, CON, NUL), which have no
// end to read to. Null on failure.
FILE* open_for_reading(const char* path);

// Who may read a new file: only its owner (a temporary copy of private mail
// in a shared directory), or whoever the user's umask lets (an output).
enum class Readers { owner_only, as_umask };

// Creates a new file for binary writing, failing if anything of that name
// exists (no link is followed). Null on failure; name_taken tells whether it
// failed because the name exists.
FILE* create_new_file(const char* path, bool& name_taken, Readers readers);

// True when path names the very file that the open stream reads, so that
// opening path for writing would empty it.
bool is_same_file(FILE* open_file, const char* path);

// Deletes a file; false on failure.
bool remove_file(const char* path);

// True when an existing file at path may not be replaced by this user (it is
// read-only to us), so an older output the user protected stays.
bool is_write_protected(const char* path);

// Replaces target by source in one atomic step; false on failure.
bool rename_over(const char* source, const char* target);

// Absolute form of a path, for messages; the path itself when it cannot be had.
std::string absolute_path(const std::string& path);

// Files removed if the run is interrupted (SIGINT/SIGTERM, Ctrl-C, Ctrl-Break,
// console close): a fixed table, so the handler stays async-signal-safe.
// watch_interrupts installs the handler once (and on POSIX has a write past
// the file size limit fail as an error, not end the run); forget_on_interrupt
// takes a path off the table again.
void watch_interrupts();
void remove_on_interrupt(const std::string& path);
void forget_on_interrupt(const std::string& path);
// The table itself, for the platforms' handlers: written only outside them,
// each slot a path or null.
inline constexpr int interrupt_slots = 8;
extern char* volatile interrupt_paths[interrupt_slots];

// True when the console belongs to this process alone: the program was
// started from Explorer (double-click, drag and drop), not from a prompt.
bool console_is_ours_alone();
// Waits until the user presses Enter on the console.
void wait_for_enter();

// True when standard error is a terminal (a console on Windows).
bool stderr_is_terminal();
// A clock for intervals, in milliseconds.
uint64_t monotonic_milliseconds();
// The size of the open file when it is a regular file; 0 otherwise (a pipe).
uint64_t regular_file_size(FILE* f);

// The Japanese words of our own texts, kept in Shift-JIS, as the console
// shows them: unchanged on Windows; in the locale's encoding elsewhere.
std::string cp932_for_console(std::string_view text);

// Value of the environment variable TMP, its name matched without regard to
// case; false when it is not set.
bool tmp_directory(std::string& value);

// Run-time loading of the converter library. library_handle() is null when
// nothing could be loaded.
using LibraryHandle = void*;
// The library's file name on this platform, e.g. for messages and tests.
const char* converter_library_name();
// Where load_converter_library looks, in words for --help (lines after the
// first indented to the help text's option column).
const char* converter_library_places();
// Loads the converter library: beside the executable first, then (POSIX) in
// ../lib/quillet/ from the executable's directory, then the system's search
// (never the current directory).
LibraryHandle load_converter_library();
void* library_function(LibraryHandle library, const char* name);
void unload_library(LibraryHandle library);

// Makes standard output and error write bytes unchanged (no LF -> CR LF).
void use_binary_standard_streams();

// Length of the character that starts at text[i]: 2 for a lead byte with a
// byte after it, else 1. Walking with it from the start of a text never takes
// the second byte of a double-byte character for a delimiter.
inline size_t char_length(std::string_view text, size_t i, const LeadBytes& lead) {
  return lead[static_cast<unsigned char>(text[i])] && i + 1 < text.size() ? 2 : 1;
}

// True when the last character of text is one of the single-byte characters in set.
inline bool ends_with_one_of(std::string_view text, std::string_view set, const LeadBytes& lead) {
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < text.size(); i += char_length(text, i, lead)) last = i;
  if (last == std::string_view::npos || last + 1 != text.size()) return false;
  return set.find(text[last]) != std::string_view::npos;
}

// Calling convention of the converter library's two functions: __stdcall on
// 32-bit Windows, the platform's default elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define CONVERTER_CALL __stdcall
#else
#define CONVERTER_CALL
#endif

// A file that arrives whole or not at all. It is created exclusively, put on
// the interrupt table, and either published (closed, renamed over its target)
// or discarded (closed, removed). The rewrites' outputs and the temporary
// copy of the -e pre-pass are written this way.
struct SafeFile {
  FILE* file = nullptr;
  std::string path;  // the name being written
};

// The directory part of path, through its last separator, native or '/'
// (lead bytes kept whole); "" when it has none.
std::string directory_part(const std::string& path);

// Creates path exclusively; name_taken tells whether it failed because the
// name exists. False on failure.
bool create_safe_file(SafeFile& f, const std::string& path, bool& name_taken, Readers readers);
// Creates a new file in target's directory (quillet_N.part).
bool create_safe_file_beside(SafeFile& f, const std::string& target);
// Closes the stream; false when the data did not all reach the file.
bool close_safe_file(SafeFile& f);
// Closes (if open) and removes the file; takes it off the interrupt table.
void discard_safe_file(SafeFile& f);
// Renames the closed file over target; on failure the file is removed. False
// on failure.
bool publish_safe_file(SafeFile& f, const std::string& target);
// ---- directories: reading a mail folder ------------------------------------

// What a directory entry leads to, links followed: a link to a file is a
// file; a link that leads nowhere (or cannot be followed) is `missing`.
enum class EntryType { regular_file, directory, missing, other };

// Calls each(context, name, type) for every entry of dir but "." and "..", in
// the order the system gives them; nothing is kept. False when dir cannot be
// opened or read to its end.
using DirectoryVisitor = void (*)(void* context, const char* name, EntryType type);
bool list_directory(const char* dir, DirectoryVisitor each, void* context);

// True when path leads to a directory (links followed).
bool is_directory(const char* path);

// The absolute form of path with "." and ".." resolved (for naming the
// output of "quillet ."); empty on failure.
std::string resolved_path(const char* path);

// ---- a second thread: writing while the next block is made -------------------

// A thread running work(context), and a counting semaphore. Null when the
// system gives none; the caller then does the work itself.
using ThreadHandle = void*;
using SemaphoreHandle = void*;
ThreadHandle start_thread(void (*work)(void* context), void* context);
// Waits for the thread's work to return, then frees the handle.
void join_thread(ThreadHandle thread);
SemaphoreHandle make_semaphore(unsigned initial);
void post_semaphore(SemaphoreHandle semaphore);
void wait_semaphore(SemaphoreHandle semaphore);
void free_semaphore(SemaphoreHandle semaphore);
