/*
 * Computes the overlaps of a set of basis vectors with the lowest num_nbnds bands and stores them
 * as one matrix per state label. Each process forms the part from its own plane waves, a global
 * sum completes it, and one process writes the result.
 */
#include "gw/lanczos/contour_terms.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/lanczos/lanczos_basis_tools.hpp"
#include "gw/lanczos/pola_basis_lanczos.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::wannier_gw {

// The checks run before any communication; the label is limited to four digits because it becomes
// part of the file name.
void contour_terms(int numpw, fview<const std::complex<double>, 2> vectors, int ispin, int istate) {
  constexpr const char* routine = "contour_terms";
  const int nbnds = options.num_nbnds, npw = kpoint_basis::npw;
  const auto& evc = wavefunctions_module::evc;
  if (numpw < 0) errore(routine, "negative number of vectors", 1);
  if (istate < 0 || istate > 9999)
    errore(routine, "state label " + std::to_string(istate) + " outside 0 .. 9999", 1);
  if (evc.extent(2) < nbnds) errore(routine, "evc holds fewer bands than num_nbnds", nbnds);
  if (numpw > 0 && vectors.extent(1) < npw) errore(routine, "vectors shorter than npw", 1);
  // At least one element is kept, so the buffer is not empty even without vectors or bands.
  std::vector<double> c_mat(static_cast<std::size_t>(std::max(numpw, 1)) * std::max(nbnds, 1));
  if (numpw > 0 && nbnds > 0) {
    gamma_vectors::local_overlaps(npw, numpw, nbnds, vectors.data(),
                                  static_cast<int>(vectors.extent(1)), evc.data(),
                                  static_cast<int>(std::max<long>(evc.extent(1), 1)),
                                  gvect::first_nonzero_g, c_mat.data(), numpw);
    // This sum involves every process, so it has to precede the early return of those that do not
    // write.
    mp::mp_sum(c_mat, gw_run::world());
  }
  if (!io_roles.run_io) return;
  lanczos_tools::result_file f(routine, pola_state_file_name(".s_contour", ispin, istate), false);
  f.write(nbnds);
  f.write(numpw);
  // One record per band: column j starts at j * numpw, the leading dimension given to
  // local_overlaps.
  for (int j = 0; j < nbnds; ++j)
    f.write(std::span<const double>(c_mat.data() + static_cast<std::size_t>(j) * numpw,
                                    static_cast<std::size_t>(numpw)));
}

}  // namespace sorvane::wannier_gw
