// Writes the analytic test species of the whole-program tests: silicon in the unified format,
// version 2, norm-conserving or ultrasoft (Gaussian augmentation functions that integrate to
// their q_ij), or hydrogen (local part and a 1s orbital).
// ultrasoft-l: the augmentation functions given per angular momentum, Q_ij,L ~ r^L near 0.
// Usage: write_test_pseudo FILE [ultrasoft|ultrasoft-l|hydrogen]
#include <cstdio>
#include <string>

#include "tests/pseudo/upf_test_file.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: write_test_pseudo FILE [ultrasoft|ultrasoft-l|hydrogen]\n");
    return 2;
  }
  upf_test::build_options o;
  const std::string kind = argc > 2 ? argv[2] : "";
  o.ultrasoft = kind == "ultrasoft" || kind == "ultrasoft-l";
  o.q_with_l = kind == "ultrasoft-l";
  // Narrow enough to vanish (below 1e-9) at the sphere edge: errors of the grid forms then fall
  // fast with the density cutoff.
  if (o.q_with_l) o.q_decay = 0.4;
  const upf_test::species s = kind == "hydrogen" ? upf_test::hydrogen() : upf_test::silicon();
  upf_test::write_file(argv[1], upf_test::make_upf(s, o));
  return 0;
}
