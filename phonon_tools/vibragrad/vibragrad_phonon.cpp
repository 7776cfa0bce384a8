// vibragrad's displacement stage: the loop over modes with its restart file (solve_ph), the
// response term of one solved mode (drhodv), the static terms of the dynamical matrix
// (dynmat_init: the local and nonlocal second derivatives rhod2vkb, the Ewald term d2ion, the
// core-correction term dynmatcc with dvb_cc), the completion of the matrix by symmetry
// (generate_dynamical_matrix) and by the acoustic sum rule (set_asr), the diagonalization
// (dyndiar) and the dynamical-matrix file (writedyn).
//
// Sign convention: the static terms hold minus the second derivative of the energy; drhodv adds
// the response term and changes the sign of the column of the solved mode, which then holds the
// second derivative in Ry/bohr^2. The static terms fill every row of the pattern basis, so that
// a solved column is complete whatever the classes of equivalent atoms; the columns of atoms
// left to symmetry or to the sum rule are completed afterwards.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/constants.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gamma_vectors.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon_tools/vibragrad/vibragrad_cgsolve.hpp"
#include "phonon_tools/vibragrad/vibragrad_common.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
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
#include "structure/symm_base.hpp"
#include "structure/symme.hpp"
#include "xc/funct.hpp"

namespace sorvane::vibragrad {

namespace {

namespace cg = cg_common;
using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;
constexpr double tpi = 2.0 * pi;

bool on_root() { return mp_world::world_rank == mp_world::world_root; }

template <class V>
void bcast(V& v) {
  // A collective call: every process of run_comm has to reach it, so it must stay outside blocks
  // that only the root enters.
  mp::mp_bcast(v, mp_world::world_root, mp_world::run_comm);
}

// The 3 x 3 Cartesian blocks per atom of a term, projected on the patterns:
// T(nu, mu) += sum_a u_a^nu . B_a . u_a^mu for the self blocks B(:, :, a).
void add_self_blocks(const farray<double, 3>& b, fview<double, 2> t) {
  const int nat = ions_base::nat, nm = cg::nmodes;
  const auto& u = cg::u;
  for (int nu = 1; nu <= nm; ++nu)
    for (int mu = 1; mu <= nm; ++mu) {
      double s = 0.0;
      for (int na = 1; na <= nat; ++na)
        for (int i = 1; i <= 3; ++i) {
          const double ui = u(3 * (na - 1) + i, nu);
          // Skips the inner products that would add nothing. With Cartesian patterns a single
          // component of each column is nonzero, so this removes most of the work.
          if (ui == 0.0) continue;
          for (int j = 1; j <= 3; ++j) s += ui * b(i, j, na) * u(3 * (na - 1) + j, mu);
        }
      t(nu, mu) += s;
    }
}

// The local and nonlocal static terms, minus the second derivative of the bare
// pseudopotential energy at the ground-state density and bands.
void rhod2vkb(fview<double, 2> t) {
  start_clock("rhod2vkb");
  const int nat = ions_base::nat, ngm = gvect::ngm, nrxx = fft_base::dfft_dense.nnr;
  const int npw = kpoint_basis::npw, nbnd = band_set::nbnd, nkb = uspp::nkb;
  const double tpiba = cell_base::tpiba, omega = cell_base::omega;
  const auto& g = gvect::g;
  const auto& tau = ions_base::tau;
  std::fill_n(t.data(), t.size(), 0.0);
  farray<double, 3> blk(3, 3, nat);
  blk.fill(0.0);

  // Local part: Omega sum_G vloc(G) Re[rho(G) e^{iG tau}] G_i G_j, each stored G for G and -G.
  farray<cplx, 1> psic(nrxx);
  for (int r = 1; r <= nrxx; ++r) psic(r) = cplx(scf_state::rho.r_space(r, 1), 0.0);
  fwfft_x("Dense", std::span<cplx>(psic.data(), psic.size()), fft_base::dfft_dense);
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    for (int ig = 1; ig <= ngm; ++ig) {
      const double phi =
          tpi * (g(1, ig) * tau(1, na) + g(2, ig) * tau(2, na) + g(3, ig) * tau(3, na));
      // The second derivative of the phase brings -G_i G_j, and the static terms carry the
      // opposite sign, so f enters with a plus. The factor 2 stands for the vector -G, which is
      // not stored. G = 0 is counted twice as well, but it adds nothing because g is zero there.
      const double f = 2.0 * omega * cell_base::tpiba2 *
                       local_potential::vloc(gvect::igtongl(ig), nt) *
                       (psic(gvect::nl(ig)) * cplx(std::cos(phi), std::sin(phi))).real();
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) blk(i, j, na) += f * g(i, ig) * g(j, ig);
    }
  }
  // This sum has to come before the nonlocal part. The local blocks are partial sums over the G
  // vectors of each process, whereas the projections below are already complete; summing
  // afterwards would multiply the nonlocal part by the number of processes.
  mp::mp_sum(blk, mp_pools::pool_comm);

