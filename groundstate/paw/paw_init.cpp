/*
 * Prepares the one-centre part of PAW: angular integration grids, the ddd_paw array and the
 * starting occupations. The atom block of each process decides which species get a grid in
 * paw_init_onecenter and which datasets paw_post_init frees. The setup checks the partial waves of
 * every PAW species, so it has to come before the freeing. paw_setup_done bars a second setup
 * until deallocate_paw_internals clears it.
 */
#include "groundstate/paw/paw_init.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/paw/paw_symmetry.hpp"
#include "linalg/distools.hpp"
#include "numeric/random_numbers.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane::paw_init {

namespace pv = paw_variables;
using pv::paw_radial_integrator;

// Without atoms the block is 1 to 0, so loops from first to last do nothing; otherwise the atoms
// are divided over the processes of the image.
void paw_atom_block(int& first, int& last, int& key) {
  first = 1;
  last = 0;
  key = 0;
  if (ions_base::nat < 1) return;
  block_distribute(ions_base::nat, mp_images::image_rank, mp_images::nproc_image, first, last, key);
}

namespace {

bool species_in_block(int nt, int first, int last) {
  for (int na = first; na <= last; ++na)
    if (ions_base::ityp(na) == nt) return true;
  return false;
}

// Gauss-Legendre nodes x (increasing) and weights w of n points on [-1, 1].
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(n, 0.0);
  w.assign(n, 0.0);
  // The nodes are symmetric about zero, so half of them are computed, from the largest down. For
  // odd n the last j writes the middle node twice: n = 3, j = 2 starts at cos(pi/2) = 0 and sets
  // x[1] both times.
  for (int j = 1; j <= (n + 1) / 2; ++j) {
    double z = std::cos(std::numbers::pi * (j - 0.25) / (n + 0.5));
    double pp = 0.0;
    for (;;) {
      // The recurrence leaves the Legendre polynomial P_n(z) in p1 and P_(n-1)(z) in p2; both
      // enter the derivative pp for the Newton step.
      double p1 = 1.0, p2 = 0.0;
      for (int k = 1; k <= n; ++k) {
        const double p3 = p2;
        p2 = p1;
        p1 = ((2.0 * k - 1.0) * z * p2 - (k - 1.0) * p3) / k;
      }
      pp = n * (z * p1 - p2) / (z * z - 1.0);
      const double z1 = z;
      z = z1 - p1 / pp;
      if (std::abs(z - z1) <= 1.0e-12) break;
    }
    x[j - 1] = -z;
    x[n - j] = z;
    w[j - 1] = w[n - j] = 2.0 / ((1.0 - z * z) * pp * pp);
  }
}

// Refuses the datasets the one-centre terms cannot treat.
void check_dataset(int nt) {
  const auto& u = uspp_param::upf(nt);
  const char* routine = "PAW_init_onecenter";
  for (int b = 1; b <= u.number_of_proj; ++b)
    if (u.lll(b) > 3)
      errore(routine,
             "PAW dataset of species " + std::to_string(nt) +
                 " has a projector with l above 3: the PAW symmetrization stops at l = 3",
             1);
  if (!u.has_wfc || !u.paw.ae_products.allocated() || !u.paw.ps_products.allocated())
    errore(routine,
           "PAW dataset of species " + std::to_string(nt) +
               " gives no all-electron and pseudo partial waves",
           1);
  if (!u.paw.ae_nlcc.allocated() || !u.paw.occupations.allocated() || !u.qfunc_by_l.allocated())
    errore(routine,
           "PAW dataset of species " + std::to_string(nt) +
               " lacks its core density, occupations or augmentation functions",
           1);
}

}  // namespace

