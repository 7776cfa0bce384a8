/*
 * Streams a header and then one k point after another to a binary file, with the I/O process
 * writing and the other processes supplying their share. Each pass of the main loop takes a file
 * position, finds its spin and run index, builds the sorted plane-wave list, and merges the
 * holding pool's bands one by one onto the I/O process. A complex run with one spin writes each
 * band at once; otherwise the bands are scattered in equal slices over all processes until the
 * last spin of the k point has arrived, because the real flavour needs whole degenerate groups and
 * a record holds all spins of a band. Most steps are collective, so processes outside the holding
 * pool run through the same calls with empty data.
 */
#include "postproc/exporters/bgw_wfng.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/exporters/bgw_header.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_gather.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::bgw {

namespace wfng_detail {

// Deals out whole units of kunit points; the r units left over go one each to the first r pools.
// With nkt = 10, kunit = 2 and npool = 3, n is 2 and r is 2, so the pools get 1..4, 5..8 and
// 9..10.
void pool_range(int nkt, int kunit, int npool, int pool, int& first, int& last) {
  const int n = kunit * ((nkt / kunit) / npool);
  const int r = (nkt - n * npool) / kunit;
  if (pool < r) {
    first = (n + kunit) * pool + 1;
    last = first + n + kunit - 1;
  } else {
    first = n * pool + r * kunit + 1;
    last = first + n - 1;
  }
}

// The run stores all points of spin 1 and then those of spin 2, while the file alternates spins.
// With nkt = 6 and ns = 2, positions 1, 2, 3 give run indices 1, 4, 2 with spins 1, 2, 1.
void file_position(int i, int nkt, int ns, int& spin, int& run_index) {
  const int nk = nkt / ns;
  spin = (i - 1) % ns + 1;
  run_index = (i - 1) / ns + nk * ((i - 1) % ns) + 1;
}

// Band numbers are 1-based, which leaves 0 free to mean that no band was found. A band at or below
// 0.5 lying between two occupied ones does not split the range.
void occupied_range(std::span<const double> occ, int& lowest, int& highest) {
  lowest = 0;
  highest = 0;
  for (std::size_t ib = 0; ib < occ.size(); ++ib) {
    if (occ[ib] > 0.5) {
      if (lowest == 0) lowest = static_cast<int>(ib) + 1;
      highest = static_cast<int>(ib) + 1;
    }
  }
}

// Compares neighbours only, so a chain of small steps forms one group even if its ends differ by
// more than the tolerance. Energies 0.1, 0.100005, 0.2 give the ends 2 and 3: bands 1 and 2
// together, band 3 alone.
std::vector<int> degenerate_group_ends(std::span<const double> energy) {
  std::vector<int> ends;
  const int nb = static_cast<int>(energy.size());
  // The test for the last band comes first and keeps energy[ib] from being read past the end; it
  // also closes the final group.
  for (int ib = 1; ib <= nb; ++ib)
    if (ib == nb || std::abs(energy[ib] - energy[ib - 1]) > 1.0e-5) ends.push_back(ib);
  return ends;
}

// The local values go to the front of full-size arrays, and the collecting calls then spread them
// to their places in the whole list. The index array igk_l2g stays local to the process, with
// local k numbers and zeros beyond each point's count.
kpoint_lists collect_kpoint_lists(int iks, MPI_Comm comm) {
  namespace kps = kpoint_set;
  const int nkt = kps::nkstot, nks = kps::nks;
  const int npwx = std::max(kpoint_basis::npwx, 1);
  kpoint_lists l;
  l.wk = farray<double, 2>(1, std::max(nkt, 1));
  l.xk = farray<double, 2>(3, std::max(nkt, 1));
  l.wk.fill(0.0);
  for (int ik = 1; ik <= nks; ++ik) l.wk(1, ik) = kps::wk(ik);
  poolcollect(l.wk.view(), 1, nkt, nks);
  xk_collect(l.xk.view(),
             fview<const double, 2>(kps::xk.data(), fbounds(3), fbounds(std::max(nks, 1))), nkt,
             nks);
  l.igk_l2g = farray<std::int32_t, 2>(npwx, std::max(nks, 1));
  l.igk_l2g.fill(0);
  l.ngk.assign(static_cast<std::size_t>(nkt), 0);
  for (int ik = 1; ik <= nks; ++ik) {
    for (int ig = 1; ig <= kps::ngk(ik); ++ig) {
      l.igk_l2g(ig, ik) = gvect::ig_l2g(kps::igk_k(ig, ik));
      l.gmax_index = std::max(l.gmax_index, static_cast<int>(l.igk_l2g(ig, ik)));
    }
    // The local point ik sits at run index iks + ik - 1, hence at offset iks + ik - 2. Every
    // process of a pool adds its own share of the plane waves, so the sum over comm gives the full
    // count of each point, and other pools add zero.
    l.ngk[iks + ik - 2] = kps::ngk(ik);
  }
  mp::mp_sum(l.ngk, comm);
  mp::mp_max(l.gmax_index, comm);
  // This is the largest count over whole k points, unlike the npwx above, which bounds the plane
  // waves of a single process.
  l.npwx = nkt > 0 ? *std::max_element(l.ngk.begin(), l.ngk.end()) : 0;
  return l;
}

void header_kgrid(bool given, const int (&nk)[3], const double (&dk)[3], int (&kgrid)[3],
                  double (&kshift)[3]) {
  if (given) {
    for (int i = 0; i < 3; ++i) kgrid[i] = nk[i], kshift[i] = dk[i];
  } else {
    kgrid[0] = start_k::nk1, kgrid[1] = start_k::nk2, kgrid[2] = start_k::nk3;
    // The run's own offsets are halved, so a value of 1 becomes a shift of 0.5; shifts given in
    // the options are taken as they are.
    kshift[0] = 0.5 * start_k::k1, kshift[1] = 0.5 * start_k::k2, kshift[2] = 0.5 * start_k::k3;
  }
}

// The loop writes spins by file position alone, so the run's order of k points has to agree with
// file_position. With a single spin there is nothing to compare and the count stays 0.
void check_spin_map(int nkt, int ns, int iks, int ike, MPI_Comm comm, const char* routine) {
  int mismatch = 0;
  if (ns == 2)
    for (int i = 1; i <= nkt; ++i) {
      int is = 0, ik = 0;
      file_position(i, nkt, ns, is, ik);
      if (ik >= iks && ik <= ike && spin_layout::kpoint_spin(ik - iks + 1) != is) ++mismatch;
    }
  // The maximum gives every process the same code, so all of them stop together or all go on.
  mp::mp_max(mismatch, comm);
  errore(routine, "smap", mismatch);
}

// Sizes the work arrays for the largest case, so that one object serves every k point: itmp is
// indexed by global G index, igwf_l2g by local plane wave, and mask by rank in comm.
kpoint_gvectors::kpoint_gvectors(int gmax_index, int npwx, MPI_Comm comm)
    : itmp(static_cast<std::size_t>(std::max(gmax_index, 1))),
      igwf_l2g(static_cast<std::size_t>(std::max(npwx, 1))),
      comm_(comm),
      me_(mp::mp_rank(comm)),
      nproc_(mp::mp_size(comm)) {
  mask.resize(static_cast<std::size_t>(nproc_));
}

// Must run before merge for the same k point, since it sets the map, the source process and the
// counts that merge uses. All processes of comm call it, also those whose pool does not hold the
// point.
void kpoint_gvectors::gather(int ik, int ikl, int is, bool holds_k, const kpoint_lists& lists,
                             const farray<std::int32_t, 2>& g_g, int unit, int io_rank,
                             const std::string& path, const char* routine) {
  namespace kps = kpoint_set;
  holds = holds_k;
  const auto& igk_l2g = lists.igk_l2g;
  const bool io = me_ == io_rank;
  // The union of the holding pool's lists, ascending.
  std::fill(itmp.begin(), itmp.end(), 0);
  if (holds)
    for (int ig = 1; ig <= kps::ngk(ikl); ++ig) {
      const int g = igk_l2g(ig, ikl);
      // Each slot stores its own index, so the sum below leaves itmp[g - 1] == g exactly where one
      // process holds g. If local lists are {5, 2} and {9}, kplist becomes {2, 5, 9}. The test
      // relies on no G vector being held by two processes, as a doubled value would drop out of
      // the list.
      itmp[g - 1] = g;
    }
  mp::mp_sum(itmp, comm_);
  kplist.clear();
  for (int g = 1; g <= lists.gmax_index; ++g)
    if (itmp[g - 1] == g) kplist.push_back(g);

  // Both spins of a k point share this list, and spin 1 comes first in file order, so the list
  // stands ahead of the coefficients of both.
  if (is == 1 && io) {
    std::vector<std::int32_t> mill(3 * kplist.size());
    for (std::size_t j = 0; j < kplist.size(); ++j)
      for (int c = 0; c < 3; ++c) mill[3 * j + c] = g_g(c + 1, kplist[j]);
    write_block(
        unit, lists.ngk[ik - 1],
        {reinterpret_cast<const std::byte*>(mill.data()), mill.size() * sizeof(std::int32_t)}, path,
        routine);
  }

  // Position in kplist of each local plane wave (itmp now maps a global index to it).
  list_len = 0;
  if (holds) {
    for (std::size_t j = 0; j < kplist.size(); ++j) itmp[kplist[j] - 1] = static_cast<int>(j) + 1;
    for (int ig = 1; ig <= kps::ngk(ikl); ++ig) {
      // Continuing the example, the process with {5, 2} gets positions {2, 1} and the one with {9}
      // gets {3}. Slots of itmp outside the list are not read here.
      igwf_l2g[ig - 1] = itmp[igk_l2g(ig, ikl) - 1];
      list_len = std::max(list_len, static_cast<int>(igwf_l2g[ig - 1]));
    }
  }

  // The process the gathered columns come from: the root of the holding pool.
  source = io_rank;
  // With several pools the I/O process may lie outside the holding pool. That pool's root marks
  // its rank in comm, and the sum tells every process which rank it is.
  if (mp_pools::npool > 1) {
    std::fill(mask.begin(), mask.end(), 0);
    if (holds && mp_pools::pool_rank == mp_pools::pool_root) mask[me_] = 1;
    mp::mp_sum(mask, comm_);
    for (int r = 0; r < nproc_; ++r)
      if (mask[r] == 1) source = r;
  }
  // A process knows just the highest position among its own plane waves; the maximum over the pool
  // is the length of the list. The I/O process then needs this length too, because the caller
  // sizes its receiving buffer from it.
  mp::mp_max(list_len, mp_pools::pool_comm);
  if (source != io_rank) mp::mp_get(list_len, list_len, me_, io_rank, source, 0, comm_);
  // Tested in the holding pool, where the length is known, and then shared so that every process
  // reaches the same verdict.
  int flag = holds && list_len != lists.ngk[ik - 1] ? 1 : 0;
  mp::mp_max(flag, comm_);
  errore(routine, "igwx ngk_g", flag);
  npw_local = holds ? kps::ngk(ikl) : 0;
}

// With one pool the column is assembled directly on the I/O process. With several, the holding
// pool assembles it on its root, and a transfer follows if that root is another process. The size
// of out must be at least list_len on the processes that assemble or receive.
void kpoint_gvectors::merge(std::span<const std::complex<double>> column,
                            std::vector<std::complex<double>>& out, int io_rank, int tag) const {
  const std::span<const std::int32_t> map(igwf_l2g.data(), static_cast<std::size_t>(npw_local));
  std::fill(out.begin(), out.end(), std::complex<double>{});
  if (mp_pools::npool == 1) {
    mp_wave::mergewf(column, out, npw_local, map, me_, nproc_, io_rank, comm_);
  } else {
    // This merge is collective over the holding pool alone, so the other pools skip it and meet
    // again in the transfer below.
    if (holds)
      mp_wave::mergewf(column, out, npw_local, map, mp_pools::pool_rank, mp_pools::nproc_pool,
                       mp_pools::pool_root, mp_pools::pool_comm);
    if (source != io_rank) mp::mp_get(out, out, me_, io_rank, source, tag, comm_);
  }
}

}  // namespace wfng_detail

