// A post-processing tool that ends with stop_pp, run under mpiexec by stop_pp_check. The mode
// (first argument) says what it did with this process's wavefunction file "pp.wfc<n>" before:
//   never      nothing was opened (the saved run had collected its wavefunctions);
//   opened     opened with openfil_pp (which keeps it), after the loader said "collected";
//   collected  opened directly while the saved run had collected them (stop_pp deletes it).
// A return from stop_pp writes "returned" to stderr and ends with status 3.
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "postproc/plots/openfil_pp.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "never";
  mp_global::mp_startup();
  io_files::prefix = fixed_text("pp", io_files::name_length);
  io_files::tmp_dir = fixed_text("./", io_files::name_length);
  io_files::proc_suffix = int_to_char(mp_world::world_rank + 1);
  pp_wfc::wfc_collected = true;
  if (mode == "opened" || mode == "collected") {
    // A saved run's file: one record of 2 bands x 3 plane waves.
    bool exists = false;
    std::vector<std::complex<double>> psi(6, {1.0, -2.0});
    io_files::diropn(pp_wfc::iunwfc, "wfc", 12, exists);
    io_files::davcio(psi, 12, pp_wfc::iunwfc, 1, 1);
    if (mode == "opened") {
      file_units::close(pp_wfc::iunwfc, "keep");
      openfil_pp({.nbnd = 2, .npwx = 3, .npol = 1});
    }
  }
  stop_pp();
  std::fprintf(stderr, "returned\n");
  return 3;
}