  // Nonlocal part: 2 w sum_n sum_p D_p [<beta''|psi><beta|psi> + <beta'|psi>^2] with the sign
  // of the static terms; the projections are complete pool sums.
  if (nkb > 0) {
    const auto& vkb = uspp::vkb;
    const auto& evc = wavefunctions_module::evc;
    const auto& igk = kpoint_basis::igk;
    const int npwx = kpoint_basis::npwx;
    const double w = kpoint_set::wk(1);
    farray<double, 2> becp(nkb, nbnd);
    farray<double, 3> d1(nkb, nbnd, 3), d2(nkb, nbnd, 6);
    becmod::calbec_gamma(npw, vkb.view(), evc.view(), becp.view(), nbnd, mp_pools::pool_comm);
    farray<cplx, 2> work(npwx, nkb);
    work.fill(cplx{});
    for (int a = 1; a <= 3; ++a) {
      // First derivative of the projectors: the phase e^{-iG.tau} gives a factor -i G_a. The
      // projections for the three directions are kept in d1.
      for (int k = 1; k <= nkb; ++k)
        for (int ig = 1; ig <= npw; ++ig)
          work(ig, k) = cplx(0.0, -tpiba * g(a, igk(ig))) * vkb(ig, k);
      farray<double, 2> b(nkb, nbnd);
      becmod::calbec_gamma(npw, std::as_const(work).view(), evc.view(), b.view(), nbnd,
                           mp_pools::pool_comm);
      for (int ib = 1; ib <= nbnd; ++ib)
        for (int k = 1; k <= nkb; ++k) d1(k, ib, a) = b(k, ib);
    }
    // The second derivative is symmetric in its two directions, so six pairs are enough out of
    // nine. The position p in this table is also the last index of d2, shifted by one.
    const std::array<std::array<int, 2>, 6> pairs{{{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 3}}};
    for (int p = 0; p < 6; ++p) {
      const int a = pairs[p][0], c = pairs[p][1];
      // The true second derivative of the projector carries -G_a G_c. The minus is left out,
      // because the static terms hold minus the second derivative.
      for (int k = 1; k <= nkb; ++k)
        for (int ig = 1; ig <= npw; ++ig)
          work(ig, k) = cell_base::tpiba2 * g(a, igk(ig)) * g(c, igk(ig)) * vkb(ig, k);
      farray<double, 2> b(nkb, nbnd);
      becmod::calbec_gamma(npw, std::as_const(work).view(), evc.view(), b.view(), nbnd,
                           mp_pools::pool_comm);
      for (int ib = 1; ib <= nbnd; ++ib)
        for (int k = 1; k <= nkb; ++k) d2(k, ib, p + 1) = b(k, ib);
    }
    // Projector offset of the current atom, in the order by type and then by atom that vkb uses.
    // The loop must visit the atoms in this order for d1, d2 and becp to be read at the right
    // rows.
    int k0 = 0;
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      for (int na = 1; na <= nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        const int nh = uspp_param::nh(nt);
        for (int p = 0; p < 6; ++p) {
          const int a = pairs[p][0], c = pairs[p][1];
          double s = 0.0;
          for (int ib = 1; ib <= nbnd; ++ib)
            for (int ih = 1; ih <= nh; ++ih) {
              const int k = k0 + ih;
              // Because d2 lacks its minus sign, the two terms appear with opposite signs: the
              // result is minus the derivative of D <beta|psi>^2 taken twice, with the factor 2
              // applied below.
              s += uspp::dvan(ih, ih, nt) *
                   (d2(k, ib, p + 1) * becp(k, ib) - d1(k, ib, a) * d1(k, ib, c));
            }
          blk(a, c, na) += 2.0 * w * s;
          // Mirrors the off-diagonal pair; the test keeps a diagonal element such as (1, 1) from
          // being added twice.
          if (a != c) blk(c, a, na) += 2.0 * w * s;
        }
        k0 += nh;
      }
  }
  add_self_blocks(blk, t);
  stop_clock("rhod2vkb");
}

