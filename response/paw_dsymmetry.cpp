/*
 * Averages first-order PAW projection sums over symmetry operations. The three public routines
 * differ in how the perturbation index mixes and in their phases; they pass that as a callback to
 * response_frame, which loops over the local atoms and projector pairs, sums the result over the
 * image and writes it back. The callbacks read dbecsum while the frame fills a separate array, so
 * the input must stay unchanged until the final copy.
 */
#include "response/paw_dsymmetry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "groundstate/paw/paw_init.hpp"
#include "groundstate/paw/paw_pair_rotation.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::paw_symmetry {

using namespace detail;

namespace {

using cplx = std::complex<double>;

// The frame shared by the response symmetrizations: becsum_sym over this process's PAW atoms by
// accumulate(ia, nt, ih, jh, ijh, s, sym) (which fills sym(1..n_pert) for that pair), diagonal
// pairs halved, post(ia, ijh, s) applied per pair, then the sum over the image.
template <class Acc, class Post>
void response_frame(fview<cplx, 4> dbecsum, Acc&& accumulate, Post&& post) {
  // The buffer takes its shape from dbecsum, and its fourth extent sets the length of acc. It must
  // therefore be at least the number of perturbations a callback writes: npe, or 3 for the field
  // directions. Entries beyond npe come back as zero.
  const long npair = dbecsum.extent(1), nat = dbecsum.extent(2), nsp = dbecsum.extent(3),
             npert = dbecsum.extent(4);
  farray<cplx, 4> sym(npair, nat, nsp, npert);
  sym.fill(cplx(0.0));
  int ia_s = 1, ia_e = 0, key = 0;
  paw_init::paw_atom_block(ia_s, ia_e, key);
  std::vector<cplx> acc(static_cast<std::size_t>(npert));
  for (int s = 1; s <= spin_layout::nspin_channels; ++s)
    for (int ia = ia_s; ia <= ia_e; ++ia) {
      if (!is_paw_atom(ia)) continue;
      const int nt = ions_base::ityp(ia);
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        for (int jh = ih; jh <= uspp_param::nh(nt); ++jh) {
          const int ijh = uspp::ijtoh(ih, jh, nt);
          std::fill(acc.begin(), acc.end(), cplx(0.0));
          accumulate(ia, nt, ih, jh, s, acc);
          // The halving comes before post, so a post step that mixes in the original sums sees the
          // final normalization.
          for (long p = 1; p <= npert; ++p)
            sym(ijh, ia, s, p) = ih == jh ? 0.5 * acc[p - 1] : acc[p - 1];
          post(sym, ia, ijh, s);
        }
    }
  // A block may be held by several processes; only those with key 0 contribute to the sum.
  if (key != 0) sym.fill(cplx(0.0));
  mp::mp_sum(sym, mp_images::image_comm);
  std::copy(sym.data(), sym.data() + sym.size(), dbecsum.data());
}

}  // namespace

// Operations are addressed as 1..nsym_small in atom_map too, so the small group of q must occupy
// the first slots of the symmetry list.
void paw_dusymmetrize(fview<cplx, 4> dbecsum, int npe, int irr, int max_npert, int nsym_small,
                      fview<const double, 3> rtau, std::span<const double, 3> q,
                      fview<const cplx, 4> patterns) {
  (void)max_npert;
  if (nsym_small == 1) return;
  start_clock("PAW_dusymm");
  const int nat = ions_base::nat;
  farray<cplx, 2> phase(nsym_small, std::max(nat, 1));
  const double tpi = 2.0 * std::numbers::pi;
  for (int ia = 1; ia <= nat; ++ia)
    for (int o = 1; o <= nsym_small; ++o) {
      // The Bloch phase between an atom and its image depends only on operation and atom, so it is
      // tabulated once. For q . rtau = 0.25 the argument is pi/2 and the phase is i.
      const double arg =
          tpi * (q[0] * rtau(1, o, ia) + q[1] * rtau(2, o, ia) + q[2] * rtau(3, o, ia));
      phase(o, ia) = cplx(std::cos(arg), std::sin(arg));
    }
  const double w = 1.0 / nsym_small;
  response_frame(
      dbecsum,
      [&](int ia, int nt, int ih, int jh, int s, std::vector<cplx>& acc) {
        for (int o = 1; o <= nsym_small; ++o) {
          const int ma = symm_base::atom_map(o, ia);
          rotate_pair(nt, ih, jh, o, true, [&](int ouh, double f) {
            for (int p = 1; p <= npe; ++p) {
              // The sums are read at the image atom ma and the rotated pair ouh; patterns then
              // mixes the perturbations of the representation, with pp the source and p the
              // target.
              cplx v = 0.0;
              for (int pp = 1; pp <= npe; ++pp)
                v += dbecsum(ouh, ma, s, pp) * patterns(pp, p, o, irr);
              acc[p - 1] += f * w * v * phase(o, ia);
            }
          });
        }
      },
      [](farray<cplx, 4>&, int, int, int) {});
  stop_clock("PAW_dusymm");
}

