#include "tdresponse/library/lr_smallgq.hpp"

#include <cmath>
#include <span>

#include "numeric/lattice_vectors.hpp"
#include "response/lr_symm_base.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

void lr_smallgq(const std::array<double, 3>& xq) {
  namespace sb = symm_base;
  namespace lsb = lr_symm_base;
  if (sb::nsym == 1) {
    lsb::nsymq = 1;
    return;
  }
  start_clock("lr_smallgq");
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  // q in crystal coordinates: aq(i) = q . a_i.
  std::array<double, 3> aq{};
  for (int i = 1; i <= 3; ++i) aq[i - 1] = xq[0] * at(1, i) + xq[1] * at(2, i) + xq[2] * at(3, i);
  std::array<bool, sb::max_sym> sym{};
  for (int k = 1; k <= sb::nsym; ++k) sym[k - 1] = true;
  const std::array<double, 3> zero{};
  for (int k = 1; k <= sb::nsym; ++k) {
    std::array<double, 3> r{}, mr{};
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) r[i - 1] += sb::s(i, j, k) * aq[j - 1];
      mr[i - 1] = -r[i - 1];
    }
    // The perturbation exp(i q.r) is carried to exp(i (S q).r): only S q = q leaves it (and
    // so the response it starts) unchanged. An operation with S q = q + G, G not zero, relates
    // the response at q to the one at q + G, a different momentum transfer, and is left out.
    sym[k - 1] = eqvect(r, aq, zero, 1.0e-5) && std::abs(r[0] - aq[0]) < 1.0e-5 &&
                 std::abs(r[1] - aq[1]) < 1.0e-5 && std::abs(r[2] - aq[2]) < 1.0e-5;
    if (sym[k - 1] && eqvect(mr, aq, zero, 1.0e-5))
      errore("lr_smalgq", "minus_q=.true.,  bug, do not use symmetry for this q!", 1);
  }
  lsb::nsymq = sb::copy_sym(sb::nsym, std::span<bool, sb::max_sym>(sym));
  lsb::g_shift.fill(0.0);
  for (int k = 1; k <= lsb::nsymq; ++k) {
    std::array<double, 3> w{};
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) w[i - 1] += sb::s(i, j, k) * aq[j - 1];
      w[i - 1] -= aq[i - 1];
    }
    for (int c = 1; c <= 3; ++c)
      lsb::g_shift(c, k) = w[0] * bg(c, 1) + w[1] * bg(c, 2) + w[2] * bg(c, 3);
  }
  const int mid = lsb::nsymq / 2 + 1;
  bool inversion = true;
  for (int i = 1; i <= 3 && inversion; ++i)
    for (int j = 1; j <= 3 && inversion; ++j) inversion = sb::s(i, j, mid) == -sb::s(i, j, 1);
  lr_state::qsym_inversion = inversion;
  sb::s_axis_to_cart();
  lsb::minus_q = false;
  const int root = io_roles.image_io_rank;
  mp::mp_bcast(lsb::nsymq, root, mp_images::image_comm);
  mp::mp_bcast(lsb::g_shift, root, mp_images::image_comm);
  mp::mp_bcast(lsb::minus_q, root, mp_images::image_comm);
  mp::mp_bcast(lr_state::qsym_inversion, root, mp_images::image_comm);
  stop_clock("lr_smallgq");
}

}  // namespace sorvane
