#include "md/option_modules.hpp"

#include <string>

#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::cp_options {

namespace {
void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
}
}  // namespace

void cg_init(bool tcg) {
  if (tcg) not_yet_available("cg_init");
}

void ensemble_initval(std::string_view occupations) {
  const std::string_view o = trim_trailing(occupations);
  if (o == "ensemble" || o == "ensemble-dft" || o == "edft") not_yet_available("ensemble_initval");
}

void sic_initval(std::string_view sic) {
  if (trim_trailing(sic) != "none") not_yet_available("sic_initval");
}

void wannier_init(bool wannier_on) {
  if (wannier_on) not_yet_available("wannier_init");
}

void pres_ai_init(bool abivol, bool abisur) {
  if (abivol || abisur) not_yet_available("pres_ai_init");
}

void ldau_init0(bool lda_plus_u) {
  if (lda_plus_u) not_yet_available("ldau_init0");
}

void ldaupen_init(bool step_pen) {
  if (step_pen) not_yet_available("ldaupen_init");
}

void ks_states_init(int nspin, int count_up, int count_down) {
  if (count_up > 0 || (nspin == 2 && count_down > 0)) not_yet_available("ks_states_init");
}

void init_constraint(bool constraints_on) {
  if (constraints_on) not_yet_available("init_constraint");
}

}  // namespace sorvane::cp_options
