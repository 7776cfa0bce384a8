// The bare dynamical matrix of a saved norm-conserving ground state at q = 0, on any process
// layout. The saved run is $PROBE_OUTDIR (ending in "/") with prefix $PROBE_PREFIX; the restart
// directory of the phonon run is $PROBE_PHDIR. With identity patterns and q = 0:
//   PROBE_MODE=first: dynmat_us alone, then dynmat0_new (saved as representation 0); against
//     central differences (delta = 1e-4 bohr, bands and density held fixed, no symmetrization)
//     of force_lc + force_us and of force_lc + force_us + force_ew. The matrix is written with
//     full precision to $PROBE_MATRIX by the image's I/O process.
//   PROBE_MODE=again: the saved representation 0 is read back ("data_dyn"); dynmat0_new must
//     leave dyn as it was and write nothing.
// Figures, one line "PROBE <name> <value>" each:
//   first: dev_us, size_us (largest |dynmat_us - differences| and largest element), dev_bare,
//     size_bare, herm (largest |dyn - dyn^H|), rec_dev (|dyn_rec - dyn|), done0, saved;
//     older_dev (|dynmat0 - dynmat0_new|), older_single_dev (the same for modenum = 1 with the
//     identity and time reversal as the small group), single_size (largest element of the
//     latter);
//   again: done0 (read back), touched (1 when dyn changed), rec_dev (|read dyn_rec - file|).
#include <mpi.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/forces_stress/forces.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/bare/dynmat0.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"
#include "tests/phonon/phonon_probe.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

using probe::env;
using probe::refresh_structure_factors;
using probe::report;

// The bands of k point ik of the pool in evc and its projectors in vkb.
void load_k(int ik) { probe::load_bands_and_projectors(ik); }

// becp1 = <beta|psi> and alphap(i) = <beta|d psi/d r_i> of the bands at every k of the pool.
void projections() { probe::projections(load_k); }

farray<double, 2> forces_sum(bool ewald) {
  const int nat = ions_base::nat;
  refresh_structure_factors();
  farray<double, 2> total(3, nat), f(3, nat);
  force_lc(nat, ions_base::tau.view(), ions_base::ityp.view(), cell_base::alat, cell_base::omega,
           gvect::ngm, gvect::ngl, gvect::igtongl.view(), gvect::g.view(),
           scf_state::rho.r_space.view(), gvect::nl.view(), spin_layout::nspin,
           gvect::first_nonzero_g, control_flags::gamma_only, local_potential::vloc.view(),
           total.view());
  if (kpoint_set::nks == 1) load_k(1);
  force_us(f.view());
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) total(i, na) += f(i, na);
  if (ewald) {
    std::vector<double> zv(static_cast<std::size_t>(ions_base::nsp));
    for (int nt = 1; nt <= ions_base::nsp; ++nt) zv[nt - 1] = uspp_param::upf(nt).z_valence;
    force_ew(cell_base::alat, nat, ions_base::nsp, ions_base::ityp.view(), zv, cell_base::at.view(),
             cell_base::bg.view(), ions_base::tau.view(), cell_base::omega, gvect::g.view(),
             gvect::gg.view(), gvect::ngm, gvect::first_nonzero_g, control_flags::gamma_only,
             gvect::gcutm, local_potential::strf.view(), f.view());
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) total(i, na) += f(i, na);
  }
  return total;
}

farray<cplx, 2> differences(bool ewald) {
  const int nat = ions_base::nat, n = 3 * nat;
  const double delta = 1e-4;
  farray<cplx, 2> phi(n, n);
  for (int na = 1; na <= nat; ++na)
    for (int a = 1; a <= 3; ++a) {
      const double t0 = ions_base::tau(a, na);
      ions_base::tau(a, na) = t0 + delta / cell_base::alat;
      const farray<double, 2> fp = forces_sum(ewald);
      ions_base::tau(a, na) = t0 - delta / cell_base::alat;
      const farray<double, 2> fm = forces_sum(ewald);
      ions_base::tau(a, na) = t0;
      for (int nb = 1; nb <= nat; ++nb)
        for (int b = 1; b <= 3; ++b)
          phi(3 * (na - 1) + a, 3 * (nb - 1) + b) = -(fp(b, nb) - fm(b, nb)) / (2 * delta);
    }
  refresh_structure_factors();
  return phi;
}

void compare(const std::string& name, const farray<cplx, 2>& a, const farray<cplx, 2>& b) {
  double dev = 0, size = 0;
  for (int j = 1; j <= a.extent(2); ++j)
    for (int i = 1; i <= a.extent(1); ++i) {
      dev = std::max(dev, std::abs(a(i, j) - b(i, j)));
      size = std::max(size, std::abs(b(i, j)));
    }
  report("dev_" + name, dev);
  report("size_" + name, size);
}

}  // namespace

