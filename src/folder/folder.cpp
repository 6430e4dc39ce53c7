#include "folder/folder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "mailbox/line_copy.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// The decimal number a name starts with, leading zeros dropped (so "007" is
// ""); has_number tells whether there was a digit at all.
std::string_view leading_number(std::string_view name, bool& has_number) {
  size_t digits = 0;
  while (digits < name.size() && is_digit(name[digits])) ++digits;
  has_number = digits > 0;
  size_t zeros = 0;
  while (zeros < digits && name[zeros] == '0') ++zeros;
  return name.substr(zeros, digits - zeros);
}

// Numbers as digit strings without leading zeros, so no size overflows: the
// shorter is the smaller. <0, 0, >0.
int compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

bool is_info_separator(char c) { return c == ':' || c == '!' || c == ';'; }

bool mh_before(std::string_view a, std::string_view b) {
  bool a_numbered = false;
  bool b_numbered = false;
  int by_number = compare_numbers(leading_number(a, a_numbered), leading_number(b, b_numbered));
  return by_number != 0 ? by_number < 0 : a < b;
}

bool maildir_before(std::string_view a, std::string_view b) {
  bool a_numbered = false;
  bool b_numbered = false;
  std::string_view a_number = leading_number(a, a_numbered);
  std::string_view b_number = leading_number(b, b_numbered);
  if (a_numbered != b_numbered) return a_numbered;
  if (int by_number = compare_numbers(a_number, b_number)) return by_number < 0;
  std::string_view a_unique = maildir_unique(a);
  std::string_view b_unique = maildir_unique(b);
  if (a_unique != b_unique) return a_unique < b_unique;
  // The info after the separator, whichever separator it is.
  std::string_view a_info = a.substr(std::min(a.size(), a_unique.size() + 1));
  std::string_view b_info = b.substr(std::min(b.size(), b_unique.size() + 1));
  if (a_info != b_info) return a_info < b_info;
  return a < b;
}

}  // namespace

bool is_mh_message_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_digit);
}

bool is_maildir_message_name(std::string_view name) { return !name.empty() && name[0] != '.'; }

std::string_view maildir_unique(std::string_view name) {
  // The info is "2," (or the old "1,") and flags; its separator is the last one.
  for (size_t i = name.size(); i-- > 0;) {
    if (is_info_separator(name[i]) && i + 2 < name.size() && (name[i + 1] == '1' || name[i + 1] == '2') &&
        name[i + 2] == ',') {
      return name.substr(0, i);
    }
  }
  return name;
}

bool comes_before(std::string_view a, std::string_view b, FolderKind kind) {
  return kind == FolderKind::mh ? mh_before(a, b) : maildir_before(a, b);
}

void sort_message_names(std::vector<std::string>& names, FolderKind kind) {
  std::sort(names.begin(), names.end(),
            [kind](const std::string& a, const std::string& b) { return comes_before(a, b, kind); });
}

// ---- framing -----------------------------------------------------------------

namespace {

// Copies the rest of the message, LF as CR LF, with a line end after a last
// line that lacks one.
void copy_to_end(MailReader& r, MailWriter& w) {
  bool line_open = false;
  for (;;) {
    const char* p = r.data.get() + r.begin;
    const char* stop = r.data.get() + r.end;
    while (p < stop) {
      // Whole lines in one go; a line that does not fit or is cut by the
      // buffer's end takes the way below.
      CopiedLines copied = copy_lines_to_crlf(p, static_cast<size_t>(stop - p), w.data.get() + w.used,
                                              io_buffer_size - w.used, false);
      p += copied.taken;
      w.used += copied.written;
      if (copied.taken > 0) line_open = false;
      if (p == stop) break;
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
      if (lf == nullptr) {
        put(w, p, static_cast<size_t>(stop - p));
        line_open = true;
        break;
      }
      put(w, p, static_cast<size_t>(lf - p));
      put_line_end(w);
      line_open = false;
      p = lf + 1;
    }
    r.begin = r.end;
    if (r.at_end || w.failed) break;
    fill(r);
  }
  if (line_open) put_line_end(w);
}

}  // namespace

MessageFrame frame_message(MailReader& r, MailWriter& w) {
  Head first = next_head(r);
  if (first.size == 0) return MessageFrame::empty;
  put_delimiter(w);
  // Some tools keep the mbox envelope line as the file's first line.
  bool envelope = is_separator(first);
  if (envelope) consume_line(r, first, nullptr);
  copy_to_end(r, w);
  return envelope ? MessageFrame::envelope_dropped : MessageFrame::written;
}

// ---- the folder ----------------------------------------------------------------

