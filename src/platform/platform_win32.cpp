// Windows side of the platform layer (32-bit console program, ANSI APIs).
#include "platform/platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

LeadBytes active_lead_bytes() {
  LeadBytes lead{};
  for (int b = 0; b < 256; ++b) lead[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) != 0;
  return lead;
}

char native_path_separator() { return '\\'; }

std::string executable_path() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A full buffer may mean a cut path: try again with more room.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

PathState path_state(const char* path) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return PathState::exists;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathState::missing;
  return PathState::unknown;
}

bool make_directory(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

namespace {

// Wraps a Win32 file handle in a C stream; closes the handle on failure.
FILE* stream_from_handle(HANDLE h, int flags, const char* mode) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, mode);
  if (f == nullptr) _close(fd);
  return f;
}

}  // namespace

bool starts_like_option(const char* arg) { return arg[0] == '-' || arg[0] == '/'; }

FILE* open_for_reading(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return nullptr;
  // FILE_SHARE_DELETE: the interrupt handler may remove a temporary copy we read.
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // A device (CON, NUL, COM1) has no end to read to; files and pipes do.
  if (GetFileType(h) == FILE_TYPE_CHAR) {
    CloseHandle(h);
    return nullptr;
  }
  return stream_from_handle(h, _O_RDONLY, "rb");
}

FILE* create_new_file(const char* path, bool& name_taken, Readers) {
  // FILE_SHARE_DELETE lets the interrupt handler remove the file while it is open.
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return nullptr;
  }
  name_taken = false;
  return stream_from_handle(h, _O_WRONLY, "wb");
}

bool is_same_file(FILE* open_file, const char* path) {
  BY_HANDLE_FILE_INFORMATION open_info;
  HANDLE open_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(open_file)));
  if (open_handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(open_handle, &open_info)) return false;
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION path_info;
  bool same = GetFileInformationByHandle(h, &path_info) != 0 &&
              path_info.dwVolumeSerialNumber == open_info.dwVolumeSerialNumber &&
              path_info.nFileIndexHigh == open_info.nFileIndexHigh &&
              path_info.nFileIndexLow == open_info.nFileIndexLow;
  CloseHandle(h);
  return same;
}

bool remove_file(const char* path) { return DeleteFileA(path) != 0; }

bool is_write_protected(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool rename_over(const char* source, const char* target) {
  return MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::string absolute_path(const std::string& path) {
  DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::string full(size, '\0');
  DWORD n = GetFullPathNameA(path.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return path;
  full.resize(n);
  return full;
}

namespace {

// The handler runs on a thread of its own while the program goes on; the
// files are opened with FILE_SHARE_DELETE, so removing them works while they
// are open.
BOOL WINAPI remove_on_console_event(DWORD) {
  for (int i = 0; i < interrupt_slots; ++i) {
    char* path = interrupt_paths[i];
    if (path != nullptr) DeleteFileA(path);
  }
  // End here, with the status Windows gives a run stopped by Ctrl-C: left to
  // the default handler, wine ended the run with status 0.
  constexpr UINT control_c_exit = 0xC000013A;
  ExitProcess(control_c_exit);
}

}  // namespace

void watch_interrupts() { SetConsoleCtrlHandler(remove_on_console_event, TRUE); }

bool stderr_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

uint64_t monotonic_milliseconds() {
  // GetTickCount wraps after 49 days; the intervals we take are far shorter,
  // and unsigned differences of the low 32 bits stay right.
  static uint64_t high = 0;
  static DWORD last = 0;
  DWORD now = GetTickCount();
  if (now < last) high += uint64_t{1} << 32;
  last = now;
  return high + now;
}

uint64_t regular_file_size(FILE* f) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  LARGE_INTEGER size;
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) return 0;
  return static_cast<uint64_t>(size.QuadPart);
}

bool console_is_ours_alone() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void wait_for_enter() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(in);
  char c = 0;
  DWORD got = 0;
  while (ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
  }
}

std::string cp932_for_console(std::string_view text) { return std::string(text); }

bool tmp_directory(std::string& value) {
  // Environment names are matched without regard to case here. The value is
  // read as UTF-16 and turned into the ANSI code page by us: wine's ANSI call
  // cuts a double-byte value (a TMP ending in ソ) short by one byte per such
  // character.
  DWORD size = GetEnvironmentVariableW(L"TMP", nullptr, 0);
  if (size == 0) return false;
  std::wstring wide(size, L'\0');
  DWORD n = GetEnvironmentVariableW(L"TMP", wide.data(), size);
  if (n == 0 || n >= size) return false;
  int length = static_cast<int>(n);
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  value.assign(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), length, value.data(), bytes, nullptr, nullptr);
  return true;
}

const char* converter_library_name() { return "nkf32.dll"; }