// A single operation is applied, so there is no group weight; the factor 0.5 in the post step
// makes the average.
void paw_dumqsymmetrize(fview<cplx, 4> dbecsum, int npe, int irr, int max_npert, int op_mq,
                        fview<const double, 3> rtau, std::span<const double, 3> q,
                        fview<const cplx, 3> patterns_mq) {
  (void)max_npert;
  if (spin_layout::nspin_mag == 4) errore("PAW_dumqsymmetrize", "This should not happen", 1);
  start_clock("PAW_dumqsym");
  const int nat = ions_base::nat;
  std::vector<cplx> phase(static_cast<std::size_t>(std::max(nat, 1)));
  const double tpi = 2.0 * std::numbers::pi;
  for (int ia = 1; ia <= nat; ++ia) {
    const double arg =
        tpi * (q[0] * rtau(1, op_mq, ia) + q[1] * rtau(2, op_mq, ia) + q[2] * rtau(3, op_mq, ia));
    phase[ia - 1] = cplx(std::cos(arg), std::sin(arg));
  }
  response_frame(
      dbecsum,
      [&](int ia, int nt, int ih, int jh, int s, std::vector<cplx>& acc) {
        const int ma = symm_base::atom_map(op_mq, ia);
        rotate_pair(nt, ih, jh, op_mq, true, [&](int ouh, double f) {
          for (int p = 1; p <= npe; ++p) {
            cplx v = 0.0;
            for (int pp = 1; pp <= npe; ++pp)
              v += dbecsum(ouh, ma, s, pp) * patterns_mq(pp, p, irr);
            acc[p - 1] += f * v * phase[ia - 1];
          }
        });
      },
      [&](farray<cplx, 4>& sym, int ia, int ijh, int s) {
        // Time reversal appears as the complex conjugate of the rotated sum. An original 1 + 2i
        // with a rotated 3 - 4i gives 0.5 * (1 + 2i + 3 + 4i) = 2 + 3i.
        for (int p = 1; p <= npe; ++p)
          sym(ijh, ia, s, p) = 0.5 * (dbecsum(ijh, ia, s, p) + std::conj(sym(ijh, ia, s, p)));
      });
  stop_clock("PAW_dumqsym");
}

// The last index must hold the three directions, which mix under rotation. No phase enters, unlike
// in the routines for finite q.
void paw_desymmetrize(fview<cplx, 4> dbecsum) {
  const int nsym = symm_base::nsym;
  if (nsym == 1) return;
  start_clock("PAW_dsymme");
  // The field directions are Cartesian: rotate them with the Cartesian form of each operation,
  // r(d, d') = sum_ij at(d', i) s(j, i) bg(d, j), which equals s(d, d') when the lattice vectors
  // are the Cartesian axes.
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  // Depends on the operation alone, so it is built once before the loops over atoms and pairs.
  farray<double, 3> r(3, 3, nsym);
  for (int o = 1; o <= nsym; ++o)
    for (int d = 1; d <= 3; ++d)
      for (int dp = 1; dp <= 3; ++dp) {
        double v = 0.0;
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) v += at(dp, i) * symm_base::s(j, i, o) * bg(d, j);
        r(d, dp, o) = v;
      }
  const double w = 1.0 / nsym;
  response_frame(
      dbecsum,
      [&](int ia, int nt, int ih, int jh, int s, std::vector<cplx>& acc) {
        for (int o = 1; o <= nsym; ++o) {
          const int ma = symm_base::atom_map(o, ia);
          rotate_pair(nt, ih, jh, o, true, [&](int ouh, double f) {
            for (int d = 1; d <= 3; ++d) {
              cplx v = 0.0;
              // The atom and pair are rotated first, then the field index: direction d collects
              // the directions dp of the image atom.
              for (int dp = 1; dp <= 3; ++dp) v += r(d, dp, o) * dbecsum(ouh, ma, s, dp);
              acc[d - 1] += f * w * v;
            }
          });
        }
      },
      [](farray<cplx, 4>&, int, int, int) {});
  stop_clock("PAW_dsymme");
}

}  // namespace sorvane::paw_symmetry
