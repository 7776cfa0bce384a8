// Rotation of the wavefunctions of one k point and the character decomposition of its bands.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "postproc/bands/band_symmetry.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/double_group_classes.hpp"
#include "structure/group_info.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// Compared with the gap between neighbouring bands, not with the width of a set, so sets can
// chain: energies 0, 0.00008 and 0.00016 eV form one set although its ends lie 0.00016 eV apart.
constexpr double degeneracy_ev = 1.0e-4;
// Limit on the imaginary part of a multiplicity in decompose_characters; the spinor path tests the
// imaginary part against the caller's accuracy instead.
constexpr double imaginary_tolerance = 1.0e-5;
constexpr int max_reps = 24;

// Work arrays kept from one k point to the next (sizes change only with the band count or the
// plane-wave dimension).
struct work_arrays {
  farray<cplx, 2> psic;     // (nnr, nbnd) real-space bands
  farray<cplx, 2> evcr;     // (npwx npol, nbnd) rotated bands
  farray<cplx, 2> spsi;     // (npwx npol, nbnd) S times the rotated bands
  farray<cplx, 3> store;    // (npwx, 2, nbnd) rotated spinor components
  farray<cplx, 2> trace;    // (48, nbnd)
  farray<cplx, 2> full;     // (nr1x nr2x nr3x, own bands) whole grids of this process's bands
  farray<cplx, 1> rotated;  // (nr1x nr2x nr3x) one rotated whole grid
  farray<cplx, 1> local;    // (nnr) one band's local planes
  // Per rank of the layout group: how many bands it owns and the 1-based number of its first one,
  // as the gather and scatter calls expect them.
  std::vector<int> count, first;
};
// Shared by the helpers below, which hand data to one another through it: to_real_space leaves its
// bands in psic, share_bands sizes full for rotate_grids, and add_traces accumulates in trace. Two
// classifications therefore cannot run at the same time.
work_arrays work;

// Reallocates a only when its shape differs from dims. With a matching shape the old contents
// stay, so callers must clear or overwrite what they use.
template <int R>
void ensure(farray<cplx, R>& a, std::array<long, R> dims) {
  bool same = true;
  for (int r = 0; r < R; ++r) same = same && a.extent(r + 1) == dims[r];
  if (same) return;
  if constexpr (R == 1) a = farray<cplx, 1>(dims[0]);
  if constexpr (R == 2) a = farray<cplx, 2>(dims[0], dims[1]);
  if constexpr (R == 3) a = farray<cplx, 3>(dims[0], dims[1], dims[2]);
}

// Sets of degenerate bands from the differences between neighbouring energies.
void degenerate_sets(fview<const double, 1> et, int nbnd, int& ngroup, fview<int, 1> istart) {
  // The result is a list of starts: energies 0.5, 0.5, 0.7 Ry give ngroup = 2 and istart = 1, 3,
  // 4, so set g holds bands istart(g) to istart(g + 1) - 1.
  ngroup = 1;
  istart(1) = 1;
  for (int n = 2; n <= nbnd; ++n)
    if (std::abs(et(n) - et(n - 1)) * rytoev > degeneracy_ev) istart(++ngroup) = n;
  // The closing entry lets the last set be read like the others; istart therefore needs room for
  // nbnd + 1 values.
  istart(ngroup + 1) = nbnd + 1;
}