// Builds a product grid on the sphere, Gauss-Legendre in cos(theta) and equal steps in phi, that
// integrates harmonics up to l_max exactly. l_exact = 6 and l_added = 2 give 5 x 9 = 45 points and
// 81 harmonics; l_max = 0 gives one point of weight 4 pi.
void paw_rad_init(int l_exact, int l_added, paw_radial_integrator& rad) {
  start_clock("PAW_rad_init");
  const int l_max = l_exact + l_added;
  rad.l_max = l_max;
  rad.l_added = l_added;
  // The count is odd and above l_max (7 and 8 both give 9), so the sum over phi cancels the terms
  // with m from 1 to l_max.
  const int n_phi = l_max + 1 + l_max % 2;
  const double dphi = 2.0 * std::numbers::pi / n_phi;
  // n nodes are exact to degree 2n - 1, which is at least l_max here: 4 nodes for l_max = 7, 5 for
  // 8.
  const int n_theta = (l_max + 2) / 2;
  std::vector<double> x, w;
  gauss_legendre(n_theta, x, w);

  const int n = n_theta * n_phi;
  rad.n_points = n;
  rad.n_lm = (l_max + 1) * (l_max + 1);
  rad.point_weights.allocate(n);
  rad.cos_phi.allocate(n);
  rad.sin_phi.allocate(n);
  rad.cos_theta.allocate(n);
  rad.sin_theta.allocate(n);
  farray<double, 2> dir(3, n);
  farray<double, 1> dir2(n);
  int ix = 0;
  for (int i = 1; i <= n_theta; ++i) {
    const double z = x[i - 1], rho = std::sqrt(1.0 - z * z);
    for (int m = 1; m <= n_phi; ++m) {
      ++ix;
      const double phi = (m - 1) * dphi;
      dir(1, ix) = rho * std::cos(phi);
      dir(2, ix) = rho * std::sin(phi);
      dir(3, ix) = z;
      const double norm2 = dir(1, ix) * dir(1, ix) + dir(2, ix) * dir(2, ix) + z * z;
      dir2(ix) = norm2;
      rad.point_weights(ix) = w[i - 1] * dphi;
      const double theta = std::acos(z / std::sqrt(norm2));
      rad.cos_phi(ix) = std::cos(phi);
      rad.sin_phi(ix) = std::sin(phi);
      rad.cos_theta(ix) = std::cos(theta);
      rad.sin_theta(ix) = std::sin(theta);
    }
  }

  rad.harmonics.allocate(n, rad.n_lm);
  ylmr2(rad.n_lm, n, dir.view(), dir2.view(), rad.harmonics.view());
  rad.weighted_harmonics.allocate(n, rad.n_lm);
  for (int lm = 1; lm <= rad.n_lm; ++lm)
    for (int p = 1; p <= n; ++p)
      rad.weighted_harmonics(p, lm) = rad.point_weights(p) * rad.harmonics(p, lm);

  // paw_gradient and paw_divergence read these tables, so the functional must be set before the
  // grid is built.
  if (funct::dft_is_gradient()) {
    rad.harmonics_dtheta.allocate(n, rad.n_lm);
    rad.harmonics_dphi.allocate(n, rad.n_lm);
    rad.harmonics_dtheta.fill(0.0);
    rad.harmonics_dphi.fill(0.0);
    farray<double, 2> dylm(n, rad.n_lm);
    for (int c = 1; c <= 3; ++c) {
      dylmr2(rad.n_lm, n, dir.view(), dir2.view(), dylm.view(), c);
      for (int p = 1; p <= n; ++p) {
        const double cp = rad.cos_phi(p), sp = rad.sin_phi(p);
        const double e_phi[3] = {-sp, cp, 0.0};
        // e_theta = e_phi x d
        const double e_theta[3] = {e_phi[1] * dir(3, p) - e_phi[2] * dir(2, p),
                                   e_phi[2] * dir(1, p) - e_phi[0] * dir(3, p),
                                   e_phi[0] * dir(2, p) - e_phi[1] * dir(1, p)};
        // Projects the Cartesian derivatives on the unit vectors of theta and phi. The phi
        // projection equals (1/sin(theta)) dY/dphi, the form paw_gradient relies on.
        for (int lm = 1; lm <= rad.n_lm; ++lm) {
          rad.harmonics_dtheta(p, lm) += dylm(p, lm) * e_theta[c - 1];
          rad.harmonics_dphi(p, lm) += dylm(p, lm) * e_phi[c - 1];
        }
      }
    }
    rad.cot_theta.allocate(n);
    for (int p = 1; p <= n; ++p) rad.cot_theta(p) = rad.cos_theta(p) / rad.sin_theta(p);
  }
  stop_clock("PAW_rad_init");
}

void paw_init_onecenter() {
  if (pv::paw_setup_done) errore("PAW_init_onecenter", "Already initialized!", 1);
  int first = 1, last = 0, key = 0;
  paw_atom_block(first, last, key);

  const int ntyp = static_cast<int>(uspp_param::upf.size());
  for (int nt = 1; nt <= ntyp; ++nt)
    if (uspp_param::upf(nt).is_paw) check_dataset(nt);

  pv::all_atoms_paw = true;
  // Summed over all atoms rather than the block, so each process holds the full core energy
  // without a parallel sum.
  pv::paw_core_energy = 0.0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const auto& u = uspp_param::upf(ions_base::ityp(na));
    if (!u.is_paw)
      pv::all_atoms_paw = false;
    else
      pv::paw_core_energy += u.paw.core_energy;
  }

  if (pv::rad.allocated()) errore("PAW_init_onecenter", "rad is already allocated", 1);
  pv::rad.allocate(std::max(ntyp, 1));
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& u = uspp_param::upf(nt);
    // Records of species without an atom in this block stay empty, so grids may be used only for
    // atoms of the same block.
    if (!u.is_paw || !species_in_block(nt, first, last)) continue;
    int l_exact = 0, l_added = 0;
    // l_max_rho = 2 gives l_exact = 6. A spherical density keeps both values at zero, even with a
    // gradient functional, and gets the one-point grid.
    if (u.l_max_rho != 0) {
      l_exact = 3 * u.l_max_rho;
      l_added = funct::dft_is_gradient() ? 2 : 0;
    }
    paw_rad_init(l_exact, l_added, pv::rad(nt));
  }
  pv::paw_setup_done = true;
}