namespace {

// Where a message file lies: in the folder itself (MH), in new/ or in cur/.
enum class Place : std::uint8_t { folder, new_mail, cur_mail };

// The listing is all that grows with the folder: the names are kept one
// after another in one block, each found by a small fixed-size entry.
struct NameRef {
  size_t offset;
  std::uint32_t size;
  Place place;
};

struct NameList {
  std::string bytes;
  std::vector<NameRef> refs;
  FolderKind kind;
  Place place;  // of the names being added
};

std::string_view name_of(const NameList& list, const NameRef& ref) {
  return std::string_view(list.bytes).substr(ref.offset, ref.size);
}

bool is_message_entry(std::string_view name, EntryType type, FolderKind kind) {
  // A link that leads nowhere is listed, so that its loss is reported.
  if (type != EntryType::regular_file && type != EntryType::missing) return false;
  return kind == FolderKind::mh ? is_mh_message_name(name) : is_maildir_message_name(name);
}

void add_name(void* context, const char* name, EntryType type) {
  auto& list = *static_cast<NameList*>(context);
  std::string_view text(name);
  if (!is_message_entry(text, type, list.kind)) return;
  list.refs.push_back({list.bytes.size(), static_cast<std::uint32_t>(text.size()), list.place});
  list.bytes += text;
}

// By name in delivery order; the same name in new/ before cur/.
void sort_names(NameList& list) {
  std::sort(list.refs.begin(), list.refs.end(), [&list](const NameRef& a, const NameRef& b) {
    std::string_view an = name_of(list, a);
    std::string_view bn = name_of(list, b);
    if (comes_before(an, bn, list.kind)) return true;
    if (comes_before(bn, an, list.kind)) return false;
    return a.place < b.place;
  });
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

size_t read_stream(void* context, char* buffer, size_t capacity) {
  FILE* f = static_cast<FILE*>(context);
  size_t got = std::fread(buffer, 1, capacity, f);
  return got == 0 && std::ferror(f) ? read_error : got;
}

struct FolderRun {
  FolderKind kind;
  FolderLister lister;
  std::string folder;  // with a separator at its end
  NameList messages;
  // cur/ listed again, in order, when a listed message was not found: where
  // it went when it was read or flagged.
  NameList cur_now;
  bool cur_now_listed;
  FolderResult result;
};

std::string place_path(const FolderRun& run, Place place) {
  if (place == Place::folder) return run.folder;
  return run.folder + (place == Place::new_mail ? "new" : "cur") + native_path_separator();
}

bool fail(FolderRun& run, RewriteStatus status, std::string path) {
  run.result.status = status;
  run.result.path = std::move(path);
  return false;
}

bool list_place(FolderRun& run, NameList& list, Place place) {
  std::string dir = place_path(run, place);
  list.kind = run.kind;
  list.place = place;
  if (!run.lister.list(run.lister.context, dir.c_str(), add_name, &list)) {
    return fail(run, RewriteStatus::open_failed, dir);
  }
  return true;
}

// new/ before cur/: a message moving meanwhile is then listed twice rather
// than not at all, and the second sighting is passed over when read.
bool list_messages(FolderRun& run) {
  bool listed = run.kind == FolderKind::mh ? list_place(run, run.messages, Place::folder)
                                           : list_place(run, run.messages, Place::new_mail) &&
                                                 list_place(run, run.messages, Place::cur_mail);
  if (!listed) return false;
  sort_names(run.messages);
  return true;
}

bool is_listed(const FolderRun& run, std::string_view name, Place place) {
  const NameList& list = run.messages;
  auto at = std::lower_bound(list.refs.begin(), list.refs.end(), name, [&](const NameRef& ref, std::string_view n) {
    return comes_before(name_of(list, ref), n, list.kind);
  });
  for (; at != list.refs.end() && name_of(list, *at) == name; ++at) {
    if (at->place == place) return true;
  }
  return false;
}

bool list_cur_now(FolderRun& run) {
  run.cur_now.bytes.clear();
  run.cur_now.refs.clear();
  FolderResult kept = run.result;
  run.cur_now_listed = list_place(run, run.cur_now, Place::cur_mail);
  run.result = kept;  // a cur/ that cannot be listed again just holds nothing
  sort_names(run.cur_now);
  return run.cur_now_listed;
}

enum class Found { opened, listed_anyway, nowhere, unreadable };

// Looks through cur/ as last listed for the message named name under a new name.
Found search_cur_now(FolderRun& run, std::string_view name, Place place, FileHandle& file, std::string& path) {
  std::string_view unique = maildir_unique(name);
  const NameList& list = run.cur_now;
  auto at = std::lower_bound(list.refs.begin(), list.refs.end(), unique, [&](const NameRef& ref, std::string_view n) {
    return comes_before(name_of(list, ref), n, list.kind);
  });
  for (; at != list.refs.end() && maildir_unique(name_of(list, *at)) == unique; ++at) {
    std::string_view candidate = name_of(list, *at);
    if (place == Place::cur_mail && candidate == name) continue;
    if (is_listed(run, candidate, Place::cur_mail)) return Found::listed_anyway;
    path = place_path(run, Place::cur_mail);
    path += candidate;
    file.reset(open_for_reading(path.c_str()));
    if (file) return Found::opened;
    if (path_state(path.c_str()) != PathState::missing) return Found::unreadable;
  }
  return Found::nowhere;
}

Found find_moved_message(FolderRun& run, std::string_view name, Place place, FileHandle& file, std::string& path) {
  bool fresh = !run.cur_now_listed;
  if (fresh && !list_cur_now(run)) return Found::nowhere;
  Found found = search_cur_now(run, name, place, file, path);
  // The last listing may be older than the move: list once more.
  if (found != Found::nowhere || fresh || !list_cur_now(run)) return found;
  return search_cur_now(run, name, place, file, path);
}

// Opens the message named name, wherever it went meanwhile. False after a
// failure, or true with no file when the message is passed over as read
// under another name.
bool open_message(FolderRun& run, std::string_view name, Place place, FileHandle& file, std::string& path) {
  path = place_path(run, place);
  path += name;
  file.reset(open_for_reading(path.c_str()));
  if (file) return true;
  if (path_state(path.c_str()) != PathState::missing) return fail(run, RewriteStatus::read_failed, path);
  if (run.kind == FolderKind::mh) return fail(run, RewriteStatus::open_failed, path);
  std::string moved;
  switch (find_moved_message(run, name, place, file, moved)) {
    case Found::opened:
      path = std::move(moved);
      return true;
    case Found::listed_anyway:
      return true;
    case Found::unreadable:
      return fail(run, RewriteStatus::read_failed, moved);
    case Found::nowhere:
      break;
  }
  return fail(run, RewriteStatus::open_failed, path);
}

// The per-message state: the reader, the writer and the converter are made
// once and serve every message.
struct MessageStream {
  MailReader reader;
  MailWriter writer;
  ConvertingInput converting;
  NkfConvertFunction convert;
  bool output_open = false;
};

void start_reading(MessageStream& s, FILE* file) {
  std::setvbuf(file, nullptr, _IONBF, 0);
  MailboxInput raw{read_stream, file};
  if (s.convert != nullptr) {
    start_converting(s.converting, raw, s.convert);
    raw = {read_converted, &s.converting};
  }
  s.reader.in = raw;
  s.reader.begin = s.reader.end = 0;
  s.reader.at_end = s.reader.failed = false;
}

bool copy_message(FolderRun& run, MessageStream& s, FILE* file, const std::string& path) {
  start_reading(s, file);
  if (next_head(s.reader).size == 0) {
    if (s.reader.failed) return fail(run, RewriteStatus::read_failed, path);
    ++run.result.empty_files;
    return true;
  }
  if (!s.output_open) {
    if (!s.writer.out.open(s.writer.out.context)) return fail(run, RewriteStatus::open_failed, "");
    s.output_open = true;
  }
  MessageFrame frame = frame_message(s.reader, s.writer);
  if (s.reader.failed) return fail(run, RewriteStatus::read_failed, path);
  if (s.writer.failed) return fail(run, RewriteStatus::write_failed, "");
  ++run.result.messages;
  if (frame == MessageFrame::envelope_dropped) ++run.result.envelopes_dropped;
  return true;
}

bool copy_messages(FolderRun& run, MessageStream& s) {
  for (const NameRef& ref : run.messages.refs) {
    FileHandle file;
    std::string path;
    if (!open_message(run, name_of(run.messages, ref), ref.place, file, path)) return false;
    if (file && !copy_message(run, s, file.get(), path)) return false;
  }
  return true;
}

}  // namespace

FolderLister system_lister() {
  return {[](void*, const char* dir, DirectoryVisitor each, void* each_context) {
            return list_directory(dir, each, each_context);
          },
          nullptr};
}

FolderKind folder_kind(const std::string& folder) {
  std::string base = folder;
  if (!ends_with_one_of(base, "\\/", active_lead_bytes())) base += native_path_separator();
  return is_directory((base + "cur").c_str()) && is_directory((base + "new").c_str()) ? FolderKind::maildir
                                                                                       : FolderKind::mh;
}

FolderResult rewrite_folder(const std::string& folder, MailboxOutput out, NkfConvertFunction convert,
                            FolderLister lister) {
  FolderRun run{folder_kind(folder), lister, folder, {}, {}, false, {}};
  if (!ends_with_one_of(run.folder, "\\/", active_lead_bytes())) run.folder += native_path_separator();
  if (!list_messages(run)) return run.result;

  MessageStream s{{{}, std::make_unique_for_overwrite<char[]>(io_buffer_size)},
                  {out, std::make_unique_for_overwrite<char[]>(io_buffer_size)},
                  {},
                  convert};
  start_writing_behind(s.writer);
  if (!copy_messages(run, s)) return run.result;
  finish_writing(s.writer);
  if (s.writer.failed) fail(run, RewriteStatus::write_failed, "");
  if (run.result.messages == 0) run.result.status = RewriteStatus::no_data;
  return run.result;
}

std::string folder_name(std::string_view path, const LeadBytes& lead) {
  size_t i = 0;
  if (path.size() >= 2 && char_length(path, 0, lead) == 1 && path[1] == ':') i = 2;  // a drive
  size_t start = i;
  size_t end = i;
  bool after_separator = true;
  for (; i < path.size(); i += char_length(path, i, lead)) {
    if (is_path_separator(path[i])) {
      after_separator = true;
      continue;
    }
    if (after_separator) start = i;
    after_separator = false;
    end = i + char_length(path, i, lead);
  }
  std::string_view name = path.substr(start, end - start);
  if (name == "." || name == "..") return {};
  return std::string(name);
}
