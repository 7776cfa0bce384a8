// exportria: a saved ground-state run into the input files of BerkeleyGW. Namelist
// &input_exportria (read by the I/O process, broadcast), the saved run loaded, the runs the
// format cannot carry refused, then the writers in a fixed order, each when its flag is set.
#pragma once

#include <string>

namespace sorvane::exportria {

// The namelist, with its defaults.
struct input {
  std::string prefix = "prefix";
  std::string outdir;  // SORVANE_TMPDIR, or "./"
  int real_or_complex = 2;
  std::string symm_type = "cubic";
  bool wfng_flag = false;
  std::string wfng_file = "WFN";
  bool wfng_kgrid = false;
  int wfng_nk1 = 0, wfng_nk2 = 0, wfng_nk3 = 0;
  double wfng_dk1 = 0.0, wfng_dk2 = 0.0, wfng_dk3 = 0.0;
  bool wfng_occupation = false;
  int wfng_nvmin = 0, wfng_nvmax = 0;
  bool rhog_flag = false;
  std::string rhog_file = "RHO";
  int rhog_nvmin = 0, rhog_nvmax = 0;
  bool vxcg_flag = false;
  std::string vxcg_file = "VXC";
  bool vxc0_flag = false;
  std::string vxc0_file = "vxc0.dat";
  bool vxc_flag = false;
  std::string vxc_file = "vxc.dat";
  std::string vxc_integral = "g";
  int vxc_diag_nmin = 0, vxc_diag_nmax = 0;
  int vxc_offdiag_nmin = 0, vxc_offdiag_nmax = 0;
  bool vxc_zero_rho_core = true;
  bool vscg_flag = false;
  std::string vscg_file = "VSC";
  bool vkbg_flag = false;
  std::string vkbg_file = "VKB";
};

// Lower-cases symm_type and vxc_integral and checks the values (errore "EXPORTRIA").
void check_input(input& in);

// The refusals of the loaded run (errore "exportria", codes 3 to 7).
void refuse_run(const input& in);

// The whole program.
void exportria_main();

}  // namespace sorvane::exportria