namespace {

using namespace wfng_detail;

// The world of these programs: the one image.
MPI_Comm world() { return mp_images::image_comm; }

void check_mpi(int ierr, const char* what) {
  if (ierr != MPI_SUCCESS) errore("write_wfng", what, ierr);
}

std::span<const std::byte> as_bytes_of(const void* p, std::size_t n) {
  return {static_cast<const std::byte*>(p), n};
}

}  // namespace

// Inversion is recognised by its matrix, minus the identity. A real expansion needs it about the
// origin, so an inversion that carries a translation counts for the warnings but does not set
// at_origin.
void check_inversion(int real_or_complex, fview<const double, 2> translation) {
  namespace sb = symm_base;
  const int out = io_roles.out_unit;
  const bool io = io_roles.image_io;
  int ninv = 0;
  bool at_origin = false;
  for (int isym = 1; isym <= sb::nsym; ++isym) {
    int sum = 0;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        // Adds the identity to the matrix and sums the squares, which is 0 only for minus the
        // identity. The identity itself gives 3 * 4 = 12.
        const int e = sb::s(i, j, isym) + (i == j ? 1 : 0);
        sum += e * e;
      }
    if (sum != 0) continue;
    ++ninv;
    const double t = std::abs(translation(1, isym)) + std::abs(translation(2, isym)) +
                     std::abs(translation(3, isym));
    if (t < 1.0e-6) at_origin = true;
  }
  if (ninv > 0) {
    if (!at_origin) {
      edit::writef(out, "(a)",
                   "WARNING: Inversion symmetry is present only with a fractional translation.");
      edit::writef(out, "(a)",
                   "Apply the translation so inversion is about the origin, to be able to use the "
                   "real version.");
    }
    if (ninv > 1)
      edit::writef(out, "(a)", "WARNING: More than one inversion symmetry operation is present.");
  }
  const int ns = spin_layout::nspin;
  if (real_or_complex == 2) {
    // The hint is confined to one spin component, since the real flavour stops below with more
    // than one.
    if (at_origin && ns == 1 && io)
      edit::writef(out, "(a)",
                   "WARNING: Inversion symmetry about the origin is present. The real version "
                   "would be faster.");
    return;
  }
  if (!at_origin && io) {
    edit::writef(out, "(a)",
                 "WARNING: Inversion symmetry about the origin is absent in symmetries used to "
                 "reduce k-grid.");
    edit::writef(out, "(a)",
                 "Be sure inversion about the origin is still a spatial symmetry, or you must use "
                 "complex version instead.");
  }
  if (ns > 1)
    errore("check_inversion", "Real version may only be used for spin-unpolarized calculations.",
           ns);
}