// The Ewald term, minus the second derivative of the ion-ion energy (e2 = 2, alpha = 0.5).
void d2ion(fview<double, 2> t) {
  const int nat = ions_base::nat, ngm = gvect::ngm, nm = cg::nmodes;
  const double alat = cell_base::alat, omega = cell_base::omega, tpiba2 = cell_base::tpiba2;
  const auto& g = gvect::g;
  const auto& tau = ions_base::tau;
  const auto& u = cg::u;
  const auto zv = [](int na) { return ions_base::zv[ions_base::ityp(na) - 1]; };
  constexpr double alpha = 0.5;
  std::fill_n(t.data(), t.size(), 0.0);
  double charge = 0.0;
  for (int na = 1; na <= nat; ++na) charge += zv(na);
  const int o = io_roles.out_unit;
  edit::writef(o, "(\"     d2ion: alpha = \",f6.2)", alpha);

  // Cartesian blocks C(i, a, j, b), projected on the patterns at the end.
  farray<double, 4> c(3, nat, 3, nat);
  c.fill(0.0);
  bool converged = false;
  std::vector<double> fac(nat + 1);
  for (int ig = 1; ig <= ngm; ++ig) {
    // G = 0 must be left out, since the term divides by g2.
    if (gvect::gg(ig) < static_cast<double>(1.0e-6f)) continue;
    // Stops when an upper estimate of the remaining terms drops below 1e-6. This relies on gg not
    // decreasing along the list. For a total charge of 8 the factor before the error function is
    // about 51, so sv_erfc has to fall below about 2e-8.
    if (2.0 * charge * charge * 0.3989422804014327 *
            sv_erfc(std::sqrt(tpiba2 * gvect::gg(ig) / (4.0 * alpha))) <
        1.0e-6) {
      converged = true;
      break;
    }
    const double g2 = tpiba2 * gvect::gg(ig);
    const double f = -(8.0 * pi / omega) * tpiba2 * std::exp(-g2 / (4.0 * alpha)) / g2;
    for (int na = 1; na <= nat; ++na) {
      double self = 0.0;
      for (int nb = 1; nb <= nat; ++nb) {
        const double arg =
            tpi * (g(1, ig) * (tau(1, na) - tau(1, nb)) + g(2, ig) * (tau(2, na) - tau(2, nb)) +
                   g(3, ig) * (tau(3, na) - tau(3, nb)));
        fac[nb] = f * zv(na) * zv(nb) * std::cos(arg);
        self += fac[nb];
      }
      // Makes the sum of fac over nb zero, so a common shift of all the atoms gives no
      // contribution. With two atoms and fac = (-3, -1) for the first, self is -4 and fac becomes
      // (1, -1).
      fac[na] -= self;
      for (int nb = 1; nb <= nat; ++nb)
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) c(i, na, j, nb) += 2.0 * fac[nb] * g(i, ig) * g(j, ig);
    }
  }
  // Every process sees its own G list; the bound is reached on each.
  if (!converged) {
    edit::writef(o, "(\"   WARNING: G-sum not converged in d2ion \")");
    edit::writef(o, "(\"   d2ion  : alpha = \",f6.2)", alpha);
  }
  // Real space, once, on the process holding G = 0.
  if (gvect::ngm > 0 && gvect::gg(1) <= 1.0e-6) {
    // The cutoff is in units of alat. With alpha = 0.5 it corresponds to 5/0.707, about 7.07 bohr,
    // where x is 5 and the complementary error function is of the order of 1e-12.
    const double rmax = 5.0 / (std::sqrt(alpha) * alat);
    constexpr int mxr = 50;
    farray<double, 2> r(3, mxr);
    farray<double, 1> r2(mxr);
    for (int na = 1; na <= nat; ++na)
      for (int nb = 1; nb <= nat; ++nb) {
        // An atom and its own periodic images move together, so their distances do not change and
        // the pair gives nothing.
        if (na == nb) continue;
        const std::array<double, 3> dtau{tau(1, na) - tau(1, nb), tau(2, na) - tau(2, nb),
                                         tau(3, na) - tau(3, nb)};
        int nrm = 0;
        rgen(std::span<const double, 3>(dtau), rmax, mxr, cell_base::at.view(),
             cell_base::bg.view(), r.view(), r2.view(), nrm);
        for (int nr = 1; nr <= nrm; ++nr) {
          // rgen works in units of alat; the multiplication gives the distance in bohr that the
          // derivatives need.
          const double rho = std::sqrt(r2(nr)) * alat, x = std::sqrt(alpha) * rho;
          const double e = std::exp(-x * x), ec = sv_erfc(x);
          // For the pair function erfc(sqrt(alpha) r)/r, df is the first derivative divided by r,
          // and d2f is the derivative of df divided by r once more. The Hessian is then d2f r_i
          // r_j plus df on the diagonal.
          const double d2f =
              (3.0 * ec + 2.0 / std::sqrt(pi) * x * (3.0 + 2.0 * x * x) * e) / std::pow(rho, 5);
          const double df = -(ec + 2.0 / std::sqrt(pi) * x * e) / std::pow(rho, 3);
          // T(mu, nu) += 2 z_a z_b u_a^mu . H . (u_b^nu - u_a^nu), H = a^2 d2f r r + df.
          for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) {
              const double h = alat * alat * d2f * r(i, nr) * r(j, nr) + (i == j ? df : 0.0);
              const double v = 2.0 * zv(na) * zv(nb) * h;
              // What goes to the pair block is taken from the self block of atom na, so each row
              // sums to zero over the atoms here as in the reciprocal part.
              c(i, na, j, nb) += v;
              c(i, na, j, na) -= v;
            }
        }
      }
  }
  mp::mp_sum(c, mp_pools::pool_comm);
  // The blocks are summed over processes before this projection, which is then the same on each of
  // them. Unlike rhod2vkb, the projection couples different atoms, so it needs the full double sum
  // over na and nb.
  for (int nu = 1; nu <= nm; ++nu)
    for (int mu = 1; mu <= nm; ++mu) {
      double s = 0.0;
      for (int na = 1; na <= nat; ++na)
        for (int i = 1; i <= 3; ++i) {
          const double ui = u(3 * (na - 1) + i, nu);
          if (ui == 0.0) continue;
          for (int nb = 1; nb <= nat; ++nb)
            for (int j = 1; j <= 3; ++j) s += ui * c(i, na, j, nb) * u(3 * (nb - 1) + j, mu);
        }
      t(nu, mu) = s;
    }
}

// The gradient of the core charge of atom na along direction i on the dense grid (real space):
// -i tpiba G_i rhoc(G) e^{-iG tau}, completed at -G; its G coefficients (at nl) into coeff when
// it is allocated.
void core_gradient(int na, int i, const farray<double, 1>& rhocg, farray<cplx, 1>& aux,
                   farray<cplx, 1>& coeff) {
  // The array comes back from the previous call holding real-space values, so it is cleared before
  // the coefficients are set.
  std::fill_n(aux.data(), aux.size(), cplx{});
  const auto& g = gvect::g;
  const auto& tau = ions_base::tau;
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    const double phi =
        tpi * (g(1, ig) * tau(1, na) + g(2, ig) * tau(2, na) + g(3, ig) * tau(3, na));
    aux(gvect::nl(ig)) = cplx(0.0, -cell_base::tpiba * g(i, ig)) * rhocg(gvect::igtongl(ig)) *
                         cplx(std::cos(phi), -std::sin(phi));
  }
  // The coefficients are saved before the transform overwrites them in place. The copy lacks the
  // -G half, which is enough because gradient1 reads the nl entries alone. An unallocated coeff
  // tells this routine that the functional has no gradients.
  if (coeff.allocated()) std::copy_n(aux.data(), aux.size(), coeff.data());
  for (int ig = gvect::first_nonzero_g; ig <= gvect::ngm; ++ig)
    aux(gvect::nlm(ig)) = std::conj(aux(gvect::nl(ig)));
  invfft_x("Dense", std::span<cplx>(aux.data(), aux.size()), fft_base::dfft_dense);
}

