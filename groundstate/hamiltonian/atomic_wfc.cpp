/*
 * Builds the atomic wavefunctions of one k point in plane waves, each as structure factor times
 * angular part times interpolated radial part. The harmonics, radial tables and structure factor
 * are prepared in a shared struct, from which the collinear, rotated-spinor and spin-angle forms
 * are filled atom by atom. A running counter assigns the output columns and must end exactly at
 * natomwfc. With several band groups each fills only its own range of plane waves, and a final sum
 * across the groups completes the array.
 */
#include "groundstate/hamiltonian/atomic_wfc.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;

// Cubic Lagrange interpolation of column (nb, nt) of tab_at at q (bohr^-1).
double interpolate_tab_at(double q, int nb, int nt) {
  const auto& tab = interpolation_tables::tab_at;
  const double x = q / interpolation_tables::dq;
  // Row 1 of the table is q = 0, and the point lies between the first two of the four rows used.
  // For x = 4.25 these are rows 5 to 8 with p = 0.25, and the weights 0.602, 0.602, -0.258 and
  // 0.055 add up to 1. Row i0 + 3 must exist, hence the check.
  const int i0 = static_cast<int>(x) + 1;
  if (i0 + 3 > tab.extent(1))
    errore("atomic_wfc", "|k+G| beyond the table of atomic wavefunctions", i0 + 3);
  const double p = x - static_cast<int>(x), u = 1.0 - p, v = 2.0 - p, w = 3.0 - p;
  return tab(i0, nb, nt) * u * v * w / 6.0 + tab(i0 + 1, nb, nt) * p * v * w / 2.0 -
         tab(i0 + 2, nb, nt) * p * u * w / 2.0 + tab(i0 + 3, nb, nt) * p * u * v / 6.0;
}

// What the forms share: the plane-wave range of this band group, the harmonics, the radial
// parts and the structure factor of the current atom.
struct orbital_parts {
  // The default range is empty, so loops over it do nothing until the bounds are set.
  int ig0 = 1, ig1 = 0;
  farray<double, 2> ylm;   // (npw, (lmax+1)^2)
  farray<double, 3> chiq;  // (npw, nwfcm, ntyp)
  farray<cplx, 1> sk;      // (npw)
};

void check_count(int n, int natomwfc, const char* routine) {
  if (n > natomwfc) errore(routine, "internal error: too many wfcs", 1);
}

// Along the starting direction (angle1, pi/2 - angle2) of the species and the opposite one:
// functions n + m and n + m + 2l + 1 for the 2l + 1 harmonics of l with radial part chi.
void rotated_pair(const orbital_parts& p, fview<cplx, 3> wfcatom, int& n, int l, int nt,
                  fview<const double, 1> chi, int natomwfc) {
  const double alpha = magnetic_settings::angle1[nt - 1];
  const double gamma = 0.5 * std::numbers::pi - magnetic_settings::angle2[nt - 1];
  const cplx e_plus = std::polar(1.0, 0.5 * gamma), e_minus = std::polar(1.0, -0.5 * gamma);
  const cplx I(0.0, 1.0);
  const cplx up1 = e_plus * std::cos(0.5 * alpha), dw1 = e_minus * I * std::sin(0.5 * alpha);
  // Adding pi to the angle turns cos(alpha/2) into -sin(alpha/2) and sin(alpha/2) into
  // cos(alpha/2), which makes the second spinor orthogonal to the first. For alpha = 0 the first
  // has only an upper component and the second only a lower one.
  const double beta = alpha + std::numbers::pi;
  const cplx up2 = e_plus * std::cos(0.5 * beta), dw2 = e_minus * I * std::sin(0.5 * beta);
  const int nm = 2 * l + 1;
  for (int m = 1; m <= nm; ++m) {
    ++n;
    // Tests n + nm, the highest column this pass writes, before anything is stored there.
    check_count(n + nm, natomwfc, "atomic_wfc_nc");
    // The harmonics of lower l take up the first l * l columns; l = 2 uses columns 5 to 9.
    const int lm = l * l + m;
    for (int ig = p.ig0; ig <= p.ig1; ++ig) {
      const cplx a = p.sk(ig) * p.ylm(ig, lm) * chi(ig);
      wfcatom(ig, 1, n) = up1 * a;
      wfcatom(ig, 2, n) = dw1 * a;
      wfcatom(ig, 1, n + nm) = up2 * a;
      wfcatom(ig, 2, n + nm) = dw2 * a;
    }
  }
  // The loop has counted only the first set; this steps over the opposite one. Starting from n = 0
  // with l = 1, columns 1 to 6 are filled and n ends at 6.
  n += nm;
}

