// Loads a saved PAW run (PAW_OUTDIR ending in "/", PAW_PREFIX) and prints, on the I/O process,
// lines the whole-program PAW checks read:
//   charge Q W NELEC   the augmented density integrated over the cell, the sum of the band
//                      occupations and nelec;
//   overlap X          the largest |<psi_i|S|psi_j> - delta_ij| over the bands of every k point;
//   epaw E             the one-centre energy of the saved projection sums;
//   ddd I J S D        every one-centre D coefficient (pair, atom, spin) of those sums.
// Runs on any number of processes in one pool (the occupations are those of its k points).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

int main() {
  probe::start();
  probe::load_saved_run("PAW_OUTDIR", "PAW_PREFIX");
  const bool io = mp_world::world_rank == 0;
  const int nbnd = band_set::nbnd, npol = noncollin_module::npol, npwx = kpoint_basis::npwx;
  openfil_pp(
      {.nbnd = nbnd, .npwx = npwx, .npol = npol, .natomwfc = band_set::natomwfc, .nwfcU = 0});

  // The charge: the G = 0 component of the charge channels times the volume.
  double charge = 0.0;
  if (gvect::first_nonzero_g == 2)
    for (int s = 1; s <= spin_layout::nspin_channels; ++s)
      charge += scf_state::rho.g_space(1, s).real() * cell_base::omega;
  mp::mp_sum(charge, mp_bands::bgrp_comm);
  double occupied = 0.0;
  for (int ik = 1; ik <= kpoint_set::nks; ++ik)
    for (int ib = 1; ib <= band_set::nbnd; ++ib) occupied += band_set::wg(ib, ik);

  // S-orthonormality of the saved bands.
  namespace kps = kpoint_set;
  auto& evc = wavefunctions_module::evc;
  if (!evc.allocated()) evc = farray<cplx, 2>(static_cast<long>(npwx) * npol, nbnd);
  farray<cplx, 2> spsi(static_cast<long>(npwx) * npol, nbnd), o(nbnd, nbnd);
  farray<double, 2> ro(nbnd, nbnd);
  farray<double, 1> gk(npwx);
  auto& becp = becmod::becp;
  if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becp);
  double worst = 0.0;
  for (int ik = 1; ik <= kps::nks; ++ik) {
    int npw = 0;
    gk_sort(std::span<const double, 3>(&kps::xk(1, ik), 3), gvect::ngm, gvect::g.view(),
            gvecw::gcut_wave, npw, kps::igk_k.column(ik), gk.view());
    kps::ngk(ik) = npw;
    kpoint_basis::npw = npw;
    kpoint_basis::current_kpoint = ik;
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
    io_files::davcio(std::span<cplx>(evc.data(), evc.size()),
                     static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, ik, -1);
    init_us_2(npw, kps::igk_k.column(ik), std::span<const double, 3>(&kps::xk(1, ik), 3),
              uspp::vkb.view());
    becmod::calbec(npw, uspp::vkb.view(), evc.view(), becp);
    s_psi(npwx, npw, nbnd, evc.view(), spsi.view());
    if (control_flags::gamma_only) {
      becmod::calbec(npw, evc.view(), spsi.view(), ro.view());
      for (int j = 1; j <= nbnd; ++j)
        for (int i = 1; i <= nbnd; ++i) o(i, j) = ro(i, j);
    } else {
      becmod::calbec(npw, evc.view(), spsi.view(), o.view());
    }
    for (int j = 1; j <= nbnd; ++j)
      for (int i = 1; i <= nbnd; ++i)
        worst = std::max(worst, std::abs(o(i, j) - (i == j ? 1.0 : 0.0)));
  }
  mp::mp_max(worst, mp_images::image_comm);

  // The one-centre terms of the saved sums.
  auto& d = paw_variables::ddd_paw;
  double epaw = 0.0;
  paw_onecenter::paw_potential(scf_state::rho.becsum.view(), d.view(), &epaw);
  if (io) {
    std::printf("charge %.15e %.15e %.15e\n", charge, occupied, kpoint_set::nelec);
    std::printf("overlap %.6e\n", worst);
    std::printf("epaw %.17e\n", epaw);
    for (long s = 1; s <= d.extent(3); ++s)
      for (long a = 1; a <= d.extent(2); ++a)
        for (long p = 1; p <= d.extent(1); ++p)
          std::printf("ddd %ld %ld %ld %.17e\n", p, a, s, d(p, a, s));
  }
  stop_pp();
}
