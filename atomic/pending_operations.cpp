// Operations of atomforge that are not built yet: a run that needs one stops here.
#include <string>

#include "atomic/ae_extensions.hpp"
#include "atomic/atomforge_runs.hpp"
#include "atomic/atomic_state.hpp"
#include "atomic/pseudo_generation.hpp"
#include "atomic/pseudo_tests.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
[[noreturn]] void not_yet(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  __builtin_unreachable();
}
}  // namespace

void run_lda_half() { not_yet("run_lda_half"); }

void dvex(int, fview<double, 1>) { not_yet("dvex"); }
void dfx_new(fview<const double, 2>, fview<double, 2>) { not_yet("dfx_new"); }
void add_exchange(double&) { not_yet("add_exchange"); }
void sic_correction(int, fview<double, 1>, fview<double, 1>, fview<double, 1>) {
  not_yet("sic_correction");
}
void esic() { not_yet("esic"); }
void compute_relpert(fview<double, 1>, fview<double, 1>, fview<double, 1>) {
  not_yet("compute_relpert");
}
void lderiv() {
  // Without channels or a file name there is nothing to compute.
  using namespace atomic_state;
  if (nld == 0 || file_logder.find_first_not_of(' ') == std::string::npos) return;
  not_yet("lderiv");
}
void c6_tfvw(int, double, const radial_grids::radial_grid_type&, fview<const double, 1>) {
  not_yet("c6_tfvw");
}
void c6_dft(int, double, const radial_grids::radial_grid_type&) { not_yet("c6_dft"); }

void test_bessel() {
  // Without a cut-off range and a box there is no test.
  using namespace atomic_state;
  if (ecutmin < 1e-4 || ecutmax < 1e-4 || ecutmin + 1e-4 > ecutmax || decut < 1e-4 || rm < 5.0)
    return;
  not_yet("test_bessel");
}
void lderivps() {
  using namespace atomic_state;
  if (nld == 0 || file_logderps.find_first_not_of(' ') == std::string::npos) return;
  not_yet("lderivps");
}
void partial_wave_expansion() {
  using namespace atomic_state;
  if (nld == 0 || file_pwe.find_first_not_of(' ') == std::string::npos) return;
  not_yet("partial_wave_expansion");
}
void calculate_gipaw_orbitals() { not_yet("calculate_gipaw_orbitals"); }
void write_paw_recon() { not_yet("write_paw_recon"); }

}  // namespace sorvane
