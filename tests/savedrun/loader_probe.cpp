// Loads a saved ground state and reports what a tool would find in it. The saved run is
// $LOADER_OUTDIR (ending in "/") with prefix $LOADER_PREFIX; $LOADER_MODE chooses:
//   full  read_file; for every band of every k point <psi|H|psi> from the buffered bands
//         against the loaded et ("maxdev_et"); the charge, Hartree and xc energies of the
//         loaded density rebuilt with v_of_rho; whether the buffer file is still on disk.
//   xml   read_xml_file: the same energies, and the summed eigenvalues of the pools.
//   nobs  read_xml_file_nobs: the shapes of et and wg and whether they hold any value.
//   time  read_file alone: its wall time, the largest over the processes ("read_file_seconds").
//   edges read_xml_file: the derived cutoffs and grid flag, the shape of tetra, the spin
//         counts and the cell factor.
// Each figure is one line "PROBE <name> <value>" from the image's I/O process.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

using namespace sorvane;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void report(const std::string& name, double value) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "(\"PROBE \",A,1X,ES24.16)", name, value);
}

// Charge, Hartree and xc energies of the loaded density.
void energies() {
  scf::scf_type v = scf_state::v;
  double ehart = 0, etxc = 0, vtxc = 0, eth = 0, etotefield = 0, charge = 0;
  v_of_rho(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(),
           ehart, etxc, vtxc, eth, etotefield, charge, v);
  report("charge", charge);
  report("nelec", kpoint_set::nelec);
  report("hartree", ehart);
  report("xc", etxc);
}

}  // namespace

int main() {
  mp_global::mp_startup();
  environment::environment_start("PROBE");
  io_files::tmp_dir = fixed_text(env("LOADER_OUTDIR"), io_files::name_length);
  io_files::prefix = fixed_text(env("LOADER_PREFIX"), io_files::name_length);
  const std::string mode = env("LOADER_MODE");
  namespace bs = band_set;
  if (mode == "full") {
    read_file();
    set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
            local_potential::kedtau.view(), scf_state::v.kin_r_space.view(),
            fft_base::dfft_dense.nnr, spin_layout::nspin, gvecs::smooth_differs);
    auto& wfc = work_buffers::wfc;
    buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, 1);
    auto& evc = wavefunctions_module::evc;
    const int npwx = kpoint_basis::npwx, npol = noncollin_module::npol, nbnd = bs::nbnd;
    farray<std::complex<double>, 2> hpsi(npwx * npol, nbnd);
    becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, mp_bands::bgrp_comm);
    double maxdev = 0.0;
    for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
      band_operators::load_kpoint(ik);
      buffers::get_buffer(std::span<std::complex<double>>(evc.data(), evc.size()), wfc.nword,
                          wfc.unit, ik);
      h_psi(npwx, kpoint_basis::npw, nbnd, evc.view(), hpsi.view());
      for (int ib = 1; ib <= nbnd; ++ib) {
        std::complex<double> e = 0;
        for (int i = 1; i <= npwx * npol; ++i) e += std::conj(evc(i, ib)) * hpsi(i, ib);
        mp::mp_sum(e, mp_pools::pool_comm);
        maxdev = std::max(maxdev, std::abs(e.real() - bs::et(ib, ik)));
      }
    }
    mp::mp_max(maxdev, mp_images::image_comm);
    report("maxdev_et", maxdev);
    buffers::close_buffer(wfc.unit, "KEEP");
    // This process's buffer file: tmp_dir + prefix + ".wfc" + its suffix.
    const std::string file = std::string(trim_trailing(io_files::tmp_dir)) +
                             std::string(trim_trailing(io_files::prefix)) + ".wfc" +
                             std::string(trim_trailing(io_files::proc_suffix));
    double kept = std::filesystem::exists(file) ? 1.0 : 0.0;
    mp::mp_min(kept, mp_images::image_comm);
    report("wfc_file_kept", kept);
    energies();
  } else if (mode == "xml" || mode == "nobs") {
    if (mode == "xml")
      read_xml_file();
    else
      read_xml_file_nobs();
    double sum = 0.0, nonzero = 0.0;
    for (int ik = 1; ik <= kpoint_set::nks; ++ik)
      for (int ib = 1; ib <= bs::nbnd; ++ib) {
        sum += bs::et(ib, ik);
        if (bs::et(ib, ik) != 0.0 || bs::wg(ib, ik) != 0.0) nonzero += 1.0;
      }
    mp::mp_sum(sum, mp_pools::pool_cross_comm);
    mp::mp_sum(nonzero, mp_pools::pool_cross_comm);
    report("et_columns", static_cast<double>(bs::et.extent(2)));
    report("nks", kpoint_set::nks);
    report("et_sum", sum);
    report("et_wg_values", nonzero);
    energies();
  } else if (mode == "time") {
    mp::mp_barrier(mp_images::image_comm);
    const double start = MPI_Wtime();
    read_file();
    double seconds = MPI_Wtime() - start;
    mp::mp_max(seconds, mp_images::image_comm);
    report("read_file_seconds", seconds);
  } else if (mode == "edges") {
    read_xml_file();
    report("double_grid", gvecs::smooth_differs ? 1.0 : 0.0);
    report("gcutm", gvect::gcutm);
    report("gcut_smooth", gvecs::gcut_smooth);
    report("four_ecutwfc_over_tpiba2", 4.0 * gvecw::ecutwfc / cell_base::tpiba2);
    report("tetra_rows", static_cast<double>(ktetra::tetra.extent(1)));
    report("tetra_columns", static_cast<double>(ktetra::tetra.extent(2)));
    report("nspin", spin_layout::nspin);
    report("npol", noncollin_module::npol);
    report("nspin_mag", spin_layout::nspin_mag);
    report("nspin_channels", spin_layout::nspin_channels);
    report("nspin_grad", spin_layout::nspin_grad);
    report("cell_factor", vcsmd::cell_factor);
    report("variable_cell", control_flags::variable_cell ? 1.0 : 0.0);
  } else {
    return 2;
  }
  environment::environment_end("PROBE");
  mp_global::mp_global_end();
  return 0;
}
