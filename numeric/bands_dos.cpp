// Broadened and tetrahedron densities of states.
#include "numeric/bands_dos.hpp"

#include "numeric/hpsort.hpp"
#include "numeric/smearing.hpp"

namespace sorvane {

// Turns band energies into a density of states at one energy e, one value per spin channel. Both
// routines split the k list in halves for nspin 2, gather a plain sum and store it by channel, so
// dosg[1] or dost[1] is written only for nspin 2. They share no state; broadening sums smeared
// levels, while tetrahedra use closed formulas between sorted corner energies.
void dos_g(fview<const double, 2> et, int nspin, int nbnd, int nks, fview<const double, 1> wk,
           double degauss, int ngauss, double e, std::span<double, 2> dosg) {
  if (nspin < 1) return;
  const int nchannels = nspin == 2 ? 2 : 1;
  const int per_channel = nspin == 2 ? nks / 2 : nks;
  for (int ns = 1; ns <= nchannels; ++ns) {
    const int k_first = ns == 1 ? 1 : per_channel + 1;
    const int k_last = ns == 1 ? per_channel : nks;
    double d = 0.0;
    for (int ik = k_first; ik <= k_last; ++ik)
      for (int n = 1; n <= nbnd; ++n) d += wk(ik) * w0gauss((e - et(n, ik)) / degauss, ngauss);
    dosg[ns - 1] = d / degauss;
  }
}

void dos_t(fview<const double, 2> et, int nspin, int nbnd, int nks, int ntetra,
           fview<const int, 2> tetra, double e, std::span<double, 2> dost) {
  if (nspin < 1) return;
  const int nchannels = nspin == 2 ? 2 : 1;
  double corner[4];
  int order[4];
  fview<double, 1> ce(corner, 4);
  fview<int, 1> co(order, 4);
  for (int ns = 1; ns <= nchannels; ++ns) {
    // The tetrahedra index the first half only: with nks = 8, corner 3 reads k point 7 in channel
    // 2.
    const int offset = ns == 2 ? nks / 2 : 0;
    double d = 0.0;
    const double w = 1.0 / static_cast<double>(ntetra);
    for (int nt = 1; nt <= ntetra; ++nt) {
      for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
        for (int i = 1; i <= 4; ++i) ce(i) = et(ibnd, tetra(i, nt) + offset);
        co(1) = 0;
        hpsort(4, ce, co);
        const double e1 = ce(1), e2 = ce(2), e3 = ce(3), e4 = ce(4);
        // Four equal corners leave all three intervals empty, so such a band adds nothing.
        if (e < e4 && e >= e3) {
          d += w * (3.0 * (e4 - e) * (e4 - e) / (e4 - e1) / (e4 - e2) / (e4 - e3));
        } else if (e < e3 && e >= e2) {
          // Corners 0, 1, 2, 3 and e = 1.5 give w / 6 * (3 + 3 - 1.5) = 0.75 w; at e = 1 it gives
          // 0.5 w, joining the lower formula.
          d += w / (e3 - e1) / (e4 - e1) *
               (3.0 * (e2 - e1) + 6.0 * (e - e2) -
                3.0 * ((e3 - e1) + (e4 - e2)) / (e3 - e2) / (e4 - e2) * (e - e2) * (e - e2));
        } else if (e < e2 && e > e1) {
          d += w * (3.0 * (e - e1) * (e - e1) / (e2 - e1) / (e3 - e1) / (e4 - e1));
        }
      }
    }
    // Spin degeneracy of an unpolarized run.
    if (nspin == 1) d *= 2.0;
    dost[ns - 1] = d;
  }
}

}  // namespace sorvane
