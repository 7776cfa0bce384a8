/*
 * Prepares the shared state for one step of a response loop by reading the plane-wave lists,
 * building the projectors at k+q and fetching the bands. Results go into module-level arrays that
 * the next call overwrites, so pairs must be visited in file order. With a single pair the lists
 * and bands are taken as already in memory.
 */
#include "phonon/scf/kq_pair.hpp"

#include <array>
#include <complex>
#include <cstdlib>
#include <span>

#include "groundstate/density/buffers.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/error_handler.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

void read_igk_record(int& n, farray<int, 1>& igk, const char* routine, const char* what) {
  const int ios = file_units::read_items(units_ph::iuigkq, n, igk);
  if (ios != file_units::ios_ok) errore(routine, what, std::abs(ios));
}

int load_kq_pair(int ik, const char* routine) {
  using cplx = std::complex<double>;
  const int nksq = qpoint::nksq;
  const bool lgamma = qpoint::lgamma;
  const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
  if (nksq > 1) {
    read_igk_record(kpoint_basis::npw, kpoint_basis::igk, routine, "reading igk");
    // At q = 0 the file has one list per pair, so the count is copied rather than read.
    if (lgamma) eqv::npw_kq = kpoint_basis::npw;
  }
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ikk);
  // Second record of the pair; reading it before the k list would swap the two.
  if (!lgamma && nksq > 1) read_igk_record(eqv::npw_kq, *eqv::igkq, routine, "reading igkq");
  const int npwq = eqv::npw_kq;
  const std::array<double, 3> xkq{kpoint_set::xk(1, ikq), kpoint_set::xk(2, ikq),
                                  kpoint_set::xk(3, ikq)};
  // Needs the list and count at k+q to be current.
  if (uspp::nkb > 0) init_us_2(npwq, eqv::igkq->view(), xkq, uspp::vkb.view());
  if (nksq > 1) {
    const long nword = units_ph::lrwfc;
    auto& evc = wavefunctions_module::evc;
    buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, units_ph::iuwfc, ikk);
    if (!lgamma) {
      auto& evq = *eqv::evc_kq;
      buffers::get_buffer(std::span<cplx>(evq.data(), nword), nword, units_ph::iuwfc, ikq);
    }
  }
  return npwq;
}

}  // namespace sorvane
