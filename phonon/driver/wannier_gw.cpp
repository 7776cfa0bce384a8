// Used by the GW preparation program (its input), which is not built yet.
#include "phonon/driver/wannier_gw.hpp"

#include "numeric/gvect.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::wannier_gw {

void max_ngm_set() {
  max_ngm = 0;
  const int ngm = gvect::ngm;
  for (int ig = 1; ig <= ngm; ++ig) {
    if (!(gvect::gg(ig) * cell_base::tpiba2 < ecutoff_global)) break;
    ++max_ngm;
  }
  listio::writel(6, "MAX_NGM:", max_ngm, ngm);
}

void free_real(real_matrix_pointer& m) {
  if (!m.p) errore("free_real", "no matrix to release", 1);
  m.p.reset();
}

void free_complex(complex_matrix_pointer& m) {
  if (!m.p) errore("free_complex", "no matrix to release", 1);
  m.p.reset();
}

}  // namespace sorvane::wannier_gw
