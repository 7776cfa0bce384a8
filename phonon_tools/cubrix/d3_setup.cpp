/*
 * Turns the saved ground state and the pattern files of vibrax into the shared state of a cubrix
 * run: occupations, the xc kernel, symmetry operations, displacement patterns, k pairs and the
 * modes to compute. allocate_d3 has to run before d3_setup, which writes through the pointers
 * dc::u_q0 and dc::npert0 set there. d3_setup reads the patterns first, because npert_max follows
 * from them, and only then calls allocate_pert_d3 and has the representation matrices filled. At q
 * = 0 the pointers name the same storage as the set of q, otherwise separate arrays, so code that
 * goes through them works for both cases.
 */
#include "phonon_tools/cubrix/d3_setup.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/allocate_phq.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/output/io_pattern.hpp"
#include "phonon_tools/cubrix/d3_symdyn.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "response/small_group_q.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"
#include "xc/xc_local.hpp"

namespace sorvane {

namespace {

namespace dc = d3com;
namespace sb = symm_base;
using cplx = std::complex<double>;
constexpr std::string_view routine = "d3_setup";

template <class V>
void bcast_image(V& v) {
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(v, mp_images::image_root, mp_images::image_comm);
}

std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }

// The patterns stored beside a response-density file of vibrax (read on the I/O root).
void read_patterns(std::string_view fildrho, int& nirr, farray<int, 1>& npert, farray<cplx, 2>& u,
                   std::array<double, 3>& xq_file, const std::string& dir) {
  if (io_roles.image_io) {
    xq_file = dc::xq;
    io_pattern(ions_base::nat, fildrho, nirr, npert.view(), u.view(), xq_file, dir, -1);
  }
  // The broadcasts come before the check so that every process sees the same nirr and takes the
  // same branch.
  bcast_image(nirr), bcast_image(npert), bcast_image(u), bcast_image(xq_file);
  // A representation holds at least one of the 3 nat modes, so a larger count is wrong and would
  // carry largest past the end of npert.
  if (nirr < 1 || nirr > 3 * ions_base::nat)
    errore(routine, "wrong number of representations in the pattern file of " + tr(fildrho), 1);
}

int largest(const farray<int, 1>& npert, int nirr) {
  int m = 0;
  for (int i = 1; i <= nirr; ++i) m = std::max(m, npert(i));
  return m;
}

// Occupied bands of every k point of the pool, and the shift alpha_pv of the linear systems.
void set_bands() {
  namespace bs = band_set;
  const int nbnd = bs::nbnd, nks = kpoint_set::nks;
  if (bs::degauss == 0.0) {
    // Fixed occupations put two electrons in each band: nelec = 8 gives nocc = 4 at every k point.
    const int nocc = static_cast<int>(0.5 * std::lround(kpoint_set::nelec));
    for (int ik = 1; ik <= nks; ++ik) control_lr::nbnd_occ(ik) = nocc;
  } else {
    const double x = bs::smearing_kind == -99 ? 9.572225675326942 : 3.0;
    // With smearing, bands a few widths above the Fermi energy still count as occupied: with x =
    // 3, a Fermi energy of 0.40 and degauss 0.02 the limit is 0.46.
    const double target = scf_state::energy_terms.fermi + x * bs::degauss;
    for (int ik = 1; ik <= nks; ++ik) {
      // n keeps the highest index below the limit, not a count, and stays 0 when every band lies
      // above it.
      int n = 0;
      for (int ib = 1; ib <= nbnd; ++ib)
        if (bs::et(ib, ik) < target) n = ib;
      control_lr::nbnd_occ(ik) = n;
      if (n == nbnd)
        edit::writef(io_roles.out_unit, "(5x,/,\"Possibly too few bands at point \",  i4,3f10.5)",
                     ik, kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik));
    }
  }
  // The extremes start inverted, so a pool without k points does not affect the reduction across
  // pools.
  double emin = std::numeric_limits<double>::max(), emax = -emin;
  for (int ik = 1; ik <= nks; ++ik)
    for (int ib = 1; ib <= nbnd; ++ib) {
      emin = std::min(emin, bs::et(ib, ik));
      emax = std::max(emax, bs::et(ib, ik));
    }
  if (mp_pools::pool_cross_comm != MPI_COMM_NULL) {
    mp::mp_min(emin, mp_pools::pool_cross_comm);
    mp::mp_max(emax, mp_pools::pool_cross_comm);
  }
  // Two band energies differ by at most emax - emin, so adding twice that spread keeps e_j - e_i +
  // alpha_pv positive for the projected bands. Bands from -0.5 to 0.7 give 2.4; the floor of 0.01
  // covers a vanishing spread.
  control_lr::alpha_pv = std::max(2.0 * (emax - emin), 1.0e-2);
}

