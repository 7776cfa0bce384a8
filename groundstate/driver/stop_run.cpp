#include "groundstate/driver/stop_run.hpp"

#include "fft/fft_base.hpp"
#include "fft/stick_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/plugin_hooks.hpp"
#include "groundstate/driver/print_clock_pw.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/dynamics/dynamics_module.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/fields/xdm_module.hpp"
#include "groundstate/hamiltonian/cegterg.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "groundstate/hubbard/wannier_new.hpp"
#include "groundstate/paw/paw_init.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/pseudo_types.hpp"
#include "pseudo/radial_grids.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "structure/bp.hpp"
#include "structure/constraints_module.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/sym_rho.hpp"
#include "structure/symm_base.hpp"
#include "xc/funct.hpp"
#include "xc/london.hpp"
#include "xc/tsvdw.hpp"

namespace sorvane {

void check_tempdir(std::string_view tmp_dir, bool& existed, bool& shared) {
  const MPI_Comm image = mp_images::image_comm;
  int ios = 0;
  if (io_roles.image_io) ios = wrappers::f_mkdir_safe(tmp_dir);
  mp::mp_bcast(ios, io_roles.image_io_rank, image);
  existed = ios == -1;
  if (ios > 0) errore("check_tempdir", "tmp_dir cannot be opened", 1);

  // Each process now creates the directory where it does not see it: only when every process
  // found it already is it one directory on a shared file system.
  int mine = wrappers::f_mkdir_safe(tmp_dir);
  mp::mp_sum(mine, image);
  shared = mine == -mp::mp_size(image);
}

void clean_tempdir(std::string_view directory) {
  const std::string dir(trim_trailing(directory));
  const std::string prefix(trim_trailing(io_files::prefix));
  if (dir.size() + prefix.size() > io_files::name_length)
    errore("clean_tempdir", "directory and prefix longer than 256 characters",
           static_cast<int>(dir.size() + prefix.size()));
  if (!io_roles.image_io) return;
  for (std::string_view extension : {".update", ".md", ".bfgs"})
    io_files::delete_if_present(path_inside(dir, prefix + std::string(extension), "clean_tempdir"),
                                true);
}

void openfil(const openfil_inputs& in) {
  using namespace work_buffers;
  wfc.nword = in.npwx * in.nbnd * in.npol;
  satwfc.nword = in.npwx * in.natomwfc * in.npol;
  hub.nword = in.npwx * in.nwfcU * in.npol;
  ewfc.nword = ewfcm.nword = ewfcp.nword = wfc.nword;

  auto open = [](buffer& b) {
    buffers::open_buffer(b.unit, b.extension, b.nword, control_flags::disk_level);
    b.opened = true;
  };
  if (in.hubbard_buffer) open(hub);
  if (in.atomic_buffer) open(satwfc);
  if (in.efield_buffers) {
    open(ewfc);
    open(ewfcm);
    open(ewfcp);
  }
}

void close_files(bool success) {
  using namespace work_buffers;
  namespace cf = control_flags;
  auto close = [](buffer& b, bool remove) {
    if (!b.opened) return;
    buffers::close_buffer(b.unit, remove ? "DELETE" : "KEEP");
    b.opened = false;
  };
  close(wfc, success && (cf::collect_wfc || cf::disk_level < 0));
  // Projectors read from the "hub" file of an earlier run stay: the file is that run's result.
  const bool hub_from_file = trim_trailing(ldaU::u_projection) == "file";
  close(hub, cf::disk_level < 0 && !hub_from_file);
  for (buffer* b : {&satwfc, &ewfc, &ewfcm, &ewfcp}) close(*b, cf::disk_level < 0);
  mp::mp_barrier(mp_images::image_comm);
}

void clean_pw(bool all) {
  // Species, ions and what was read with them.
  if (all) {
    if (uspp_param::upf.allocated()) {
      for (long nt = 1; nt <= uspp_param::upf.extent(1); ++nt)
        pseudo_types::deallocate_pseudo_upf(uspp_param::upf(nt));
      uspp_param::upf.deallocate();
    }
    // The species' meshes: a later transfer reads the pseudopotentials again.
    radial_grids::deallocate_radial_grid(read_pseudo_mod::rgrid);
    read_pseudo_mod::rgrid.deallocate();
    read_pseudo_mod::msh.deallocate();
    ions_base::deallocate_ions_base();
    sawtooth_field::forcefield.deallocate();
    symm_base::atom_map.deallocate();
    dynamics_module::deallocate_dyn_vars();
    london_module::dealloca_london();
    xdm_module::cleanup_xdm();
    constraints_module::deallocate_constraint();
    band_set::f_inp.deallocate();
    // The analytic parameters are read with the pseudopotentials and live as long as they do.
    m_gth::deallocate_gth();
  }
  bp::deallocate_bp_efield();
  bp::nx_el.deallocate();
  ktetra::tetra.deallocate();
  ktetra::ntetra = 0;

  // The dense-sphere G vectors and the density symmetrization.
  gvect::deallocate_gvect();
  if (!control_flags::variable_cell) {
    gvect::gshell_sq = {};
    gvect::gshell_sq_own.deallocate();
  }
  symme::sym_rho_deallocate();
  paw_init::deallocate_paw_internals();

  // Density and potential records and the real-space arrays of the grids.
  scf::destroy_scf_type(scf_state::rho);
  scf::destroy_scf_type(scf_state::v);
  scf::destroy_scf_type(scf_state::vnew);
  {
    namespace lp = local_potential;
    lp::kedtau.deallocate();
    lp::vltot.deallocate();
    lp::rho_core.deallocate();
    lp::rhog_core.deallocate();
    lp::psic.deallocate();
    lp::vrs.deallocate();
    // Local potential, structure factors and the plane-wave lists.
    lp::vloc.deallocate();
    lp::strf.deallocate();
  }
  // The basis arrays the Davidson solvers keep between calls.
  release_davidson_work();
  kpoint_set::ngk.deallocate();
  kpoint_set::igk_k.deallocate();
  kpoint_basis::igk.deallocate();
  kpoint_basis::g2kin.deallocate();
  interpolation_tables::deallocate_tables();
  spin_orbit::fcoef.deallocate();

  // Smooth grid, kinetic factors, projectors, analytic parameters, noncollinear data.
  gvecs::deallocate_gvecs();
  gvecw::deallocate_gvecw();
  uspp::deallocate_uspp();
  noncollin_module::deallocate_noncol();

  // Bands and wavefunctions, and the work grids.
  band_set::et.deallocate();
  band_set::wg.deallocate();
  band_set::btype.deallocate();
  basis::swfcatom.deallocate();
  deallocate_ldau(all);  // the Hubbard projectors; with all, the offsets and overlaps too
  wavefunctions_module::deallocate_wavefunctions();

  // Grid layouts and the stick map; the real-space augmentation lists, the Wannier projections
  // and the exact-exchange store, which the next set-up builds again.
  fft_types::fft_dlay_deallocate(fft_base::dfft_dense);
  fft_types::fft_dlay_deallocate(fft_base::dffts);
  // The Tkatchenko-Scheffler tables and results are sized on the dense grid and the atoms: a
  // set-up that follows (the final SCF of a variable-cell relaxation) makes them again.
  tsvdw_module::tsvdw_finalize();
  stick_base::sticks_deallocate();
  realus::deallocate_realsp();
  if (exx_settings::use_wannier) wannier_clean();
  exx::deallocate_exx();
  exx::exx_grid_ready = false;
  // Exact exchange starts again from its first pass: its store of orbitals is gone.
  if (funct::exx_is_active()) funct::stop_exx();

  plugin_clean(all);
}

void finish_run(int exit_status) {
  const bool success = exit_status == 0;
  if (success) {
    // Opening and closing with deletion removes the file wherever this process names it.
    auto remove = [](std::string_view extension) {
      const int unit = find_free_unit();
      bool exists = false;
      io_files::seqopn(unit, extension, "UNFORMATTED", exists);
      file_units::close(unit, "delete");
    };
    remove("restart");
    if (io_roles.image_io) {
      remove("update");
      remove("para");
    }
  }
  close_files(success);
  print_clock_pw();
  clean_pw(true);
}

void stop_run(int exit_status) {
  finish_run(exit_status);
  environment::environment_end("TARVEL");
  mp_global::mp_global_end();
}

void closefile() {
  file_units::write_formatted(io_roles.out_unit, "     Signal Received, stopping ... ");
  stop_run(255);
}

}  // namespace sorvane
