/*
 * Builds each PAW atom's densities from projection sums, turns them into Hartree and
 * exchange-correlation potentials, and integrates these into D coefficients and energies.
 * paw_potential and paw_ddot drive the work: for each PAW atom of the block they add the
 * all-electron part and subtract the pseudo part, then sum over the image. The point range, the
 * group communicator, with_small_mag, msmall_lm and g_lm are namespace variables rather than
 * arguments, so order matters: make_group, then set_points for the atom, then the routines that
 * loop over angular points, and free_group last. The Hartree part works on (l,m) components alone
 * and needs none of that set-up.
 */
#include "groundstate/paw/paw_onecenter.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "groundstate/paw/paw_init.hpp"
#include "groundstate/paw/paw_onecenter_internal.hpp"
#include "linalg/distools.hpp"
#include "numeric/radial_integration.hpp"
#include "pseudo/radial_grids.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/xc_local.hpp"

namespace sorvane::paw_onecenter {

namespace detail {

// Reads group_size and group_rank, so make_group has to come first. When a process gets no points,
// last_point is first_point - 1 and the loops over points do nothing, yet the process still takes
// part in the group sums.
void set_points(const paw_info& i) {
  const int n = paw_variables::rad(i.species).n_points;
  n_local_points = ldim_block(n, group_size, group_rank);
  first_point = gind_block(1, n, group_size, group_rank);
  last_point = first_point + n_local_points - 1;
}

// The first atom of the block is the colour of the split, so the processes that start at the same
// atom end up in one group, ordered by their image rank.
void make_group(int ia_s) {
  mp::mp_comm_split(mp_images::image_comm, ia_s - 1, mp_images::image_rank, paw_group_comm);
  group_rank = mp::mp_rank(paw_group_comm);
  group_size = mp::mp_size(paw_group_comm);
}

// The handle is reset to null, so a second call does nothing.
void free_group() {
  if (paw_group_comm != MPI_COMM_NULL) mp::mp_comm_free(paw_group_comm);
  paw_group_comm = MPI_COMM_NULL;
}

}  // namespace detail

using namespace detail;

namespace {

// Integrates the first n values only; f may be longer, as when the D integrals stop at kkbeta.
double simpson_of(int n, const std::vector<double>& f, fview<const double, 1> rab) {
  double s = 0.0;
  simpson(n, fview<const double, 1>(f.data(), static_cast<long>(f.size())), rab, s);
  return s;
}

// Exchange-correlation potential v_lm (m, L^2, nspin_mag) of one part and, when asked, its
// energy (local and gradient parts).
void paw_xc_potential(const paw_info& i, fview<const double, 3> rho_lm, fview<const double, 1> core,
                      fview<double, 3> v_lm, double* energy) {
  // Works point by point: the density is summed from its harmonics, the functional is evaluated
  // along the radius, and the potential is kept in v_pt. Points of other processes stay zero there
  // until the projection at the end sums over the group.
  start_clock("PAW_xc_pot");
  const auto& g = grid_of(i);
  const auto& rad = rad_of(i);
  const int m = i.mesh, N = rad.n_points, nspin = spin_layout::nspin,
            nspin_magn = spin_layout::nspin_mag;
  const int L2 = i.l_plus1 * i.l_plus1;
  farray<double, 3> v_pt(m, N, nspin);
  v_pt.fill(0.0);
  const int lsd = nspin == 2 ? 1 : 0;
  farray<double, 3> g_pt;
  if (with_small_mag) {
    g_pt.allocate(m, N, nspin);
    g_pt.fill(0.0);
  }
  double e_pts = 0.0;
  // rho_pt carries the factor r^2 of the (l,m) densities; dens_pt is the density itself, which the
  // functional needs.
  farray<double, 2> rho_pt(m, nspin_magn), dens_pt(m, std::max(nspin, 2)), v_one(m, nspin);
  std::vector<double> e_rad(static_cast<std::size_t>(m), 0.0);
  for (int ix = first_point; ix <= last_point; ++ix) {
    paw_lm2rad(i, ix, rho_lm, rho_pt.view(), nspin_magn);
    if (nspin_magn == 4) {
      if (with_small_mag && i.part == 1) add_small_mag(i, ix, rho_pt.view());
      for (int k = 1; k <= m; ++k) {
        for (int s = 1; s <= nspin; ++s) dens_pt(k, s) = rho_pt(k, s) * g.inv_r2(k);
        const double rho = std::abs(core(k) + dens_pt(k, 1));
        // Where there is almost no charge the potential is set to zero, which also avoids dividing
        // by rho for zeta.
        if (rho <= 1.0e-12) {
          for (int s = 1; s <= nspin; ++s) v_pt(k, ix, s) = 0.0;
          e_rad[k - 1] = 0.0;
          continue;
        }
        const double mx = dens_pt(k, 2), my = dens_pt(k, 3), mz = dens_pt(k, 4);
        const double amag = std::sqrt(mx * mx + my * my + mz * mz);
        double zeta = amag / rho;
        // The magnetization can exceed the charge numerically: amag 0.6 with rho 0.5 gives zeta
        // 1.2, which is cut to 1 before the functional sees it.
        if (std::abs(zeta) > 1.0) zeta = std::copysign(1.0, zeta);
        double ex, ec, vxu, vxd, vcu, vcd;
        xc_spin(rho, zeta, ex, ec, vxu, vxd, vcu, vcd);
        const double vu = vxu + vcu, vd = vxd + vcd;
        // The charge component takes the mean of the up and down potentials, the magnetic ones
        // half their difference along the direction of m. The factor 2.0 has to match the one in
        // e_rad below, or potential and energy would no longer belong together.
        v_pt(k, ix, 1) = 2.0 * 0.5 * (vu + vd);
        for (int c = 1; c <= 3; ++c)
          v_pt(k, ix, 1 + c) =
              amag > 1.0e-12 ? 2.0 * 0.5 * (vu - vd) * dens_pt(k, 1 + c) / amag : 0.0;
        // rho_pt already contains r^2 and the core density does not, hence the r2 factor on the
        // core alone.
        if (energy) e_rad[k - 1] = 2.0 * (ex + ec) * (rho_pt(k, 1) + core(k) * g.r2(k));
      }
      // compute_g takes the finished potential of this point, so it has to follow the radial loop.
      if (with_small_mag) compute_g(i, ix, v_pt.view(), g_pt.view());
    } else {
      const int nd = nspin == 2 ? 2 : 1;
      for (int s = 1; s <= nd; ++s)
        for (int k = 1; k <= m; ++k) dens_pt(k, s) = rho_pt(k, s) * g.inv_r2(k);
      fview<const double, 2> dens(dens_pt.data(), m, nd);
      fview<double, 2> v_here(v_one.data(), m, nd);
      evxc_t_vec(dens, core, lsd, m, v_here,
                 energy ? fview<double, 1>(e_rad.data(), m) : fview<double, 1>());
      for (int s = 1; s <= nd; ++s)
        for (int k = 1; k <= m; ++k) v_pt(k, ix, s) = v_one(k, s);
      // evxc_t_vec leaves an energy per particle in e_rad; multiplying by r^2 times the total
      // density, core included, makes it the radial integrand.
      if (energy)
        for (int k = 1; k <= m; ++k)
          e_rad[k - 1] *=
              (nspin_magn == 2 ? rho_pt(k, 1) + rho_pt(k, 2) : rho_pt(k, 1)) + core(k) * g.r2(k);
    }
    if (energy) e_pts += rad.point_weights(ix) * simpson_of(m, e_rad, g.rab.view());
  }
  if (energy) {
    // After this sum every process of the group holds the full energy of the atom, so the caller
    // must count it only once.
    mp::mp_sum(e_pts, paw_group_comm);
    *energy = e_pts;
  }
  (void)L2;
  paw_rad2lm(i, v_pt.view(), v_lm, i.l_plus1, nspin_magn);
  if (with_small_mag) paw_rad2lm(i, g_pt.view(), g_lm.view(), i.l_plus1, nspin_magn);
  // The gradient correction adds to v_lm and energy, so it has to come after the projection and
  // the assignment that overwrite them.
  if (funct::dft_is_gradient()) paw_gcxc_potential(i, rho_lm, core, v_lm, energy);
  stop_clock("PAW_xc_pot");
}

}  // namespace

// Sums over pairs with ih <= jh only. The off-diagonal entries of becsum carry both orderings, so
// no factor 2 appears here. The result is linear in becsum, which paw_potential relies on.
void paw_rho_lm(const paw_info& i, fview<const double, 3> becsum, fview<const double, 3> pfunc,
                fview<double, 3> rho_lm, fview<const double, 3> aug) {
  start_clock("PAW_rho_lm");
  rho_lm.fill(0.0);
  const int nt = i.species, m = i.mesh, L2 = i.l_plus1 * i.l_plus1;
  const int nh = uspp_param::nh(nt);
  const bool with_aug = aug.data() != nullptr;
  for (int s = 1; s <= spin_layout::nspin_mag; ++s)
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        const double p = becsum(uspp::ijtoh(ih, jh, nt), i.atom, s);
        if (std::abs(p) < 1.0e-12) continue;
        const int b1 = uspp::indv(ih, nt), b2 = uspp::indv(jh, nt);
        // The radial pair is put in ascending order because the packed index of aug below assumes
        // b <= bp.
        const int b = std::min(b1, b2), bp = std::max(b1, b2);
        const int ci = uspp::nhtolm(ih, nt), cj = uspp::nhtolm(jh, nt);
        for (int n = 1; n <= uspp::lm_count(cj, ci); ++n) {
          const int LM = uspp::lm_list(cj, ci, n);
          if (LM > L2) continue;  // beyond the dataset's augmentation expansion
          const double G = uspp::ap(LM, ci, cj);
          const double pg = p * G;
          for (int k = 1; k <= m; ++k) rho_lm(k, LM, s) += pg * pfunc(k, b, bp);
          if (with_aug) {
            // Recovers l from the combined index: LM = 1 gives 0, LM = 2 to 4 give 1, LM = 5 gives
            // 2. The small shift keeps an exact root from being truncated to the integer below.
            const int l = static_cast<int>(std::sqrt(static_cast<double>(LM - 1)) + 1e-9);
            // Packed upper triangle: b = 1 and bp = 3 give 3 * 2 / 2 + 1 = 4.
            const int ij = bp * (bp - 1) / 2 + b;
            for (int k = 1; k <= m; ++k) rho_lm(k, LM, s) += pg * aug(k, ij, l);
          }
        }
      }
  stop_clock("PAW_rho_lm");
}