// Fills rhocg, one value per shell of G vectors, with the core charge transform of type nt. Users
// look it up through igtongl.
void core_form_factor(int nt, farray<double, 1>& rhocg) {
  const auto& grid = read_pseudo_mod::rgrid(nt);
  drhoc(gvect::ngl, gvect::gshell_sq, cell_base::omega, cell_base::tpiba2, grid.mesh, grid.r,
        grid.rab, uspp_param::upf(nt).core_charge, rhocg.view());
}

// The core-correction term, minus the second derivative of the exchange-correlation energy
// through the core charges: Omega sum_G conj(V_xc(G)) d2 rho_c(G) on the self blocks plus
// integral d rho_c,a K d rho_c,b with the kernel K of the functional (local, and
// gradient-corrected when it has gradients).
void dynmatcc(fview<double, 2> t) {
  // Zeroed before the early return, so dynmat_init can add this term without asking whether any
  // core correction exists.
  std::fill_n(t.data(), t.size(), 0.0);
  const int nat = ions_base::nat, nrxx = fft_base::dfft_dense.nnr, ngm = gvect::ngm;
  bool any = false;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) any = any || uspp_param::upf(nt).core_correction;
  if (!any) return;
  const double omega = cell_base::omega;
  const auto& g = gvect::g;
  const auto& tau = ions_base::tau;
  farray<double, 2> vxc(nrxx, scf_state::rho.r_space.extent(2));
  double etxc = 0.0, vtxc = 0.0;
  // The potential includes the core charge, passed in both real space and G space. Its transform
  // vg is needed at the nl points for the self blocks.
  v_xc(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), etxc,
       vtxc, vxc.view());
  farray<cplx, 1> vg(nrxx);
  for (int r = 1; r <= nrxx; ++r) vg(r) = cplx(vxc(r, 1), 0.0);
  fwfft_x("Dense", std::span<cplx>(vg.data(), vg.size()), fft_base::dfft_dense);

  farray<double, 4> c(3, nat, 3, nat);
  c.fill(0.0);
  farray<double, 1> rhocg(std::max(gvect::ngl, 1));
  // d rho_c of every core-corrected atom and direction in real space, and K d rho_c.
  std::vector<farray<double, 1>> grad(3 * nat), kgrad(3 * nat);
  farray<cplx, 1> aux(nrxx), coeff;
  // Left unallocated for a local functional; core_gradient then skips its copy, and core_xc_change
  // does not look at the empty view.
  if (funct::dft_is_gradient()) coeff.allocate(nrxx);
  // Number of points of the whole grid, not the nrxx points of this process. It normalizes an
  // integral whose local parts are added up by mp_sum.
  const int nr = fft_base::dfft_dense.nr1 * fft_base::dfft_dense.nr2 * fft_base::dfft_dense.nr3;
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!uspp_param::upf(nt).core_correction) continue;
    core_form_factor(nt, rhocg);
    for (int ig = 1; ig <= ngm; ++ig) {
      const double phi =
          tpi * (g(1, ig) * tau(1, na) + g(2, ig) * tau(2, na) + g(3, ig) * tau(3, na));
      // The second derivative of the core charge brings -G_i G_j, which the sign of the static
      // terms turns into a plus. The factor 2 counts the vector -G, which is not stored.
      const double w = 2.0 * omega * cell_base::tpiba2 * rhocg(gvect::igtongl(ig)) *
                       (std::conj(vg(gvect::nl(ig))) * cplx(std::cos(phi), -std::sin(phi))).real();
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) c(i, na, j, na) += w * g(i, ig) * g(j, ig);
    }
    for (int i = 1; i <= 3; ++i) {
      core_gradient(na, i, rhocg, aux, coeff);
      auto& f = grad[3 * (na - 1) + i - 1];
      f.allocate(nrxx);
      for (int r = 1; r <= nrxx; ++r) f(r) = aux(r).real();
      auto& kf = kgrad[3 * (na - 1) + i - 1];
      kf.allocate(nrxx);
      // The kernel is applied once to each gradient and kept. The pair loop below then needs just
      // products on the grid, instead of a gradient-corrected response for each pair of atoms.
      core_xc_change(std::as_const(coeff).view(), std::as_const(f).view(), kf.view());
    }
  }
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) {
      const auto& fa = grad[3 * (na - 1) + i - 1];
      // Atoms whose type has no core correction never had their arrays allocated, which serves as
      // the mark to skip them here and for kb.
      if (!fa.allocated()) continue;
      for (int nb = 1; nb <= nat; ++nb)
        for (int j = 1; j <= 3; ++j) {
          const auto& kb = kgrad[3 * (nb - 1) + j - 1];
          if (!kb.allocated()) continue;
          double s = 0.0;
          for (int r = 1; r <= nrxx; ++r) s += fa(r) * kb(r);
          // The kernel term enters with a minus, as minus the second derivative. s omega / nr is
          // the integral over the cell: with omega = 100 and 1000 points, each point stands for a
          // volume of 0.1.
          c(i, na, j, nb) -= s * omega / nr;
        }
    }
  mp::mp_sum(c, mp_pools::pool_comm);
  const auto& u = cg::u;
  for (int nu = 1; nu <= cg::nmodes; ++nu)
    for (int mu = 1; mu <= cg::nmodes; ++mu) {
      double s = 0.0;
      for (int na = 1; na <= nat; ++na)
        for (int i = 1; i <= 3; ++i) {
          const double ui = u(3 * (na - 1) + i, nu);
          if (ui == 0.0) continue;
          for (int nb = 1; nb <= nat; ++nb)
            for (int j = 1; j <= 3; ++j) s += ui * c(i, na, j, nb) * u(3 * (nb - 1) + j, mu);
        }
      t(nu, mu) = s;
    }
}

