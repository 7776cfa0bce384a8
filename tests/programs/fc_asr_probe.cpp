// Reads a text force-constant file with readfc and applies the acoustic sum rules to it, as the
// dispersion program does before interpolating; one process. Prints
//   file nr1 nr2 nr3 nat has_zeu <violation>
//   <rule> sum <violation> change <largest |frc - frc of the file|> zsum <largest |sum_a Z*|>
// for the rules "simple" and "crystal", and
//   twice <largest |simple applied twice - simple once|>
// where the violation is the largest |sum over cells and atoms nb of frc(R, i, j, na, nb)|.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "phonon_tools/forceconst/asr.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"

using namespace sorvane;

namespace {

double violation(const farray<double, 7>& frc, int nr1, int nr2, int nr3, int nat) {
  double worst = 0.0;
  for (int na = 1; na <= nat; ++na)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        double s = 0.0;
        for (int nb = 1; nb <= nat; ++nb)
          for (int m3 = 1; m3 <= nr3; ++m3)
            for (int m2 = 1; m2 <= nr2; ++m2)
              for (int m1 = 1; m1 <= nr1; ++m1) s += frc(m1, m2, m3, i, j, na, nb);
        worst = std::max(worst, std::abs(s));
      }
  return worst;
}

double zsum(const farray<double, 3>& zeu, int nat) {
  double worst = 0.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      double s = 0.0;
      for (int na = 1; na <= nat; ++na) s += zeu(i, j, na);
      worst = std::max(worst, std::abs(s));
    }
  return worst;
}

template <class A>
double max_diff(const A& a, const A& b) {
  double worst = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k)
    worst = std::max(worst, std::abs(a.begin()[k] - b.begin()[k]));
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  mp_global::mp_startup();
  if (mp_world::nproc != 1 || argc != 2) return 2;
  int nr1 = 0, nr2 = 0, nr3 = 0, nat = 0, ibrav = 0, ntyp = 0;
  double alat = 0.0, omega = 0.0;
  bool has_zeu = false;
  farray<double, 2> epsil(3, 3), at(3, 3);
  farray<double, 1> amass(ifconstants::ntypx);
  amass.fill(0.0);
  readfc(argv[1], nr1, nr2, nr3, epsil.view(), nat, ibrav, alat, at.view(), ntyp, amass.view(),
         omega, has_zeu);
  const farray<double, 7> frc0 = ifconstants::frc;
  const farray<double, 3> zeu0 = ifconstants::zeu;
  std::printf("file %d %d %d %d %d %.6e\n", nr1, nr2, nr3, nat, has_zeu ? 1 : 0,
              violation(frc0, nr1, nr2, nr3, nat));
  farray<double, 7> once;
  for (const char* rule : {"simple", "crystal"}) {
    farray<double, 7> frc = frc0;
    farray<double, 3> zeu = zeu0;
    set_asr(rule, nr1, nr2, nr3, frc.view(), zeu.view(), nat, ibrav, ifconstants::tau_blk.view());
    std::printf("%s sum %.6e change %.6e zsum %.6e\n", rule, violation(frc, nr1, nr2, nr3, nat),
                max_diff(frc, frc0), zsum(zeu, nat));
    if (std::string(rule) == "simple") {
      once = frc;
      set_asr(rule, nr1, nr2, nr3, frc.view(), zeu.view(), nat, ibrav, ifconstants::tau_blk.view());
      std::printf("twice %.6e\n", max_diff(frc, once));
    }
  }
  std::fflush(stdout);
  mp_global::mp_global_end();
  return 0;
}
