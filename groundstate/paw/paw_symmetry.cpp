/*
 * Averages projection sums or D coefficients over the crystal operations, with one routine serving
 * both storage conventions. Each process handles the atoms of its block, gathering for every pair
 * the rotated values found on the image atoms. The charge-like channels are treated as scalars;
 * the magnetization goes through lattice components and back. A sum over the image then gives all
 * processes the same array.
 */
#include "groundstate/paw/paw_symmetry.hpp"

#include "groundstate/paw/paw_init.hpp"
#include "groundstate/paw/paw_pair_rotation.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::paw_symmetry {

using namespace detail;

namespace {

// x must be complete on every process at entry, because the image of an atom can lie outside the
// local block. The result is collected in y so that values still to be read are not overwritten.
void symmetrize(farray<double, 3>& x, bool packed_sums) {
  const int nsym = symm_base::nsym;
  if (nsym == 1) return;
  start_clock("PAW_symme");
  farray<double, 3> y(x.extent(1), x.extent(2), x.extent(3));
  y.fill(0.0);
  const double w = 1.0 / nsym;
  int ia_s = 1, ia_e = 0, key = 0;
  paw_init::paw_atom_block(ia_s, ia_e, key);
  const auto& irt = symm_base::atom_map;

  for (int s = 1; s <= spin_layout::nspin_channels; ++s)
    for (int a = ia_s; a <= ia_e; ++a) {
      if (!is_paw_atom(a)) continue;
      const int nt = ions_base::ityp(a);
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        for (int jh = ih; jh <= uspp_param::nh(nt); ++jh) {
          const int p = uspp::ijtoh(ih, jh, nt);
          double sum = 0.0;
          for (int o = 1; o <= nsym; ++o) {
            const int b = irt(o, a);
            rotate_pair(nt, ih, jh, o, packed_sums,
                        [&](int q, double f) { sum += f * w * x(q, b, s); });
          }
          // rotate_pair doubles the weight of diagonal sources to match off-diagonal sums that
          // hold both orderings; a diagonal target has to be halved in return. For the identity a
          // diagonal entry gives 0.5 * 2x = x, an off-diagonal one simply x.
          y(p, a, s) = packed_sums && ih == jh ? 0.5 * sum : sum;
        }
    }

  if (spin_layout::nspin == 4 && noncollin_module::domag) {
    symm_base::inverse_s();
    const auto& at = cell_base::at;
    const auto& bg = cell_base::bg;
    // Magnetization along the lattice vectors: mu_i = a_i . m.
    farray<double, 3> mu(x.extent(1), x.extent(2), 3);
    mu.fill(0.0);
    // Runs over all atoms, not just the block, since image atoms are read from mu below.
    for (int a = 1; a <= ions_base::nat; ++a) {
      if (!is_paw_atom(a)) continue;
      for (int p = 1; p <= x.extent(1); ++p)
        for (int i = 1; i <= 3; ++i)
          mu(p, a, i) = at(1, i) * x(p, a, 2) + at(2, i) * x(p, a, 3) + at(3, i) * x(p, a, 4);
    }
    farray<double, 3> ymu(x.extent(1), x.extent(2), 3);
    ymu.fill(0.0);
    for (int a = ia_s; a <= ia_e; ++a) {
      if (!is_paw_atom(a)) continue;
      const int nt = ions_base::ityp(a);
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        for (int jh = ih; jh <= uspp_param::nh(nt); ++jh) {
          const int p = uspp::ijtoh(ih, jh, nt);
          double sum[3] = {0.0, 0.0, 0.0};
          for (int o = 1; o <= nsym; ++o) {
            const int b = irt(o, a);
            // An axial vector does not change sign under inversion, so the sign contained in the
            // matrix is cancelled here. Time reversal flips it once more; an operation with both
            // ends at +1.
            double sigma = symm_base::op_name[o - 1].starts_with("inv") ? -1.0 : 1.0;
            if (symm_base::t_rev(o) == 1) sigma = -sigma;
            const int oi = symm_base::inv_op(o);
            rotate_pair(nt, ih, jh, o, packed_sums, [&](int q, double f) {
              for (int i = 1; i <= 3; ++i) {
                double v = 0.0;
                for (int k = 1; k <= 3; ++k) v += symm_base::s(k, i, oi) * mu(q, b, k);
                sum[i - 1] += f * w * sigma * v;
              }
            });
          }
          for (int i = 1; i <= 3; ++i)
            ymu(p, a, i) = packed_sums && ih == jh ? 0.5 * sum[i - 1] : sum[i - 1];
        }
      // Back to Cartesian components: m = sum_i mu_i b_i.
      for (int p = 1; p <= x.extent(1); ++p)
        for (int c = 1; c <= 3; ++c)
          y(p, a, 1 + c) =
              bg(c, 1) * ymu(p, a, 1) + bg(c, 2) * ymu(p, a, 2) + bg(c, 3) * ymu(p, a, 3);
    }
  }

  // Processes sharing an atom hold identical results, so only key 0 contributes.
  if (key != 0) y.fill(0.0);
  mp::mp_sum(y, mp_images::image_comm);
  x = y;
  stop_clock("PAW_symme");
}

}  // namespace

void paw_symmetrize(farray<double, 3>& becsum) { symmetrize(becsum, true); }

void paw_symmetrize_ddd(farray<double, 3>& ddd) { symmetrize(ddd, false); }

}  // namespace sorvane::paw_symmetry