int main() {
  probe::start();
  const std::string mode = env("PROBE_MODE");
  probe::load_saved_run("PROBE_OUTDIR", "PROBE_PREFIX");
  auto& wfc = work_buffers::wfc;
  buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, 1);
  if (uspp::okvan) errore("bare_dynmat_probe", "norm-conserving runs only", 1);
  const int nat = ions_base::nat, n = 3 * nat;

  // q = 0 with the pool's k points, identity patterns, representation 0 to be computed.
  probe::set_q_zero();
  setup_nbnd_occ();
  probe::set_identity_patterns(n);
  dynmat::dyn = farray<cplx, 2>(n, n);
  dynmat::dyn_rec = farray<cplx, 2>(n, n);
  dynmat::dyn00 = farray<cplx, 2>(n, n);
  partial::comp_irr = farray<bool, 1>({0, n});
  partial::done_irr = farray<bool, 1>({0, n});
  partial::comp_irr(0) = true;
  control_ph::recover_code_read = -1000;
  control_ph::current_iq = 1;
  control_ph::trans = true;
  control_ph::phonon_dir = fixed_text(env("PROBE_PHDIR"), ph_lengths::name);
  nlcc_ph::drc = farray<cplx, 2>(std::max(gvect::ngm, 1), std::max(ions_base::nsp, 1));
  const std::string file = ph_restart::restart_file_name("data_dyn", 1, 0);

  if (mode == "first") {
    projections();
    dynmat_us();
    const farray<cplx, 2> us = dynmat::dyn;
    // The older driver against dynmat0_new (no DFT-D2 here): a single-mode run symmetrized by
    // the identity with time reversal, then a run of every mode. Each pass redoes representation 0.
    const auto bare_pass = [](void (*driver)()) {
      partial::done_irr(0) = false;
      dynmat::dyn.fill(cplx{});
      driver();
      return farray<cplx, 2>(dynmat::dyn);
    };
    const auto max_dev = [&](const farray<cplx, 2>& a, const farray<cplx, 2>& b) {
      double d = 0;
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) d = std::max(d, std::abs(a(i, j) - b(i, j)));
      return d;
    };
    control_ph::modenum = 1;
    modes::nsymq = 1;
    modes::minus_q = true;
    lr_symm_base::isym_minus_q = 1;
    modes::rtau = farray<double, 3>(3, 48, nat);
    const farray<cplx, 2> single_new = bare_pass(dynmat0_new);
    report("older_single_dev", max_dev(bare_pass(dynmat0), single_new));
    control_ph::modenum = 0;
    const farray<cplx, 2> older = bare_pass(dynmat0);
    dynmat::dyn.fill(cplx{});
    partial::done_irr(0) = false;
    dynmat0_new();
    const farray<cplx, 2> bare = dynmat::dyn;
    report("older_dev", max_dev(older, bare));
    report("single_size", max_dev(single_new, farray<cplx, 2>(n, n)));
    // The force differences without symmetrization (the displaced crystal has none).
    symm_base::nsym = 1;
    compare("us", us, differences(false));
    compare("bare", bare, differences(true));
    double herm = 0, rec = 0;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        herm = std::max(herm, std::abs(bare(i, j) - std::conj(bare(j, i))));
        rec = std::max(rec, std::abs(dynmat::dyn_rec(i, j) - bare(i, j)));
      }
    report("herm", herm);
    report("rec_dev", rec);
    report("done0", partial::done_irr(0) ? 1 : 0);
    int exists = io_roles.image_io && std::filesystem::exists(file) ? 1 : 0;
    report("saved", exists);
    if (io_roles.image_io) {
      std::ofstream out(env("PROBE_MATRIX"));
      out << std::setprecision(17);
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) out << bare(i, j).real() << ' ' << bare(i, j).imag() << '\n';
    }
  } else if (mode == "again") {
    int ierr = 0;
    ph_restart::ph_readfile("data_dyn", 1, 0, ierr);
    report("read_status", ierr);
    report("done0", partial::done_irr(0) ? 1 : 0);
    const farray<cplx, 2> rec = dynmat::dyn_rec;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) dynmat::dyn(i, j) = cplx(i, -j);
    const auto stamp = io_roles.image_io ? std::filesystem::last_write_time(file)
                                         : std::filesystem::file_time_type{};
    dynmat0_new();
    int touched = 0;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) touched |= dynmat::dyn(i, j) != cplx(i, -j);
    if (io_roles.image_io && std::filesystem::last_write_time(file) != stamp) touched = 1;
    report("touched", touched);
    // The matrix read back against the one the first run wrote.
    double dev = 0;
    if (io_roles.image_io) {
      std::ifstream in(env("PROBE_MATRIX"));
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
          double re = 0, im = 0;
          in >> re >> im;
          dev = std::max(dev, std::abs(rec(i, j) - cplx(re, im)));
        }
    }
    report("rec_dev", dev);
  } else {
    errore("bare_dynmat_probe", "PROBE_MODE must be first or again", 1);
  }
  buffers::close_buffer(wfc.unit, "KEEP");
  environment::environment_end("PROBE");
  mp_global::mp_global_end();
  return 0;
}
