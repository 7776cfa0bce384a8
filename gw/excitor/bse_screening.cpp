#include "gw/excitor/bse_screening.hpp"

#include <string>

#include "gw/preparation/run_world.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::bse {

void read_bse_screening(int numw_prod, quasiel::polaw& w, const char* routine) {
  namespace qe = sorvane::quasiel;
  // The header is judged on the I/O process and the verdict shared.
  int held = 0;  // 1: W(iw); 2: W(tau); 0: anything else, missing included
  if (gw_run::io_node()) {
    if (qe::polaw_holds(0, false, qe::w_on_frequency))
      held = 1;
    else if (qe::polaw_holds(0, false, qe::w_on_time))
      held = 2;
  }
  mp::mp_bcast(held, 0, gw_run::world());
  if (held == 2)
    errore(routine,
           "\"" + qe::polaw_header_name(0) +
               "\" holds W(tau): quasiel went past stage 4 and rewrote the screened interaction; "
               "the Bethe-Salpeter program needs W(iw) of stage 4: keep the stage-4 files (run "
               "quasiel up to stage 4 only, or copy its polaw files aside before stage 5)",
           1);
  if (held == 0)
    errore(routine,
           "\"" + qe::polaw_header_name(0) +
               "\" does not hold the screened interaction W(iw) of quasiel's stage 4: keep the "
               "stage-4 files",
           1);
  qe::read_polaw_global(0, w, qe::w_on_frequency);
  if (w.numpw != numw_prod)
    errore(routine,
           "the screened interaction is a matrix of order " + std::to_string(w.numpw) +
               ", the pair products are on a basis of " + std::to_string(numw_prod) +
               " vectors: the files come from different runs",
           1);
}

}  // namespace sorvane::bse
