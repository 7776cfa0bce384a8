// absorbix: X-ray absorption cross sections of one absorbing atom by Lanczos recursion (STEP 1)
// and continued fractions (STEP 2). A plot-only run (xonly_plot) recomputes the spectrum from the
// absorption save file alone; a full run sets up the saved ground state on the absorption k
// points and the reconstruction data of the absorbing atom, runs the chains of every k point
// (continued from the save file with restart_mode = 'restart'), writes the save file and the
// spectrum.
#include <string>
#include <vector>

#include "groundstate/density/print_ks_energies.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "savedrun/read_file.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/absorbix_reports.hpp"
#include "xray/absorbix_save_file.hpp"
#include "xray/absorbix_setup.hpp"
#include "xray/absorption_kpoints.hpp"
#include "xray/core_states.hpp"
#include "xray/edge_energy.hpp"
#include "xray/edge_setup.hpp"
#include "xray/gipaw_projectors.hpp"
#include "xray/paw_check.hpp"
#include "xray/paw_gipaw.hpp"
#include "xray/xanes_plot.hpp"
#include "xray/xanes_step1.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::absorbix;
namespace ks = kpoint_set;
namespace sl = spin_layout;

constexpr int out = 6;

void framed(const std::string& text) {
  edit::writef(out, frame_top);
  edit::writef(out, "(5x,a)", text);
  edit::writef(out, frame_bottom);
}

// The k points of a plot-only run: the count of the save file, spin halves, weights 2/nkstot,
// shared among the pools.
void plot_only_kpoints() {
  read_header_save_file(x_save_file);
  const int nkstot = ks::nkstot;
  int nks = nkstot;
  for (int ik = 1; ik <= nkstot; ++ik) {
    sl::kpoint_spin(ik) = (sl::lsda && ik > nkstot / 2) ? 2 : 1;
    ks::wk(ik) = 2.0 / nkstot;
    for (int i = 1; i <= 3; ++i) ks::xk(i, ik) = 0.0;
  }
  divide_et_impera(ks::xk.view(), ks::wk.view(), sl::kpoint_spin.view(), sl::lsda, nkstot, nks);
  ks::nks = nks;
}

void broadening_table() {
  const std::string g = adjusted(gamma_mode);
  if (g == "file") {
    read_gamma_file();
  } else if (g == "variable") {
    if (gamma_points.allocated()) errore("absorbix", "gamma_points is already allocated", 1);
    gamma_points.allocate(2, 2);
    for (int k = 1; k <= 2; ++k)
      gamma_points(k, 1) = gamma_energy(k), gamma_points(k, 2) = gamma_value(k);
    n_gamma_points = 2;
  } else {
    return;
  }
  if (gamma_tab.allocated()) errore("absorbix", "gamma_tab is already allocated", 1);
  initialize_gamma_tab();
  gamma_points.deallocate();
}

// STEP 1 of a full run: the chains of every run and k point (those a restart finds done are
// kept), then the save file. Returns the core-level energy of the edge (eV).
double step1(farray<double, 3>& la, farray<double, 3>& lb, farray<double, 2>& xnorm,
             farray<int, 2>& ncalcv, const farray<double, 1>& core_wfn,
             const farray<int, 3>& paw_iltonhb) {
  write_calculation_type(xang_mom, nl_init);
  double core_energy = edge_energy::gete(adjusted(uspp_param::upf(xiabs).element), edge);
  if (adjusted(restart_mode) == "restart") {
    double stored = 0.0;
    read_header_save_file(x_save_file);
    read_save_file(la, lb, xnorm, ncalcv, x_save_file, stored);
  }
  save_file_version = 2;
  const std::string kind = save_file_kind_for(nl_init, xang_mom);
  if (!kind.empty()) save_file_kind = kind;
  const int l = nl_init[1];
  if (l == 0 && xang_mom == 1)
    xanes_dipole(la, lb, ncalcv, xnorm, core_wfn, paw_iltonhb, terminator, verbosity);
  else if (l == 0 && xang_mom == 2)
    xanes_quadrupole(la, lb, ncalcv, xnorm, core_wfn, paw_iltonhb, terminator, verbosity);
  else if (l == 1 && xang_mom == 1)
    xanes_dipole_general_edge(la, lb, ncalcv, nl_init, xnorm, core_wfn, paw_iltonhb, terminator,
                              verbosity);
  write_save_file(la, lb, xnorm, ncalcv, x_save_file, core_energy);
  return core_energy;
}