const char* converter_library_places() {
  return "beside quillet.exe, then in the system directories and on\n"
         "                 PATH, never in the current directory";
}

namespace {

HMODULE load_from_directory(std::string dir) {
  if (dir.empty()) return nullptr;
  if (!ends_with_one_of(dir, "\\/", active_lead_bytes())) dir += '\\';
  std::string path = dir + converter_library_name();
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

std::string system_directory(UINT(WINAPI* get)(LPSTR, UINT)) {
  char buffer[MAX_PATH + 1];
  UINT n = get(buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// An absolute directory (C:\x or \\server\share): relative PATH entries
// such as "." would name the current directory.
bool is_absolute_directory(const std::string& dir) {
  return (dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/')) ||
         (dir.size() >= 2 && dir[0] == '\\' && dir[1] == '\\');
}

std::string without_trailing_separator(std::string dir) {
  while (dir.size() > 3 && ends_with_one_of(dir, "\\/", active_lead_bytes())) dir.pop_back();
  return dir;
}

std::string current_directory() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

}  // namespace

LibraryHandle load_converter_library() {
  // Every place is tried by full path, so the current directory is never
  // searched: a DLL planted beside a downloaded mailbox never runs. Our own
  // directory first, then the system's directories and PATH, so a user's own
  // nkf32.dll installed there keeps working.
  SetDllDirectoryA("");
  if (HMODULE lib = load_from_directory(directory_part(executable_path()))) return lib;
  if (HMODULE lib = load_from_directory(system_directory(GetSystemDirectoryA))) return lib;
  if (HMODULE lib = load_from_directory(system_directory(GetWindowsDirectoryA))) return lib;
  const std::string current = without_trailing_separator(current_directory());
  DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
  std::string path(size, '\0');
  DWORD n = size > 0 ? GetEnvironmentVariableA("PATH", path.data(), size) : 0;
  path.resize(n < size ? n : 0);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (is_absolute_directory(dir) &&
        lstrcmpiA(without_trailing_separator(dir).c_str(), current.c_str()) != 0) {
      if (HMODULE lib = load_from_directory(dir)) return lib;
    }
    start = end + 1;
  }
  return nullptr;
}

void* library_function(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(LibraryHandle library) { FreeLibrary(static_cast<HMODULE>(library)); }

void use_binary_standard_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// ---- directories ---------------------------------------------------------------

namespace {

EntryType entry_type(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::directory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryType::other : EntryType::regular_file;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

bool list_directory(const char* dir, DirectoryVisitor each, void* context) {
  std::string pattern(dir);
  if (!pattern.empty() && !ends_with_one_of(pattern, "\\/:", active_lead_bytes())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (!is_dot_or_dotdot(found.cFileName)) each(context, found.cFileName, entry_type(found.dwFileAttributes));
  } while (FindNextFileA(h, &found));
  bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(h);
  return complete;
}

bool is_directory(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string resolved_path(const char* path) {
  DWORD size = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (size == 0) return {};
  std::string full(size, '\0');
  DWORD n = GetFullPathNameA(path, size, full.data(), nullptr);
  if (n == 0 || n >= size) return {};
  full.resize(n);
  return full;
}

// ---- threads ----------------------------------------------------------------------

#include <process.h>

namespace {

struct ThreadStart {
  void (*work)(void*);
  void* context;
  HANDLE thread;
};

// _beginthreadex rather than CreateThread: the thread uses the C runtime's streams.
unsigned __stdcall run_thread(void* start) {
  auto* s = static_cast<ThreadStart*>(start);
  s->work(s->context);
  return 0;
}

}  // namespace

ThreadHandle start_thread(void (*work)(void* context), void* context) {
  auto* start = new ThreadStart{work, context, nullptr};
  uintptr_t thread = _beginthreadex(nullptr, 0, run_thread, start, 0, nullptr);
  if (thread == 0) {
    delete start;
    return nullptr;
  }
  start->thread = reinterpret_cast<HANDLE>(thread);
  return start;
}

void join_thread(ThreadHandle thread) {
  auto* start = static_cast<ThreadStart*>(thread);
  WaitForSingleObject(start->thread, INFINITE);
  CloseHandle(start->thread);
  delete start;
}

SemaphoreHandle make_semaphore(unsigned initial) {
  return CreateSemaphoreA(nullptr, static_cast<LONG>(initial), 0x7FFFFFFF, nullptr);
}

void post_semaphore(SemaphoreHandle semaphore) { ReleaseSemaphore(semaphore, 1, nullptr); }

void wait_semaphore(SemaphoreHandle semaphore) { WaitForSingleObject(semaphore, INFINITE); }

void free_semaphore(SemaphoreHandle semaphore) { CloseHandle(semaphore); }
