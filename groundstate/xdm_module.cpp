/*
 * Releases the XDM arrays and ends the run in every other operation with an error naming it;
 * init_xdm first checks the species.
 */
#include "groundstate/xdm_module.hpp"

#include <string>
#include <string_view>

#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::xdm_module {

namespace {
[[noreturn]] void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  // Tells the compiler that control cannot get here, since errore with code 1 does not return.
  __builtin_unreachable();
}
}  // namespace

void init_xdm() {
  const int ntyp = ions_base::nsp;
  // The loop below indexes upf from 1 to ntyp, so the list must be that long first.
  if (uspp_param::upf.extent(1) < ntyp)
    errore("init_xdm", "pseudopotentials of the species not read", 1);
  for (int nt = 1; nt <= ntyp; ++nt)
    if (!uspp_param::upf(nt).is_paw) errore("init_xdm", "XDM only implemented for PAW", 1);
  // Comes last, so that an unsuitable species is reported with its own message.
  not_yet_available("init_xdm");
}

void cleanup_xdm() {
  rvdw.deallocate();
  cpair.deallocate();
  alpha.deallocate();
  ml.deallocate();
  fsave.deallocate();
  ssave.deallocate();
  rfree.deallocate();
  rfree_d2.deallocate();
  rfree_cut2.deallocate();
  rcore.deallocate();
  rcore_d2.deallocate();
  rcore_cut2.deallocate();
  afree.deallocate();
  xenv.deallocate();
  ienv.deallocate();
  lenv.deallocate();
}

double energy_xdm() { not_yet_available("energy_xdm"); }

void force_xdm(fview<double, 2>, int) { not_yet_available("force_xdm"); }

farray<double, 2> stress_xdm() { not_yet_available("stress_xdm"); }

}  // namespace sorvane::xdm_module