// The derivative of the xc potential at the valence-plus-core density (odd in the density).
void set_dmuxc() {
  const int nnr = fft_base::dfft_dense.nnr;
  auto& dmuxc = eqv::dmuxc;
  // Points with a density within 1.0e-30 of zero keep this 0, so dmxc is not evaluated there.
  dmuxc.fill(0.0);
  const bool core = local_potential::rho_core.allocated();
  for (int r = 1; r <= nnr; ++r) {
    const double rhotot =
        scf_state::rho.r_space(r, 1) + (core ? local_potential::rho_core(r) : 0.0);
    if (rhotot > 1.0e-30) dmuxc(r, 1, 1) = dmxc(rhotot);
    // dmxc gets the magnitude and the sign is put back: a density of -0.002 gives -dmxc(0.002).
    if (rhotot < -1.0e-30) dmuxc(r, 1, 1) = -dmxc(-rhotot);
  }
}

}  // namespace

void allocate_d3() {
  const int nat = ions_base::nat, n = 3 * nat, nbnd = band_set::nbnd;
  if (dc::d3dyn.allocated()) errore("allocate_d3", "the arrays of cubrix exist already", 1);
  qpoint::lgamma = dc::lgamma;
  qpoint::xq = dc::xq;
  qpoint::nksq = dc::nkpair;
  allocate_phq();
  dc::psidqvpsi = farray<cplx, 2>(nbnd, nbnd);
  dc::d3dyn = farray<cplx, 3>(n, n, n);
  dc::d3dyn.fill(0.0);
  // ef_sh is allocated only with smearing, so code that touches it has to test degauss first.
  if (band_set::degauss != 0.0) {
    dc::ef_sh = farray<double, 1>(n);
    dc::ef_sh.fill(0.0);
  }
  for (farray<cplx, 3>* a :
       {&dc::d3dyn_aux1, &dc::d3dyn_aux2, &dc::d3dyn_aux3, &dc::d3dyn_aux4, &dc::d3dyn_aux5,
        &dc::d3dyn_aux6, &dc::d3dyn_aux7, &dc::d3dyn_aux8, &dc::d3dyn_aux9}) {
    *a = farray<cplx, 3>(n, n, n);
    a->fill(0.0);
  }
  if (dc::lgamma) {
    dc::vloc_q0 = &eqv::vlocq;
    dc::u_q0 = &modes::u;
    dc::npert0 = &modes::npert;
    dc::vkb_q0 = &uspp::vkb;
  } else {
    dc::vloc_q0_own = farray<double, 2>(gvect::ngm, ions_base::nsp);
    dc::u_q0_own = farray<cplx, 2>(n, n);
    dc::npert0_own = farray<int, 1>(n);
    dc::vkb_q0_own = farray<cplx, 2>(kpoint_basis::npwx, std::max(uspp::nkb, 1));
    dc::vloc_q0 = &dc::vloc_q0_own;
    dc::u_q0 = &dc::u_q0_own;
    dc::npert0 = &dc::npert0_own;
    dc::vkb_q0 = &dc::vkb_q0_own;
  }
  dc::cart_todo = farray<bool, 1>(n);
  dc::cart_todo.fill(false);
}

