/*
 * Tests the folder module: which file names count as messages and in what order they are read, how
 * one message file is framed with a delimiter line and CR LF line ends, and how rewrite_folder
 * walks an MH or Maildir directory on disk. Input and output go through callback structs that take
 * a void* context, so the helpers here feed bytes from memory in chunks of a chosen size and
 * collect output in a string, counting opens and refusing or limiting writes on demand.
 * HookedLister wraps the system lister so a folder can change between being listed and being read,
 * which drives the tests of moved, renamed and vanished messages.
 */
#include "folder/folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "bracketing_converter.h"

namespace {

namespace fs = std::filesystem;

// Each framed message begins with this line and a CR LF, so every expected output below is built
// as delim followed by the converted message.
const std::string delim = std::string(delimiter_line) + "\r\n";

// ---- ordering ------------------------------------------------------------------

struct OrderCase {
  FolderKind kind;
  // Listed already sorted; the test derives its unsorted inputs from this list.
  std::vector<std::string> expected;  // in delivery order; sorted from reversed and rotated copies
  const char* why;
};

// MH orders by the numeric value of the whole name, Maildir by the delivery time before the first
// dot; the why texts give the tie-breaks each case pins down.
TEST(MessageOrder, DeliveryOrderWhateverTheListingOrder) {
  const std::vector<OrderCase> cases = {
      {FolderKind::mh, {"1", "2", "9", "10", "11", "99", "100"}, "10 after 9: numbers, not text"},
      {FolderKind::mh, {"9", "010", "10", "0011"}, "leading zeros: same number, then by name"},
      {FolderKind::mh, {"99999999999999999999", "100000000000000000000"}, "numbers wider than 64 bits"},
      {FolderKind::maildir,
       {"999999999.M1P1.host", "1000000000.M1P1.host", "1000000001.M1P1.host"},
       "delivery time across a change of digit count"},
      {FolderKind::maildir,
       {"1700000000.M10P1.a", "1700000000.M1P1.a", "1700000000.M2P1.a"},
       "same second: by the name as text, numbers inside it not read"},
      {FolderKind::maildir,
       {"1700000000.000000.mbox:2,", "1700000000.000001.mbox:2,", "1700000000.000010.mbox:2,"},
       "same second: by name, as mb2md numbers its files"},
      {FolderKind::maildir, {"5.x", "12.x", "abc", "abd", "zzz"}, "names without a number after those with one"},
      {FolderKind::maildir,
       {"1.host", "1.host:2,S", "1.host2:2,"},
       "a unique name before its flagged form, and before longer unique names"},
      {FolderKind::maildir,
       {"1.host!2,S", "1.host2!2,"},
       "'!' in names copied to Windows orders as ':'"},
      {FolderKind::maildir,
       {"1.host;2,S", "1.host2;2,"},
       "';' in names copied to Windows orders as ':'"},
      {FolderKind::maildir,
       {"1.a:2,", "1.a:2,FS", "1.a:2,S"},
       "same unique name: by the info"},
      {FolderKind::maildir, {"7", "8:2,S", "9"}, "a name that is only a number"},
      {FolderKind::maildir,
       {"123456789012345678901234.x", "1234567890123456789012345.x"},
       "delivery times wider than 64 bits"},
  };
  // Each order is sorted from two starts, reversed and rotated, so a sort that only keeps or flips
  // its input fails at least one of them.
  for (const OrderCase& c : cases) {
    std::vector<std::string> reversed(c.expected.rbegin(), c.expected.rend());
    sort_message_names(reversed, c.kind);
    EXPECT_EQ(reversed, c.expected) << c.why;
    std::vector<std::string> rotated = c.expected;
    // For seven names the rotation starts at index 3, so the first MH case is sorted from 10, 11,
    // 99, 100, 1, 2, 9.
    std::rotate(rotated.begin(), rotated.begin() + static_cast<long>(rotated.size() / 2), rotated.end());
    sort_message_names(rotated, c.kind);
    EXPECT_EQ(rotated, c.expected) << c.why;
  }
}

// Replacing ':' with '!' or ';' before sorting and back afterwards must reproduce the colon order
// exactly, for names with and without an info and for names with no leading number.
TEST(MessageOrder, ColonBangAndSemicolonNamesOrderAlike) {
  // A Maildir copied to Windows must come out in the same order.
  const std::vector<std::string> names = {"1.b:2,S", "1.a.b:2,", "1.a:2,S", "1.a:2,", "0.z", "x.y:2,T", "1.a", "2"};
  std::vector<std::string> colon = names;
  sort_message_names(colon, FolderKind::maildir);
  for (char separator : {'!', ';'}) {
    std::vector<std::string> copied = names;
    for (std::string& n : copied) std::replace(n.begin(), n.end(), ':', separator);
    sort_message_names(copied, FolderKind::maildir);
    for (std::string& n : copied) std::replace(n.begin(), n.end(), separator, ':');
    EXPECT_EQ(copied, colon) << separator;
  }
}

struct NameCase {
  const char* name;
  bool mh;
  bool maildir;
};

// MH takes only all-digit names, so ,12, 12~, #12 and 12.bak are Maildir messages but not MH ones;
// neither kind takes a name that starts with a dot.
TEST(MessageNames, WhichFilesAreMessages) {
  const std::vector<NameCase> cases = {
      {"1", true, true},     {"0123", true, true},   {",12", false, true}, {".mh_sequences", false, false},
      {"12~", false, true},  {"#12", false, true},   {"12.bak", false, true}, {".12", false, false},
      {"1700000000.M1.h:2,S", false, true},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(is_mh_message_name(c.name), c.mh) << c.name;
    EXPECT_EQ(is_maildir_message_name(c.name), c.maildir) << c.name;
  }
}

// Only an info of the form 1, or 2, after the last ':', '!' or ';' is dropped: a colon inside the
// unique part stays, :3,S and a bare :2 stay, and of two infos only the last goes.
TEST(MaildirUnique, DropsTheInfo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.a.host", "1.a.host"},          {"1.a.host:2,", "1.a.host"},   {"1.a.host:2,RS", "1.a.host"},
      {"1.a.host!2,S", "1.a.host"},      {"1.a.host;2,S", "1.a.host"},  {"1.a.host:1,x", "1.a.host"},
      {"1.a:b.host", "1.a:b.host"},      {"1.a.host:3,S", "1.a.host:3,S"}, {"1.a:2", "1.a:2"},
      {"1.h:2,:2,S", "1.h:2,"},
  };
  for (const auto& [name, unique] : cases) EXPECT_EQ(maildir_unique(name), unique) << name;
}

