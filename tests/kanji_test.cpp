/*
 * Tests the kanji module: how a temporary file name is composed and found, where a piece of EUC-JP
 * text may end, how NUL bytes are kept out of the converter, and how convert_stream drives a
 * converter that takes one piece at a time or one that takes whole blocks. The TempNameTest
 * fixture runs each temporary-name test in a fresh current directory with TMP cleared. The second
 * group of tests records what its converters are given in globals that each test resets first.
 */
#include "kanji/kanji.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const LeadBytes no_lead{};
const LeadBytes cp932 = cp932_lead_bytes();

struct CandidateCase {
  std::string dir;
  unsigned n;
  bool multibyte;
  std::string expected;
  const char* why;
};

// 1000 would make the name nine characters, so a dot goes after the eighth: _tmp_100.0; a
// separator is added only when the directory does not already end in one or in a drive.
TEST(TempCandidate, ComposesDirectoryPrefixAndCounter) {
  const std::vector<CandidateCase> cases = {
      {"", 0, false, "_tmp_0", "current directory"},
      {"", 999, false, "_tmp_999", "eight characters need no dot"},
      {"", 1000, false, "_tmp_100.0", "a dot after the eighth character"},
      {"", 65534, false, "_tmp_655.34", "largest counter"},
      {"C:\\TEMP", 0, false, "C:\\TEMP\\_tmp_0", "separator appended"},
      {"C:\\TEMP\\", 0, false, "C:\\TEMP\\_tmp_0", "no doubled separator"},
      {"/tmp/", 2, false, "/tmp/_tmp_2", "slash counts as separator"},
      {"C:", 0, false, "C:_tmp_0", "a drive alone needs no separator"},
      {"C:\\\x95\x5C", 0, true, "C:\\\x95\x5C\\_tmp_0", "0x5C as a second byte is no separator"},
  };
  for (const CandidateCase& c : cases) {
    EXPECT_EQ(temp_candidate(c.dir, "_tmp_", c.n, '\\', c.multibyte ? cp932 : no_lead), c.expected) << c.why;
  }
}

struct PieceEndCase {
  std::string text;
  size_t expected;
  const char* why;
};

// The end stays at 255 when the text ends between characters and moves back to the start of a
// character cut by it; a lead byte with an invalid second byte, or a byte that starts no
// character, counts as a whole one.
TEST(EucPieceEnd, NeverCutsACharacterInTwo) {
  const std::string a254(254, 'a');
  const std::string a253(253, 'a');
  const std::vector<PieceEndCase> cases = {
      {std::string(255, 'a'), 255, "ASCII"},
      {a254 + "\xA4", 254, "JIS X 0208 lead byte at the end"},
      {a253 + "\xA4\xA2", 255, "complete pair at the end"},
      {a254 + "\x8E", 254, "half-width katakana lead at the end"},
      {a253 + "\x8F\xB0", 253, "JIS X 0212 cut after two bytes"},
      {a254 + "\x8F", 254, "JIS X 0212 cut after one byte"},
      {std::string(252, 'a') + "\x8F\xB0\xA1", 255, "complete JIS X 0212 at the end"},
      {a253 + "\xA4\x41", 255, "invalid second byte: the lead byte stands alone"},
      {a254 + "\xFF", 255, "a byte that opens nothing"},
  };
  for (const PieceEndCase& c : cases) {
    EXPECT_EQ(euc_piece_end(c.text.data(), c.text.size()), c.expected) << c.why;
  }
}