void write_partial(int last_done) {
  // The matrix is already summed over processes, so one copy from the root is enough.
  if (!on_root()) return;
  const int unit = cg::restart_unit;
  bool exists = false;
  io_files::seqopn(unit, "restartph", "formatted", exists);
  file_units::rewind(unit);
  // The mode number comes first and the matrix second, the order in which solve_ph reads them. The
  // whole matrix is written, including the static terms in columns not yet solved, so a restart
  // need not compute them again.
  int ios = listio::writel(unit, last_done);
  if (ios == 0) ios = listio::writel(unit, cg::dyn);
  if (ios == 0) ios = file_units::endfile(unit);
  file_units::close(unit, "keep");
  if (ios != 0) errore("solve_ph", "writing restartph: " + file_units::iostat_message(ios), 1);
}

}  // namespace

// Applies the exchange-correlation kernel to a core charge given at the vectors G: the
// coefficients go to real space, are multiplied point by point by dmuxc and come back. aux is
// scratch space of nnr points. If no species has a core correction, the routine returns without
// writing dvb, so the caller must have set it.
void dvb_cc(fview<const bool, 1> nlcc, int nsp, int ngm, int nnr, fview<const int, 1> nl,
            fview<const int, 1> igtongl, fview<const double, 1> rhocg, fview<const double, 1> dmuxc,
            fview<const cplx, 1> ga, fview<cplx, 1> aux, fview<cplx, 1> dvb) {
  bool any = false;
  for (int nt = 1; nt <= nsp; ++nt) any = any || nlcc(nt);
  if (!any) return;
  std::fill_n(aux.data(), nnr, cplx{});
  for (int ig = 1; ig <= ngm; ++ig) aux(nl(ig)) = rhocg(igtongl(ig)) * ga(ig);
  invfft_x("Dense", std::span<cplx>(aux.data(), nnr), fft_base::dfft_dense);
  for (int r = 1; r <= nnr; ++r) aux(r) *= dmuxc(r);
  fwfft_x("Dense", std::span<cplx>(aux.data(), nnr), fft_base::dfft_dense);
  for (int ig = 1; ig <= ngm; ++ig) dvb(ig) = aux(nl(ig));
}

// Builds the matrix that drhodv completes column by column. The three terms are made separately
// because each routine clears its own output. When there are fewer patterns than 3 nat, the rows
// beyond nm stay zero.
void dynmat_init() {
  start_clock("dynmat_init");
  const int n3 = 3 * ions_base::nat, nm = cg::nmodes;
  farray<double, 2> t1(n3, std::max(nm, 1)), t2(n3, std::max(nm, 1)), t3(n3, std::max(nm, 1));
  rhod2vkb(t1.view());
  d2ion(t2.view());
  dynmatcc(t3.view());
  for (int nu = 1; nu <= nm; ++nu)
    for (int i = 1; i <= n3; ++i) cg::dyn(i, nu) = t1(i, nu) + t2(i, nu) + t3(i, nu);
  stop_clock("dynmat_init");
}

// Must run once for a mode, directly after its solution, while cg::dpsi still holds the response.
// It changes the sign of the column, so a second call would spoil a finished one.
void drhodv(int nu) {
  start_clock("drhodv");
  const int npw = kpoint_basis::npw, nbnd = band_set::nbnd, nm = cg::nmodes;
  std::vector<double> resp(std::max(nm, 1), 0.0), p(std::max(nbnd, 1));
  for (int mu = 1; mu <= nm; ++mu) {
    // Rebuilds the perturbation of each pattern mu in cg::dvpsi, which destroys the right-hand
    // side of the solved mode. Patterns left to symmetry are included, because the completion by
    // symmetry reads full columns.
    dvpsi_kb(1, mu);
    pw_dot('N', npw, nbnd, std::as_const(cg::dvpsi).view(), std::as_const(cg::dpsi).view(),
           fview<double, 1>(p.data(), nbnd));
    for (int ib = 0; ib < nbnd; ++ib) resp[mu - 1] += 2.0 * kpoint_set::wk(1) * p[ib];
  }
  mp::mp_sum(resp, mp_pools::pool_comm);
  // The sum over processes comes first because the matrix already holds complete static terms. A
  // static value of 0.5 with a response of -0.7 gives -(0.5 - 0.7) = 0.2.
  for (int mu = 1; mu <= nm; ++mu) cg::dyn(mu, nu) = -(cg::dyn(mu, nu) + resp[mu - 1]);
  stop_clock("drhodv");
}

