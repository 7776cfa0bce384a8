// Descreening of the local pseudopotential by the pseudo valence charge, that charge itself,
// and a tridiagonal solver.
#include <cmath>
#include <string>
#include <vector>

#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

using namespace atomic_state;

// Takes the screening by the pseudo valence electrons out of the local potential and the D
// coefficients, and supplies a separate tridiagonal solver. descreening() solves the pseudo atom
// in the still screened potential, has chargeps() build the valence charge from the resulting
// functions, and subtracts the potential of that charge. tridiag() eliminates downwards without
// pivoting and substitutes back upwards; a(1) and c(n) are not read, and a pivot below 1e-10 is an
// error. For b = 2, 2, off-diagonals 1 and rhs = 3, 3, the pivots are 2 and 1.5 and u is 1, 1.
void tridiag(fview<const double, 1> a, fview<const double, 1> b, fview<const double, 1> c,
             fview<const double, 1> rhs, fview<double, 1> u, int n) {
  if (std::abs(b(1)) < 1e-10) errore("tridiag", "b(1) is too small", 1);
  std::vector<double> gam(static_cast<std::size_t>(n) + 1);
  double bet = b(1);
  u(1) = rhs(1) / bet;
  for (int k = 2; k <= n; ++k) {
    gam[k] = c(k - 1) / bet;
    bet = b(k) - a(k) * gam[k];
    if (std::abs(bet) < 1e-10) errore("tridiag", "bet is too small", 1);
    u(k) = (rhs(k) - a(k) * u(k - 1)) / bet;
  }
  for (int k = n - 1; k >= 1; --k) u(k) -= gam[k + 1] * u(k + 1);
}

// Sums f phi^2 over the occupied states into the spin column isw_i names and, for ultrasoft types,
// adds the augmentation charge weighted by the projections on beta_ps. Stored values are 4 pi r^2
// n. States with occupation zero or below are skipped, so they cannot make the charge negative.
void chargeps(fview<double, 2> rho_i, fview<const double, 2> phi_i, int nwf_i,
              fview<const int, 1> ll_i, fview<const double, 1> jj_i, fview<const double, 1> oc_i,
              fview<const int, 1> isw_i) {
  const int mesh = grid.mesh;
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= ndmx; ++k) rho_i(k, s) = 0.0;
  for (int n = 1; n <= nwf_i; ++n) {
    if (!(oc_i(n) > 0.0)) continue;
    for (int k = 1; k <= mesh; ++k) rho_i(k, isw_i(n)) += oc_i(n) * phi_i(k, n) * phi_i(k, n);
  }
  if (pseudotype == 3) {
    const bool psq = which_augfun == "PSQ";
    farray<double, 1> bp(std::max(nproj, 1)), work(ndmx);
    for (int n = 1; n <= nwf_i; ++n) {
      if (!(oc_i(n) > 0.0)) continue;
      for (int p = 1; p <= nproj; ++p) {
        bp(p) = 0.0;
        // A projector couples only to a state of its own l and j; j is compared with a tolerance
        // because it is a real number.
        if (lls(p) != ll_i(n) || std::abs(jj_i(n) - jjs(p)) >= 1e-7) continue;
        work.fill(0.0);
        for (int k = 1; k <= ikk(p); ++k) work(k) = beta_ps(k, p) * phi_i(k, n);
        bp(p) = int_0_inf_dr(work.view(), grid, ikk(p), 2 * (ll_i(n) + 1));
      }
      for (int u = 1; u <= nproj; ++u)
        for (int v = 1; v <= nproj; ++v) {
          // Both orders of a pair are visited, so an off-diagonal Q enters twice, as the symmetric
          // sum requires.
          const double w = oc_i(n) * bp(u) * bp(v);
          if (w == 0.0) continue;
          for (int k = 1; k <= mesh; ++k)
            rho_i(k, isw_i(n)) += w * (psq ? qfunc_ps(k, u, v, 0) : qfunc(k, u, v));
        }
    }
  }
  // Rounding may leave tiny negative values, so only those below -1e-12 count as an error; the
  // first grid point is not tested.
  for (int s = 1; s <= nspin; ++s)
    for (int k = 2; k <= mesh; ++k)
      if (rho_i(k, s) < -1e-12) errore("chargeps", "negative rho", 1);
}

void descreening() {
  const int mesh = grid.mesh;
  // The all-electron eigenvalues serve as starting energies for the pseudo atom.
  for (int n = 1; n <= nwf_test; ++n) enl_test(n) = enl(ae_state_test(n));
  int nerr = 0;
  // vloc_ps must still be the screened potential here, and it is passed as a matrix with one spin
  // column.
  ascheqps_drv(fview<const double, 2>(vloc_ps.data(), ndmx, 1), 1, 1e-12, false, nerr);

  if (pseudotype == 3) {
    const bool psq = which_augfun == "PSQ";
    farray<double, 1> work(ndmx);
    for (int i = 1; i <= nproj; ++i)
      for (int j = 1; j <= i; ++j) {
        if (lls(i) == lls(j) && std::abs(jjs(i) - jjs(j)) < 1e-7) {
          work.fill(0.0);
          for (int n = 1; n <= ikk(i); ++n)
            work(n) = (psq ? qfunc_ps(n, i, j, 0) : qfunc(n, i, j)) * vloc_ps(n);
          bmat(i, j) -= int_0_inf_dr(work.view(), grid, ikk(i), 2 * (lls(i) + 1));
        }
        bmat(j, i) = bmat(i, j);
      }
    edit::writef(io_roles.out_unit, "(/5x,' The ddd matrix')");
    for (int i = 1; i <= nproj; ++i) {
      std::vector<io::out_item> row;
      for (int j = 1; j <= nproj; ++j) row.push_back(io::out(bmat(i, j)));
      edit::write(io_roles.out_unit, "(6f12.5)", row);
    }
  }

  farray<int, 1> s1(nwfs_max);
  // All states go to the first spin column: the generation charge is not polarized.
  s1.fill(1);
  chargeps(rho_ps.view(), phi_test.view(), nwf_test, ll_test.view(), jj_test.view(), oc_test.view(),
           s1.view());
  farray<double, 2> vscr(ndmx, 2);
  new_potential(ndmx, mesh, grid, 0.0, vxt.view(), lsd, nlcc, latt, nelec, rho_core.view(),
                rho_ps.view(), vh.view(), vscr.view(), 1);
  // vtot_ps keeps the screened potential before vloc_ps becomes the bare one; swapping the two
  // statements would lose it.
  for (int n = 1; n <= mesh; ++n) {
    vtot_ps(n, 1) = vloc_ps(n);
    vloc_ps(n) -= vscr(n, 1);
  }

  if (file_screen.find_first_not_of(' ') == std::string::npos) return;
  const std::string name = file_screen.substr(0, file_screen.find_last_not_of(' ') + 1);
  int ios = 0;
  if (io_roles.run_io) {
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "unknown";
    ios = file_units::open(20, spec);
  }
  mp::mp_bcast(ios, io_roles.run_io_rank, mp_world::run_comm);
  errore("descreening", "opening file " + fixed_text(file_screen, file_name_length), std::abs(ios));
  if (!io_roles.run_io) return;
  for (int n = 1; n <= mesh; ++n)
    edit::writef(20, "(i5,7e12.4)", n, grid.r(n), vloc_ps(n) + vscr(n, 1), vloc_ps(n), vscr(n, 1),
                 rho_ps(n, 1));
  file_units::close(20);
}

}  // namespace sorvane