// Both '/' and '\' are separators and trailing ones are ignored; a drive prefix such as C: is not
// part of the name, and ".", ".." and a root give an empty name.
TEST(FolderName, LastComponentWithTrailingSeparatorsIgnored) {
  const LeadBytes none{};
  // The last two paths end in a byte pair whose second byte is a backslash; with cp932 lead bytes
  // that pair stays one name instead of being cut at the backslash.
  const LeadBytes cp932 = cp932_lead_bytes();
  struct Case {
    std::string path;
    const LeadBytes& lead;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Maildir", none, "Maildir"},
      {"../Maildir", none, "Maildir"},
      {"Mail/inbox/", none, "inbox"},
      {"Mail/inbox//", none, "inbox"},
      {"Mail\\inbox\\", none, "inbox"},
      {"C:\\Mail\\inbox", none, "inbox"},
      {"C:inbox", none, "inbox"},
      {"Mail/.Sent", none, ".Sent"},
      {"my.folder", none, "my.folder"},
      {".", none, ""},
      {"Mail/..", none, ""},
      {"/", none, ""},
      {"C:\\", none, ""},
      {"\x83\x5C", cp932, "\x83\x5C"},
      {"Mail\\\x83\x5C\\", cp932, "\x83\x5C"},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_name(c.path, c.lead), c.expected) << c.path;
}

// ---- framing -------------------------------------------------------------------

struct Memory {
  std::string_view rest;
  // Smaller chunks make record boundaries, such as a CR LF pair or the end of an envelope line,
  // fall across reads.
  size_t chunk;  // at most this many bytes per read, to cross buffer ends
};

// Returns 0 once rest is empty, which the reader takes as end of input.
size_t read_memory(void* context, char* buffer, size_t capacity) {
  auto* m = static_cast<Memory*>(context);
  size_t n = std::min({capacity, m->rest.size(), m->chunk});
  std::memcpy(buffer, m->rest.data(), n);
  m->rest.remove_prefix(n);
  return n;
}

