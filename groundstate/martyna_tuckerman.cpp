/*
 * Stops the run with an error naming the routine for each Martyna-Tuckerman correction that is
 * asked for; only tag_wg_corr_as_obsolete does its work, by clearing wg_corr_up_to_date.
 */
#include "groundstate/martyna_tuckerman.hpp"

#include <string>
#include <string_view>

#include "runtime/error_handler.hpp"

namespace sorvane::martyna_tuckerman {

namespace {
// The [[noreturn]] mark lets wg_corr_ewald, which returns a double, end without a return
// statement; it holds only as long as errore does not come back for the code 1 given here.
[[noreturn]] void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  __builtin_unreachable();
}
}  // namespace

void init_wg_corr() { not_yet_available("init_wg_corr"); }

void wg_corr_h(double, int, fview<const std::complex<double>, 1>, fview<std::complex<double>, 1>,
               double&) {
  not_yet_available("wg_corr_h");
}

void wg_corr_loc(double, int, int, std::span<const double>, fview<const std::complex<double>, 2>,
                 fview<std::complex<double>, 1>) {
  not_yet_available("wg_corr_loc");
}

double wg_corr_ewald(double, int, int, std::span<const double>,
                     fview<const std::complex<double>, 2>) {
  not_yet_available("wg_corr_ewald");
}

void wg_corr_force(bool, double, int, int, fview<const int, 1>, int, fview<const double, 2>,
                   fview<const double, 2>, std::span<const double>,
                   fview<const std::complex<double>, 2>, int, fview<const std::complex<double>, 2>,
                   fview<double, 2>) {
  not_yet_available("wg_corr_force");
}

void tag_wg_corr_as_obsolete() { wg_corr_up_to_date = false; }

}  // namespace sorvane::martyna_tuckerman