// Bands of equal energy may be mixed freely, so a group of m complex bands can be replaced by m
// real vectors spanning the same space. The real and imaginary parts give up to 2m candidates,
// from which m orthonormal ones are kept. Every decision rests on sums over all slices, so each
// process takes the same branch and the collective calls stay matched.
void real_wfng(int ik, int slice_len, int nbnd, int ns, fview<const double, 2> energy,
               fview<cplx, 3> wfng_dist) {
  start_clock("real_wfng");
  const MPI_Comm comm = world();
  const std::size_t n = static_cast<std::size_t>(std::max(slice_len, 0));
  // Squared norms, two per band: the real part at 2 * (ib - 1) and the imaginary part right after
  // it.
  std::vector<double> sq(static_cast<std::size_t>(2 * nbnd));
  for (int is = 1; is <= ns; ++is) {
    // Which parts of every band count: summed over all slices before any group is treated.
    for (int ib = 1; ib <= nbnd; ++ib) {
      double re = 0.0, im = 0.0;
      for (std::size_t ig = 1; ig <= n; ++ig) {
        const cplx c = wfng_dist(static_cast<long>(ig), ib, is);
        re += c.real() * c.real();
        im += c.imag() * c.imag();
      }
      sq[2 * (ib - 1)] = re;
      sq[2 * (ib - 1) + 1] = im;
    }
    mp::mp_sum(sq, comm);
    std::vector<double> e(static_cast<std::size_t>(nbnd));
    for (int ib = 1; ib <= nbnd; ++ib) e[ib - 1] = energy(ib, is);
    int b0 = 1;
    for (const int b1 : degenerate_group_ends(e)) {
      // Candidates in band order, the real part before the imaginary part of each band.
      std::vector<double> cand;
      int ncand = 0;
      for (int ib = b0; ib <= b1; ++ib)
        for (int part = 0; part < 2; ++part) {
          // Drops a part with hardly any weight, which would be mostly noise once normalised. For
          // a normalised band equal to a real vector times exp(0.05i), the imaginary part has
          // weight of about 0.0025 and is left out.
          if (sq[2 * (ib - 1) + part] <= 0.01) continue;
          for (std::size_t ig = 1; ig <= n; ++ig) {
            const cplx c = wfng_dist(static_cast<long>(ig), ib, is);
            cand.push_back(part == 0 ? c.real() : c.imag());
          }
          ++ncand;
        }
      if (ncand == 0)
        errore("real_wfng",
               edit::sformat("(\"failed Gram-Schmidt dimension span for kpoint =\",i6,\" spin "
                             "=\",i2,\" band =\",i6)",
                             ik, is, b0),
               201);
      std::vector<double> norms(static_cast<std::size_t>(ncand), 0.0);
      for (int c = 0; c < ncand; ++c)
        for (std::size_t ig = 0; ig < n; ++ig) norms[c] += cand[c * n + ig] * cand[c * n + ig];
      mp::mp_sum(norms, comm);
      for (int c = 0; c < ncand; ++c) {
        // No division by zero arises, because each candidate passed the 0.01 test on the same sum.
        // Unit length makes the remainders below comparable between candidates.
        const double f = 1.0 / std::sqrt(norms[c]);
        for (std::size_t ig = 0; ig < n; ++ig) cand[c * n + ig] *= f;
      }
      // Gram-Schmidt in band order, the real part before the imaginary part. A candidate whose
      // remainder after the accepted vectors is below clear_remainder may be only the
      // convergence error of a state whose two parts are parallel: such candidates wait, and
      // are taken, the largest remainder first, only when the clear ones leave the group short.
      constexpr double clear_remainder = 1.0e-2;
      const int want = b1 - b0 + 1;
      // The first candidate is accepted as it stands. For a single band this already fills the
      // group: (0.6 + 0.8i) times a real unit vector r has the real part 0.6 r, which normalises
      // to r.
      std::vector<double> acc(cand.begin(), cand.begin() + static_cast<long>(n));
      int nacc = 1;
      std::vector<double> dots;
      // Remainder of candidate c after the accepted vectors, the products taken with c itself.
      auto remainder = [&](int c, std::vector<double>& copy) {
        const double* cv = &cand[c * n];
        dots.assign(static_cast<std::size_t>(nacc), 0.0);
        for (int a = 0; a < nacc; ++a)
          for (std::size_t ig = 0; ig < n; ++ig) dots[a] += acc[a * n + ig] * cv[ig];
        mp::mp_sum(dots, comm);
        copy.assign(cv, cv + n);
        for (int a = 0; a < nacc; ++a)
          for (std::size_t ig = 0; ig < n; ++ig) copy[ig] -= acc[a * n + ig] * dots[a];
        double nrm = 0.0;
        for (std::size_t ig = 0; ig < n; ++ig) nrm += copy[ig] * copy[ig];
        mp::mp_sum(nrm, comm);
        return std::sqrt(nrm);
      };
      auto accept = [&](const std::vector<double>& copy, double nrm) {
        for (std::size_t ig = 0; ig < n; ++ig) acc.push_back(copy[ig] / nrm);
        ++nacc;
      };
      std::vector<double> copy, best_copy;
      std::vector<int> waiting;
      for (int c = 1; c < ncand && nacc < want; ++c) {
        const double nrm = remainder(c, copy);
        if (nrm > clear_remainder)
          accept(copy, nrm);
        else
          waiting.push_back(c);
      }
      // Each acceptance changes what is left of the others, so all waiting candidates are measured
      // again on every pass. The loop gives up when the largest remainder is at most 1e-6, as such
      // a candidate adds no usable direction.
      while (nacc < want && !waiting.empty()) {
        double best = 0.0;
        std::size_t at = 0;
        for (std::size_t w = 0; w < waiting.size(); ++w) {
          const double nrm = remainder(waiting[w], copy);
          // The swap keeps the winning remainder without a copy; what lands in copy is overwritten
          // by the next call.
          if (nrm > best) best = nrm, at = w, best_copy.swap(copy);
        }
        if (!(best > 1.0e-6)) break;
        accept(best_copy, best);
        waiting.erase(waiting.begin() + static_cast<long>(at));
      }
      if (nacc < b1 - b0 + 1)
        errore("real_wfng",
               edit::sformat("(\"failed Gram-Schmidt reduced span for kpoint =\",i6,\" spin =\",i2,"
                             "\" band =\",i6)",
                             ik, is, b0),
               202);
      // Overwrites the group's slices. The new vectors follow the order of acceptance, so within a
      // group vector number k need not derive from band number k.
      for (int ib = b0; ib <= b1; ++ib)
        for (std::size_t ig = 1; ig <= n; ++ig)
          wfng_dist(static_cast<long>(ig), ib, is) = cplx(acc[(ib - b0) * n + ig - 1], 0.0);
      b0 = b1 + 1;
    }
  }
  stop_clock("real_wfng");
}