// The bands of this process in the dense-grid layout group and the tables of every process.
void share_bands(int nbnd) {
  const auto& dense = fft_base::dfft_dense;
  // The tables start at zero and each rank writes just its own entry, so the sums below act as a
  // gather. If divide yields bands 1-3 and 4-5 on two ranks, both end with count = 3, 2 and first
  // = 1, 4.
  work.count.assign(static_cast<std::size_t>(dense.nprocs), 0);
  work.first.assign(static_cast<std::size_t>(dense.nprocs), 0);
  int first = 1, last = nbnd;
  divide(dense.layout_comm, nbnd, first, last);
  // A rank left without bands can have last < first; the clamp turns that into a count of 0.
  work.count[static_cast<std::size_t>(dense.my_rank)] = std::max(last - first + 1, 0);
  work.first[static_cast<std::size_t>(dense.my_rank)] = first;
  mp::mp_sum(work.count, dense.layout_comm);
  mp::mp_sum(work.first, dense.layout_comm);
  const long grid = static_cast<long>(dense.plane_size) * dense.nr3x;
  // At least one column is kept, so a rank that owns no band still has a valid buffer to pass to
  // the gather.
  ensure<2>(work.full, {grid, std::max(work.count[static_cast<std::size_t>(dense.my_rank)], 1)});
  ensure<1>(work.rotated, {grid});
  ensure<1>(work.local, {std::max(dense.nnr, 1)});
}

// The gathered grids of the local array psic (nnr x nbnd) rotated and transformed back to the
// coefficients of the k point's plane waves: out(i, b) for i = 1..npw (row offset added).
void rotate_grids(int nbnd, int npw, fview<const int, 1> igk, const cplx* psic,
                  fview<const int, 2> s, std::span<const int, 3> ft, std::span<const int, 3> gk,
                  cplx* out, long ld_out) {
  const auto& dense = fft_base::dfft_dense;
  // The same clamped nnr as the column stride in to_real_space; the two must agree, or the gather
  // would read shifted bands.
  const long nnr = std::max(dense.nnr, 1), grid = static_cast<long>(dense.plane_size) * dense.nr3x;
  // The distribution changes here: from a slice of planes of every band to whole grids of a few
  // bands. A rotation moves points between planes held by different processes, so it needs the
  // whole grid.
  scatter_mod::cgather_sym_many(
      dense, std::span<const cplx>(psic, static_cast<std::size_t>(nnr * nbnd)),
      std::span<cplx>(work.full.data(), work.full.size()), work.count, work.first);
  const int nr1 = dense.nr1, nr2 = dense.nr2, nr3 = dense.nr3;
  const long nr1x = dense.nr1x, plane = dense.plane_size;
  // The phase differs from 1 only when the operation takes k to an equivalent point displaced by a
  // reciprocal lattice vector; otherwise the sines and cosines are skipped.
  const bool phase = gk[0] != 0 || gk[1] != 0 || gk[2] != 0;
  const double tpi = 2.0 * std::numbers::pi;
  const int own = work.count[static_cast<std::size_t>(dense.my_rank)];
  for (int j = 1; j <= own; ++j) {
    cplx* band = work.full.data() + (j - 1) * grid;
    // The loops cover nr1 x nr2 x nr3 points, while the array may be padded to nr1x, nr2x and
    // nr3x. Clearing it keeps values of the previous band out of the padding.
    std::fill_n(work.rotated.data(), grid, cplx{});
    for (int k = 1; k <= nr3; ++k)
      for (int jj = 1; jj <= nr2; ++jj)
        for (int i = 1; i <= nr1; ++i) {
          int ri = 0, rj = 0, rk = 0;
          // The loop runs over target points and looks up the source point of each, so every
          // target is written exactly once.
          ruotaijk(s, ft, i, jj, k, nr1, nr2, nr3, ri, rj, rk);
          const cplx v = band[(ri - 1) + (rj - 1) * nr1x + (rk - 1) * plane];
          cplx f = 1.0;
          if (phase) {
            // Phase exp(2 pi i G.r) at the target point, with 0-based grid coordinates. For nr1 =
            // 4, gk = (1, 0, 0) and i = 2 the argument is 2 pi / 4, so f is the imaginary unit.
            const double arg = tpi * (static_cast<double>(i - 1) * gk[0] / nr1 +
                                      static_cast<double>(jj - 1) * gk[1] / nr2 +
                                      static_cast<double>(k - 1) * gk[2] / nr3);
            f = cplx(std::cos(arg), std::sin(arg));
          }
          work.rotated((i) + (jj - 1) * nr1x + (k - 1) * plane) = f * v;
        }
    // The copy back has to wait until the band is complete, because the lookups above still read
    // unrotated values from it.
    std::copy_n(work.rotated.data(), grid, band);
  }
  // This loop covers all nbnd bands on each process, not just its own: the scatter of band b needs
  // its owner to send and the others to receive their planes.
  for (int b = 1; b <= nbnd; ++b) {
    scatter_mod::cscatter_sym_many(dense, std::span<const cplx>(work.full.data(), work.full.size()),
                                   std::span<cplx>(work.local.data(), work.local.size()), b,
                                   work.count, work.first);
    fwfft_x("Dense", std::span<cplx>(work.local.data(), static_cast<std::size_t>(dense.nnr)),
            dense);
    cplx* col = out + (b - 1) * ld_out;
    // Picks the k point's plane waves out of the dense grid; nl and igk are 1-based. Rows beyond
    // npw are not written, which is why the callers clear their output first.
    for (int i = 1; i <= npw; ++i) col[i - 1] = work.local(gvect::nl(igk(i)));
  }
}