// Works through the modes in order and saves after each solved one, so an interrupted run can
// resume. Columns it passes over because of symmetry or the sum rule still hold static terms of
// the opposite sign; they are not results until generate_dynamical_matrix and set_asr have
// replaced them.
void solve_ph() {
  start_clock("solve_ph");
  response_solver solver("solve_ph");
  const int o = io_roles.out_unit;

  // Restart from a partial "restartph": the last completed mode, then dyn.
  int done = 0;
  bool restored = false;
  if (cg::recover) {
    const int unit = cg::restart_unit;
    bool exists = false;
    if (on_root()) io_files::seqopn(unit, "restartph", "formatted", exists);
    // Only the root looked for the file. The answer has to be shared so that the processes take
    // the same branch and make the same collective calls.
    bcast(exists);
    int ok = 0;
    if (exists && on_root()) {
      int ios = listio::readl(unit, done);
      if (ios == 0) ios = listio::readl(unit, cg::dyn);
      ok = ios == 0 ? 1 : 0;
    }
    if (on_root()) file_units::close(unit, "keep");
    // A failed read on the root has to reach the others before any of them uses the data. Only
    // then are the mode number and the matrix sent.
    bcast(ok);
    if (ok == 1) {
      bcast(done);
      bcast(cg::dyn);
      restored = true;
      edit::writef(o, "(\"  Phonon: modes up to mode \",i3,\" already done\")", done);
    } else {
      // The root may have read a mode number before the matrix failed. Resetting it avoids
      // skipping modes that were not recovered, and dynmat_init then overwrites any part of the
      // matrix that was read.
      done = 0;
    }
  }
  // A restored matrix already holds the static terms, and its finished columns have changed sign.
  // Calling dynmat_init after a restore would erase those columns.
  if (!restored) {
    dynmat_init();
    done = 0;
  }

  for (int nu = 1; nu <= cg::nmodes; ++nu) {
    const int na = (nu - 1) / 3 + 1;
    // Maps three consecutive modes to one atom: nu = 4, 5 and 6 belong to atom 2. The test for
    // symmetry comes before the one for a previous run, so such a mode is reported as symmetry
    // even when its number is below the restart point.
    if (na <= ions_base::nat && cg::has_equivalent(na) == 1) {
      edit::writef(o, "(\" ***  mode # \",i3,\" : using symmetry\")", nu);
    } else if (nu <= done) {
      edit::writef(o, "(\" ***  mode # \",i3,\" : using previous run\")", nu);
    } else if (cg::asr && na == cg::asr_atom) {
      edit::writef(o, "(\" ***  mode # \",i3,\" : using asr\")", nu);
    } else {
      // The order is fixed: the perturbation goes into cg::dvpsi, the solver puts the response
      // into cg::dpsi, and drhodv uses it to finish the column.
      dvpsi_kb(1, nu);
      // A solve that reaches niter_ph has printed its warning; its last iterate is used and the
      // mode counts as done.
      const int iter = solver.solve();
      drhodv(nu);
      // Saved after drhodv, so the recorded mode number covers columns with the response included
      // and the sign changed.
      write_partial(nu);
      edit::writef(o, "(\" ***  mode # \",i3,\" : \",i3,\" iterations\")", nu, iter);
    }
    file_units::flush(o);
  }
  stop_clock("solve_ph");
}

// Completes the columns of atoms marked in has_equivalent by rotating the columns of a
// representative atom. It works on copies in crystal axes, where the integer matrices s apply, and
// writes dyn at the end. Without marked atoms, dyn is left as it is.
void generate_dynamical_matrix(int nat, int nsym, fview<const int, 3> s, fview<const int, 1> invs,
                               fview<const int, 2> irt, fview<const double, 2> at,
                               fview<const double, 2> bg, int n_diff_sites,
                               fview<const int, 2> equiv_atoms, fview<const int, 1> has_equivalent,
                               fview<double, 2> dyn) {
  (void)at;
  (void)bg;
  bool any = false;
  for (int na = 1; na <= nat; ++na) any = any || has_equivalent(na) == 1;
  if (!any) return;
  const int n3 = 3 * nat;
  farray<double, 2> copy(n3, n3), res(n3, n3);
  farray<int, 2> done(n3, n3);
  res.fill(0.0);
  done.fill(0);
  for (int j = 1; j <= n3; ++j)
    for (int i = 1; i <= n3; ++i) copy(i, j) = dyn(i, j);
  farray<double, 2> b(3, 3);
  // Converts the 3 x 3 block of one atom pair in place, through the shared buffer b, in the
  // direction the flag gives.
  const auto block = [&](farray<double, 2>& m, int na, int nb, bool to_crys) {
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) b(i, j) = m(3 * (na - 1) + i, 3 * (nb - 1) + j);
    if (to_crys)
      symme::cart_to_crys(b.view());
    else
      symme::crys_to_cart(b.view());
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) m(3 * (na - 1) + i, 3 * (nb - 1) + j) = b(i, j);
  };
  // Just the columns of unmarked atoms are converted, since the rotation reads no others.
  for (int nb = 1; nb <= nat; ++nb)
    if (has_equivalent(nb) == 0)
      for (int na = 1; na <= nat; ++na) block(copy, na, nb, true);
  for (int isym = 1; isym <= nsym; ++isym) {
    const int inv = invs(isym);
    for (int nd = 1; nd <= n_diff_sites; ++nd) {
      // The representative na must be an unmarked atom, so that its column has been computed and
      // converted. The operation moves it to nb, and it moves each row atom nc to sc, so the pair
      // (nc, na) supplies the block (sc, nb).
      const int na = equiv_atoms(nd, 1), nb = irt(isym, na);
      for (int j = 1; j <= 3; ++j)
        for (int nc = 1; nc <= nat; ++nc) {
          const int sc = irt(isym, nc);
          for (int i = 1; i <= 3; ++i) {
            const int row = 3 * (sc - 1) + i, col = 3 * (nb - 1) + j;
            // The first operation to reach an element sets it, and results of later operations are
            // not averaged in.
            if (done(row, col)) continue;
            double v = 0.0;
            for (int k = 1; k <= 3; ++k)
              for (int l = 1; l <= 3; ++l)
                v += s(i, k, inv) * s(j, l, inv) * copy(3 * (nc - 1) + k, 3 * (na - 1) + l);
            res(row, col) = v;
            done(row, col) = 1;
          }
        }
    }
  }
  for (int nb = 1; nb <= nat; ++nb)
    for (int na = 1; na <= nat; ++na) block(res, na, nb, false);
  // The whole matrix is replaced, computed columns included. An element that no operation reached
  // would come back as zero, because res started from zero.
  for (int j = 1; j <= n3; ++j)
    for (int i = 1; i <= n3; ++i) dyn(i, j) = res(i, j);
}