// A stand-in converter: upper-cases ASCII, so it is visible what went through it.
void CONVERTER_CALL upper_case(char* out, const char* in) {
  // Writes as many bytes as it reads plus the NUL, so out needs room for strlen(in) + 1.
  while (*in != '\0') {
    char c = *in++;
    *out++ = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  *out = '\0';
}

// The converter sees only the runs between NUL bytes, since it takes NUL-terminated text;
// convert_piece copies each NUL into the output itself, also at the start, at the end and twice in
// a row.
TEST(ConvertPiece, WritesNulBytesItselfAndConvertsTheTextBetween) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc\n", "ABC\n"},
      {std::string("ab\0cd\n", 6), std::string("AB\0CD\n", 6)},
      {std::string("\0\0x", 3), std::string("\0\0X", 3)},
      {std::string("x\0", 2), std::string("X\0", 2)},
      {"", ""},
  };
  for (const auto& [in, expected] : cases) {
    // Room for a full piece of up to 256 bytes grown four times by conversion.
    char out[4 * 256];
    size_t n = convert_piece(upper_case, in.data(), in.size(), out);
    EXPECT_EQ(std::string(out, n), expected);
  }
}

// Runs each test in a fresh current directory with TMP unset.
class TempNameTest : public ::testing::Test {
 protected:
  // Both spellings are cleared because TMP is matched without regard to case; mkdtemp fills the
  // pattern in place.
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    char pattern[] = "/tmp/quillet_kanji_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
    unsetenv("TMP");
    unsetenv("tmp");
  }
  // The old directory is restored before the scratch one is removed, so the process does not stay
  // in a deleted directory.
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
    unsetenv("TMP");
    unsetenv("tmp");
  }
  static void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

  std::filesystem::path old_cwd_;
  std::filesystem::path dir_;
};

// The counter starts at 0 and goes up past every existing name.
TEST_F(TempNameTest, TakesTheFirstFreeNameInTheCurrentDirectory) {
  std::string name;
  ASSERT_TRUE(find_temp_name("_tmp_", name, nullptr));
  EXPECT_EQ(name, "_tmp_0");
  touch("_tmp_0");
  touch("_tmp_1");
  ASSERT_TRUE(find_temp_name("_tmp_", name, nullptr));
  EXPECT_EQ(name, "_tmp_2");
}

TEST_F(TempNameTest, PrefersTmpWithOrWithoutTrailingSeparator) {
  std::filesystem::create_directory(dir_ / "t");
  std::string name;
  for (std::string tmp : {(dir_ / "t").string(), (dir_ / "t").string() + "/"}) {
    setenv("TMP", tmp.c_str(), 1);
    ASSERT_TRUE(find_temp_name("_tmp_", name, nullptr));
    EXPECT_EQ(name, (dir_ / "t" / "_tmp_0").string());
  }
  unsetenv("TMP");
  setenv("tmp", (dir_ / "t").c_str(), 1);
  ASSERT_TRUE(find_temp_name("_tmp_", name, nullptr));
  EXPECT_EQ(name, (dir_ / "t" / "_tmp_0").string()) << "the name TMP is matched without regard to case";
}

TEST_F(TempNameTest, CreationPassesOverAPlantedLink) {
  // exists() follows the link and finds nothing, so the name looks free; creating the file must
  // not follow the link, so it moves on to _tmp_1 and victim is never created.
  std::filesystem::create_symlink(dir_ / "victim", "_tmp_0");  // dangling: the existence test misses it
  std::string name;
  SafeFile f;
  ASSERT_TRUE(find_temp_name("_tmp_", name, &f));
  ASSERT_NE(f.file, nullptr);
  EXPECT_EQ(f.path, "_tmp_1");
  close_safe_file(f);
  EXPECT_EQ(name, "_tmp_1");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "victim"));
}

// TMP names a file, not a directory, so creation falls back to the current directory.
TEST_F(TempNameTest, CreationFallsBackToTheCurrentDirectoryWhenTmpIsAFile) {
  touch("plain");
  setenv("TMP", (dir_ / "plain").c_str(), 1);
  std::string name;
  SafeFile f;
  ASSERT_TRUE(find_temp_name("_tmp_", name, &f));
  close_safe_file(f);
  EXPECT_EQ(name, "_tmp_0");
}