// Solves the radial problem for each harmonic separately. The harmonics are orthonormal, so the
// energy is half the sum over lm of the radial integrals of potential times density, without cross
// terms.
void paw_h_potential(const paw_info& i, fview<const double, 3> rho_lm, fview<double, 2> v_lm,
                     double* energy) {
  start_clock("PAW_h_pot");
  const auto& g = grid_of(i);
  const int m = i.mesh, L2 = i.l_plus1 * i.l_plus1, nc = spin_layout::nspin_channels;
  std::vector<double> f(static_cast<std::size_t>(m)), aux(static_cast<std::size_t>(m));
  double e = 0.0;
  for (int lm = 1; lm <= L2; ++lm) {
    const int l = static_cast<int>(std::sqrt(static_cast<double>(lm - 1)) + 1e-9);
    // This is 4 pi / (2l + 1) times 2 for Rydberg units: 8 pi for l = 0, 8 pi / 3 for l = 1.
    const double pref = 8.0 * std::numbers::pi / (2 * l + 1);
    for (int k = 1; k <= m; ++k) {
      double r = 0.0;
      for (int s = 1; s <= nc; ++s) r += rho_lm(k, lm, s);
      f[k - 1] = pref * r;
    }
    radial_grids::hartree(l, 2 * l + 2, m, g, fview<const double, 1>(f.data(), m), v_lm.column(lm));
    if (energy) {
      for (int k = 1; k <= m; ++k) {
        double r = 0.0;
        for (int s = 1; s <= nc; ++s) r += rho_lm(k, lm, s);
        aux[k - 1] = v_lm(k, lm) * r;
      }
      e += simpson_of(m, aux, g.rab.view());
    }
  }
  if (energy) *energy = 0.5 * e;
  stop_clock("PAW_h_pot");
}

