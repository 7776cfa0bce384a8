// Writes the analytic test species of the whole-program tests: silicon in the unified format,
// version 2, norm-conserving or ultrasoft (Gaussian augmentation functions that integrate to
// their q_ij).
// Usage: write_test_pseudo FILE [ultrasoft]
#include <cstdio>
#include <string>

#include "tests/pseudo/upf_test_file.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: write_test_pseudo FILE [ultrasoft]\n");
    return 2;
  }
  upf_test::build_options o;
  o.ultrasoft = argc > 2 && std::string(argv[2]) == "ultrasoft";
  upf_test::write_file(argv[1], upf_test::make_upf(upf_test::silicon(), o));
  return 0;
}
