// vibragrad's response to a homogeneous electric field: the dipole states P_c x_alpha psi_v
// (macro, dvpsi_e), the self-consistent responses (solve_e), the dielectric tensor and the
// effective charges (dielec) and their completion by symmetry (generate_effective_charges).
//
// Work files, one per direction and per process (seqopn appends the process number): "filbar1"
// to "filbar3" hold the dipole states, "fildwx1" to "fildwx3" the responses, one record each.
#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/forces_stress/projector_derivatives.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gamma_vectors.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon_tools/vibragrad/vibragrad_cgsolve.hpp"
#include "phonon_tools/vibragrad/vibragrad_common.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/symme.hpp"

namespace sorvane::vibragrad {

namespace {

namespace cg = cg_common;
using cplx = std::complex<double>;

std::string bar_name(int alpha) { return "filbar" + std::to_string(alpha); }
std::string dwx_name(int alpha) { return "fildwx" + std::to_string(alpha); }

// The path seqopn composes for this process (for messages).
std::string work_path(const std::string& extension) {
  // The directory and the prefix may carry trailing blanks, which are cut before the parts are
  // joined. The suffix is added for ranks above 0, so rank 0 reports the plain name.
  std::string name = std::string(trim_trailing(io_files::tmp_dir)) +
                     std::string(trim_trailing(io_files::prefix)) + "." + extension;
  if (mp_world::world_rank > 0) name += trim_trailing(io_files::proc_suffix);
  return name;
}

void check_io(int ios, const char* routine, const std::string& what) {
  // Status codes can be negative, as for an end of file, so errore is given the absolute value.
  if (ios != 0) errore(routine, what + ": " + file_units::iostat_message(ios), std::abs(ios));
}

// One record of the work array a into the work file extension on unit.
void write_work(int unit, const std::string& extension, const farray<cplx, 2>& a,
                const char* routine) {
  bool exists = false;
  io_files::seqopn(unit, extension, "unformatted", exists);
  // Rewinding makes the new record replace one left by an earlier run instead of following it.
  file_units::rewind(unit);
  check_io(file_units::write_items(unit, a), routine, "writing " + work_path(extension));
  file_units::close(unit, "keep");
}

// The record of the work file extension into a; a missing file is fatal with message.
void read_work(int unit, const std::string& extension, farray<cplx, 2>& a, const char* routine,
               int missing_code) {
  bool exists = false;
  io_files::seqopn(unit, extension, "unformatted", exists);
  // A positive missing_code selects the short message and becomes the error code, as in solve_e,
  // where it is the direction. With 0 the message shows the full path and the code is 1. On this
  // branch the unit is closed with delete, so no file is kept under the missing name.
  if (!exists) {
    file_units::close(unit, "delete");
    if (missing_code > 0)
      errore(routine, "file " + extension + "mysteriously vanished", missing_code);
    errore(routine, "file " + work_path(extension) + " not found", 1);
  }
  check_io(file_units::read_items(unit, a), routine, "reading " + work_path(extension));
  file_units::close(unit, "keep");
}

// Band sum of the real scalar products <a_v|b_v> on this process (no pool sum).
double local_band_sum(int npw, int nbnd, const farray<cplx, 2>& a, const farray<cplx, 2>& b) {
  // The buffer has at least one element, so the view has storage behind it even without bands. The
  // result covers the plane waves of this process alone, and dielec sums its finished tensors over
  // the pool instead of summing each product.
  std::vector<double> c(std::max(nbnd, 1));
  pw_dot('N', npw, nbnd, a.view(), b.view(), fview<double, 1>(c.data(), nbnd));
  double s = 0.0;
  for (int i = 0; i < nbnd; ++i) s += c[i];
  return s;
}

}  // namespace

// Builds the commutator [H, x_alpha] applied to the bands in cg::dpsi, then solves a linear system
// for the dipole states, which end up in cg::dvpsi. The commutator has a kinetic part and, when
// there are projectors, a nonlocal part. g2kin and becp are set here as well; becp is allocated on
// entry and released at the end.
void dvpsi_e(int ik, int ipol) {
  start_clock("dvpsi_e");
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  const int nkb = uspp::nkb;
  const double tpiba = cell_base::tpiba;
  const auto& evc = wavefunctions_module::evc;
  auto& dpsi = cg::dpsi;
  auto& dvpsi = cg::dvpsi;
  const cplx I(0.0, 1.0);

  becmod::allocate_bec_type(nkb, nbnd, becmod::becp);
  farray<double, 2> gk(3, std::max(npwx, 1));
  auto& g2kin = kpoint_basis::g2kin;
  for (int ig = 1; ig <= npw; ++ig) {
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) {
      gk(c, ig) = (kpoint_set::xk(c, ik) + gvect::g(c, kpoint_basis::igk(ig))) * tpiba;
      s += gk(c, ig) * gk(c, ig);
    }
    // The squared length is stored before gk is normalized below. The preconditioner reads it
    // later as the kinetic energy of each plane wave.
    g2kin(ig) = s;
  }
  // The kinetic part of [H, x_alpha]: -2i (k+G)_alpha.
  std::fill_n(dpsi.data(), dpsi.size(), cplx{});
  for (int ib = 1; ib <= nbnd; ++ib)
    for (int ig = 1; ig <= npw; ++ig) dpsi(ig, ib) = -2.0 * I * gk(ipol, ig) * evc(ig, ib);
  // From here on gk is a unit vector, which the projector derivative needs, while the kinetic term
  // above needed the full length. Where k+G is practically zero there is no direction, and the
  // test avoids a division by zero.
  for (int ig = 1; ig <= npw; ++ig)
    if (g2kin(ig) > 1.0e-10)
      for (int c = 1; c <= 3; ++c) gk(c, ig) /= std::sqrt(g2kin(ig));