// Opening a string output cannot fail, so the framing tests never see an open error.
bool open_string(void*) { return true; }

bool append_string(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}

// The default chunk of 1 MiB hands over each test message in one read; flush empties the writer's
// buffer into out after the frame result is known, or out would miss the tail.
MessageFrame frame_text(std::string_view text, std::string& out, size_t chunk = 1 << 20) {
  Memory memory{text, chunk};
  MailReader r{{read_memory, &memory}, std::make_unique_for_overwrite<char[]>(io_buffer_size)};
  MailWriter w{{open_string, append_string, &out}, std::make_unique_for_overwrite<char[]>(io_buffer_size)};
  MessageFrame frame = frame_message(r, w);
  flush(w);
  return frame;
}

struct FrameCase {
  std::string in;
  std::string expected;  // after the delimiter line
  MessageFrame frame;
  const char* why;
};

// A From line with a date: as the first line of a file it is taken as an mbox envelope and
// dropped, anywhere else it is ordinary text.
const std::string sep = "From a Wed Oct 13 14:23:52 2003";

TEST(FrameMessage, OneDelimiterThenTheMessage) {
  // A one-byte string holding NUL; a literal "\0" passed to std::string alone would build an empty
  // string.
  const std::string n{"\0", 1};
  const std::vector<FrameCase> cases = {
      {"Subject: a\n\nbody\n", "Subject: a\r\n\r\nbody\r\n", MessageFrame::written, "plain message"},
      {"Subject: a\n\nbody", "Subject: a\r\n\r\nbody\r\n", MessageFrame::written, "final line end added"},
      {"Subject: a\r\n\r\nbody\r\n", "Subject: a\r\n\r\nbody\r\n", MessageFrame::written, "CR LF input"},
      {"Sub\rject: a\n\nbo\x1a" "dy\r\r\n", "Subject: a\r\n\r\nbody\r\n", MessageFrame::written,
       "lone CRs and 0x1A dropped"},
      {"Subject: a" + n + "b\n\n" + n + "\n", "Subject: a" + n + "b\r\n\r\n" + n + "\r\n", MessageFrame::written,
       "NUL bytes kept"},
      {sep + "\nSubject: a\n\nbody\n", "Subject: a\r\n\r\nbody\r\n", MessageFrame::envelope_dropped,
       "first-line envelope dropped"},
      {sep + "\r\nSubject: a\r\n", "Subject: a\r\n", MessageFrame::envelope_dropped, "envelope with CR LF"},
      {sep + " " + std::string(600, 'x') + "\nSubject: a\n", "Subject: a\r\n", MessageFrame::envelope_dropped,
       "a long envelope line is dropped whole"},
      {sep + "\n", "", MessageFrame::envelope_dropped, "a file of only an envelope line"},
      {"From nobody\nSubject: a\n", "From nobody\r\nSubject: a\r\n", MessageFrame::written,
       "an undated From line is no separator: kept"},
      {">" + sep + "\nSubject: a\n", ">" + sep + "\r\nSubject: a\r\n", MessageFrame::written, ">From kept"},
      {"Subject: a\n\n" + sep + "\nbody\n", "Subject: a\r\n\r\n" + sep + "\r\nbody\r\n", MessageFrame::written,
       "a dated From body line is kept as it is"},
      {"Subject: a\n" + sep + "\n", "Subject: a\r\n" + sep + "\r\n", MessageFrame::written,
       "From line as the last line"},
      {"Subject: a\n\nbody\n\n\n", "Subject: a\r\n\r\nbody\r\n\r\n\r\n", MessageFrame::written,
       "trailing empty lines kept"},
      {"\n", "\r\n", MessageFrame::written, "a lone line feed is a message"},
      {"\r\r\nx", "\r\nx\r\n", MessageFrame::written, "CRs before the first line feed"},
      {"", "", MessageFrame::empty, "empty file"},
      {"\r\x1a\r", "", MessageFrame::empty, "empty after the reading rules"},
  };
  for (const FrameCase& c : cases) {
    // Every case runs with whole, one-byte and seven-byte reads and must give the same frame and
    // output each time.
    for (size_t chunk : {size_t{1} << 20, size_t{1}, size_t{7}}) {
      std::string out;
      MessageFrame frame = frame_text(c.in, out, chunk);
      EXPECT_EQ(frame, c.frame) << c.why << " (reads of " << chunk << ")";
      // An empty frame writes nothing, not even the delimiter line.
      std::string expected = c.frame == MessageFrame::empty ? "" : delim + c.expected;
      EXPECT_EQ(out, expected) << c.why << " (reads of " << chunk << ")";
    }
  }
}