// Band b's coefficients rows offset+1..offset+npw of evc placed on the dense grid and
// transformed to real space, into column b of psic.
void to_real_space(fview<const cplx, 2> evc, int nbnd, int npw, fview<const int, 1> igk,
                   long offset) {
  const auto& dense = fft_base::dfft_dense;
  const long nnr = std::max(dense.nnr, 1);
  ensure<2>(work.psic, {nnr, nbnd});
  for (int b = 1; b <= nbnd; ++b) {
    cplx* p = &work.psic(1, b);
    // Grid coefficients outside the k point's plane-wave sphere must be zero before the transform;
    // the loop below sets just npw of them.
    std::fill_n(p, nnr, cplx{});
    for (int i = 1; i <= npw; ++i) p[gvect::nl(igk(i)) - 1] = evc(offset + i, b);
    invfft_x("Dense", std::span<cplx>(p, static_cast<std::size_t>(dense.nnr)), dense);
  }
}

// With ultrasoft species the rotated bands are replaced by S applied to them.
fview<const cplx, 2> apply_overlap(int npw, int nbnd, fview<const cplx, 2> evcr) {
  // Without augmentation S is the identity, so the input view is returned without a copy. The
  // result thus refers to either evcr or work.spsi and holds until that array is next overwritten.
  if (!uspp::okvan) return evcr;
  const long rows = evcr.extent(1);
  ensure<2>(work.spsi, {rows, nbnd});
  if (!becmod::is_allocated_bec_type(becmod::becp))
    becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp);
  // The projections go into becmod::becp, since s_psi is not handed any. uspp::vkb must already
  // belong to this k point; sym_band prepares it before reading the bands.
  becmod::calbec(npw, uspp::vkb.view(), evcr, becmod::becp, nbnd);
  s_psi(kpoint_basis::npwx, npw, nbnd, evcr, work.spsi.view());
  return work.spsi.view();
}

// trace(c, set) += sum over the set's bands of <evc|evcr> on the first rows entries.
void add_traces(int c, fview<const cplx, 2> evc, fview<const cplx, 2> evcr, long rows, int ngroup,
                fview<const int, 1> istart) {
  for (int g = 1; g <= ngroup; ++g) {
    // Only the trace over a whole set is meaningful: a rotation mixes degenerate bands, so single
    // diagonal elements depend on the arbitrary choice of states, while their sum does not.
    cplx t = 0.0;
    for (int n = istart(g); n < istart(g + 1); ++n)
      for (long i = 1; i <= rows; ++i) t += std::conj(evc(i, n)) * evcr(i, n);
    // This is the contribution of the local plane waves; the callers sum over the band group once
    // the classes are done.
    work.trace(c, g) += t;
  }
}

