#include "transport/plus_u_setup.hpp"

#include <string>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/text_basics.hpp"
#include "pseudo/ldau.hpp"
#include "runtime/error_handler.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::cond_plus_u {

void plus_u_setup(const farray<int, 2>& natih, int region) {
  (void)natih;
  if (!ldaU::lda_plus_u) return;
  if (ldaU::lda_plus_u_kind == 1) errore("plus_u_setup", "Full LDA+U not yet implemented", 1);
  edit::writef(6, "(a)", std::string());
  edit::writef(6, "(a)", std::string());
  edit::writef(6, "(5x,'Simplified LDA+U calculation (l_max = ',i1,') with parameters (eV):')",
               ldaU::hubbard_lmax);
  edit::writef(6, "(5x,'atomic species    L          U    alpha       J0     beta')");
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const int t = nt - 1;
    if (ldaU::hubbard_u[t] == 0.0 && ldaU::hubbard_alpha[t] == 0.0 && ldaU::hubbard_j0[t] == 0.0 &&
        ldaU::hubbard_beta[t] == 0.0)
      continue;
    edit::writef(6, "(5x,a6,12x,i1,2x,4f9.4)", std::string(trim_trailing(ions_base::atm[t])),
                 ldaU::hubbard_l[t], ldaU::hubbard_u[t] * rytoev, ldaU::hubbard_alpha[t] * rytoev,
                 ldaU::hubbard_j0[t] * rytoev, ldaU::hubbard_beta[t] * rytoev);
  }
  const std::string projection(trim_trailing(ldaU::u_projection));
  // With the pseudized projection the Hubbard term lies in the nonlocal coefficients already.
  if (projection == "pseudo") return;
  if (projection != "atomic")
    errore("plus_u_setup", "+U works only for U_projection='pseudo' or 'atomic' ", 1);
  if (noncollin_module::noncolin)
    errore("plus_u_setup", "+U for noncollinear case not yet implemented", 1);
  if (region != 2) errore("plus_u_setup", "+U atoms are allowed only in scatt. region", 1);
  errore("plus_u_setup", "plus_u_setup: atomic Hubbard projectors: not yet available", 1);
}

}  // namespace sorvane::cond_plus_u