// ix counts over all points of the species, not from this process's first point.
void paw_lm2rad(const paw_info& i, int ix, fview<const double, 3> F_lm, fview<double, 2> F_pt,
                int ncomp) {
  start_clock("PAW_lm2rad");
  const auto& rad = rad_of(i);
  const int m = i.mesh, L2 = i.l_plus1 * i.l_plus1;
  for (int s = 1; s <= ncomp; ++s) {
    for (int k = 1; k <= m; ++k) F_pt(k, s) = 0.0;
    for (int lm = 1; lm <= L2; ++lm) {
      const double y = rad.harmonics(ix, lm);
      for (int k = 1; k <= m; ++k) F_pt(k, s) += y * F_lm(k, lm, s);
    }
  }
  stop_clock("PAW_lm2rad");
}

// Projects by quadrature, the weights being already contained in weighted_harmonics. Only this
// process's points of F_pt are read. Collective over paw_group_comm, so every process of the group
// must call it with the same sizes.
void paw_rad2lm(const paw_info& i, fview<const double, 3> F_pt, fview<double, 3> F_lm, int L_out,
                int ncomp) {
  const auto& rad = rad_of(i);
  const int m = i.mesh, L2 = L_out * L_out;
  if (L2 > rad.n_lm) errore("PAW_rad2lm", "more harmonics asked for than tabulated", L2);
  start_clock("PAW_rad2lm");
  for (int s = 1; s <= ncomp; ++s)
    for (int lm = 1; lm <= L2; ++lm) {
      for (int k = 1; k <= m; ++k) F_lm(k, lm, s) = 0.0;
      for (int ix = first_point; ix <= last_point; ++ix) {
        const double w = rad.weighted_harmonics(ix, lm);
        for (int k = 1; k <= m; ++k) F_lm(k, lm, s) += w * F_pt(k, ix, s);
      }
    }
  // The sum treats F_lm as one contiguous block, so its first two extents must be exactly m and
  // L_out^2; components beyond ncomp are left untouched.
  mp::mp_sum(fview<double, 1>(F_lm.data(), static_cast<long>(m) * L2 * ncomp), paw_group_comm);
  stop_clock("PAW_rad2lm");
}