// Five characters is the longest prefix accepted; _temp_ has six.
TEST_F(TempNameTest, RejectsAPrefixLongerThanFive) {
  std::string name;
  EXPECT_FALSE(find_temp_name("_temp_", name, nullptr));
}

}  // namespace

namespace {

// A converter as another library would be: it records the longest text it
// was given and whether every text ended between two EUC-JP characters.
size_t longest_piece = 0;
// Cleared to false by recording_convert on the first piece that ends inside a character.
bool every_piece_whole = true;

// Steps over a three-byte character at 0x8F, a two-byte one at any other byte from 0x80, and one
// byte otherwise, and reports whether the walk lands exactly on size: ab followed by a single 0xA4
// gives 0, 1, 2, 4, so false.
bool ends_between_characters(const unsigned char* text, size_t size) {
  size_t i = 0;
  while (i < size) i += text[i] == 0x8F ? 3 : text[i] >= 0x80 ? 2 : 1;
  return i == size;
}

// Copies the text with its NUL unchanged, so the stream must come out the same as it went in.
void CONVERTER_CALL recording_convert(char* out, const char* in) {
  size_t size = std::strlen(in);
  longest_piece = std::max(longest_piece, size);
  if (!ends_between_characters(reinterpret_cast<const unsigned char*>(in), size)) every_piece_whole = false;
  std::memcpy(out, in, size + 1);
}

size_t block_calls = 0;

// Counts the calls, checks the NUL after the block and returns the block unchanged.
size_t CONVERTER_CALL copying_block(char* out, const char* in, size_t size) {
  ++block_calls;
  EXPECT_EQ(in[size], '\0') << "a block is handed over NUL-terminated";
  std::memcpy(out, in, size);
  return size;
}

// Both streams are temporary files; out is read back from its start after ftell gives its length.
std::string converted_stream(const std::string& text, ConvertBlockFunction block) {
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  EXPECT_EQ(convert_stream(in, out, recording_convert, block), PrepassStatus::converted);
  std::string result(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  EXPECT_EQ(std::fread(result.data(), 1, result.size(), out), result.size());
  std::fclose(in);
  std::fclose(out);
  return result;
}

// Whole characters only, in lines far longer than a piece (and than a block).
std::string long_japanese_lines() {
  // Cycles through a two-byte, a three-byte and a single-byte-lead character, ASCII and NUL, with
  // a line feed after every 4001 words, up to 3 MiB; then 2 MiB of x with no line feed and a final
  // two-byte character.
  std::string text;
  const std::string words[] = {"\xA4\xA2", "\x8F\xB0\xA1", "\x8E\xB1", "ab", std::string("\0", 1)};
  for (size_t i = 0; text.size() < 3 * 1024 * 1024; ++i) {
    text += words[(i * 7 + i / 5) % 5];
    if (i % 4001 == 4000) text += "\n";
  }
  return text + std::string(2 * 1024 * 1024, 'x') + "\xA4\xA2";
}

// Pieces must stay at most 255 bytes and end between characters, while the longest above 200 shows
// that pieces are in fact filled close to the limit.
TEST(ConvertStream, AnotherLibraryGetsPiecesOfAtMost255BytesEndingBetweenCharacters) {
  longest_piece = 0;
  every_piece_whole = true;
  const std::string text = long_japanese_lines();
  EXPECT_EQ(converted_stream(text, nullptr), text);
  EXPECT_LE(longest_piece, 255u);
  EXPECT_GT(longest_piece, 200u);
  EXPECT_TRUE(every_piece_whole);
}

// About 5 MiB of text gives 5 to 12 block calls, so blocks are large rather than one per 255-byte
// piece, and the output must still match the input.
TEST(ConvertStream, OurLibraryGetsWholeBlocksWithTheSameResult) {
  block_calls = 0;
  const std::string text = long_japanese_lines();
  EXPECT_EQ(converted_stream(text, copying_block), text);
  EXPECT_GE(block_calls, 5u);
  EXPECT_LE(block_calls, 12u) << "about a call per MiB, not per piece";
}

}  // namespace
