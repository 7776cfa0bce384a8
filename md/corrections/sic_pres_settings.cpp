/*
 * Stores two independent groups of input settings in the namespace variables declared in the
 * header, where the rest of the program reads them. The correction settings are stored first and
 * then printed on request. The pressure settings are converted to atomic units and checked once
 * stored.
 */
#include "md/corrections/sic_pres_settings.hpp"

#include <cmath>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::sic_module {

void sic_initval(int, std::string_view sic, double sic_epsilon_in, double sic_alpha_in) {
  sic_mode = trim_trailing(sic) == "sic_mac" ? 2 : 0;
  sic_epsilon = sic_epsilon_in;
  sic_alpha = sic_alpha_in;
}

void sic_info() {
  // The correction must have been set up first: until then the mode is 0 and nothing is printed.
  if (sic_mode == 0 || !io_roles.image_io) return;
  edit::writef(6, "(/,3X,'Self-interaction correction: sic_mode = ',I2)", sic_mode);
  edit::writef(6, "(3X,'sic_epsilon = ',F8.4,',  sic_alpha = ',F8.4)", sic_epsilon, sic_alpha);
  edit::writef(6, "(A)",
               "  E_USIC_EHTE = U_hartree[rho_up + rho_dw]- sic_espilon * "
               "U_hartree[rho_up-rhp_down]");
  edit::writef(6, "(A)",
               "  E_USIC_XC   = E_xc[rho_up,rho_dw] - sic_alpha( E_xc[rho_up,rho_dw] + "
               "E_xc[rho_dw, rho_dw]) ");
}

}  // namespace sorvane::sic_module

namespace sorvane::pres_ai_mod {

void pres_ai_init(const press_ai_input& in) {
  abivol = in.abivol;
  abisur = in.abisur;
  pvar = in.pvar;
  fill_vac = in.fill_vac;
  scale_at = in.scale_at;
  t_gauss = in.t_gauss;
  jellium = false;
  rho_thr = in.rho_thr;
  step_rad = in.step_rad;
  surf_t = in.surf_t;
  dthr = in.dthr;
  r_j = in.r_j;
  h_j = in.h_j;
  delta_eps = in.delta_eps;
  delta_sigma = in.delta_sigma;
  n_cntr = in.n_cntr;
  axis = in.axis;
  P_ext = in.p_ext / au_gpa;
  P_in = in.p_in / au_gpa;
  P_fin = in.p_fin / au_gpa;
  // Comes after the divisions, so P_ext takes the already converted P_in; the p_ext of the input
  // is then unused.
  if (pvar) P_ext = P_in;
  // The step table divides by sigma = rho_thr / 3.
  if ((abivol || abisur) && rho_thr == 0.0)
    errore("pres_ai_init", "rho_thr must not be 0 with abivol or abisur", 1);
  // The comparison is with exact zero, and only abisur needs dthr.
  if (abisur && dthr == 0.0) errore("pres_ai_init", "dthr must not be 0 with abisur", 1);
}

}  // namespace sorvane::pres_ai_mod