void allocate_pert_d3() {
  const int n = 3 * ions_base::nat, m = dc::npert_max;
  if (dc::irr_mat.allocated()) errore("allocate_pert_d3", "the matrices exist already", 1);
  // The third index has room for the 48 operations a crystal point group can have, and the last
  // for 3 nat representations, the case where each holds one mode.
  dc::irr_mat = farray<cplx, 4>(m, m, 48, n);
  dc::irr_mat_mq = farray<cplx, 3>(m, m, n);
  dc::irr_mat.fill(0.0);
  dc::irr_mat_mq.fill(0.0);
  if (dc::lgamma) {
    dc::irr_mat0 = &dc::irr_mat;
  } else {
    dc::irr_mat0_own = farray<cplx, 4>(m, m, 48, n);
    dc::irr_mat0_own.fill(0.0);
    dc::irr_mat0 = &dc::irr_mat0_own;
  }
}

void d3_mode_block(int nmodes, int npool, int ipool, int& first, int& last) {
  // Example: 8 modes on 3 pools give per = 2 and rest = 2, so the blocks are 1..3, 4..6 and 7..8.
  // With 2 modes on 3 pools the last pool gets first = 3 and last = 2, an empty loop.
  const int per = nmodes / npool, rest = nmodes % npool;
  first = 1 + ipool * per + std::min(ipool, rest);
  last = first + per + (ipool < rest ? 1 : 0) - 1;
}