TEST(FrameMessage, LinesLongerThanTheBuffersAreCopiedWhole) {
  // Three buffers and 17 bytes more, so the line crosses several buffer ends; with or without a
  // final line feed the output ends in one CR LF.
  const std::string line(3 * io_buffer_size + 17, 'q');
  for (const std::string& tail : {std::string("\n"), std::string()}) {
    std::string out;
    EXPECT_EQ(frame_text("Subject: a\n\n" + line + tail, out), MessageFrame::written);
    EXPECT_EQ(out, delim + "Subject: a\r\n\r\n" + line + "\r\n");
  }
}

// ---- folders on disk -----------------------------------------------------------

// A scratch directory, removed afterwards.
struct Scratch {
  fs::path root;
  Scratch() {
    // mkdtemp fills in the XXXXXX in place and returns the created directory, which becomes root.
    std::string pattern = (fs::temp_directory_path() / "quillet-folder-XXXXXX").string();
    root = mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    // Owner rights are added to root before removal so remove_all can enter and clear it even if a
    // test narrowed them; errors are ignored because a destructor must not throw.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
  }
  std::string path(const std::string& rel) const { return (root / rel).string(); }
  void write(const std::string& rel, std::string_view data) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  void mkdir(const std::string& rel) const { fs::create_directories(root / rel); }
  void maildir(const std::string& rel) const {
    for (const char* sub : {"cur", "new", "tmp"}) mkdir(rel + "/" + sub);
  }
};

struct Output {
  std::string text;
  int opened = 0;
  bool refuse_open = false;
  // The largest size_t, so by default no write is refused.
  size_t write_limit = static_cast<size_t>(-1);
};

bool open_output(void* context) {
  auto* o = static_cast<Output*>(context);
  // Counting every open lets tests check that the output was opened once for a whole folder, or
  // never when nothing was written.
  ++o->opened;
  return !o->refuse_open;
}

bool write_output(void* context, const char* data, size_t size) {
  auto* o = static_cast<Output*>(context);
  // A write that would take the total past write_limit is refused whole, with nothing appended.
  if (o->text.size() + size > o->write_limit) return false;
  o->text.append(data, size);
  return true;
}

// A lister that runs a hook after listing a directory whose path ends in a
// given tail: the folder changes between listing and reading.
struct HookedLister {
  std::string tail;
  std::function<void()> after;
  int calls = 0;
};

// Lists first and runs the hook after, so the change lands between the listing and the reads that
// follow; the directory is matched by the tail of its path, and after is cleared so a later
// listing of the same directory is left alone.
bool list_with_hook(void* context, const char* dir, DirectoryVisitor each, void* each_context) {
  auto* h = static_cast<HookedLister*>(context);
  ++h->calls;
  bool listed = list_directory(dir, each, each_context);
  std::string_view d(dir);
  if (h->after && d.size() >= h->tail.size() && d.substr(d.size() - h->tail.size()) == h->tail) {
    h->after();
    h->after = nullptr;  // once
  }
  return listed;
}

// By default the real directory lister is used; the hooked tests pass their own.
FolderResult run_folder(const std::string& folder, Output& out, NkfConvertFunction convert = nullptr,
                        FolderLister lister = system_lister()) {
  return rewrite_folder(folder, {open_output, write_output, &out}, convert, lister);
}

std::string message(const std::string& subject) { return "Subject: " + subject + "\n\nbody " + subject + "\n"; }

// The expected output for message(subject): the delimiter line, then the same lines ended by CR
// LF.
std::string framed(const std::string& subject) {
  return delim + "Subject: " + subject + "\r\n\r\nbody " + subject + "\r\n";
}