  if (nkb > 0) {
    // The derivative projectors -i d beta/dk_alpha (bohr); the angular derivative of gen_us_dy
    // is per 2 pi/alat.
    farray<cplx, 2> dvkb(npwx, nkb), dvkb1(npwx, nkb);
    dvkb.fill(cplx{});
    dvkb1.fill(cplx{});
    gen_us_dj(ik, dvkb.view());
    const std::array<double, 3> dir{ipol == 1 ? 1.0 : 0.0, ipol == 2 ? 1.0 : 0.0,
                                    ipol == 3 ? 1.0 : 0.0};
    gen_us_dy(ik, std::span<const double, 3>(dir), dvkb1.view());
    // Chain rule for a function of the length and direction of k+G: the radial derivative is
    // multiplied by the alpha component of the unit vector, and the angular derivative is added
    // after division by tpiba to bring both to the same unit.
    for (int jkb = 1; jkb <= nkb; ++jkb)
      for (int ig = 1; ig <= npw; ++ig)
        dvkb(ig, jkb) = -I * (dvkb(ig, jkb) * gk(ipol, ig) + dvkb1(ig, jkb) / tpiba);
    becmod::calbec(npw, std::as_const(uspp::vkb).view(), evc.view(), becmod::becp, nbnd);
    farray<double, 2> dbec(nkb, nbnd), bec_d(nkb, nbnd);
    becmod::calbec_gamma(npw, std::as_const(dvkb).view(), evc.view(), dbec.view(), nbnd,
                         mp_pools::pool_comm);
    // Counts through the projectors by type, then atom, then ih, to match the column order of vkb.
    // The check after the loops stops the run if the count differs from nkb.
    int jkb = 0;
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      for (int na = 1; na <= ions_base::nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
          ++jkb;
          const double d = uspp::dvan(ih, ih, nt);
          for (int ib = 1; ib <= nbnd; ++ib) {
            dbec(jkb, ib) *= d;
            bec_d(jkb, ib) = becmod::becp.r(jkb, ib) * d;
          }
        }
      }
    if (jkb != nkb) errore("dvpsi_e", "unexpected error", 1);
    // The commutator with |beta> D <beta| gives two terms of opposite sign: minus beta with the
    // projections on the derivative, plus the derivative with the projections on beta. The factors
    // D are already in dbec and bec_d. The products are skipped on a process that holds no plane
    // waves.
    if (npw > 0) {
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, nbnd, nkb, -1.0,
                  reinterpret_cast<const double*>(uspp::vkb.data()),
                  2 * static_cast<int>(uspp::vkb.extent(1)), dbec.data(), nkb, 1.0,
                  reinterpret_cast<double*>(dpsi.data()), 2 * npwx);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, nbnd, nkb, 1.0,
                  reinterpret_cast<const double*>(dvkb.data()), 2 * npwx, bec_d.data(), nkb, 1.0,
                  reinterpret_cast<double*>(dpsi.data()), 2 * npwx);
    }
  }

  // (H - e_v) x_v = [H, x_alpha] psi_v in the complement of the bands.
  farray<double, 1> precond(npwx);
  farray<double, 2> overlap(nbnd, nbnd);
  cg_preconditioner("dvpsi_e", npw, g2kin.view(), evc.view(), nbnd, precond.view(), overlap.view());
  // dvpsi receives the solution, so values from the previous direction are cleared before the
  // solver starts.
  std::fill_n(dvpsi.data(), dvpsi.size(), cplx{});
  farray<cplx, 2> gw(npwx, nbnd), hw(npwx, nbnd), pu(npwx, nbnd);
  int iter = 0;
  cgsolve(h_h, npw, evc.view(), npwx, nbnd, overlap.view(), nbnd, false, true, precond.view(), true,
          band_set::et.column(ik), dpsi.view(), gw.view(), hw.view(), dpsi.view(), pu.view(),
          cg::niter_ph, cg::tr2_ph, iter, dvpsi.view());
  becmod::deallocate_bec_type(becmod::becp);
  stop_clock("dvpsi_e");
}