void allocate_paw_internals() {
  if (pv::ddd_paw.allocated()) errore("allocate_paw_internals", "ddd_paw is already allocated", 1);
  const int nhm = uspp_param::nh_max;
  // Packed storage of the pairs ih <= jh: nh_max = 8 gives 36 rows. nh_max, nat and nspin must be
  // set before.
  pv::ddd_paw.allocate(nhm * (nhm + 1) / 2, ions_base::nat, spin_layout::nspin);
}

void deallocate_paw_internals() {
  pv::ddd_paw.deallocate();
  pv::rad.deallocate();  // each record frees its own arrays
  pv::paw_setup_done = false;
}

// Fills uspp::becsum from the dataset occupations, with random off-diagonal terms if the
// wavefunctions start randomly, and leaves a symmetrized copy in scf_state::rho.becsum.
void paw_atomic_becsum() {
  if (!pv::paw_enabled) return;
  auto& becsum = uspp::becsum;
  if (!becsum.allocated())
    errore("PAW_init_becsum", "Something bad has happened: becsum is not allocated yet", 1);
  const std::string_view start = trim_trailing(control_flags::wfc_start);
  const double noise = start == "atomic+random" ? 0.05 : start == "random" ? 0.1 : 0.0;
  becsum.fill(0.0);
  const int nspin = spin_layout::nspin, nspin_magn = spin_layout::nspin_mag;
  namespace ms = magnetic_settings;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const auto& u = uspp_param::upf(nt);
    if (!u.is_paw) continue;
    const double smag = ms::starting_magnetization[nt - 1];
    int ijh = 0;
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
      ++ijh;
      const int b = uspp::indv(ih, nt), l = uspp::nhtol(ih, nt);
      // The occupation of a shell is shared equally among its 2l + 1 projectors: 4 electrons with
      // l = 1 give 4/3 each.
      const double occ = u.paw.occupations(b) / (2 * l + 1);
      if (nspin == 1) {
        becsum(ijh, na, 1) = occ;
      } else if (nspin == 2) {
        becsum(ijh, na, 1) = 0.5 * (1.0 + smag) * occ;
        becsum(ijh, na, 2) = 0.5 * (1.0 - smag) * occ;
      } else {
        becsum(ijh, na, 1) = occ;
        if (nspin_magn == 4) {
          const double a1 = ms::angle1[nt - 1], a2 = ms::angle2[nt - 1];
          becsum(ijh, na, 2) = occ * smag * std::sin(a1) * std::cos(a2);
          becsum(ijh, na, 3) = occ * smag * std::sin(a1) * std::sin(a2);
          becsum(ijh, na, 4) = occ * smag * std::cos(a1);
        }
      }
      for (int jh = ih + 1; jh <= uspp_param::nh(nt); ++jh) {
        // ijh must advance for each pair, with or without noise, to keep the packed order: (1,1),
        // (1,2), (1,3), (2,2), (2,3), (3,3) for three projectors.
        ++ijh;
        for (int s = 1; s <= nspin_magn; ++s)
          if (noise > 0.0) becsum(ijh, na, s) += noise * 2.0 * (0.5 - random_numbers::randy());
      }
    }
  }
  auto& rho_becsum = scf_state::rho.becsum;
  // Noise breaks the crystal symmetry, so symmetrization comes last; it acts on the copy, and
  // uspp::becsum keeps the raw values.
  rho_becsum = becsum;
  paw_symmetry::paw_symmetrize(rho_becsum);
}

// Frees partial-wave products, core density and local potential of the PAW species with no atom in
// this process's block, the ones for which paw_init_onecenter built no grid. With a hybrid
// functional everything is kept.
void paw_post_init() {
  if (funct::dft_is_hybrid()) return;
  const int out = io_roles.out_unit;
  edit::writef(out, "(5x,a)", "Checking if some PAW data can be deallocated... ");
  const int ntyp = static_cast<int>(uspp_param::upf.size());
  const int nproc = mp_images::nproc_image, me = mp_images::image_rank;
  farray<int, 2> info({0, nproc - 1}, {1, std::max(ntyp, 1)});
  info.fill(0);
  int first = 1, last = 0, key = 0;
  paw_atom_block(first, last, key);
  for (int nt = 1; nt <= ntyp; ++nt) {
    auto& u = uspp_param::upf(nt);
    if (species_in_block(nt, first, last) || !u.is_paw) continue;
    u.paw.ae_nlcc.deallocate();
    u.paw.ae_products.deallocate();
    u.paw.ps_products.deallocate();
    u.paw.ae_products_rel.deallocate();
    u.paw.ae_vloc.deallocate();
    info(me, nt) = 1;
  }
  // Each process marks only its own row, so the sum gathers the table. It is collective and must
  // stay outside the printing condition.
  mp::mp_sum(info, mp_images::image_comm);
  if (io_roles.image_io && control_flags::verbose_level > 0)
    for (int p = 0; p < nproc; ++p)
      for (int nt = 1; nt <= ntyp; ++nt)
        if (info(p, nt) > 0)
          edit::writef(out, "(7x,a,i4,a,10i3)", "node ", p, ", deallocated PAW data for type:", nt);
}

}  // namespace sorvane::paw_init