void d3_setup() {
  start_clock("d3_setup");
  const int nat = ions_base::nat, nmodes = 3 * nat;

  // 1-4. Potential, xc kernel, bands.
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);
  set_dmuxc();
  set_bands();

  // 5. Symmetry: the crystal operations of the saved run (found on its FFT grid), the small
  // group of q moved to the front, rtau for all of them.
  dc::nsym_q0 = sb::nsym;
  std::array<bool, sb::max_sym> sym{};
  for (int i = 0; i < dc::nsym_q0; ++i) sym[i] = true;
  bool mq = false;
  smallg_q(dc::xq, 0, cell_base::at.view(), cell_base::bg.view(), dc::nsym_q0, sb::s.view(), sym,
           mq);
  dc::nsym_q = sb::copy_sym(dc::nsym_q0, sym);
  // sb::nsym holds the full count while the inverses and Cartesian matrices are formed, since
  // operations outside the small group are used too; it then drops to the small group's count and
  // stays there.
  sb::nsym = dc::nsym_q0;
  sb::inverse_s();
  sb::s_axis_to_cart();
  sb::nsym = dc::nsym_q;
  sgam_ph_new(cell_base::at.view(), cell_base::bg.view(), dc::nsym_q0, sb::s.view(),
              sb::atom_map.view(), ions_base::tau.view(), modes::rtau.view(), nat);
  dc::nmodes = modes::nmodes = nmodes;
  // set_sym_irr takes this flag by reference and replaces it with what smallgq finds for q.
  dc::minus_q = true;

  // 6-7. The patterns vibrax stored with its response densities, in its "_ph0/" directory.
  const std::string saved_dir = io_files::tmp_dir;
  std::string dir = tr(io_files::tmp_dir);
  // For q not zero tmp_dir already ends in "_ph0/" (see d3_readin), so the suffix is added only at
  // q = 0.
  if (dc::lgamma) {
    dir += "_ph0/";
    if (dir.size() > io_files::name_length)
      errore(routine, "the scratch directory " + dir + " is longer than 256 characters", 1);
  }
  std::array<double, 3> xq_file{};
  read_patterns(tr(dc::fildrho), modes::nirr, modes::npert, modes::u, xq_file, dir);
  // A summed deviation above 1.0e-4 means the densities belong to another q: 0.5 against 0.50003
  // passes, 0.5 against 0.501 stops the run.
  if (std::abs(xq_file[0] - dc::xq[0]) + std::abs(xq_file[1] - dc::xq[1]) +
          std::abs(xq_file[2] - dc::xq[2]) >
      1.0e-4)
    errore(routine, "Wrong drho for q", 1);
  dc::npert_max = largest(modes::npert, modes::nirr);
  if (!dc::lgamma) {
    read_patterns(tr(dc::fild0rho), dc::n_irr0, *dc::npert0, *dc::u_q0, xq_file, dir);
    if (std::abs(xq_file[0]) + std::abs(xq_file[1]) + std::abs(xq_file[2]) > 1.0e-4)
      errore(routine, "Wrong drho for Gamma", 2);
    dc::npert_max = std::max(dc::npert_max, largest(*dc::npert0, dc::n_irr0));
  }

  // 8-9. Representation matrices and the k pairs.
  allocate_pert_d3();
  set_sym_irr(nat, cell_base::at.view(), cell_base::bg.view(), dc::xq, sb::s.view(),
              sb::inv_op.view(), dc::nsym_q0, modes::rtau.view(), sb::atom_map.view(),
              dc::small_ops.view(), dc::nsym_q, dc::minus_q, dc::irot_mq, dc::irr_mat.view(),
              dc::irr_mat_mq.view(), dc::npert_max, modes::u.view(), modes::npert.view(),
              modes::nirr, dc::g_ops.view(), dc::g_mq, dc::iverbosity);
  const int nks = kpoint_set::nks;
  // For q not zero the list alternates k and k+q, so pair 3 is made of points 5 and 6; at q = 0 a
  // point is its own partner.
  dc::nkpair = dc::lgamma ? nks : nks / 2;
  qpoint::nksq = dc::nkpair;
  qpoint::ikks = farray<int, 1>(std::max(dc::nkpair, 1));
  qpoint::ikqs = farray<int, 1>(std::max(dc::nkpair, 1));
  for (int i = 1; i <= dc::nkpair; ++i) {
    qpoint::ikks(i) = dc::lgamma ? i : 2 * i - 1;
    qpoint::ikqs(i) = dc::lgamma ? i : 2 * i;
  }
  if (!dc::lgamma) {
    set_d3irr(nat, cell_base::at.view(), cell_base::bg.view(), sb::s.view(), sb::inv_op.view(),
              dc::nsym_q0, modes::rtau.view(), sb::atom_map.view(), dc::small_ops.view(),
              dc::irr_mat0->view(), dc::npert_max, dc::u_q0->view(), dc::npert0->view(), dc::n_irr0,
              dc::iverbosity);
  } else {
    dc::n_irr0 = modes::nirr;
  }

  // 10. Back to the scratch directory of the run.
  io_files::tmp_dir = saved_dir;
  dc::npert_max = std::max(largest(modes::npert, modes::nirr), largest(*dc::npert0, dc::n_irr0));

  // 11. Core correction.
  dc::any_nlcc = false;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    if (uspp_param::upf(nt).core_correction) dc::any_nlcc = true;
  if (dc::any_nlcc) nlcc_ph::drc.allocate({1, gvect::ngm}, {1, ions_base::nsp});

  // 12. The block of q = 0 modes of this pool.
  d3_mode_block(nmodes, mp_pools::npool, mp_pools::pool_index, dc::mode_first, dc::mode_last);

  // 13-14. The q = 0 modes of this run and the rows of the tensor file.
  dc::q0mode.fill(false);
  // A first entry of zero or less asks for all modes; otherwise the list ends at the first such
  // entry, so 3, 5, 0 selects modes 3 and 5.
  if (dc::q0mode_todo(1) <= 0) {
    for (int nu = 1; nu <= nmodes; ++nu) dc::q0mode(nu) = true;
    dc::all_modes_gamma = dc::lgamma;
  } else {
    for (int i = 1; i <= dc::q0mode_size && dc::q0mode_todo(i) > 0; ++i)
      dc::q0mode(dc::q0mode_todo(i)) = true;
    dc::all_modes_gamma = false;
  }
  const auto& u0 = *dc::u_q0;
  for (int i = 1; i <= nmodes; ++i) {
    double w = 0.0;
    for (int mu = 1; mu <= nmodes; ++mu)
      if (dc::q0mode(mu)) w += std::norm(u0(i, mu));
    // A Cartesian row is needed when some selected pattern moves it: a single component of 0.01
    // gives w = 1.0e-4 and sets the flag, one of 1.0e-5 gives 1.0e-10 and does not.
    dc::cart_todo(i) = w > 1.0e-8;
  }
  stop_clock("d3_setup");
}

}  // namespace sorvane
