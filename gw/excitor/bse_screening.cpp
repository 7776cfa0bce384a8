/*
 * Loads the label 0 screened interaction in two guarded steps: the root looks for the header and
 * shares the answer, then the matrix is read and its order compared with the caller's basis.
 */
#include "gw/excitor/bse_screening.hpp"

#include <string>

#include "gw/preparation/run_world.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::bse {

void read_bse_screening(int numw_prod, quasiel::polaw& w, const char* routine) {
  namespace qsl = sorvane::quasiel;
  // A missing label 0 is named by the caller's routine.
  int present = 0;
  if (gw_run::io_node()) present = file_units::inquire_file(qsl::polaw_header_name(0)).exists;
  // Only the root looks at the disk; sharing the flag makes every process take the same branch.
  mp::mp_bcast(present, 0, gw_run::world());
  if (!present)
    errore(routine, "cannot open \"" + qsl::polaw_header_name(0) + "\": file not found", 1);
  qsl::read_polaw_global(0, w, qsl::w_on_frequency);
  // w is already filled when this test runs.
  if (w.numpw != numw_prod)
    errore(routine,
           "the screened interaction is a matrix of order " + std::to_string(w.numpw) +
               ", the pair products are on a basis of " + std::to_string(numw_prod) +
               " vectors: the files come from different runs",
           1);
}

}  // namespace sorvane::bse
