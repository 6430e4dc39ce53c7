// Runs a fuzz target where libFuzzer is not to be had (the 32-bit Windows
// build): each seed as it is, then inputs made from the seeds by a small
// seeded mutator that favours the bytes the targets decide on. The sequence
// is fixed, so a failing run fails again the same way.
//
//   replay ROUNDS DIR...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// The longest input made, as fuzz/run.sh gives the targets.
constexpr size_t longest_input = 8192;

// Line ends, the bytes a reader drops, a separator's letters, the way back's
// markers, NUL, and EUC-JP's lead bytes.
constexpr uint8_t telling_bytes[] = {'\n', '\r', 0x1A, 'F', 'r', 'o', 'm', ' ', ':', '=', '>',
                                     0x00, 0x8E, 0x8F, 0xA1, 0xA4, 0xB0, 0xF9, 0xFE, 0xFF};

std::vector<Bytes> read_seeds(int count, char** dirs) {
  std::vector<Bytes> seeds;
  for (int i = 0; i < count; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(dirs[i])) {
      std::ifstream file(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  return seeds;
}

uint8_t some_byte(std::mt19937& random) {
  if (random() % 2 == 0) return telling_bytes[random() % sizeof telling_bytes];
  return static_cast<uint8_t>(random());
}

// One edit: a byte changed, a run of bytes put in, a slice repeated, or the
// end cut off.
void mutate_once(Bytes& b, std::mt19937& random) {
  const size_t at = b.empty() ? 0 : random() % (b.size() + 1);
  switch (random() % 4) {
    case 0:
      if (at < b.size()) b[at] = some_byte(random);
      break;
    case 1: {
      Bytes run(1 + random() % 128);
      for (auto& c : run) c = some_byte(random);
      b.insert(b.begin() + static_cast<ptrdiff_t>(at), run.begin(), run.end());
      break;
    }
    case 2: {
      const size_t length = std::min<size_t>(b.size() - at, 1 + random() % 1024);
      const Bytes slice(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + length));
      b.insert(b.begin() + static_cast<ptrdiff_t>(at), slice.begin(), slice.end());
      break;
    }
    default:
      b.resize(at);
      break;
  }
  if (b.size() > longest_input) b.resize(longest_input);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: replay ROUNDS DIR...\n");
    return 2;
  }
  const long rounds = std::strtol(argv[1], nullptr, 10);
  const std::vector<Bytes> seeds = read_seeds(argc - 2, argv + 2);
  for (const Bytes& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());

  std::mt19937 random(20261213);
  for (long round = 0; round < rounds; ++round) {
    Bytes input = seeds.empty() ? Bytes{} : seeds[random() % seeds.size()];
    for (unsigned edits = 1 + random() % 16; edits > 0; --edits) mutate_once(input, random);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu seeds and %ld mutated inputs: every property held\n", seeds.size(), rounds);
  return 0;
}