// Only regular files with all-digit names are read, ordered 1, 2, 9, 10; the directory named 5,
// the subfolder, the sequences file and the backup names are skipped, and one output is opened for
// the whole folder.
TEST(RewriteFolder, MhMessagesInNumericOrderOthersLeftAlone) {
  Scratch s;
  for (const char* n : {"1", "2", "9", "10"}) s.write(std::string("mh/") + n, message(n));
  s.write("mh/.mh_sequences", "unseen: 1-10\n");
  s.write("mh/,12", message("deleted"));
  s.write("mh/10~", message("backup"));
  s.write("mh/3.orig", message("backup"));
  s.write("mh/sub/4", message("subfolder"));
  s.mkdir("mh/5");
  Output out;
  FolderResult r = run_folder(s.path("mh"), out);
  EXPECT_EQ(r.status, RewriteStatus::converted);
  EXPECT_EQ(out.text, framed("1") + framed("2") + framed("9") + framed("10"));
  EXPECT_EQ(r.messages, 4u);
  EXPECT_EQ(out.opened, 1);
}

// new and cur are merged and sorted by delivery time, so 999999999 comes before 1000000001 and the
// name without a number comes last; tmp, dot files and files in the folder root are not read, and
// the zero-byte file counts as empty, not as a message.
TEST(RewriteFolder, MaildirNewAndCurInDeliveryOrderTmpNeverRead) {
  Scratch s;
  s.maildir("md");
  s.write("md/cur/1000000002.M1.h:2,S", message("third"));
  s.write("md/new/1000000001.M1.h", message("second"));
  s.write("md/cur/999999999.M1.h:2,", message("first"));
  s.write("md/new/nonumber", message("last"));
  s.write("md/tmp/1000000000.M1.h", message("being delivered"));
  s.write("md/cur/.hidden", message("dot file"));
  s.write("md/dovecot-uidlist", "3 V1 N1\n");
  s.write("md/new/1000000001.M0.h", "");
  Output out;
  FolderResult r = run_folder(s.path("md"), out);
  EXPECT_EQ(r.status, RewriteStatus::converted);
  EXPECT_EQ(out.text, framed("first") + framed("second") + framed("third") + framed("last"));
  EXPECT_EQ(r.messages, 4u);
  EXPECT_EQ(r.empty_files, 1u);
}

// 1 and 5 lose their envelope lines, 2 is zero bytes, and 4 holds nothing once the lone CR and
// 0x1A are dropped; 3 keeps its CR LF and becomes a message of one empty line, so three messages,
// two empty files and two envelopes dropped.
TEST(RewriteFolder, CountsEmptyFilesAndDroppedEnvelopes) {
  Scratch s;
  s.write("mh/1", sep + "\n" + message("a"));
  s.write("mh/2", "");
  s.write("mh/3", "\r\n\x1a");
  s.write("mh/4", "\r\x1a");
  s.write("mh/5", sep + "\r\n" + message("b"));
  Output out;
  FolderResult r = run_folder(s.path("mh"), out);
  EXPECT_EQ(r.status, RewriteStatus::converted);
  EXPECT_EQ(out.text, framed("a") + delim + "\r\n" + framed("b"));
  EXPECT_EQ(r.messages, 3u);
  EXPECT_EQ(r.empty_files, 2u);
  EXPECT_EQ(r.envelopes_dropped, 2u);
}

// None of these folders yields a message: no files, files empty after the reading rules, a message
// only in tmp, or only a sequences file; so the result is no_data and the output is never opened.
TEST(RewriteFolder, NoMessageIsNoDataAndOpensNoOutput) {
  Scratch s;
  s.mkdir("empty");
  s.write("empties/1", "");
  s.write("empties/2", "\r\r");
  s.maildir("md");
  s.write("md/tmp/1.x", message("tmp"));
  s.write("others/.mh_sequences", "cur: 1\n");
  for (const char* folder : {"empty", "empties", "md", "others"}) {
    Output out;
    FolderResult r = run_folder(s.path(folder), out);
    EXPECT_EQ(r.status, RewriteStatus::no_data) << folder;
    EXPECT_EQ(out.opened, 0) << folder;
  }
}