// Sets the column of asr_atom so that a uniform shift of the crystal gives no force. It has to run
// after the completion by symmetry, because it sums over the columns of the other atoms. An atom
// number outside 1 to nat turns it off.
void set_asr(int nat, int asr_atom, fview<double, 2> dyn) {
  if (asr_atom < 1 || asr_atom > nat) return;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= nat; ++na) {
        double sum = 0.0;
        // The old value of the asr_atom column is left out and then overwritten, since that mode
        // was not solved. If the other columns sum to 0.3, the new element is -0.3.
        for (int nb = 1; nb <= nat; ++nb)
          if (nb != asr_atom) sum += dyn(3 * (na - 1) + i, 3 * (nb - 1) + j);
        dyn(3 * (na - 1) + i, 3 * (asr_atom - 1) + j) = -sum;
      }
}

// Finds the squared frequencies w2 and the Cartesian displacement vectors z. The symmetrization
// and the sum rule act on a copy, so the caller's matrix stays as it was. The report flag controls
// printing alone and does not change the results.
void dyndiar(fview<const double, 2> dyn, int nat3, int nmodes, fview<const double, 2> u, int nat,
             fview<const int, 1> ityp, std::span<const double> amass, fview<double, 1> w2,
             fview<double, 2> z, bool report) {
  const int o = io_roles.out_unit;
  // The copy in the pattern basis, symmetrized.
  farray<double, 2> d(std::max(nmodes, 1), std::max(nmodes, 1));
  for (int q = 1; q <= nmodes; ++q)
    for (int p = 1; p <= nmodes; ++p) d(p, q) = dyn(p, q);
  double dif = 0.0;
  for (int p = 1; p <= nmodes; ++p)
    for (int q = 1; q < p; ++q) {
      // Each pair is counted once. With elements 0.10 and 0.12, dif grows by 0.02 and both become
      // 0.11.
      dif += std::abs(d(p, q) - d(q, p));
      const double m = 0.5 * (d(p, q) + d(q, p));
      d(p, q) = m;
      d(q, p) = m;
    }
  if (report) edit::writef(o, "('  Symmetry violation  sum_ij |D_ij-D_ji| :',f15.6)", dif);
  // The sum rule on the self blocks, when the patterns are the Cartesian displacements.
  bool cartesian = nmodes == nat3;
  // The comparison with 0 and 1 is exact, so any other pattern switches the sum rule off. The rule
  // adds up blocks by atom, which has a meaning only when row and column numbers are atom
  // components.
  for (int q = 1; q <= nmodes && cartesian; ++q)
    for (int p = 1; p <= nat3; ++p)
      if (u(p, q) != (p == q ? 1.0 : 0.0)) cartesian = false;
  if (cartesian) {
    double viol = 0.0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        for (int na = 1; na <= nat; ++na) {
          double sum = 0.0;
          for (int nb = 1; nb <= nat; ++nb)
            if (nb != na) sum += d(3 * (na - 1) + i, 3 * (nb - 1) + j);
          viol += std::abs(sum + d(3 * (na - 1) + i, 3 * (na - 1) + j));
          // The sums read blocks between different atoms, and this line changes a self block, so
          // the order in which atoms are treated does not matter. The violation is measured before
          // the old value is lost.
          d(3 * (na - 1) + i, 3 * (na - 1) + j) = -sum;
        }
    if (report) edit::writef(o, "('  ASR violation  sum_i |D_ij| :',f15.6)", viol);
  }
  // The mass matrix of the patterns and the eigenproblem posed in the pattern basis.
  farray<double, 2> m(std::max(nmodes, 1), std::max(nmodes, 1));
  // With patterns that are not Cartesian the masses are not diagonal, so a full matrix is built
  // and passed to the generalized eigensolver. For Cartesian patterns it reduces to the mass of
  // each atom on the diagonal, converted from atomic mass units by amu_ry.
  for (int q = 1; q <= nmodes; ++q)
    for (int p = 1; p <= nmodes; ++p) {
      double s = 0.0;
      for (int k = 1; k <= nat3; ++k)
        s += u(k, p) * amu_ry * amass[ityp((k - 1) / 3 + 1) - 1] * u(k, q);
      m(p, q) = s;
    }
  farray<double, 2> zp(std::max(nmodes, 1), std::max(nmodes, 1));
  std::fill_n(w2.data(), w2.size(), 0.0);
  // Skipped without modes, in which case w2 and z are returned as zeros.
  if (nmodes > 0) rdiaghg(nmodes, nmodes, d.data(), m.data(), nmodes, w2.data(), zp.data());
  if (report) {
    edit::writef(o, "(5x,\"diagonalizing the dynamical matrix ...\"//)");
    edit::writef(o, "(1x,74(\"*\"))");
  }
  std::fill_n(z.data(), z.size(), 0.0);
  for (int nu = 1; nu <= nmodes; ++nu) {
    // A negative eigenvalue means an imaginary frequency, shown as a negative number: w2 = -4e-6
    // gives -2e-3 before the unit conversion.
    const double f = w2(nu) < 0.0 ? -std::sqrt(-w2(nu)) : std::sqrt(w2(nu));
    if (report)
      edit::writef(o, "(5x,'omega(',i3,') =',f10.6,' [THz] =',f11.6,' [cm-1]')", nu, f * ry_to_thz,
                   f * ry_to_cmm1);
    // The eigenvectors are coefficients of the patterns; multiplying by u gives the displacements
    // along the Cartesian axes.
    for (int mu = 1; mu <= nmodes; ++mu)
      for (int k = 1; k <= nat3; ++k) z(k, nu) += u(k, mu) * zp(mu, nu);
  }
  if (report) edit::writef(o, "(1x,74(\"*\"))");
  file_units::flush(o);
}

