/*
 * Estimates <S^2> in two ways from one starting value, spin0, by subtracting an overlap of the two
 * spin channels: of the densities for Becke, of the orbitals for Slater. Occupations are examined
 * first, since the orbital route needs whole electrons in the leading states of each spin. Grid
 * and plane-wave sums are local and are added over the band group, so all its processes must make
 * the same calls. spinsq wraps the calculation and prints the result.
 */
#include "md/step/spin_contamination.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fft/fft_base.hpp"
#include "md/tables/projection_rows.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

// Sums in place. Without a communicator the local values stand as the total.
void sum_band_group(double* v, int n) {
  if (mp_bands::bgrp_comm != MPI_COMM_NULL && n > 0)
    MPI_Allreduce(MPI_IN_PLACE, v, n, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
}

}  // namespace

spin_contamination_values spin_contamination(fview<const std::complex<double>, 2> c,
                                             fview<const double, 2> bec,
                                             fview<const double, 2> rhor) {
  namespace eb = electrons_base;
  spin_contamination_values r;
  const auto& f = eb::f;
  const int up0 = eb::first_updwn[0], dw0 = eb::first_updwn[1];
  double fup = 0.0;
  for (int i = up0; i < up0 + eb::nupdwn[0]; ++i) fup += f(i);
  const int nup = static_cast<int>(std::lround(fup));
  const int ndw = eb::nel_updwn[0] + eb::nel_updwn[1] - nup;
  bool frac = std::abs(fup - nup) > 1.0e-6;
  // The second sum takes just the first nup states, to catch holes below the top: occupations 1,
  // 0, 1 add up to a whole 2, but the first two give 1, so the case counts as fractional.
  fup = 0.0;
  for (int i = 1; i <= nup; ++i) fup += f(i);
  frac = frac || std::abs(fup - nup) > 1.0e-6;
  double fdw = 0.0;
  for (int j = dw0; j <= dw0 + ndw - 1; ++j) fdw += f(j);
  frac = frac || std::abs(fdw - ndw) > 1.0e-6;
  r.fractional = frac;
  const double s = 0.5 * std::abs(fup - fdw);
  r.expected = s * (s + 1.0);
  // Value for no overlap at all between the spins. With 3 up and 1 down, s = 1, expected = 2 and
  // spin0 = 3.
  const double spin0 = r.expected + fdw;

  // The overlap of the two spin densities on this process's points of the grid.
  const auto& d = fft_base::dfft_dense;
  double b = 0.0;
  for (int k = 1; k <= d.my_npp; ++k)
    for (int j = 1; j <= d.nr2; ++j)
      for (int i = 1; i <= d.nr1; ++i) {
        // The strides are the allocated sizes nr1x and nr2x while the loops end at nr1 and nr2, so
        // padding points are stepped over.
        const long ir = i + long(j - 1) * d.nr1x + long(k - 1) * d.nr1x * d.nr2x;
        b -= std::min(rhor(ir, 1), rhor(ir, 2));
      }
  sum_band_group(&b, 1);
  // omega over the number of grid points is the volume of one point; b is already negative, hence
  // the plus sign.
  r.becke = spin0 + cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3) * b;
  // Without whole occupations or with an empty channel there are no orbital pairs to overlap. For
  // ndw = 0, spin0 equals expected.
  if (frac || nup <= 0 || ndw <= 0) {
    r.slater = spin0;
    return r;
  }

  // <up i | S | down j>: the plane waves (G = 0 once, every other G for the pair G, -G) ...
  // One real product over the 2 ngw reals of each state: Re(conj(a) b) is their dot product.
  std::vector<double> overlap(std::size_t(nup) * ndw, 0.0);
  const int ngw = gvecw::ngw;
  if (ngw > 0) {
    const long ld = 2 * long(c.extent(1));
    const double* cr = reinterpret_cast<const double*>(c.data());
    // The factor 2 stands for the pair G, -G. It also doubles G = 0, so on the process that holds
    // that term one copy is taken off again below.
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nup, ndw, 2 * ngw, 2.0, cr, ld,
                cr + ld * (dw0 - 1), ld, 0.0, overlap.data(), nup);
    if (gvect::first_nonzero_g == 2)
      for (int j = 1; j <= ndw; ++j)
        for (int i = 1; i <= nup; ++i)
          overlap[std::size_t(i - 1) + std::size_t(j - 1) * nup] -=
              std::real(std::conj(c(1, i)) * c(1, j + dw0 - 1));
  }
  // This sum must come before the augmentation: bec is already complete on each process, and
  // adding its part earlier would count it once per process.
  sum_band_group(overlap.data(), nup * ndw);
  // ... and the augmentation of the ultrasoft species, from complete projections.
  constexpr double qq_floor = static_cast<double>(1.0e-5f);
  for (int is = 1; is <= ions_base::nsp; ++is) {
    // A species beyond the end of the pseudopotential table is passed over like one that is not
    // ultrasoft.
    if (static_cast<int>(uspp_param::upf.size()) < is || !uspp_param::upf(is).is_ultrasoft)
      continue;
    const int nh = uspp_param::nh(is);
    for (int j = 1; j <= ndw; ++j) {
      const int jj = j + dw0 - 1;
      for (int i = 1; i <= nup; ++i) {
        double a = 0.0;
        for (int iv = 1; iv <= nh; ++iv)
          for (int jv = 1; jv <= nh; ++jv) {
            const double q = uspp::qq(iv, jv, is);
            if (std::abs(q) <= qq_floor) continue;
            for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
              a += q * bec(cp_uspp::proj_row(is, iv, ia), i) *
                   bec(cp_uspp::proj_row(is, jv, ia), jj);
          }
        overlap[std::size_t(i - 1) + std::size_t(j - 1) * nup] += a;
      }
    }
  }
  double sum2 = 0.0;
  for (double o : overlap) sum2 += o * o;
  // If the down orbitals lie wholly within the space of the up orbitals, sum2 equals ndw and the
  // result falls to expected: 3 - 1 = 2 in the case of 3 up and 1 down.
  r.slater = spin0 - sum2;
  return r;
}

void spinsq(fview<const std::complex<double>, 2> c, fview<const double, 2> bec,
            fview<const double, 2> rhor) {
  if (electrons_base::nspin == 1) return;
  const spin_contamination_values v = spin_contamination(c, bec, rhor);
  // The return for other processes comes after the calculation because its sums are collective;
  // leaving earlier would keep the I/O process waiting.
  if (!io_roles.image_io) return;
  const int out = io_roles.out_unit;
  if (v.fractional) {
    edit::writef(out,
                 "(/\" Spin contamination: s(s+1)=\",f5.2,\" (Becke) \",                        "
                 "     f5.2,\" (expected)\")",
                 v.becke, v.expected);
    return;
  }
  edit::writef(out,
               "(/\" Spin contamination: s(s+1)=\",f5.2,\" (Slater) \",            f5.2,\" "
               "(Becke) \",f5.2,\" (expected)\")",
               v.slater, v.becke, v.expected);
}

}  // namespace sorvane
