// The wings of the dielectric matrix projected on the polarizability basis: the head program's
// ".e_head" (the G = 0 row of the dielectric matrix for the three directions of the long
// wavelength limit, on a grid of imaginary frequencies, on the G vectors of one global sorted
// list) read and scattered to the plane waves of this run, projected on the basis vectors of
// "wiwjwfc_red", and written as ".wing" for the GW program.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// The global sorted list of the wings: the Miller triplets |i_k| <= (nr_k - 1)/2 of the dense
// grid (i1 outermost, i3 innermost) whose |G|^2 (tpiba^2) is within gcutm, ordered by |G|^2 with
// ties within 1e-8 in enumeration order (|G|^2 <= 1e-8 counts as 0). capacity: more entries are
// fatal.
std::vector<std::array<int, 3>> wing_global_list(fview<const double, 2> bg, int nr1, int nr2,
                                                 int nr3, double gcutm, long capacity);

// map(ig) = the 1-based position of the Miller indices of local dense-grid G vector ig in the
// global sorted list of this run (dense grid, density cut-off, capacity 3 ngm_g); a local
// vector not in the list is fatal. at is not used (the list is built from bg).
void ktogamma_ig_l2g(fview<int, 1> map, fview<const double, 2> at, fview<const double, 2> bg);

// P(v, f, a) = sum over all processes of 2 sum_{G <= max_ngm} Re(conj(b_v(G)) W(G, f, a)) for
// the numw_prod basis vectors of the selected file (0 "wiwjwfc", 1 "wiwjwfc_on", else
// "wiwjwfc_red"), read nset at a time; W from tmp_dir/_ph0/prefix.e_head; ".wing" written by the
// I/O process. A missing ".e_head" or basis file, a wing length other than the global list's,
// and records of the wrong length are fatal stops on every process.
void calculate_wing(int nset, int selector);

// The contents of a ".wing" file: n, omega_gauss, numw_prod and the projections p[a][f][v].
struct wing_file {
  int n = 0;
  double omega_gauss = 0.0;
  int numw_prod = 0;
  std::vector<std::vector<std::vector<double>>> p;
  int records = 0;
};
// Reads a ".wing" file; a short, long or unreadable file is fatal. With skip_extra, longer
// projection records (their rest skipped) and records after the last are accepted.
wing_file read_wing_file(const std::string& path, bool skip_extra = false);

}  // namespace sorvane::wannier_gw
