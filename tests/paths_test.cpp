/*
 * Exercises the path helpers. split_path breaks a path into drive, directory, name and extension,
 * and can be given a lead-byte table so that a trail byte 0x5C or 0x2E is not read as a separator
 * or a dot. output_directory_path and output_file_path build the output folder from the program's
 * location and the output file name from the input's name. join_path puts the parts back together.
 * Each table row carries a why string that is streamed into failure messages, so a failing row
 * names itself.
 */
#include "paths/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A default-constructed table marks no byte as a lead byte, so with it every 0x5C and every 0x2E
// counts as a separator or a dot.
const LeadBytes no_lead{};
// Built once and shared by every case whose multibyte flag is set.
const LeadBytes cp932 = cp932_lead_bytes();

struct SplitCase {
  std::string path;
  bool multibyte;
  PathParts expected;
  const char* why;
};

TEST(SplitPath, SplitsIntoDriveDirectoryNameAndExtension) {
  // The 300 name bytes plus ".txt" make 304 bytes. Only the first 260 are read, so the ".txt" at
  // offset 300 is never seen, and the 260-byte name is cut to 255.
  const std::string long_name(300, 'n');
  const std::vector<SplitCase> cases = {
      {"C:\\mail\\inbox.mbx", false, {"C:", "\\mail\\", "inbox", ".mbx"}, "drive, directory, extension"},
      {"inbox", false, {"", "", "inbox", ""}, "name only"},
      {"..\\old.inbox.txt", false, {"", "..\\", "old.inbox", ".txt"}, "extension from the last dot"},
      {"/home/u/a.b/file", false, {"", "/home/u/a.b/", "file", ""}, "dot in a directory is no extension"},
      {"dir/sub\\x.y", false, {"", "dir/sub\\", "x", ".y"}, "both separators count"},
      {"a/..", false, {"", "a/..", "", ""}, "final .. belongs to the directory"},
      {".", false, {"", ".", "", ""}, "lone . belongs to the directory"},
      {".profile", false, {"", "", "", ".profile"}, "leading dot starts the extension"},
      {"name.", false, {"", "", "name", "."}, "trailing dot is an empty extension"},
      {"C:x.txt", false, {"C:", "", "x", ".txt"}, "drive without directory"},
      {long_name + ".txt", false, {"", "", std::string(255, 'n'), ""}, "only 260 bytes count, parts cut to 255"},
      {"d/" + std::string(250, 'n') + ".ext", false, {"", "d/", std::string(250, 'n'), ".ext"}, "within 260"},
      {"\x95\x5C.txt", true, {"", "", "\x95\x5C", ".txt"}, "0x5C as a second byte is no separator"},
      {"\x95\x5C.txt", false, {"", "\x95\x5C", "", ".txt"}, "without lead bytes 0x5C separates"},
      {"dir\\\x83\x5C\x83\x74\x83\x67.mbx", true, {"", "dir\\", "\x83\x5C\x83\x74\x83\x67", ".mbx"},
       "katakana so ends in 0x5C"},
      {"\x81\x2E\x81\x2E", true, {"", "", "\x81\x2E\x81\x2E", ""}, "0x2E as a second byte is no dot"},
  };
  // Each part is checked on its own, so one failing row can report several mismatched parts.
  for (const SplitCase& c : cases) {
    PathParts got = split_path(c.path, c.multibyte ? cp932 : no_lead);
    EXPECT_EQ(got.drive, c.expected.drive) << c.why;
    EXPECT_EQ(got.directory, c.expected.directory) << c.why;
    EXPECT_EQ(got.name, c.expected.name) << c.why;
    EXPECT_EQ(got.extension, c.expected.extension) << c.why;
  }
}

// The separator is passed explicitly, so Windows-style and POSIX-style cases run on any host.
struct OutputCase {
  std::string exe;
  std::string input;
  char separator;
  std::string out_dir;
  std::string out_file;
};

// The output folder keeps only the program path's drive and directory and always adds the fixed
// name quillet_out. For example "/opt/q/.." has no name part, yet it still gives
// "/opt/q/../quillet_out", with a '/' inserted because the directory does not end in one. The file
// name is the input's name, then "_$$$", then the input's extension. So "dir/.." has an empty name
// and an empty extension and yields just "_$$$".
TEST(OutputPaths, FollowTheExecutableAndTheInputName) {
  const std::vector<OutputCase> cases = {
      {"D:\\tools\\quillet.exe", "C:\\mail\\inbox.mbx", '\\', "D:\\tools\\quillet_out",
       "D:\\tools\\quillet_out\\inbox_$$$.mbx"},
      {"D:\\tools\\quillet.exe", "inbox", '\\', "D:\\tools\\quillet_out", "D:\\tools\\quillet_out\\inbox_$$$"},
      {"D:\\tools\\quillet.exe", "..\\old.inbox.txt", '\\', "D:\\tools\\quillet_out",
       "D:\\tools\\quillet_out\\old.inbox_$$$.txt"},
      {"/opt/q/quillet", "/var/mail/u", '/', "/opt/q/quillet_out", "/opt/q/quillet_out/u_$$$"},
      {"/opt/q/quillet", "../box/a.mbox", '/', "/opt/q/quillet_out", "/opt/q/quillet_out/a_$$$.mbox"},
      {"/opt/q/..", "x.y", '/', "/opt/q/../quillet_out", "/opt/q/../quillet_out/x_$$$.y"},
      {"/opt/q/quillet", "dir/..", '/', "/opt/q/quillet_out", "/opt/q/quillet_out/_$$$"},
  };
  for (const OutputCase& c : cases) {
    std::string dir = output_directory_path(c.exe, c.separator, no_lead);
    EXPECT_EQ(dir, c.out_dir) << c.exe;
    EXPECT_EQ(output_file_path(dir, c.input, c.separator, no_lead), c.out_file) << c.input;
  }
}

// join_path adds a separator only when the directory does not already end in one. With cp932 the
// final 0x5C is a trail byte, so a '\\' is added. Without lead bytes the same byte counts as a
// separator, so none is added.
TEST(OutputPaths, MultibyteDirectoryEndingIn5CGetsItsSeparator) {
  // The directory text ends in the character 0x95 0x5C, not in a backslash.
  PathParts parts{"C:", "\\\x95\x5C", "quillet_out", ""};
  EXPECT_EQ(join_path(parts, '\\', cp932), "C:\\\x95\x5C\\quillet_out");
  EXPECT_EQ(join_path(parts, '\\', no_lead), "C:\\\x95\x5Cquillet_out");
}

// 255 'a' plus "bbbb.txt" is 263 bytes. The first 260 bytes are 255 'a' plus "bbbb.", which gives
// the name 255 'a' plus "bbbb" (259 bytes, cut to 255) and the extension ".". The ".txt" never
// takes part.
TEST(OutputPaths, OnlyThe260FirstBytesOfTheInputCountAndTheNameIsCutTo255) {
  // 263 bytes: the cut at 260 leaves "...bbbb." whose name part is cut to 255.
  std::string out = output_file_path("/o", std::string(255, 'a') + "bbbb.txt", '/', no_lead);
  EXPECT_EQ(out, "/o/" + std::string(255, 'a') + "_$$$.");
}

}  // namespace

namespace {

// The 260-byte cap applies to the input path only. Here a program directory of more than 300 bytes
// comes back whole.
TEST(OutputPaths, ALongProgramPathIsNotCut) {
  std::string dir = "/" + std::string(300, 'p') + "/";
  EXPECT_EQ(output_directory_path(dir + "quillet", '/', no_lead), dir + "quillet_out");
}

}  // namespace
