// A plain copy in 1 MiB blocks with fread and fwrite: the floor the Windows
// build is measured against, built by bench/run.sh with the same toolchain.
//
//   copy_blocks IN OUT
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_blocks IN OUT\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) return 1;
  std::setvbuf(in, nullptr, _IONBF, 0);
  std::vector<char> block(size_t{1} << 20);
  size_t got;
  while ((got = std::fread(block.data(), 1, block.size(), in)) > 0) {
    if (std::fwrite(block.data(), 1, got, out) != got) return 1;
  }
  return std::ferror(in) || std::fclose(out) != 0 ? 1 : 0;
}