// First step of the field response: it writes the dipole states of the three directions, which
// solve_e and dielec read back. Only k-point 1 is treated.
void macro() {
  for (int alpha = 1; alpha <= 3; ++alpha) {
    std::fill_n(cg::dvpsi.data(), cg::dvpsi.size(), cplx{});
    dvpsi_e(1, alpha);
    write_work(alpha, bar_name(alpha), cg::dvpsi, "macro");
  }
}

void solve_e() {
  start_clock("solve_e");
  const int o = io_roles.out_unit;
  {
    // The inner block ends the solver's lifetime before the clock stops, so whatever its
    // destructor does is still timed.
    response_solver solver("solve_e");
    for (int alpha = 1; alpha <= 3; ++alpha) {
      // The direction is passed as the error code: if filbar2 is missing, the run stops with code
      // 2. The states are read into cg::dvpsi, the right-hand side the solver works from, and the
      // response is taken from cg::dpsi afterwards.
      read_work(1, bar_name(alpha), cg::dvpsi, "solve_e", alpha);
      const int iter = solver.solve();
      write_work(10 + alpha, dwx_name(alpha), cg::dpsi, "solve_e");
      edit::writef(o, "(\" ***  pol. # \",i3,\" : \",i3,\" iterations\")", alpha, iter);
      file_units::flush(o);
    }
  }
  stop_clock("solve_e");
}