// The spin-angle functions of (l, j) of wavefunction nb of species nt.
void spin_angle_functions(const orbital_parts& p, fview<cplx, 3> wfcatom, int& n, int nb, int nt,
                          cplx lphase, int natomwfc) {
  const auto& upf = uspp_param::upf(nt);
  const int l = upf.lchi(nb);
  const double j = upf.jchi(nb);
  const auto& rot = spin_orbit::rot_ylm;
  // The range has 2l + 2 values of m, and those with two vanishing spinor coefficients take no
  // column. This leaves 2j + 1 functions: for l = 1, four with j = 3/2 and two with j = 1/2.
  for (int m = -l - 1; m <= l; ++m) {
    const double f[2] = {spin_orbit::spinor(l, j, m, 1), spin_orbit::spinor(l, j, m, 2)};
    if (std::abs(f[0]) <= 1.0e-8 && std::abs(f[1]) <= 1.0e-8) continue;
    ++n;
    check_count(n, natomwfc, "atomic_wfc_so");
    for (int is = 1; is <= 2; ++is) {
      if (std::abs(f[is - 1]) <= 1.0e-8) continue;  // the component stays zero
      const int ind = 4 + spin_orbit::sph_ind(l, j, m, is);
      for (int ig = p.ig0; ig <= p.ig1; ++ig) {
        // The table ylm holds real harmonics, so the complex one needed here is put together from
        // the 2l + 1 real ones of the same l.
        cplx a = 0.0;
        for (int mp = 1; mp <= 2 * l + 1; ++mp)
          if (std::abs(rot(ind, mp)) > 1.0e-8) a += rot(ind, mp) * p.ylm(ig, l * l + mp);
        wfcatom(ig, is, n) = lphase * f[is - 1] * p.sk(ig) * a * p.chiq(ig, nb, nt);
      }
    }
  }
}

}  // namespace

