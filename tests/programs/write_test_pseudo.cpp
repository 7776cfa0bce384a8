// Writes the analytic test species of the whole-program tests: silicon in the unified format,
// version 2, norm-conserving or ultrasoft (Gaussian augmentation functions that integrate to
// their q_ij), or hydrogen (local part and a 1s orbital).
// ultrasoft-l: the augmentation functions given per angular momentum, Q_ij,L ~ r^L near 0;
// relativistic: norm-conserving silicon with equal j-split p channels; relativistic-us: the same
// with the augmentation of ultrasoft-l; relativistic-us-split: relativistic-us with the D of the
// j = 3/2 channel lowered by 10%, a true spin-orbit splitting; paw: the PAW form of silicon
// (all-electron and pseudo partial waves, augmentation per angular momentum, core charges).
// Usage: write_test_pseudo FILE
//   [ultrasoft|ultrasoft-l|relativistic|relativistic-us|relativistic-us-split|hydrogen|paw]
#include <cstdio>
#include <string>

#include "tests/pseudo/upf_test_file.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: write_test_pseudo FILE "
                 "[ultrasoft|ultrasoft-l|relativistic|relativistic-us|relativistic-us-split|"
                 "hydrogen|paw]\n");
    return 2;
  }
  upf_test::build_options o;
  const std::string kind = argc > 2 ? argv[2] : "";
  o.ultrasoft = kind == "ultrasoft" || kind == "ultrasoft-l";
  o.q_with_l = kind == "ultrasoft-l";
  // Narrow enough to vanish (below 1e-9) at the sphere edge: errors of the grid forms then fall
  // fast with the density cutoff.
  if (o.q_with_l) o.q_decay = 0.4;
  if (kind == "paw") o.paw = o.ultrasoft = o.q_with_l = o.core_correction = true;
  upf_test::species s = kind == "hydrogen" ? upf_test::hydrogen() : upf_test::silicon();
  const bool split = kind == "relativistic-us-split";
  if (kind == "relativistic" || kind == "relativistic-us" || split) {
    // Fully relativistic silicon whose j = 1/2 and 3/2 p channels are the same (projector, D,
    // wavefunction): with spin-orbit it must act as the scalar-relativistic species.
    o.spin_orbit = true;
    s.proj.push_back(s.proj[2]);
    const std::vector<double> h = s.h;  // 3 x 3, diagonal
    s.h.assign(16, 0.0);
    for (int k = 0; k < 3; ++k) s.h[5 * k] = h[4 * k];
    s.h[15] = split ? 0.9 * h[8] : h[8];
    s.jjj = {0.5, 0.5, 0.5, 1.5};
    upf_test::orbital p = s.orb[1];
    s.orb[1].occupation = p.occupation / 3.0;
    s.orb[1].jchi = 0.5;
    p.occupation *= 2.0 / 3.0;
    p.jchi = 1.5;
    s.orb.push_back(p);
    if (kind == "relativistic-us" || split) {
      // The augmentation of the ultrasoft-l species, the same for both p channels.
      o.ultrasoft = o.q_with_l = true;
      o.q_decay = 0.4;
      o.q_channel = {1, 2, 3, 3};
    }
  }
  upf_test::write_file(argv[1], upf_test::make_upf(s, o));
  return 0;
}
