/*
 * Hands the Kohn-Sham state counts to their own module and stops a run that asks for constraints.
 */
#include "md/option_modules.hpp"

#include <span>
#include <string>

#include "input/input_parameters.hpp"
#include "md/kohn_sham_states.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::cp_options {

namespace {
void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
}
}  // namespace

void ks_states_init(int nspin, int count_up, int count_down) {
  // The span below covers nspin entries, so nspin must be 1 or 2; with 1 the second count is not
  // handed on.
  const int counts[2] = {count_up, nspin == 2 ? count_down : 0};
  kohn_sham_states::ks_states_init(nspin, std::span<const int>(counts, std::size_t(nspin)),
                                   input_parameters::iprnks.view());
}

void init_constraint(bool constraints_on) {
  if (constraints_on) not_yet_available("init_constraint");
}

}  // namespace sorvane::cp_options