// The header arrays of energies, occupations and band limits go out in run order, all of spin 1
// first, while the coefficient records alternate spins as file_position says. Every process has to
// enter with the same options, since they decide which collective calls are made.
void write_wfng(const std::string& path, const wfng_options& opt) {
  namespace kps = kpoint_set;
  constexpr const char* routine = "write_wfng";
  const MPI_Comm comm = world();
  const int nproc = mp::mp_size(comm);
  const int io_rank = io_roles.image_io_rank;
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;
  const int nkt = kps::nkstot, nks = kps::nks, ns = spin_layout::nspin, nb = band_set::nbnd;
  const int nk = nkt / ns;
  const bool real = opt.real_or_complex == 1;
  // True when a band cannot be written on arrival: the real flavour must see all bands of a group,
  // and with two spins a record needs both columns.
  const bool distributed = real || ns == 2;
  const int npool = mp_pools::npool;

  int kgrid[3];
  double kshift[3];
  header_kgrid(opt.kgrid, opt.nk, opt.dk, kgrid, kshift);
  if (io && (kgrid[0] < 1 || kgrid[1] < 1 || kgrid[2] < 1))
    edit::writef(out,
                 "( /, 5X, \"WARNING: kgrid is set to zero in the wavefunction file.\", /, 14X, "
                 "\"The resulting file will only be usable as the fine grid in inteqp.\", / )");

  const title_record title = make_title("WFN", opt.real_or_complex);

  int iks = 1, ike = 0;
  pool_range(nkt, mp_pools::kunit, npool, mp_pools::pool_index, iks, ike);
  const auto local = [&](int ik) { return ik >= iks && ik <= ike; };
  check_spin_map(nkt, ns, iks, ike, comm, routine);

  const cell_records cell = make_cell_records(routine, opt.symm_type);
  check_inversion(opt.real_or_complex, fview<const double, 2>(cell.translation.data(), fbounds(3),
                                                              fbounds(std::max(cell.nsym, 1))));

  // Energies and occupations of the whole list on every process.
  farray<double, 2> et_g(std::max(nb, 1), std::max(nkt, 1)), occ(std::max(nb, 1), std::max(nkt, 1));
  et_g.fill(0.0);
  occ.fill(0.0);
  for (int ik = 1; ik <= nks; ++ik)
    for (int ib = 1; ib <= nb; ++ib) {
      et_g(ib, ik) = band_set::et(ib, ik);
      const double w = kps::wk(ik);
      // The band weights include the k-point weight, so dividing by it gives the occupation: wg =
      // 0.5 at wk = 0.5 is 1. A point of zero weight keeps wg, which avoids the division by zero.
      occ(ib, ik) = w == 0.0 ? band_set::wg(ib, ik) : band_set::wg(ib, ik) / w;
    }
  poolcollect(et_g.view(), nb, nkt, nks);
  std::vector<std::int32_t> ifmin(static_cast<std::size_t>(nkt)), ifmax(ifmin);
  // Chosen occupations are the same at every k point and are filled in for the whole list by each
  // process, so there is nothing to collect. The band limits come straight from the options.
  if (opt.occupation) {
    for (int ik = 1; ik <= nkt; ++ik) {
      for (int ib = 1; ib <= nb; ++ib) occ(ib, ik) = ib >= opt.nvmin && ib <= opt.nvmax ? 1.0 : 0.0;
      ifmin[ik - 1] = opt.nvmin;
      ifmax[ik - 1] = opt.nvmax;
    }
  } else {
    // Must come before the search below, which reads the occupations of all nkt points and not
    // just the local ones.
    poolcollect(occ.view(), nb, nkt, nks);
    for (int ik = 1; ik <= nkt; ++ik)
      occupied_range(std::span<const double>(&occ(1, ik), static_cast<std::size_t>(nb)),
                     ifmin[ik - 1], ifmax[ik - 1]);
  }
  // The whole k list: weights, coordinates, plane-wave indices and counts.
  const kpoint_lists lists = collect_kpoint_lists(iks, comm);
  const auto& wk_g = lists.wk;
  const auto& xk_g = lists.xk;
  const std::vector<std::int32_t>& ngk_g = lists.ngk;
  const int gmax_index = lists.gmax_index, npwx_g = lists.npwx;

  const farray<std::int32_t, 2> g_g = global_miller();
  const int ngm_g = gvect::ngm_g;
  const int npwx = std::max(kpoint_basis::npwx, 1);

  int unit = -1;
  if (io) {
    using file_units::write_items;
    unit = open_binary(path, routine);
    write_title(unit, title, path, routine);
    const std::int32_t h2i[5] = {ns, ngm_g, cell.nsym, cell.cell_symmetry, cell.nat};
    const std::int32_t h2k[3] = {nk, nb, npwx_g};
    check_write(write_items(unit, h2i, gvect::ecutrho, h2k, gvecw::ecutwfc), path, routine);
    const auto& d = fft_base::dfft_dense;
    const std::int32_t nr[3] = {d.nr1, d.nr2, d.nr3};
    const std::int32_t kg[3] = {kgrid[0], kgrid[1], kgrid[2]};
    check_write(write_items(unit, nr, kg, kshift), path, routine);
    write_cell_records(unit, cell, path, routine);
    std::vector<double> w2(static_cast<std::size_t>(nk)), w3(static_cast<std::size_t>(3 * nk));
    // Brings one and two spins to the same scale: a weight of 2 with ns = 1 and a weight of 1 with
    // ns = 2 both give 1. The first nk points suffice, as the second spin repeats them.
    for (int ik = 1; ik <= nk; ++ik) w2[ik - 1] = wk_g(1, ik) * ns * 0.5;
    farray<double, 2> xc(3, std::max(nk, 1));
    for (int ik = 1; ik <= nk; ++ik)
      for (int i = 1; i <= 3; ++i) xc(i, ik) = xk_g(i, ik);
    // Direction -1 with the direct lattice vectors turns Cartesian into crystal coordinates. It
    // works in place, hence the copy in xc.
    cryst_to_cart(nk, xc.view(), fview<const double, 2>(cell_base::at.view()), -1);
    const std::span<const std::int32_t> w1(ngk_g.data(), static_cast<std::size_t>(nk));
    check_write(write_items(unit, w1), path, routine);
    check_write(write_items(unit, w2), path, routine);
    check_write(write_items(unit, std::span<const double>(xc.data(), 3 * std::size_t(nk))), path,
                routine);
    check_write(write_items(unit, ifmin), path, routine);
    check_write(write_items(unit, ifmax), path, routine);
    const std::size_t nbk = static_cast<std::size_t>(nb) * static_cast<std::size_t>(nkt);
    check_write(write_items(unit, std::span<const double>(et_g.data(), nbk)), path, routine);
    check_write(write_items(unit, std::span<const double>(occ.data(), nbk)), path, routine);
    write_block(unit, ngm_g, as_bytes_of(g_g.data(), 3 * sizeof(std::int32_t) * ngm_g), path,
                routine);
  }

  // Work arrays of one k point, sized once.
  kpoint_gvectors kg(gmax_index, npwx, comm);
  // The record length counts complex numbers and nword counts reals, so evc holds nword / 2
  // elements.
  const long nword = 2 * pp_wfc::wfc_record_length;
  std::vector<cplx> evc(static_cast<std::size_t>(std::max(nword / 2, 1L)));
  std::vector<cplx> wfng;
  // Rounded up so that all slices are equally long, as MPI_Scatter and MPI_Gather with one count
  // require. For 1001 plane waves on 4 processes the slice is 251 and the padded column 1004.
  const int slice_len = distributed ? (npwx_g + nproc - 1) / nproc : 0;
  const long padded_len = static_cast<long>(slice_len) * nproc;
  farray<cplx, 2> wfng_buf;
  farray<cplx, 3> wfng_dist;
  farray<double, 2> energy;
  if (distributed) {
    if (io) wfng_buf = farray<cplx, 2>(std::max(padded_len, 1L), ns);
    wfng_dist = farray<cplx, 3>(std::max(slice_len, 1), std::max(nb, 1), ns);
    energy = farray<double, 2>(std::max(nb, 1), ns);
  }
  std::vector<double> out_r;
  std::vector<cplx> out_c;

  for (int i = 1; i <= nkt; ++i) {
    int is = 0, ik = 0;
    file_position(i, nkt, ns, is, ik);
    const bool holds = local(ik);
    // The local index, which is also the record number in the wavefunction file; it has meaning
    // only where holds is true.
    const int ikl = ik - iks + 1;
    if (real)
      for (int ib = 1; ib <= nb; ++ib) energy(ib, is) = et_g(ib, ik);

    kg.gather(ik, ikl, is, holds, lists, g_g, unit, io_rank, path, routine);
    if (holds)
      io_files::davcio(std::span<cplx>(evc), static_cast<int>(nword), pp_wfc::iunwfc, ikl, -1);
    const int list_len = kg.list_len;
    // The I/O process got list_len through gather even when another pool holds the point, so the
    // buffer fits the merged column there.
    wfng.assign(static_cast<std::size_t>(std::max(list_len, 1)), cplx{});
    for (int ib = 1; ib <= nb; ++ib) {
      // Bands lie kpoint_basis::npwx apart in evc, whatever the count at this k point, and the
      // first npw_local entries of each are used. Where the point is not held the span is empty.
      const std::span<const cplx> band(
          holds ? evc.data() + static_cast<std::size_t>(ib - 1) * kpoint_basis::npwx : evc.data(),
          static_cast<std::size_t>(kg.npw_local));
      kg.merge(band, wfng, io_rank, ib);
      if (distributed) {
        cplx* column = nullptr;
        if (io) {
          column = &wfng_buf(1, is);
          // Clears what a longer column of an earlier band or k point may have left. The zeros
          // beyond list_len add nothing to the sums in real_wfng.
          std::fill(column, column + padded_len, cplx{});
          std::copy(wfng.begin(), wfng.begin() + list_len, column);
        }
        mp::mp_barrier(comm);
        // MPI reads the send buffer on the root alone, so the other processes can pass a null
        // column.
        check_mpi(MPI_Scatter(column, slice_len, MPI_C_DOUBLE_COMPLEX, &wfng_dist(1, ib, is),
                              slice_len, MPI_C_DOUBLE_COMPLEX, io_rank, comm),
                  "mpi_scatter");
      } else if (io) {
        write_block(unit, ngk_g[ik - 1], as_bytes_of(wfng.data(), sizeof(cplx) * list_len), path,
                    routine);
      }
    }

    // By now all bands of all spins of this k point are in wfng_dist. File order puts the spins of
    // one k point next to each other, which is why storage for a single k point is enough.
    if (distributed && is == ns) {
      if (real)
        real_wfng(ik, slice_len, nb, ns, fview<const double, 2>(energy.view()), wfng_dist.view());
      const std::size_t n = static_cast<std::size_t>(ngk_g[ik - 1]);
      for (int ib = 1; ib <= nb; ++ib) {
        for (int js = 1; js <= ns; ++js) {
          mp::mp_barrier(comm);
          check_mpi(MPI_Gather(&wfng_dist(1, ib, js), slice_len, MPI_C_DOUBLE_COMPLEX,
                               io ? &wfng_buf(1, js) : nullptr, slice_len, MPI_C_DOUBLE_COMPLEX,
                               io_rank, comm),
                    "mpi_gather");
        }
        // Must stay after the gathers, in which every process takes part.
        if (!io) continue;
        if (real) {
          // Puts the spins one after another, n values each, and so drops the padding of the
          // gathered columns. With n = 3 and ns = 2, the second spin starts at offset 3.
          out_r.resize(n * ns);
          for (int js = 1; js <= ns; ++js)
            for (std::size_t ig = 0; ig < n; ++ig)
              out_r[(js - 1) * n + ig] = wfng_buf(static_cast<long>(ig) + 1, js).real();
          write_block(unit, static_cast<std::int32_t>(n),
                      as_bytes_of(out_r.data(), out_r.size() * sizeof(double)), path, routine);
        } else {
          out_c.resize(n * ns);
          for (int js = 1; js <= ns; ++js)
            for (std::size_t ig = 0; ig < n; ++ig)
              out_c[(js - 1) * n + ig] = wfng_buf(static_cast<long>(ig) + 1, js);
          write_block(unit, static_cast<std::int32_t>(n),
                      as_bytes_of(out_c.data(), out_c.size() * sizeof(cplx)), path, routine);
        }
      }
    }
  }
  if (io) close_file(unit, path, routine);
}

}  // namespace sorvane::bgw
