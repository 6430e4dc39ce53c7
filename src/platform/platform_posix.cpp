// POSIX side of the platform layer (Linux).
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Used by tmp_directory to walk every environment entry, so spellings of TMP in any case can be
// seen, not only the exact one that getenv would match.
extern char** environ;

namespace {

// The codeset of the user's locale, asked without changing the program's own.
std::string user_codeset() {
  // The empty name builds a locale from the user's environment settings as a separate object,
  // leaving the process-wide locale set by setlocale untouched; on failure the empty result means
  // the codeset is unknown.
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return {};
  const char* codeset = nl_langinfo_l(CODESET, user);
  // Copied before freelocale, because the string nl_langinfo_l returns belongs to the locale
  // object being freed.
  std::string result = codeset != nullptr ? codeset : "";
  freelocale(user);
  return result;
}

}  // namespace

LeadBytes active_lead_bytes() {
  std::string codeset = user_codeset();
  // Only these three spellings count as Shift JIS; any other codeset, or an empty one from a
  // failed lookup, gets a default-constructed LeadBytes.
  bool sjis = strcasecmp(codeset.c_str(), "SHIFT_JIS") == 0 || strcasecmp(codeset.c_str(), "SJIS") == 0 ||
              strcasecmp(codeset.c_str(), "CP932") == 0;
  return sjis ? cp932_lead_bytes() : LeadBytes{};
}

char native_path_separator() { return '/'; }

std::string executable_path() {
  std::string path(256, '\0');
  for (;;) {
    // readlink neither adds a terminator nor reports truncation, so a result that fills the buffer
    // may be cut: with 256 bytes, n == 256 doubles the buffer to 512 and retries, and a 300-byte
    // path then returns n == 300 and is trimmed to it.
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

PathState path_state(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0) return PathState::exists;
  // Only ENOENT and ENOTDIR prove the path is absent; other errors such as EACCES leave its state
  // unknown.
  if (errno == ENOENT || errno == ENOTDIR) return PathState::missing;
  return PathState::unknown;
}

// The requested 0777 is narrowed by the process umask.
bool make_directory(const char* path) { return mkdir(path, 0777) == 0; }

// A lone "-" also counts as an option here.
bool starts_like_option(const char* arg) { return arg[0] == '-'; }

FILE* open_for_reading(const char* path) {
  // fstat checks the descriptor actually opened, so the path cannot be swapped between the check
  // and the read; O_CLOEXEC keeps the descriptor out of any program this process executes.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // A device has no end to read to (/dev/zero would run forever).
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    close(fd);
    // Set so that a caller printing errno has a reason even when the refused path was a device
    // rather than a directory.
    errno = EISDIR;
    return nullptr;
  }
  FILE* f = fdopen(fd, "rb");
  if (f == nullptr) close(fd);
  return f;
}

FILE* create_new_file(const char* path, bool& name_taken, Readers readers) {
  // O_EXCL also refuses an existing symbolic link, dangling or not.
  const mode_t mode = readers == Readers::owner_only ? 0600 : 0666;
  // The mode is narrowed by umask, so owner_only always ends at most 0600.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  // Written on every path, including success (false), so callers can tell a used name, worth
  // retrying under another, from a hard failure.
  name_taken = fd < 0 && errno == EEXIST;
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) close(fd);
  return f;
}

