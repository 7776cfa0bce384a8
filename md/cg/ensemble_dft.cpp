/*
 * Sets up ensemble DFT and supplies the entropy of fractional occupations. ensemble_initval reads
 * the input choices and must run before the entropy functions, which use etemp.
 * allocate_ensemble_dft then shapes the distributed arrays from the matrix descriptors, and
 * id_matrix_init and h_matrix_init fill two of them with the identity in their two different
 * layouts. The inner loop works on these arrays afterwards.
 */
#include "md/cg/ensemble_dft.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "md/electrons/electron_forces.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::ensemble_dft {

namespace {

// Names are compared exactly, including case. The kinds -1 and 0 are recognised here and refused
// by the caller, whose message can then quote them.
int smearing_kind(std::string_view s) {
  if (s == "-1") return -1;
  if (s == "0") return 0;
  if (s == "g" || s == "gaussian") return 1;
  if (s == "f-d" || s == "fd" || s == "fermi-dirac") return 2;
  if (s == "h-d" || s == "hd" || s == "hermite-delta") return 3;
  if (s == "g-s" || s == "gs" || s == "gaussian-splines") return 4;
  if (s == "c-s" || s == "cs" || s == "cs1" || s == "cold-smearing") return 5;
  if (s == "m-v" || s == "mv" || s == "cs2" || s == "marzari-vanderbilt") return 6;
  errore(" ensemble_initval ", " smearing not implemented", 1);
  return 0;
}

}  // namespace

void ensemble_initval(std::string_view occupations, int n_inner, double fermi_energy_in,
                      int niter_cold_restart_in, double lambda_cold_in, double, double, double,
                      double, std::string_view, std::string_view, double degauss,
                      std::string_view smearing) {
  const std::string_view o = trim_trailing(occupations);
  // Fixed occupations return before anything is stored, so edft_on keeps its value and no summary
  // is printed.
  if (o == "bogus" || o == "fixed" || o == "from_input") return;
  if (o == "edft" || o == "ensemble" || o == "ensemble-dft") {
    edft_on = true;
    ninner = n_inner;
    etemp = degauss;
    fermi_energy = fermi_energy_in;
    niter_cold_restart = niter_cold_restart_in;
    lambda_cold = lambda_cold_in;
    const std::string_view s = trim_trailing(smearing);
    ismear = smearing_kind(s);
    // Kinds -1 and 0 have no occupation function: the Fermi-level search would find no
    // electrons at any level.
    if (ismear < 1)
      errore(" ensemble_initval ", " smearing " + std::string(s) + " has no occupation function",
             1);
    // The full inner cycle runs on outer steps that are multiples of this: 0 has none.
    if (niter_cold_restart == 0)
      errore(" ensemble_initval ", " niter_cold_restart must not be 0", 1);
    // The electron forces take the occupations from the occupation matrix.
    tensemble = true;
  } else if (o == "g-c" || o == "gc" || o == "grand-canonical") {
    edft_on = true;
    grand_canonical_on = true;
    errore(" ensemble_initval ", "grand-canonical not yet implemented ", 1);
  } else {
    errore(" ensemble_initval ", " occupation method not implemented", 1);
  }
  if (edft_on) ensemble_dft_info();
}

void ensemble_dft_info() {
  if (!io_roles.image_io) return;
  edit::writef(6, "(4x,'  ensemble-DFT calculation     =',l5)", edft_on);
  edit::writef(6, "(4x,'  grand-canonical calculation  =',l5)", grand_canonical_on);
  if (!edft_on) return;
  edit::writef(6,
               "(/,4X,'=====================================',"
               "/,4X,'|      ensemble-DFT parameters      |',"
               "/,4X,'=====================================',"
               "/,4X,'| ninner       =',I10,'          |',"
               "/,4X,'| etemp        =',F10.5,' a.u.     |',"
               "/,4X,'| ismear       =',I10,'          |',"
               "/,4X,'| fermi energy =',F10.5,' a.u.     |',"
               "/,4X,'=====================================')",
               ninner, etemp, ismear, fermi_energy);
  if (ismear != 2) {
    listio::writel(6, "Full inner-cycle every: ", niter_cold_restart, " Iterations");
    listio::writel(6, "With step :", lambda_cold);
  }
}

void allocate_ensemble_dft(int nhsa, int n, int ngw, int nudx, int nspin, int nx, int, int,
                           std::span<const la_descriptor> descla) {
  if (static_cast<int>(descla.size()) < nspin)
    errore(" allocate_ensemble_dft ", " fewer descriptors than spins ", 1);
  if (c0diag.allocated() || becdiag.allocated() || e0.allocated() || psihpsi.allocated() ||
      z0t.allocated() || fmat0.allocated())
    errore(" allocate_ensemble_dft ", " arrays already allocated ", 1);
  // Both spins share one array shape, so the largest local size counts: with 3 cyclic rows for one
  // spin and 2 for the other, nrlx_max is 3 and the last row of the second stays unused. The inner
  // loop passes nrlx_max on to the rotation.
  nrcx_max = nrlx_max = 0;
  for (int s = 0; s < nspin; ++s) {
    nrcx_max = std::max(nrcx_max, descla[s].nrcx);
    nrlx_max = std::max(nrlx_max, descla[s].nrlx);
  }
  auto ext = [](int k) { return std::max(k, 0); };
  c0diag.allocate(ext(ngw), ext(nx));
  becdiag.allocate(ext(nhsa), ext(n));
  e0.allocate(ext(nx));
  psihpsi.allocate(nrcx_max, nrcx_max, ext(nspin));
  z0t.allocate(nrlx_max, ext(nudx), ext(nspin));
  fmat0.allocate(nrlx_max, ext(nudx), ext(nspin));
}