// Writes the header, the atoms and the matrix to cg::fildyn, with the dielectric tensor and the
// effective charges added when epsil is set. It writes without a test for the root process, so the
// caller decides which process calls it.
void writedyn() {
  const int unit = 20, nat = ions_base::nat, n3 = 3 * nat;
  file_units::open_spec spec;
  spec.file = cg::fildyn;
  spec.form = "formatted";
  spec.status = "unknown";
  int ios = file_units::open(unit, spec);
  if (ios != 0)
    errore("writedyn", "cannot open " + spec.file + ": " + file_units::iostat_message(ios), 1);
  // The matrix in Cartesian components: u D u^T (D itself for the Cartesian patterns).
  farray<double, 2> dc(n3, n3);
  dc.fill(0.0);
  for (int q = 1; q <= cg::nmodes; ++q)
    for (int p = 1; p <= cg::nmodes; ++p) {
      const double v = cg::dyn(p, q);
      // Skipping zero factors here and below changes no result and saves the loop over i, which
      // matters when the patterns have few nonzero components.
      if (v == 0.0) continue;
      for (int j = 1; j <= n3; ++j) {
        const double uj = cg::u(j, q) * v;
        if (uj == 0.0) continue;
        for (int i = 1; i <= n3; ++i) dc(i, j) += cg::u(i, p) * uj;
      }
    }
  // A title item of 75 characters: cut, or padded with blanks.
  const auto fixed75 = [](const std::string& s) {
    std::string t = s.substr(0, std::min<std::size_t>(s.size(), 75));
    t.resize(75, ' ');
    return t;
  };
  edit::writef(unit, "(a)", fixed75(io_files::title));
  edit::writef(unit, "(a)", fixed75(cg::title_ph));
  const auto& cd = cell_base::celldm;
  edit::writef(unit, "(i3,i5,i3,6f11.7)", ions_base::nsp, nat, cell_base::ibrav, cd[0], cd[1],
               cd[2], cd[3], cd[4], cd[5]);
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    // The label is cut or padded to three characters, so the quoted field has the same width for
    // each type.
    std::string label = ions_base::atm[nt - 1];
    label.resize(3, ' ');
    listio::writel(unit, nt, std::string(" '") + label + "' ", ions_base::amass[nt - 1] * amu_ry);
  }
  for (int na = 1; na <= nat; ++na)
    edit::writef(unit, "(2i5,3f15.7)", na, ions_base::ityp(na), ions_base::tau(1, na),
                 ions_base::tau(2, na), ions_base::tau(3, na));
  edit::writef(unit,
               "(/,5x,\"Dynamical  Matrix in cartesian axes\",//,5x,\"q = ( \",3f14.9,\" ) \",/)",
               0.0, 0.0, 0.0);
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb) {
      edit::writef(unit, "(2i3)", na, nb);
      for (int i = 1; i <= 3; ++i) {
        const int r = 3 * (na - 1) + i, c = 3 * (nb - 1);
        // Real and imaginary parts alternate for the three columns, and the imaginary parts are
        // zero because the matrix is real at q = 0.
        edit::writef(unit, "(3e24.12)", dc(r, c + 1), 0.0, dc(r, c + 2), 0.0, dc(r, c + 3), 0.0);
      }
    }
  if (cg::epsil) {
    edit::writef(unit, "(/,5x,\"Dielectric Tensor:\",/)");
    for (int i = 1; i <= 3; ++i)
      edit::writef(unit, "(3e24.12)", cg::eps_static(i, 1), cg::eps_static(i, 2),
                   cg::eps_static(i, 3));
    edit::writef(unit, "(/5x, \"Effective Charges E-U: Z_{alpha}{s,beta}\",/)");
    for (int na = 1; na <= nat; ++na) {
      edit::writef(unit, "(5x,\"atom # \",i4)", na);
      for (int i = 1; i <= 3; ++i)
        edit::writef(unit, "(3e24.12)", cg::zstar(i, 1, na), cg::zstar(i, 2, na),
                     cg::zstar(i, 3, na));
    }
  }
  // The status of the close is checked too, since buffered output may reach the disk only at this
  // point.
  ios = file_units::close(unit, "keep");
  if (ios != 0)
    errore("writedyn", "writing " + spec.file + ": " + file_units::iostat_message(ios), 1);
}

}  // namespace sorvane::vibragrad