void xanes(farray<double, 3>& la, farray<double, 3>& lb, farray<double, 2>& xnorm,
           farray<int, 2>& ncalcv, const farray<double, 1>& core_wfn,
           const farray<int, 3>& paw_iltonhb) {
  double core_energy = 0.0;  // eV
  if (!xonly_plot) {
    core_energy = step1(la, lb, xnorm, ncalcv, core_wfn, paw_iltonhb);
    // A STEP 1 stopped at its time limit left in the save file what a restart needs.
    if (adjusted(save_file_kind) == "unfinished") stop_absorbix(0);
    edit::writef(out, "(5x,\"... Begin STEP 2 ...\",/)");
    edit::writef(out, "(5x,a)",
                 std::string("The spectrum is calculated using the following parameters:"));
  } else {
    framed("                          Reading x_save_file");
    read_save_file(la, lb, xnorm, ncalcv, x_save_file, core_energy);
    if (save_file_version == 1 && xe0_is_default()) {
      edit::writef(out, "(5x,3a)", std::string("STOP: the variable 'xe0' must be assigned in "),
                   std::string("input file"), std::string(" (since save_file_version = 1)"));
      stop_absorbix(1);
    }
    // A STEP 1 stopped at its time limit left what a restart needs, not a spectrum.
    if (adjusted(save_file_kind) == "unfinished") stop_absorbix(0);
    edit::writef(out, frame_top);
    edit::writef(out, "(5x,a,a)",
                 std::string("               Starting the calculation of the spectrum"));
    edit::writef(out, frame_bottom);
    edit::writef(out, "(5x,a)", std::string("Using the following parameters:"));
  }
  if (xe0_is_default()) {
    edit::writef(out, "(8x,a,f9.4,a)", std::string("energy-zero of the spectrum [eV]: "), ef);
    xe0_ry = ef / rytoev;
  } else {
    edit::writef(out, "(8x,a,f9.4,a)", std::string("xe0 [eV]: "), xe0);
    xe0_ry = xe0 / rytoev;
  }
  write_report_cut_occ_states(cut_occ_states, core_energy);
  if (xang_mom == 1)
    plot_xanes_dipole(la, lb, xnorm, ncalcv, terminator, core_energy / rytoev);
  else
    plot_xanes_quadrupole(la, lb, xnorm, ncalcv, terminator, core_energy / rytoev);
  edit::writef(out, "(5x,\"Cross-section successfully written in \",a,/)",
               std::string("xanes.dat"));
  if (!xonly_plot) edit::writef(out, "(5x,\"... End STEP 2 ...\",/)");
}

void absorbix_main() {
  mp_global::mp_startup();
  environment::environment_start("Absorbix");
  banner_absorbix();

  std::vector<std::string> files;
  farray<double, 1> radii({0, 3});
  read_input_and_bcast(files, radii);
  write_sym_param_to_stdout();
  select_nl_init(edge, nl_init, n_lanczos);
  const std::string calc = adjusted(calculation);
  start_clock(calc);

  farray<double, 1> core_wfn;
  farray<int, 3> paw_iltonhb;
  if (xonly_plot)
    plot_only_kpoints();
  else
    full_run_setup(files, radii, core_wfn, paw_iltonhb);
  broadening_table();
  xnitermax = xniter;
  // The two coefficient arrays, and their gathered copies of the save file.
  require_memory("xniter = " + std::to_string(xniter) + " Lanczos steps",
                 8.0 * xnitermax * n_lanczos * (2.0 * ks::nks + 3.0 * ks::nkstot));
  if (!xonly_plot && adjusted(verbosity) == "high") check_paw_projectors(xiabs);
  farray<double, 3> la(xnitermax, n_lanczos, ks::nks), lb(xnitermax, n_lanczos, ks::nks);
  farray<double, 2> xnorm(n_lanczos, ks::nks);
  farray<int, 2> ncalcv(n_lanczos, ks::nks);
  calculated.allocate(n_lanczos, ks::nks);
  la = 0.0, lb = 0.0, xnorm = 0.0, ncalcv = 0, calculated = 0;

  if (calc == "xanes") {
    xanes(la, lb, xnorm, ncalcv, core_wfn, paw_iltonhb);
  } else if (calc == "rxes")
    errore("Main", "rxes Not yet implemented", 1);
  else if (calc == "bethe_salpeter")
    errore("Main", "bethe_salpeter Not yet implemented", 1);

  la.deallocate(), lb.deallocate(), xnorm.deallocate(), ncalcv.deallocate();
  stop_clock(calc);
  print_clock(calc);
  framed("                           END JOB Absorbix");
  stop_absorbix(0);
}

}  // namespace

int main() { absorbix_main(); }