// Subtracts 2 r (r . m_small), with r the unit vector of the point. On the z axis an m_small of
// (0, 0, 0.1) lowers the z component by 0.2, while a transverse m_small changes nothing. msmall_lm
// must already hold this atom's values.
void add_small_mag(const paw_info& i, int ix, fview<double, 2> rho_pt) {
  const auto& rad = rad_of(i);
  const int m = i.mesh, nsm = spin_layout::nspin_mag;
  farray<double, 2> ms(m, nsm);
  paw_lm2rad(i, ix, msmall_lm.view(), ms.view(), nsm);
  const double rh[3] = {rad.sin_theta(ix) * rad.cos_phi(ix), rad.sin_theta(ix) * rad.sin_phi(ix),
                        rad.cos_theta(ix)};
  for (int k = 1; k <= m; ++k) {
    const double dot = rh[0] * ms(k, 2) + rh[1] * ms(k, 3) + rh[2] * ms(k, 4);
    for (int c = 1; c <= 3; ++c) rho_pt(k, 1 + c) -= 2.0 * rh[c - 1] * dot;
  }
}

// Obtains each D coefficient as the derivative of the energy with respect to one projection sum:
// the density of a unit projection sum is integrated with the potential of the actual density.
void paw_potential(fview<const double, 3> becsum, fview<double, 3> d, double* energy) {
  start_clock("PAW_pot");
  const int nat = ions_base::nat, nspin = spin_layout::nspin, nspin_magn = spin_layout::nspin_mag,
            nc = spin_layout::nspin_channels;
  const long npair = d.extent(1);
  farray<double, 3> unit_becsum(npair, std::max(nat, 1), nspin);
  unit_becsum.fill(0.0);
  d.fill(0.0);
  double e_tot = 0.0;
  int ia_s = 1, ia_e = 0, key = 0;
  paw_init::paw_atom_block(ia_s, ia_e, key);
  make_group(ia_s);

  for (int a = ia_s; a <= ia_e; ++a) {
    const int nt = ions_base::ityp(a);
    const auto& u = uspp_param::upf(nt);
    if (!u.is_paw) continue;
    paw_info i = info_of(a, 1);
    // Repeated for each atom because the number of angular points depends on the species.
    set_points(i);
    const int m = i.mesh, L2 = i.l_plus1 * i.l_plus1;
    farray<double, 3> rho_lm(m, L2, nspin), v_lm(m, L2, nspin), v_sum_lm(m, L2, nspin);
    const auto& g = grid_of(i);
    std::vector<double> aux(static_cast<std::size_t>(m));
    for (int part = 1; part <= 2; ++part) {
      i.part = part;
      const std::vector<double> core = core_of(i);
      const double sign = part == 1 ? 1.0 : -1.0;
      const fview<const double, 3> pfunc =
          part == 1 ? u.paw.ae_products.view() : u.paw.ps_products.view();
      const fview<const double, 3> aug =
          part == 1 ? fview<const double, 3>() : fview<const double, 3>(u.qfunc_by_l.view());
      // Set before the potential is computed, since paw_xc_potential reads it to decide on the
      // small-component terms.
      with_small_mag = part == 1 && u.has_so && nspin_magn == 4;
      paw_rho_lm(i, becsum, pfunc, rho_lm.view(), aug);
      if (with_small_mag) {
        msmall_lm.allocate(m, L2, nspin);
        g_lm.allocate(m, L2, nspin);
        paw_rho_lm(i, becsum, u.paw.ae_products_rel.view(), msmall_lm.view());
      }
      v_sum_lm.fill(0.0);
      double e = 0.0;
      paw_h_potential(i, rho_lm.view(), v_lm.column(1), energy ? &e : nullptr);
      // Processes sharing an atom all hold its full energy; counting it on key 0 alone keeps three
      // sharing processes from adding it three times.
      if (energy && key == 0) e_tot += sign * e;
      // Copied now because the exchange-correlation call below overwrites v_lm. Components beyond
      // nc have no Hartree term and keep the zero from the fill.
      for (int s = 1; s <= nc; ++s)
        for (int lm = 1; lm <= L2; ++lm)
          for (int k = 1; k <= m; ++k) v_sum_lm(k, lm, s) = v_lm(k, lm, 1);
      paw_xc_potential(i, rho_lm.view(), view_of(core), v_lm.view(), energy ? &e : nullptr);
      if (energy && key == 0) e_tot += sign * e;
      for (int s = 1; s <= nspin_magn; ++s)
        for (int lm = 1; lm <= L2; ++lm)
          for (int k = 1; k <= m; ++k) v_sum_lm(k, lm, s) += v_lm(k, lm, s);

      // The D integrals end at kkbeta, whereas the energies above are integrated over the whole
      // mesh.
      const int kk = u.kkbeta;
      for (int s = 1; s <= nspin_magn; ++s)
        for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
          for (int jh = ih; jh <= uspp_param::nh(nt); ++jh) {
            const int p = uspp::ijtoh(ih, jh, nt);
            unit_becsum(p, a, s) = 1.0;
            // Overwrites the atom's density, and the next call does the same to msmall_lm, so
            // potentials and energies have to be finished before this loop.
            paw_rho_lm(i, unit_becsum.view(), pfunc, rho_lm.view(), aug);
            if (with_small_mag)
              paw_rho_lm(i, unit_becsum.view(), u.paw.ae_products_rel.view(), msmall_lm.view());
            for (int lm = 1; lm <= L2; ++lm) {
              for (int k = 1; k <= m; ++k) aux[k - 1] = rho_lm(k, lm, s) * v_sum_lm(k, lm, s);
              d(p, a, s) += sign * simpson_of(kk, aux, g.rab.view());
              // The small-component field couples only to the magnetization components, 2 to 4.
              if (s >= 2 && with_small_mag) {
                for (int k = 1; k <= m; ++k) aux[k - 1] = msmall_lm(k, lm, s) * g_lm(k, lm, s);
                d(p, a, s) += sign * simpson_of(kk, aux, g.rab.view());
              }
            }
            // Back to zero, so that the next pair again starts from a single nonzero entry.
            unit_becsum(p, a, s) = 0.0;
          }
      // Released for each atom, since the next one may have another mesh or number of harmonics.
      if (with_small_mag) {
        msmall_lm.deallocate();
        g_lm.deallocate();
      }
      with_small_mag = false;
    }
  }

  // The group has computed the same coefficients several times; only key 0 may contribute to the
  // image sum.
  if (key != 0) {
    e_tot = 0.0;
    d.fill(0.0);
  }
  mp::mp_sum(e_tot, mp_images::image_comm);
  mp::mp_sum(fview<double, 1>(d.data(), static_cast<long>(d.size())), mp_images::image_comm);
  if (energy) *energy = e_tot;
  free_group();
  stop_clock("PAW_pot");
}

