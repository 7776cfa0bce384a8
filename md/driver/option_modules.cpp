#include "md/driver/option_modules.hpp"

#include <span>
#include <string>

#include "input/input_parameters.hpp"
#include "md/step/kohn_sham_states.hpp"
#include "structure/constraints_module.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::cp_options {

void ks_states_init(int nspin, int count_up, int count_down) {
  const int counts[2] = {count_up, nspin == 2 ? count_down : 0};
  kohn_sham_states::ks_states_init(nspin, std::span<const int>(counts, std::size_t(nspin)),
                                   input_parameters::iprnks.view());
}

void init_constraint(bool constraints_on) {
  if (!constraints_on) return;
  namespace ip = input_parameters;
  namespace cm = constraints_module;
  cm::input.nconstr = ip::nconstr_inp;
  cm::input.tol = ip::constr_tol_inp;
  cm::input.type.assign(ip::constr_type_inp.begin(), ip::constr_type_inp.end());
  cm::input.constr = ip::constr_inp;
  cm::input.target_set.assign(ip::constr_target_set.begin(), ip::constr_target_set.end());
  cm::input.target.assign(ip::constr_target_inp.begin(), ip::constr_target_inp.end());
  // The positions of ions_base are in bohr and in the input order, as the constraint steps of
  // the step loop pass them.
  cm::init_constraint(ions_base::nat, ions_base::tau.view(), ions_base::ityp.view(), 1.0);
}

}  // namespace sorvane::cp_options