bool is_same_file(FILE* open_file, const char* path) {
  struct stat open_st;
  struct stat path_st;
  if (fstat(fileno(open_file), &open_st) != 0 || stat(path, &path_st) != 0) return false;
  // The device and inode pair identifies the file; stat follows links, so a link to the open file
  // also counts as the same.
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

bool remove_file(const char* path) { return unlink(path) == 0; }

// Only EACCES counts, so a missing file returns false rather than true.
bool is_write_protected(const char* path) { return access(path, W_OK) != 0 && errno == EACCES; }

// rename replaces an existing target in one step, but only within one file system; across file
// systems it fails.
bool rename_over(const char* source, const char* target) { return rename(source, target) == 0; }

std::string absolute_path(const std::string& path) {
  // A relative path is joined to the working directory without resolving "." or "..": cwd
  // "/home/u" and "a/b" give "/home/u/a/b", and cwd "/" gives "/a/b". If getcwd fails, the path
  // comes back unchanged.
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string result = cwd;
  free(cwd);
  if (result.back() != '/') result += '/';
  return result + path;
}

namespace {

// Runs inside a signal handler, so it calls only unlink, signal and raise. Restoring the default
// action and raising again ends the process by that same signal, so its parent sees the real
// cause.
void remove_and_die(int sig) {
  for (int i = 0; i < interrupt_slots; ++i) {
    char* path = interrupt_paths[i];
    if (path != nullptr) unlink(path);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void watch_interrupts() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old_action;
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_IGN) continue;
    // Zero-initialised, so no flags such as SA_RESTART are set.
    struct sigaction action {};
    action.sa_handler = remove_and_die;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
  // A write past the file size limit then fails like one to a full disk: the
  // run reports it and removes its part file, rather than dying with it left.
  signal(SIGXFSZ, SIG_IGN);
}

bool console_is_ours_alone() { return false; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

uint64_t monotonic_milliseconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // For example, 5 s and 250000000 ns give 5250 ms. CLOCK_MONOTONIC is not moved by changes to the
  // wall clock.
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

uint64_t regular_file_size(FILE* f) {
  struct stat st;
  // Pipes, terminals and devices report 0, the same as an empty regular file.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void wait_for_enter() {}

std::string cp932_for_console(std::string_view text) {
  // The locale's codeset first; where it cannot hold the words (the C
  // locale), UTF-8, which today's terminals show.
  for (const std::string& codeset : {user_codeset(), std::string("UTF-8")}) {
    if (codeset.empty()) continue;
    iconv_t cd = iconv_open(codeset.c_str(), "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;
    std::string in(text);
    // Each CP932 byte needs at most three UTF-8 bytes, so four per byte plus slack is enough; 10
    // input bytes get a 56-byte buffer.
    std::string out(in.size() * 4 + 16, '\0');
    char* in_at = in.data();
    size_t in_left = in.size();
    char* out_at = out.data();
    size_t out_left = out.size();
    size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
    iconv_close(cd);
    // Any byte the codeset cannot take moves on to the next codeset; if both fail, the CP932 bytes
    // go out unchanged.
    if (done != static_cast<size_t>(-1) && in_left == 0) {
      out.resize(out.size() - out_left);
      return out;
    }
  }
  return std::string(text);
}

bool tmp_directory(std::string& value) {
  // Windows matches environment names without regard to case; so do we, but
  // an exact "TMP" wins when several spellings are set.
  const char* found = nullptr;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (strncasecmp(*e, "TMP=", 4) != 0) continue;
    // With "tmp=/a" before "TMP=/b", /a is held first and then replaced by /b. With only "Tmp=/x"
    // and "tmp=/y", the first match stays.
    if (found == nullptr || strncmp(*e, "TMP=", 4) == 0) found = *e;
    if (strncmp(*e, "TMP=", 4) == 0) break;
  }
  if (found == nullptr) return false;
  value = found + 4;
  return true;
}

const char* converter_library_name() { return "libnkf32.so"; }

const char* converter_library_places() {
  return "beside quillet, then in ../lib/quillet/ from there,\n"
         "                 then where the system's loader looks";
}

LibraryHandle load_converter_library() {
  // Beside the executable (a build tree), then where the package installs it
  // (bin/../lib/quillet), then wherever the system's loader looks.
  std::string exe = executable_path();
  size_t slash = exe.rfind('/');
  if (slash != std::string::npos) {
    // The kept slash makes, for example, /opt/q/bin/quillet try /opt/q/bin/libnkf32.so and then
    // /opt/q/bin/../lib/quillet/libnkf32.so.
    std::string dir = exe.substr(0, slash + 1);
    for (std::string place : {dir, dir + "../lib/quillet/"}) {
      place += converter_library_name();
      // RTLD_NOW resolves every symbol at load, so a library missing one fails here rather than at
      // its first call.
      if (void* lib = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
    }
  }
  // With no slash in the name, dlopen searches the loader's own path list.
  return dlopen(converter_library_name(), RTLD_NOW | RTLD_LOCAL);
}

void* library_function(LibraryHandle library, const char* name) { return dlsym(library, name); }

void unload_library(LibraryHandle library) { dlclose(library); }

void use_binary_standard_streams() {}

// ---- directories ---------------------------------------------------------------

#include <dirent.h>

#include <cstdlib>

namespace {

// d_type saves a stat per entry on the file systems that fill it in; links
// and file systems that leave it unknown are asked with fstatat.
EntryType entry_type(int dir_fd, const dirent* e) {
  switch (e->d_type) {
    case DT_REG:
      return EntryType::regular_file;
    case DT_DIR:
      return EntryType::directory;
    case DT_LNK:
    case DT_UNKNOWN:
      break;
    default:
      return EntryType::other;
  }
  struct stat st;
  // Flags 0 follow links, so a link to a regular file reports regular_file and a dangling one
  // reports missing.
  if (fstatat(dir_fd, e->d_name, &st, 0) != 0) return EntryType::missing;
  if (S_ISREG(st.st_mode)) return EntryType::regular_file;
  return S_ISDIR(st.st_mode) ? EntryType::directory : EntryType::other;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

bool list_directory(const char* dir, DirectoryVisitor each, void* context) {
  DIR* d = opendir(dir);
  if (d == nullptr) return false;
  bool complete = true;
  for (;;) {
    // readdir returns null both at the end and on error; only the cleared errno tells them apart.
    errno = 0;
    const dirent* e = readdir(d);
    if (e == nullptr) {
      complete = errno == 0;
      break;
    }
    // dirfd lets fstatat look the name up relative to the open directory without joining paths.
    if (!is_dot_or_dotdot(e->d_name)) each(context, e->d_name, entry_type(dirfd(d), e));
  }
  closedir(d);
  return complete;
}

bool is_directory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string resolved_path(const char* path) {
  // realpath follows links and fails for a missing path, which gives an empty result.
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return {};
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// ---- threads ----------------------------------------------------------------------

#include <pthread.h>
#include <semaphore.h>

namespace {

// This heap block is the ThreadHandle itself: it carries the work to the new thread and keeps the
// pthread_t for joining, until join_thread frees it.
struct ThreadStart {
  void (*work)(void*);
  void* context;
  pthread_t thread;
};

void* run_thread(void* start) {
  auto* s = static_cast<ThreadStart*>(start);
  s->work(s->context);
  return nullptr;
}

}  // namespace

ThreadHandle start_thread(void (*work)(void* context), void* context) {
  auto* start = new ThreadStart{work, context, {}};
  if (pthread_create(&start->thread, nullptr, run_thread, start) != 0) {
    delete start;
    return nullptr;
  }
  return start;
}

void join_thread(ThreadHandle thread) {
  auto* start = static_cast<ThreadStart*>(thread);
  // The join must come first, because the running thread still reads this block.
  pthread_join(start->thread, nullptr);
  delete start;
}

SemaphoreHandle make_semaphore(unsigned initial) {
  auto* s = new sem_t;
  // pshared 0 limits the semaphore to the threads of this process.
  if (sem_init(s, 0, initial) != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

void post_semaphore(SemaphoreHandle semaphore) { sem_post(static_cast<sem_t*>(semaphore)); }

void wait_semaphore(SemaphoreHandle semaphore) {
  // A signal can interrupt the wait, so the loop waits again; any other error ends the loop
  // without taking a count.
  while (sem_wait(static_cast<sem_t*>(semaphore)) != 0 && errno == EINTR) {
  }
}

void free_semaphore(SemaphoreHandle semaphore) {
  // No thread may still be waiting when the semaphore is destroyed; delete matches the new in
  // make_semaphore.
  sem_destroy(static_cast<sem_t*>(semaphore));
  delete static_cast<sem_t*>(semaphore);
}