// Marks d bands of set g from position p with representation i; false when the count of a set
// does not decompose.
void assign(fview<int, 1> rap_et, fview<const int, 1> istart, int g, int& p, int i, int d,
            int nbnd) {
  // p counts the bands of the set already labelled. In a set that starts at band 4, a
  // one-dimensional representation takes band 4 and moves p to 1, and a following d = 2 takes
  // bands 5 and 6.
  const int first = istart(g) + p;
  // A last set already filled: there is no band after it to look at.
  if (first > nbnd || rap_et(first) != -1) return;
  // Bounded by the end of the set, so a d larger than the bands left cannot spill labels into the
  // next set.
  for (int n = first; n < first + d && n <= std::min(istart(g + 1) - 1, nbnd); ++n) rap_et(n) = i;
  // A negative count would move the fill position back: such counts come from characters that
  // are not those of the group, and leave the bands unassigned.
  if (d > 0) p += d;
}

}  // namespace

// Assigning a fresh object drops the arrays, which otherwise live until the program ends; the next
// call rebuilds them through ensure.
void release_band_sym_work() { work = work_arrays{}; }

// Finds the grid point (ri, rj, rk) from which the rotated function takes its value at (i, j, k),
// both 1-based. The translation ft is in grid steps. The grid must suit the operation: quotients
// such as nr1 * s(2, 1) / nr2 are integer divisions and have to come out exact.
void ruotaijk(fview<const int, 2> s, std::span<const int, 3> ft, int i, int j, int k, int nr1,
              int nr2, int nr3, int& ri, int& rj, int& rk) {
  // The remainder of a negative number is negative in C++, hence the second addition. With n = 8,
  // v = -1 gives point 8 and v = 8 gives point 1.
  auto wrap = [](int v, int n) { return ((v % n) + n) % n + 1; };
  ri = wrap(
      (i - 1) * s(1, 1) + (j - 1) * (nr1 * s(2, 1) / nr2) + (k - 1) * (nr1 * s(3, 1) / nr3) - ft[0],
      nr1);
  rj = wrap(
      (i - 1) * (nr2 * s(1, 2) / nr1) + (j - 1) * s(2, 2) + (k - 1) * (nr2 * s(3, 2) / nr3) - ft[1],
      nr2);
  rk = wrap(
      (i - 1) * (nr3 * s(1, 3) / nr1) + (j - 1) * (nr3 * s(2, 3) / nr2) + (k - 1) * s(3, 3) - ft[2],
      nr3);
}

void rotate_all_psi(int nbnd, int npw, fview<const int, 1> igk, fview<const cplx, 2> psic,
                    fview<cplx, 2> evcr, fview<const int, 2> s, std::span<const int, 3> ft,
                    std::span<const int, 3> gk) {
  // Clears the full columns, including the rows after npw that rotate_grids leaves alone.
  for (long b = 1; b <= evcr.extent(2); ++b)
    for (long i = 1; i <= evcr.extent(1); ++i) evcr(i, b) = 0.0;
  share_bands(nbnd);
  rotate_grids(nbnd, npw, igk, psic.data(), s, ft, gk, evcr.data(), evcr.extent(1));
}

void rotate_all_psi_so(int nbnd, int npw, fview<const int, 1> igk, fview<const cplx, 2> evc,
                       fview<cplx, 2> evcr, fview<const int, 2> s, std::span<const int, 3> ft,
                       fview<const cplx, 2> u, int sign, std::span<const int, 3> gk) {
  const int npwx = kpoint_basis::npwx;
  // The rotated components need a place of their own, because each output component mixes both of
  // them.
  ensure<3>(work.store, {npwx, 2, nbnd});
  for (int b = 1; b <= nbnd; ++b)
    for (int c = 1; c <= 2; ++c)
      for (int i = 1; i <= npwx; ++i) work.store(i, c, b) = 0.0;
  share_bands(nbnd);
  for (int c = 1; c <= 2; ++c) {
    // psic has room for one component at a time, so the transform and the rotation are finished
    // for the first before the second overwrites it.
    to_real_space(evc, nbnd, npw, igk, static_cast<long>(c - 1) * npwx);
    // A stride of 2 npwx steps from band to band within store and skips the other component, so
    // column b lands in store(:, c, b).
    rotate_grids(nbnd, npw, igk, work.psic.data(), s, ft, gk, &work.store(1, c, 1), 2L * npwx);
  }
  for (long b = 1; b <= evcr.extent(2); ++b)
    for (long i = 1; i <= evcr.extent(1); ++i) evcr(i, b) = 0.0;
  // A member marked -1 stands for the operation combined with a turn by 2 pi, which reverses the
  // sign of a spinor.
  const double f = sign == -1 ? -1.0 : 1.0;
  for (int b = 1; b <= nbnd; ++b)
    for (int a = 1; a <= 2; ++a)
      for (int c = 1; c <= 2; ++c) {
        // conj(u(c, a)) is element (a, c) of the Hermitian conjugate of u, so it is the adjoint of
        // the given spin matrix that acts on the components.
        const cplx w = f * std::conj(u(c, a));
        for (int i = 1; i <= npw; ++i) evcr((a - 1) * npwx + i, b) += w * work.store(i, c, b);
      }
}

