/*
 * Defines the replaceable function objects and gives each a default that reports its own name
 * through errore. restore_defaults installs them during static initialization and can be called
 * again to drop any replacements.
 */
#include "groundstate/electrons_calls.hpp"

#include <string>
#include <string_view>

#include "runtime/error_handler.hpp"

namespace sorvane::electrons_calls {

namespace {
void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
}
}  // namespace

std::function<void(int)> c_bands;
std::function<void()> c_bands_nscf;
std::function<void()> sum_band;
std::function<void(const scf::scf_type&, scf::scf_type&, double, double&, double, int, int, int,
                   bool&)>
    mix_rho;
std::function<void()> print_ks_energies;
std::function<void()> report_mag;
std::function<void()> remove_atomic_rho;

void restore_defaults() {
  c_bands = [](int) { not_yet_available("c_bands"); };
  c_bands_nscf = [] { not_yet_available("c_bands_nscf"); };
  sum_band = [] { not_yet_available("sum_band"); };
  mix_rho = [](const scf::scf_type&, scf::scf_type&, double, double&, double, int, int, int,
               bool&) { not_yet_available("mix_rho"); };
  print_ks_energies = [] { not_yet_available("print_ks_energies"); };
  report_mag = [] { not_yet_available("report_mag"); };
  remove_atomic_rho = [] { not_yet_available("remove_atomic_rho"); };
}

namespace {
// Must stay below the function objects: within one source file, such variables are initialized in
// order of definition, so the objects exist before they are assigned. The comma expression runs
// restore_defaults for its effect.
const bool defaults_installed = (restore_defaults(), true);
}  // namespace

}  // namespace sorvane::electrons_calls