void atomic_wfc(int ik, fview<cplx, 3> wfcatom) {
  namespace up = uspp_param;
  start_clock("atomic_wfc");
  const int ntyp = ions_base::nsp, nat = ions_base::nat, natomwfc = band_set::natomwfc;
  const int npol = noncollin_module::npol;
  const int npw = kpoint_set::ngk(ik);
  if (wfcatom.extent(1) < npw || wfcatom.extent(2) < npol || wfcatom.extent(3) < natomwfc)
    errore("atomic_wfc", "wfcatom smaller than the atomic wavefunctions", 1);

  int lmax_wfc = 0, nwfcm = 1;
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = up::upf(nt);
    // Starting from 1 keeps the radial array from having a zero extent when no species has
    // wavefunctions; rows does the same for a process without plane waves.
    nwfcm = std::max(nwfcm, upf.number_of_wfc);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) lmax_wfc = std::max(lmax_wfc, upf.lchi(nb));
  }
  const int lmax2 = (lmax_wfc + 1) * (lmax_wfc + 1);
  const int rows = std::max(npw, 1);

  // k + G, its square and the real harmonics of its direction.
  const double xk[3] = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
  farray<double, 2> gk(3, rows);
  farray<double, 1> qg(rows);
  for (int ig = 1; ig <= npw; ++ig) {
    const int ng = kpoint_set::igk_k(ig, ik);
    for (int c = 1; c <= 3; ++c) gk(c, ig) = xk[c - 1] + gvect::g(c, ng);
    // This is the squared norm in units of tpiba squared, as ylmr2 receives it; the radial lookup
    // below takes the root and multiplies by tpiba to reach bohr^-1.
    qg(ig) = gk(1, ig) * gk(1, ig) + gk(2, ig) * gk(2, ig) + gk(3, ig) * gk(3, ig);
  }
  orbital_parts p;
  p.ylm.allocate(rows, lmax2);
  ylmr2(lmax2, npw, gk.view(), qg.view(), p.ylm.view());

  // This band group's share of the plane waves.
  p.ig0 = 1;
  p.ig1 = npw;
  if (mp_bands::nbgrp > 1) divide(mp_bands::bgrp_cross_comm, npw, p.ig0, p.ig1);

  p.chiq.allocate(rows, nwfcm, std::max(ntyp, 1));
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = up::upf(nt);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) {
      // Wavefunctions with negative occupation are skipped here and again in the atom loop. The
      // two tests must agree, or a function would be built from a radial part that was never
      // filled.
      if (upf.oc(nb) < 0.0) continue;
      for (int ig = p.ig0; ig <= p.ig1; ++ig)
        p.chiq(ig, nb, nt) = interpolate_tab_at(std::sqrt(qg(ig)) * cell_base::tpiba, nb, nt);
    }
  }

  // Clearing the whole array matters twice: spinor components with a zero coefficient are never
  // written, and rows outside this group's range must add nothing to the final sum.
  std::fill(wfcatom.data(), wfcatom.data() + wfcatom.size(), cplx(0.0));
  p.sk.allocate(rows);
  farray<double, 1> chi_avg(rows);
  const cplx I(0.0, 1.0);
  int n = 0;
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    const double arg = tpi * (xk[0] * ions_base::tau(1, na) + xk[1] * ions_base::tau(2, na) +
                              xk[2] * ions_base::tau(3, na));
    // Together with the three tabulated factors, one per Miller index, this gives exp(-i (k+G)
    // tau) for the atom without a new exponential for each plane wave.
    const cplx kphase = std::polar(1.0, -arg);
    for (int ig = p.ig0; ig <= p.ig1; ++ig) {
      const int ng = kpoint_set::igk_k(ig, ik);
      p.sk(ig) = kphase * gvect::eigts1(gvect::mill(1, ng), na) *
                 gvect::eigts2(gvect::mill(2, ng), na) * gvect::eigts3(gvect::mill(3, ng), na);
    }
    const auto& upf = up::upf(nt);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) {
      if (upf.oc(nb) < 0.0) continue;
      const int l = upf.lchi(nb);
      const cplx lphase = std::pow(I, l);
      if (!noncollin_module::noncolin) {
        for (int m = 1; m <= 2 * l + 1; ++m) {
          ++n;
          check_count(n, natomwfc, "atomic_wfc___");
          const int lm = l * l + m;
          for (int ig = p.ig0; ig <= p.ig1; ++ig)
            wfcatom(ig, 1, n) = lphase * p.sk(ig) * p.ylm(ig, lm) * p.chiq(ig, nb, nt);
        }
      } else if (!upf.has_so) {
        rotated_pair(p, wfcatom, n, l, nt, p.chiq.view().column(nt).column(nb), natomwfc);
      } else if (!magnetic_settings::starting_spin_angle && noncollin_module::domag) {
        // Magnetic start of a spin-orbit species: the j = l + 1/2 function carries the
        // (2l+1)-weighted average of the two radial parts, rotated like a scalar species.
        const double j = upf.jchi(nb);
        // Drops the j = l - 1/2 member, whose radial part goes into the average instead. For l =
        // 1, j = 1/2 gives 0 and is skipped, while j = 3/2 gives 1 and is kept. The kept one
        // yields 2(2l + 1) functions, as many as both members have together (6 = 4 + 2), so the
        // count still matches natomwfc.
        if (std::abs(j - l + 0.5) < 1.0e-4) continue;
        for (int ig = p.ig0; ig <= p.ig1; ++ig) chi_avg(ig) = p.chiq(ig, nb, nt);
        // An l = 0 function has no such partner and keeps its own radial part. For l = 1 the
        // weights are 2/3 for j = 3/2 and 1/3 for j = 1/2.
        if (l > 0) {
          int partner = 0;
          for (int nc = 1; nc <= upf.number_of_wfc && partner == 0; ++nc)
            if (upf.lchi(nc) == l && std::abs(upf.jchi(nc) - l + 0.5) < 1.0e-4) partner = nc;
          if (partner == 0)
            errore("atomic_wfc_nc", "no j = l - 1/2 wavefunction to average with", nb);
          for (int ig = p.ig0; ig <= p.ig1; ++ig)
            chi_avg(ig) =
                ((l + 1.0) * p.chiq(ig, nb, nt) + l * p.chiq(ig, partner, nt)) / (2.0 * l + 1.0);
        }
        rotated_pair(p, wfcatom, n, l, nt, chi_avg.view(), natomwfc);
      } else {
        spin_angle_functions(p, wfcatom, n, nb, nt, lphase, natomwfc);
      }
    }
  }
  // Catches too few functions, as check_count catches too many, so natomwfc must follow the same
  // selection rules as the loop above.
  if (n != natomwfc) errore("atomic_wfc", "internal error: some wfcs were lost ", 1);

  // Each group has filled a separate range of rows and left zeros elsewhere, so the sum joins the
  // pieces without counting a plane wave twice.
  if (mp_bands::nbgrp > 1) mp::mp_sum(wfcatom, mp_bands::bgrp_cross_comm);
  stop_clock("atomic_wfc");
}

}  // namespace sorvane
