// Writes the tabulated species of the molecular-dynamics tests into a directory (the committed
// copies live in tests/data/pseudo/).
// Usage: write_md_pseudos DIRECTORY
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/md/md_test_pseudos.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_md_pseudos DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "write_md_pseudos: cannot make directory %s\n", argv[1]);
    return 1;
  }
  for (const auto& e : md_test_pseudos::all()) {
    const std::string file = (dir / e.file).string();
    upf_test::write_file(file, upf_test::make_upf(e.s, e.o));
    std::printf("%s\n", file.c_str());
  }
  return 0;
}