void deallocate_ensemble_dft() {
  // Each array is tested on its own, so a repeated call does nothing.
  if (c0diag.allocated()) c0diag.deallocate();
  if (z0t.allocated()) z0t.deallocate();
  if (becdiag.allocated()) becdiag.deallocate();
  if (e0.allocated()) e0.deallocate();
  if (fmat0.allocated()) fmat0.deallocate();
  if (psihpsi.allocated()) psihpsi.deallocate();
}

void id_matrix_init(std::span<const la_descriptor> descla, int nspin) {
  if (!z0t.allocated()) errore(" id_matrix_init ", " z0t not allocated ", 1);
  z0t.fill(0.0);
  for (int s = 1; s <= nspin; ++s) {
    const la_descriptor& d = descla[s - 1];
    if (d.active <= 0) continue;
    const int p = d.grid_rows * d.grid_cols, r = d.grid_rank;
    for (int i = 1; i <= d.nrl; ++i) {
      // Rows are dealt to the p processes in turn, so local row i of rank r is global row (i - 1)
      // p + r + 1, and the identity has its one in the column of that number. With p = 4, r = 1
      // and i = 3 this is column 10.
      const long col = long(i - 1) * p + r + 1;
      if (i > z0t.extent(1) || col > z0t.extent(2))
        errore(" id_matrix_init ", " z0t smaller than the cyclic layout ", 1);
      z0t(i, col, s) = 1.0;
    }
  }
}

void h_matrix_init(std::span<const la_descriptor> descla, int nspin) {
  if (!psihpsi.allocated()) errore(" h_matrix_init ", " psihpsi not allocated ", 1);
  psihpsi.fill(0.0);
  for (int s = 1; s <= nspin; ++s) {
    const la_descriptor& d = descla[s - 1];
    // Only blocks on the diagonal of the process grid contain diagonal elements of the matrix;
    // there local element (i, i) is also a global diagonal element. The other processes keep
    // zeros.
    if (d.active <= 0 || d.my_row != d.my_col) continue;
    if (d.nr > psihpsi.extent(1)) errore(" h_matrix_init ", " psihpsi smaller than the block ", 1);
    for (int i = 1; i <= d.nr; ++i) psihpsi(i, i, s) = 1.0;
  }
}

namespace {

double entropy_term(double f, int nspin) {
  const double fmax = 2.0 / nspin;
  // Keeps both logarithms away from zero. In double precision fmax - 1e-20 rounds to fmax, so the
  // upper test amounts to f < fmax. Written as a negation, it also returns 0 for a NaN.
  if (!(f > 1.0e-20 && f < fmax - 1.0e-20)) return 0.0;
  // Scales the occupation to the range 0 to 1 for either spin count. With nspin = 1 and f = 1, x =
  // 0.5 and the result is ln 2 = 0.693.
  const double x = f * nspin / 2.0;
  return -x * std::log(x) - (1.0 - x) * std::log(1.0 - x);
}

}  // namespace

void compute_entropy(double& entropy, double f, int nspin) {
  // The factor 2 / nspin counts the electrons a level can hold. With nspin = 1, f = 1 and etemp =
  // 0.01 the entropy term is -0.02 * 0.693 = -0.0139 Hartree.
  entropy = -(2.0 * etemp * entropy_term(f, nspin)) / nspin;
}

void compute_entropy2(double& entropy, fview<const double, 1> f, int n, int nspin) {
  double s = 0.0;
  for (int i = 1; i <= n; ++i) s += entropy_term(f(i), nspin);
  entropy = -(2.0 * etemp * s) / nspin;
}

void compute_entropy_der(fview<double, 1> ds, fview<const double, 1> f, int n, int nspin) {
  const double fmax = 2.0 / nspin;
  // The cap replaces the logarithm where it would diverge: about 461 for either spin count,
  // positive for empty levels and negative for full ones.
  const double edge = std::log(fmax / 1.0e-200 - 1.0);
  // This is ln((1 - x) / x), the derivative of entropy_term with respect to x; etemp and 2 / nspin
  // are not included. With nspin = 1 and f = 0.5 it gives ln 3 = 1.10.
  for (int i = 1; i <= n; ++i) {
    if (f(i) > 1.0e-200 && f(i) < fmax - 1.0e-200)
      ds(i) = std::log((fmax - f(i)) / f(i));
    else
      ds(i) = f(i) <= 1.0e-200 ? edge : -edge;
  }
}

}  // namespace sorvane::ensemble_dft
