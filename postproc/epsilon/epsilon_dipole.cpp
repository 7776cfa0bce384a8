// Momentum matrix elements of one k point, and the occupation file of the dielectric tool.
#include <cblas.h>

#include <cmath>
#include <complex>
#include <new>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/epsilon/epsilon.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Work arrays of dipole_calc, sized once for the run: the bands of the range multiplied by
// each Cartesian G component, and their products with the bands.
struct dipole_work {
  farray<cplx, 2> gc;      // (npwx, 3 * nb)
  farray<cplx, 2> prod;    // (nb, 3 * nb)
  farray<double, 1> norm;  // (nb) partial sum of |c|^2 of this process
};
dipole_work work;

// Single-precision thresholds of the occupation filters.
constexpr double occ_min = 9.99999974737875e-05;

}  // namespace

void dipole_calc(int ik, fview<cplx, 3> dipole_aux, bool metallic, int nbndmin, int nbndmax) {
  start_clock("dipole_calc");
  const int npw = kpoint_set::ngk(ik), npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  auto& evc = wavefunctions_module::evc;
  if (evc.extent(1) != npwx || evc.extent(2) != nbnd) evc = farray<cplx, 2>(npwx, nbnd);
  io_files::davcio(evc, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, ik, -1);
  for (auto& d : dipole_aux) d = 0.0;
  const int nb = nbndmax - nbndmin + 1;
  if (nb >= 1) {
    if (work.gc.extent(1) != npwx || work.gc.extent(2) != 3 * nb) {
      work.gc = farray<cplx, 2>(npwx, 3 * nb);
      work.prod = farray<cplx, 2>(nb, 3 * nb);
      work.norm = farray<double, 1>(nb);
    }
    const auto& igk = kpoint_set::igk_k;
    const auto& g = gvect::g;
    // gc(:, (i-1) nb + m) = g_i(G) c_{nbndmin + m - 1}(G)
    for (int i = 1; i <= 3; ++i)
      for (int m = 1; m <= nb; ++m) {
        const int col = (i - 1) * nb + m, n = nbndmin + m - 1;
        for (int p = 1; p <= npw; ++p) work.gc(p, col) = g(i, igk(p, ik)) * evc(p, n);
      }
    // prod(m, (i-1) nb + m') = sum_G conj(c_m(G)) g_i(G) c_m'(G): one product for all pairs.
    const cplx one = 1.0, zero = 0.0;
    if (npw > 0)
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nb, 3 * nb, npw, &one,
                  &evc(1, nbndmin), npwx, work.gc.data(), npwx, &zero, work.prod.data(), nb);
    else
      for (auto& x : work.prod) x = 0.0;
    for (int m = 1; m <= nb; ++m) {
      double s = 0.0;
      for (int p = 1; p <= npw; ++p) s += std::norm(evc(p, nbndmin + m - 1));
      work.norm(m) = s;
    }
    const auto& f = grid_module::focc;
    for (int np = nbndmin; np <= nbndmax; ++np) {
      if (f(np, ik) >= 2.0) continue;
      for (int n = nbndmin; n <= nbndmax; ++n) {
        if (n == np || f(n, ik) < occ_min) continue;
        for (int i = 1; i <= 3; ++i)
          dipole_aux(i, n, np) = work.prod(n - nbndmin + 1, (i - 1) * nb + np - nbndmin + 1);
      }
    }
    if (metallic)
      for (int n = nbndmin; n <= nbndmax; ++n) {
        const int m = n - nbndmin + 1;
        for (int i = 1; i <= 3; ++i)
          dipole_aux(i, n, n) +=
              kpoint_set::xk(i, ik) * work.norm(m) + work.prod(m, (i - 1) * nb + m).real();
      }
  }
  mp::mp_sum(dipole_aux, mp_bands::bgrp_comm);
  stop_clock("dipole_calc");
}

void occ_calc() {
  const int nbnd = band_set::nbnd, nks = kpoint_set::nks, nkstot = kpoint_set::nkstot;
  // The full k list on the I/O process: energies, weights and k weights of every pool.
  farray<double, 2> et, wg, wk;
  try {
    et = farray<double, 2>(nbnd, nkstot), wg = farray<double, 2>(nbnd, nkstot);
    wk = farray<double, 2>(1, nkstot);
  } catch (const std::bad_alloc&) {
    errore("grid_build", "allocating focc", 1);
  }
  for (int ik = 1; ik <= nks; ++ik) {
    for (int n = 1; n <= nbnd; ++n)
      et(n, ik) = band_set::et(n, ik), wg(n, ik) = band_set::wg(n, ik);
    wk(1, ik) = kpoint_set::wk(ik);
  }
  poolrecover(et.view(), nbnd, nkstot, nks);
  poolrecover(wg.view(), nbnd, nkstot, nks);
  poolrecover(wk.view(), 1, nkstot, nks);
  if (!io_roles.image_io) return;
  const double ef = scf_state::energy_terms.fermi, degauss = band_set::degauss;
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = "occupations.dat";
  spec.status = "replace";
  spec.form = "formatted";
  if (file_units::open(unit, spec) != 0) errore("occ_calc", "cannot open occupations.dat", 1);
  edit::writef(unit, "(a)", " #energy (Ry)      occupation factor       derivative");
  for (int ik = 1; ik <= nkstot; ++ik)
    for (int n = 1; n <= nbnd; ++n) {
      const double focc = 2.0 * wg(n, ik) / wk(1, ik);
      // 2x/((1+x)^2 degauss) with x = exp((e - ef)/degauss), written with exp(-|e - ef|/degauss)
      // so that it cannot overflow; fixed occupations (degauss 0) do not move with ef.
      double foccp = 0.0;
      if (degauss > 0.0) {
        const double y = std::exp(-std::abs(et(n, ik) - ef) / degauss);
        foccp = 2.0 * y / ((1.0 + y) * (1.0 + y) * degauss);
      }
      listio::writel(unit, et(n, ik), focc, foccp);
    }
  file_units::close(unit);
}

}  // namespace sorvane