// Pairs the Hartree potential of the first density with the second density. No group is formed
// because nothing here uses angular points; processes sharing an atom simply repeat the work.
double paw_ddot(fview<const double, 3> bec1, fview<const double, 3> bec2) {
  start_clock("PAW_ddot");
  double result = 0.0;
  int ia_s = 1, ia_e = 0, key = 0;
  paw_init::paw_atom_block(ia_s, ia_e, key);
  const int nspin_magn = spin_layout::nspin_mag, nc = spin_layout::nspin_channels;
  for (int a = ia_s; a <= ia_e; ++a) {
    const int nt = ions_base::ityp(a);
    const auto& u = uspp_param::upf(nt);
    if (!u.is_paw) continue;
    paw_info i = info_of(a, 1);
    const int m = i.mesh, L2 = i.l_plus1 * i.l_plus1;
    const auto& g = grid_of(i);
    farray<double, 3> rho1(m, L2, spin_layout::nspin), rho2(m, L2, spin_layout::nspin);
    farray<double, 2> v(m, L2);
    std::vector<double> aux(static_cast<std::size_t>(m));
    for (int part = 1; part <= 2; ++part) {
      i.part = part;
      const double sign = part == 1 ? 1.0 : -1.0;
      const fview<const double, 3> pfunc =
          part == 1 ? u.paw.ae_products.view() : u.paw.ps_products.view();
      const fview<const double, 3> aug =
          part == 1 ? fview<const double, 3>() : fview<const double, 3>(u.qfunc_by_l.view());
      paw_rho_lm(i, bec1, pfunc, rho1.view(), aug);
      paw_h_potential(i, rho1.view(), v.view());
      paw_rho_lm(i, bec2, pfunc, rho2.view(), aug);
      for (int lm = 1; lm <= L2; ++lm) {
        for (int k = 1; k <= m; ++k) {
          double r = 0.0;
          for (int s = 1; s <= nc; ++s) r += rho2(k, lm, s);
          aux[k - 1] = v(k, lm) * r;
        }
        // The factor 0.5 makes the product of a set with itself its Hartree energy, here
        // integrated up to kkbeta.
        result += sign * 0.5 * simpson_of(u.kkbeta, aux, g.rab.view());
      }
      // The spin term uses up minus down for two components and the dot product of the vectors for
      // four; the prefactor is 1 / pi, about 0.318.
      if (nspin_magn == 2 || nspin_magn == 4) {
        const double f = 0.5 * 2.0 / std::numbers::pi;
        for (int lm = 1; lm <= L2; ++lm) {
          for (int k = 1; k <= m; ++k) {
            if (nspin_magn == 2) {
              aux[k - 1] = (rho1(k, lm, 1) - rho1(k, lm, 2)) * (rho2(k, lm, 1) - rho2(k, lm, 2));
            } else {
              aux[k - 1] = 0.0;
              for (int c = 2; c <= 4; ++c) aux[k - 1] += rho1(k, lm, c) * rho2(k, lm, c);
            }
          }
          result += sign * f * simpson_of(u.kkbeta, aux, g.rab.view());
        }
      }
    }
  }
  // As in paw_potential, an atom shared by several processes enters the sum once.
  if (key != 0) result = 0.0;
  mp::mp_sum(result, mp_images::image_comm);
  stop_clock("PAW_ddot");
  return result;
}

}  // namespace sorvane::paw_onecenter