// Needs the files of both macro and solve_e. The three responses are kept in memory together,
// because each displacement pattern and each dipole state is multiplied with all of them.
// cg::dvpsi is used as a buffer in both loops and does not keep its contents.
void dielec(bool do_zstar) {
  start_clock("dielec");
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  const int nat = ions_base::nat;
  std::array<farray<cplx, 2>, 3> resp{farray<cplx, 2>(npwx, nbnd), farray<cplx, 2>(npwx, nbnd),
                                      farray<cplx, 2>(npwx, nbnd)};
  cg::eps_static.fill(0.0);
  if (do_zstar) cg::zstar.fill(0.0);
  for (int alpha = 1; alpha <= 3; ++alpha)
    read_work(10, dwx_name(alpha), resp[alpha - 1], "dielec", 0);
  if (do_zstar) {
    const double w = 2.0 * kpoint_set::wk(1);
    for (int mu = 1; mu <= cg::nmodes; ++mu) {
      // Splits the mode number into atom and Cartesian direction: mu = 5 gives na = 2 and j = 2.
      // The pattern mu is thus taken to be the displacement of one atom along one axis.
      const int na = (mu - 1) / 3 + 1, j = mu - 3 * (na - 1);
      // Atoms that symmetry can supply are skipped here; generate_effective_charges fills them
      // later.
      if (cg::has_equivalent(na) == 1) continue;
      dvpsi_kb(1, mu);
      for (int i = 1; i <= 3; ++i)
        cg::zstar(i, j, na) += w * local_band_sum(npw, nbnd, cg::dvpsi, resp[i - 1]);
    }
  }
  // eps = 1 + 4 pi alpha / Omega with alpha = 8 sum_v <P_c x_i psi_v|dpsi_j,v>: in Rydberg units
  // the solution of A dpsi = P_c x psi is half the response to a unit field in Hartree units,
  // and the polarizability counts the spin (2) and the second-order energy (2) as well.
  const double f = 32.0 * std::numbers::pi / cell_base::omega;
  for (int alpha = 1; alpha <= 3; ++alpha) {
    read_work(alpha, bar_name(alpha), cg::dvpsi, "dielec", 0);
    for (int j = 1; j <= 3; ++j)
      cg::eps_static(j, alpha) += f * local_band_sum(npw, nbnd, cg::dvpsi, resp[j - 1]);
  }
  if (do_zstar) mp::mp_sum(cg::zstar, mp_pools::pool_comm);
  // The sums over processes come before the identity and the ionic charges are added. Added
  // earlier, the 1 on the diagonal would be counted once per process and become 4 on a pool of
  // four.
  mp::mp_sum(cg::eps_static, mp_pools::pool_comm);
  for (int i = 1; i <= 3; ++i) cg::eps_static(i, i) += 1.0;
  if (do_zstar)
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) cg::zstar(i, i, na) += ions_base::zv[ions_base::ityp(na) - 1];
  stop_clock("dielec");
}

// Fills the tensors of the atoms marked in has_equivalent by rotating that of a representative
// atom. The rotation uses the integer matrices s, which act in crystal axes, so the tensors are
// converted first and converted back at the end. If no atom is marked, zstar is returned
// unchanged.
void generate_effective_charges(int nat, int nsym, fview<const int, 3> s, fview<const int, 1> invs,
                                fview<const int, 2> irt, fview<const double, 2> at,
                                fview<const double, 2> bg, int n_diff_sites,
                                fview<const int, 2> equiv_atoms, fview<const int, 1> has_equivalent,
                                fview<double, 3> zstar) {
  (void)at;
  (void)bg;
  bool any = false;
  for (int na = 1; na <= nat; ++na) any = any || has_equivalent(na) == 1;
  if (!any) return;
  // Indexed by the one-based atom number, so element 0 is unused.
  std::vector<bool> done(nat + 1, false);
  for (int na = 1; na <= nat; ++na) {
    if (has_equivalent(na) == 1) {
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) zstar(i, j, na) = 0.0;
    } else {
      symme::cart_to_crys(fview<double, 2>(&zstar(1, 1, na), 3, 3));
      done[na] = true;
    }
  }
  for (int isym = 1; isym <= nsym; ++isym)
    for (int nd = 1; nd <= n_diff_sites; ++nd) {
      // equiv_atoms(nd, 1) is the representative of its class. Its tensor must have been computed,
      // because a marked atom would supply the zeros set above. sna is the atom onto which the
      // operation moves it.
      const int na = equiv_atoms(nd, 1), sna = irt(isym, na);
      // The first operation that reaches an atom fixes its tensor, and later ones are ignored.
      // Computed atoms were marked as done beforehand, so rotation never replaces them.
      if (done[sna]) continue;
      const int inv = invs(isym);
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
          double z = 0.0;
          for (int k = 1; k <= 3; ++k)
            for (int l = 1; l <= 3; ++l) z += s(i, k, inv) * s(j, l, inv) * zstar(k, l, na);
          zstar(i, j, sna) = z;
        }
      done[sna] = true;
    }
  // Each atom is in crystal axes by now, whether computed or rotated, so the conversion back
  // covers them all.
  for (int na = 1; na <= nat; ++na) symme::crys_to_cart(fview<double, 2>(&zstar(1, 1, na), 3, 3));
}

}  // namespace sorvane::vibragrad