// A cur directory alone leaves the folder MH; with the full cur, new and tmp set it is a Maildir,
// also when the path ends in a separator.
TEST(RewriteFolder, OnlyCurAndNewTogetherMakeAMaildir) {
  Scratch s;
  s.mkdir("half/cur");
  s.write("half/1", message("mh"));
  EXPECT_EQ(folder_kind(s.path("half")), FolderKind::mh);
  s.maildir("md");
  EXPECT_EQ(folder_kind(s.path("md")), FolderKind::maildir);
  EXPECT_EQ(folder_kind(s.path("md") + "/"), FolderKind::maildir);
}

// The file moves into cur after cur/ has been listed, so no listing taken shows it under its new
// name; the rewrite must still find it and emit it in its own place, before two.
TEST(RewriteFolder, MessageMovedFromNewToCurIsFoundThere) {
  Scratch s;
  s.maildir("md");
  s.write("md/new/1.a.h", message("one"));
  s.write("md/new/2.a.h", message("two"));
  HookedLister hook{"cur/", [&] { fs::rename(s.path("md/new/1.a.h"), s.path("md/cur/1.a.h:2,S")); }};
  Output out;
  FolderResult r = run_folder(s.path("md"), out, nullptr, {list_with_hook, &hook});
  EXPECT_EQ(r.status, RewriteStatus::converted) << r.path;
  EXPECT_EQ(out.text, framed("one") + framed("two"));
}

// The message is listed in new/ and, after the move, in cur/ under a flagged name; both names
// share one unique part, so it is read once and the count stays at two.
TEST(RewriteFolder, MessageMovedBetweenTheTwoListingsIsReadOnce) {
  Scratch s;
  s.maildir("md");
  s.write("md/new/1.a.h", message("one"));
  s.write("md/cur/2.a.h:2,", message("two"));
  // Listed in new/, then in cur/ too.
  HookedLister hook{"new/", [&] { fs::rename(s.path("md/new/1.a.h"), s.path("md/cur/1.a.h:2,S")); }};
  Output out;
  FolderResult r = run_folder(s.path("md"), out, nullptr, {list_with_hook, &hook});
  EXPECT_EQ(r.status, RewriteStatus::converted) << r.path;
  EXPECT_EQ(out.text, framed("one") + framed("two"));
  EXPECT_EQ(r.messages, 2u);
}

// Both files take new flags after cur/ is listed, so the listed names no longer exist; each must
// be found under the name that shares its unique part.
TEST(RewriteFolder, MessageFlaggedInCurIsFoundUnderItsNewName) {
  Scratch s;
  s.maildir("md");
  s.write("md/cur/1.a.h:2,", message("one"));
  s.write("md/cur/2.a.h:2,", message("two"));
  HookedLister hook{"cur/", [&] {
    fs::rename(s.path("md/cur/1.a.h:2,"), s.path("md/cur/1.a.h:2,RS"));
    fs::rename(s.path("md/cur/2.a.h:2,"), s.path("md/cur/2.a.h:2,S"));
  }};
  Output out;
  FolderResult r = run_folder(s.path("md"), out, nullptr, {list_with_hook, &hook});
  EXPECT_EQ(r.status, RewriteStatus::converted) << r.path;
  EXPECT_EQ(out.text, framed("one") + framed("two"));
}

// A message removed after listing fails as open_failed, naming the path as listed, with the
// subdirectory included; in the MH half the first message is the one gone, so the output has not
// been opened yet.
TEST(RewriteFolder, VanishedMessageFailsNamingIt) {
  Scratch s;
  s.maildir("md");
  s.write("md/new/1.a.h", message("one"));
  s.write("md/cur/2.a.h:2,", message("two"));
  HookedLister hook{"cur/", [&] { fs::remove(s.path("md/cur/2.a.h:2,")); }};
  Output out;
  FolderResult r = run_folder(s.path("md"), out, nullptr, {list_with_hook, &hook});
  EXPECT_EQ(r.status, RewriteStatus::open_failed);
  EXPECT_EQ(r.path, s.path("md") + "/cur/2.a.h:2,");

  s.write("mh/1", message("one"));
  s.write("mh/2", message("two"));
  HookedLister mh_hook{"mh/", [&] { fs::remove(s.path("mh/1")); }};
  Output mh_out;
  r = run_folder(s.path("mh"), mh_out, nullptr, {list_with_hook, &mh_hook});
  EXPECT_EQ(r.status, RewriteStatus::open_failed);
  EXPECT_EQ(r.path, s.path("mh") + "/1");
  EXPECT_EQ(mh_out.opened, 0);
}

