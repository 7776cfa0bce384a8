#include "gw/excitor/bse_screening.hpp"

#include <string>

#include "gw/preparation/run_world.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::bse {

void read_bse_screening(int numw_prod, quasiel::polaw& w, const char* routine) {
  namespace qe = sorvane::quasiel;
  qe::read_polaw_global(0, w, qe::w_on_frequency);
  if (w.numpw != numw_prod)
    errore(routine,
           "the screened interaction is a matrix of order " + std::to_string(w.numpw) +
               ", the pair products are on a basis of " + std::to_string(numw_prod) +
               " vectors: the files come from different runs",
           1);
}

}  // namespace sorvane::bse