void find_band_sym(fview<const cplx, 2> evc, fview<const double, 1> et, int npw,
                   fview<const int, 1> igk, int nsym, fview<const int, 3> s, fview<const int, 2> ft,
                   fview<const int, 2> gk, fview<int, 1> rap_et, fview<cplx, 2> times, int& ngroup,
                   fview<int, 1> istart, double accuracy) {
  namespace pg = point_group_info;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  // Labels in rap_et: -1 means not assigned, 0 that the set did not decompose, and a positive
  // value is the number of the representation. assign relies on the -1 to recognise free bands.
  for (int n = 1; n <= nbnd; ++n) rap_et(n) = -1;
  degenerate_sets(et, nbnd, ngroup, istart);
  // Done once per k point; the rotations for the different classes only read psic.
  to_real_space(evc, nbnd, npw, igk, 0);
  ensure<2>(work.evcr, {npwx, nbnd});
  ensure<2>(work.trace, {48, nbnd});
  work.trace.fill(0.0);
  const int nclass = pg::n_classes;
  for (int c = 1; c <= nclass; ++c) {
    // The character is the same for all members of a class, so one representative per class is
    // enough.
    const int r = pg::class_members(1, c);
    // Operation 1 is taken as the identity, for which a plain copy replaces the gather, rotation
    // and transforms.
    if (r == 1) {
      for (int b = 1; b <= nbnd; ++b)
        for (int i = 1; i <= npwx; ++i) work.evcr(i, b) = evc(i, b);
    } else {
      rotate_all_psi(nbnd, npw, igk, work.psic.view(), work.evcr.view(), s.column(r),
                     std::span<const int, 3>(&ft(1, r), 3), std::span<const int, 3>(&gk(1, r), 3));
    }
    // S is applied for the identity too: with ultrasoft species the bands are orthonormal only
    // with respect to S, and the trace of the identity has to equal the size of the set.
    const auto rotated = apply_overlap(npw, nbnd, work.evcr.view());
    add_traces(c, evc, rotated, npw, ngroup, istart);
  }
  mp::mp_sum(work.trace, mp_bands::bgrp_comm);
  decompose_characters(work.trace.view(), nbnd, ngroup, istart, nsym, accuracy, rap_et, times);
}

void decompose_characters(fview<const cplx, 2> trace, int nbnd, int ngroup,
                          fview<const int, 1> istart, int nsym, double accuracy,
                          fview<int, 1> rap_et, fview<cplx, 2> times) {
  namespace pg = point_group_info;
  const int nclass = pg::n_classes;
  for (int g = 1; g <= ngroup; ++g) {
    int p = 0;
    for (int i = 1; i <= nclass; ++i) {
      // Multiplicity of representation i: the sum over classes of size times character times
      // trace, divided by the group order. For two one-member classes and a band with traces 1 and
      // -1, characters (1, 1) give 0 and (1, -1) give (1 + 1) / 2 = 1.
      cplx sum = 0.0;
      for (int c = 1; c <= nclass; ++c)
        sum += trace(c, g) * pg::characters(i, pg::class_column(c)) *
               static_cast<double>(pg::class_size(c));
      times(g, i) = sum / static_cast<double>(nsym);
      const cplx t = times(g, i);
      if (std::abs(std::round(t.real()) - t.real()) > accuracy ||
          std::abs(t.imag()) > imaginary_tolerance) {
        // The set is marked 0 only if its first band is still free; labels already given by
        // earlier representations stay. Leaving the loop keeps the remaining entries of times as
        // the caller set them.
        if (rap_et(istart(g)) == -1)
          for (int n = istart(g); n < istart(g + 1); ++n) rap_et(n) = 0;
        break;
      }
      if (std::abs(t) > accuracy) {
        // Bands covered: the dimension, which is the character in the identity column, times the
        // multiplicity. A two-dimensional representation found twice takes 4 bands.
        const int d = static_cast<int>(std::lround(pg::characters(i, 1).real())) *
                      static_cast<int>(std::lround(t.real()));
        assign(rap_et, istart, g, p, i, d, nbnd);
      }
    }
  }
}