// The dangling link is listed as message 2, but opening it fails, so the result is open_failed
// naming that path.
TEST(RewriteFolder, DanglingLinkIsAMessageThatCannotBeFound) {
  Scratch s;
  s.write("mh/1", message("one"));
  fs::create_symlink("nowhere", s.path("mh/2"));
  Output out;
  FolderResult r = run_folder(s.path("mh"), out);
  EXPECT_EQ(r.status, RewriteStatus::open_failed);
  EXPECT_EQ(r.path, s.path("mh") + "/2");
}

// These files can be found but not read, which must be told apart from a missing file: the result
// is read_failed, not open_failed.
TEST(RewriteFolder, UnreadableMessageIsAReadFailure) {
  Scratch s;
  s.write("mh/1", message("one"));
  // A link to itself cannot be opened, even by root; neither can a mode 000
  // file by anyone else.
  fs::create_symlink("2", s.path("mh/2"));
  Output out;
  FolderResult r = run_folder(s.path("mh"), out);
  EXPECT_EQ(r.status, RewriteStatus::read_failed);
  EXPECT_EQ(r.path, s.path("mh") + "/2");

  // The mode 000 check is skipped under root, which could read the file anyway.
  if (geteuid() != 0) {
    fs::remove(s.path("mh/2"));
    s.write("mh/2", message("two"));
    fs::permissions(s.path("mh/2"), fs::perms::none);
    Output again;
    r = run_folder(s.path("mh"), again);
    EXPECT_EQ(r.status, RewriteStatus::read_failed);
    EXPECT_EQ(r.path, s.path("mh") + "/2");
  }
}

// cur is removed after new/ has been listed, so listing cur fails; the path reported is the
// subdirectory with its trailing separator.
TEST(RewriteFolder, FolderThatCannotBeListedFailsNamingIt) {
  Scratch s;
  s.maildir("md");
  HookedLister hook{"new/", [&] { fs::remove_all(s.path("md/cur")); }};
  Output out;
  FolderResult r = run_folder(s.path("md"), out, nullptr, {list_with_hook, &hook});
  EXPECT_EQ(r.status, RewriteStatus::open_failed);
  EXPECT_EQ(r.path, s.path("md") + "/cur/");
}

// Output failures report an empty path, unlike message failures, which name the file; the 3 MiB
// body makes sure writes pass the 1000-byte limit.
TEST(RewriteFolder, OutputFailuresAreTheOutputs) {
  Scratch s;
  s.write("mh/1", message("one") + std::string(3 << 20, 'x') + "\n");
  Output refused;
  refused.refuse_open = true;
  FolderResult r = run_folder(s.path("mh"), refused);
  EXPECT_EQ(r.status, RewriteStatus::open_failed);
  EXPECT_EQ(r.path, "");
  Output full;
  full.write_limit = 1000;
  r = run_folder(s.path("mh"), full);
  EXPECT_EQ(r.status, RewriteStatus::write_failed);
  EXPECT_EQ(r.path, "");
}

// File 1 reaches the converter as a\r\n and b, the tail being a piece; the 300-byte line of file 2
// goes as 255 bytes and then the other 45 with the line feed. After conversion the line feed
// inside the second piece becomes CR LF and the closing bracket after it gets a line end of its
// own.
TEST(RewriteFolder, ConversionTakesEachMessageInPiecesOfItsOwn) {
  Scratch s;
  const std::string long_line(300, 'y');
  s.write("mh/1", "a\r\nb");
  s.write("mh/2", long_line + "\n");
  Output out;
  FolderResult r = run_folder(s.path("mh"), out, bracket);
  EXPECT_EQ(r.status, RewriteStatus::converted);
  // The converter sees the raw bytes, CRs included; the rewrite drops them after.
  EXPECT_EQ(out.text, delim + "[a\r\n][b]\r\n" + delim + "[" + long_line.substr(0, 255) + "][" +
                          long_line.substr(255) + "\r\n]\r\n");
}

}  // namespace
