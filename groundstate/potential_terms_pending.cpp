#include "groundstate/potential_terms_pending.hpp"

#include <string>

#include "groundstate/magnetic_settings.hpp"
#include "groundstate/physics_switches.hpp"
#include "runtime/error_handler.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
[[noreturn]] void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  __builtin_unreachable();
}
}  // namespace

void add_bfield(fview<double, 2>, fview<const double, 2>) {
  if (spin_layout::nspin == 1 || magnetic_settings::i_cons == 0) return;
  not_yet_available("add_bfield");
}

void add_efield(fview<double, 1>, double&, fview<const double, 2>, bool) {
  if (!extfield::tefield) return;
  not_yet_available("add_efield");
}

void hubbard_matrix(int, int, double, std::span<const double, 3>, farray<double, 4>&) {
  not_yet_available("hubbard_matrix");
}

}  // namespace sorvane

namespace sorvane::esm {
void esm_hartree(fview<const std::complex<double>, 2>, double&, std::span<std::complex<double>>) {
  not_yet_available("esm_hartree");
}
}  // namespace sorvane::esm

namespace sorvane::martyna_tuckerman {
void wg_corr_h(double, int, fview<const std::complex<double>, 1>, fview<std::complex<double>, 1>,
               double&) {
  not_yet_available("wg_corr_h");
}
double wg_corr_ewald(double, int, int, std::span<const double>,
                     fview<const std::complex<double>, 2>) {
  not_yet_available("wg_corr_ewald");
}
}  // namespace sorvane::martyna_tuckerman

namespace sorvane::funct {
void nlc(fview<const double, 2>, fview<const double, 1>, int, double&, double&, fview<double, 2>) {
  not_yet_available("nlc");
}
}  // namespace sorvane::funct

namespace sorvane::tsvdw_module {
void tsvdw_calculate(fview<const double, 2>, fview<const double, 2>) {
  not_yet_available("tsvdw_calculate");
}
}  // namespace sorvane::tsvdw_module
