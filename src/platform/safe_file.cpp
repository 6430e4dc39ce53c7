// The safe output file and the interrupt table, built on the platform's
// primitives.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

char* volatile interrupt_paths[interrupt_slots];

namespace {

// A heap copy the handler can read at any time (std::string's may move).
char* copy_of(const std::string& path) {
  char* copy = static_cast<char*>(std::malloc(path.size() + 1));
  if (copy != nullptr) std::memcpy(copy, path.c_str(), path.size() + 1);
  return copy;
}

}  // namespace

void remove_on_interrupt(const std::string& path) {
  for (int i = 0; i < interrupt_slots; ++i) {
    if (interrupt_paths[i] == nullptr) {
      interrupt_paths[i] = copy_of(path);
      return;
    }
  }
}

void forget_on_interrupt(const std::string& path) {
  for (int i = 0; i < interrupt_slots; ++i) {
    char* held = interrupt_paths[i];
    if (held != nullptr && path == held) {
      interrupt_paths[i] = nullptr;
      std::free(held);
      return;
    }
  }
}

bool create_safe_file(SafeFile& f, const std::string& path, bool& name_taken, Readers readers) {
  // On the table before the file exists: an interrupt in between finds
  // nothing to remove, never a file it leaves behind.
  remove_on_interrupt(path);
  f.file = create_new_file(path.c_str(), name_taken, readers);
  if (f.file == nullptr) {
    forget_on_interrupt(path);
    return false;
  }
  f.path = path;
  // Callers write in large blocks of their own.
  std::setvbuf(f.file, nullptr, _IONBF, 0);
  return true;
}

std::string directory_part(const std::string& path) {
  const LeadBytes lead = active_lead_bytes();
  const char separator = native_path_separator();
  size_t end = 0;
  for (size_t i = 0; i < path.size(); i += char_length(path, i, lead)) {
    if (path[i] == separator || path[i] == '/') end = i + 1;
  }
  return path.substr(0, end);
}

bool create_safe_file_beside(SafeFile& f, const std::string& target) {
  // A short name of its own, so that a target name near the file system's
  // limit still gets a partner in the same directory (and so the same volume).
  const std::string dir = directory_part(target);
  constexpr unsigned attempts = 1000;
  for (unsigned n = 0; n < attempts; ++n) {
    bool name_taken = false;
    // Readable as the output always was: the name changes, not who may read it.
    if (create_safe_file(f, dir + "quillet_" + std::to_string(n) + ".part", name_taken, Readers::as_umask)) {
      return true;
    }
    if (!name_taken) return false;
  }
  return false;
}

bool close_safe_file(SafeFile& f) {
  if (f.file == nullptr) return true;
  bool ok = std::fclose(f.file) == 0;
  f.file = nullptr;
  return ok;
}

void discard_safe_file(SafeFile& f) {
  close_safe_file(f);
  if (f.path.empty()) return;
  remove_file(f.path.c_str());
  forget_on_interrupt(f.path);
  f.path.clear();
}

bool publish_safe_file(SafeFile& f, const std::string& target) {
  if (!close_safe_file(f) || !rename_over(f.path.c_str(), target.c_str())) {
    discard_safe_file(f);
    return false;
  }
  forget_on_interrupt(f.path);
  f.path.clear();
  return true;
}
