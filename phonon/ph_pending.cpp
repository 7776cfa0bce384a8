#include "phonon/ph_pending.hpp"

#include <cstdlib>
#include <string>

#include "runtime/error_handler.hpp"

namespace sorvane::ph_pending {

namespace {
[[noreturn]] void pending(std::string_view routine) {
  errore(routine, std::string(routine) + ": not yet available", 1);
  std::abort();
}
}  // namespace

void check_initial_status(std::string&) { pending("check_initial_status"); }
void ph_writefile(std::string_view, int, int, int&) { pending("ph_writefile"); }
void ph_readfile(std::string_view, int, int, int&) { pending("ph_readfile"); }
void destroy_status_run() { pending("destroy_status_run"); }
void phq_setup() { pending("phq_setup"); }
void phq_recover() { pending("phq_recover"); }
void phq_summary() { pending("phq_summary"); }
void openfilq() { pending("openfilq"); }
void phq_init() { pending("phq_init"); }
void close_phq(bool) { pending("close_phq"); }
void phescf() { pending("phescf"); }
void phqscf() { pending("phqscf"); }
void dynmatrix_new(int) { pending("dynmatrix_new"); }
void rotate_dvscf_star(int) { pending("rotate_dvscf_star"); }
void dvanqq() { pending("dvanqq"); }
void ep_matrix_element_wannier() { pending("ep_matrix_element_wannier"); }
void elphon() { pending("elphon"); }
void elphsum() { pending("elphsum"); }
void elphsum_simple() { pending("elphsum_simple"); }
void elph_yambo_eval_and_io() { pending("elph_yambo_eval_and_io"); }
void elphsum_wannier(int) { pending("elphsum_wannier"); }
void collect_grid_files() { pending("collect_grid_files"); }
void write_qplot_data(std::string_view) { pending("write_qplot_data"); }
void print_clock_ph() { pending("print_clock_ph"); }
void setup_nscf(bool, const std::array<double, 3>&, bool) { pending("setup_nscf"); }
void set_small_group_of_q(int&, int&) { pending("set_small_group_of_q"); }

}  // namespace sorvane::ph_pending