void find_band_sym_so(fview<const cplx, 2> evc, fview<const double, 1> et, int npw,
                      fview<const int, 1> igk, int nsym, fview<const int, 3> s,
                      fview<const int, 2> ft, fview<const cplx, 3> d_spin, fview<const int, 2> gk,
                      fview<int, 1> rap_et, fview<cplx, 2> times, int& ngroup, fview<int, 1> istart,
                      double accuracy) {
  namespace dg = double_group_info;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  for (int n = 1; n <= nbnd; ++n) rap_et(n) = -1;
  degenerate_sets(et, nbnd, ngroup, istart);
  // Spinor bands keep their two components npwx rows apart, so columns are twice as long as in
  // find_band_sym.
  ensure<2>(work.evcr, {2L * npwx, nbnd});
  ensure<2>(work.trace, {48, nbnd});
  work.trace.fill(0.0);
  const int nclass = point_group_info::n_classes;
  for (int c = 1; c <= nclass; ++c) {
    const int r = dg::class_members_so(1, c);
    rotate_all_psi_so(nbnd, npw, igk, evc, work.evcr.view(), s.column(r),
                      std::span<const int, 3>(&ft(1, r), 3), d_spin.column(r),
                      dg::member_sign(1, c), std::span<const int, 3>(&gk(1, r), 3));
    const auto rotated = apply_overlap(npw, nbnd, work.evcr.view());
    // The sum has to span 2 npwx rows to reach the second component; rotate_all_psi_so leaves
    // zeros in the gap after the first.
    add_traces(c, evc, rotated, 2L * npwx, ngroup, istart);
  }
  mp::mp_sum(work.trace, mp_bands::bgrp_comm);
  for (int g = 1; g <= ngroup; ++g) {
    int p = 0;
    for (int i = 1; i <= dg::n_reps; ++i) {
      cplx sum = 0.0;
      // Here the trace is conjugated, unlike in decompose_characters; the spin matrices enter the
      // rotation as adjoints.
      for (int c = 1; c <= nclass; ++c)
        sum += std::conj(work.trace(c, g)) * dg::characters_so(i, dg::class_column_so(c)) *
               static_cast<double>(dg::class_size_so(c));
      // The double group has 2 nsym elements. With nsym = 1, its two classes of size 1, characters
      // (1, -1) and traces (1, -1) give (1 + 1) / 2 / 1 = 1.
      times(g, i) = sum / 2.0 / static_cast<double>(nsym);
      const cplx t = times(g, i);
      if (std::abs(std::round(t.real()) - t.real()) > accuracy || std::abs(t.imag()) > accuracy) {
        if (rap_et(istart(g)) == -1)
          for (int n = istart(g); n < istart(g + 1); ++n) rap_et(n) = 0;
        break;
      }
      if (std::abs(t) > accuracy) {
        const int d = static_cast<int>(std::lround(dg::characters_so(i, 1).real())) *
                      static_cast<int>(std::lround(t.real()));
        assign(rap_et, istart, g, p, i, d, nbnd);
      }
    }
  }
  (void)max_reps;
}

}  // namespace sorvane
