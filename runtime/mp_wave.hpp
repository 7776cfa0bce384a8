// Plane-wave coefficients between their distributed form (each process holds its own G vectors,
// in its own order, with a map to global indices) and the forms that files and some algorithms
// need: one global vector on a root, a scatter by an explicit plan, and a block of states
// distributed by states instead of by plane waves.
//
// Every operation is collective over the communicator given. Global indices in maps and process
// numbers in scatter plans count from 1; ranks count from 0. Buffers that cannot hold what an
// operation is asked to move, and maps or plans that point outside them, are fatal errors.
//
// Vectors are std::vector, std::span, farray<T, 1> or fview<T, 1>; matrices farray<T, 2> or
// fview<T, 2>. Coefficients are std::complex<double>, maps and lists std::int32_t.
#pragma once

#include <mpi.h>

#include <complex>
#include <cstdint>
#include <span>

#include "runtime/mp_gather.hpp"

namespace sorvane::mp_wave {

using cplx = std::complex<double>;

namespace detail {

template <class A>
auto span_of(A& a) {
  static_assert(mp::detail::rank_of<A> == 1, "a vector");
  return std::span(a.data(), static_cast<std::size_t>(a.size()));
}

void mergewf(std::span<const cplx> pw, std::span<cplx> pwt, int ngwl,
             std::span<const std::int32_t> ig_l2g, int mpime, int nproc, int root, MPI_Comm comm);
void splitwf(std::span<cplx> pw, std::span<const cplx> pwt, int ngwl,
             std::span<const std::int32_t> ig_l2g, int mpime, int nproc, int root, MPI_Comm comm);
void mergeig(std::span<const std::int32_t> igl, std::span<std::int32_t> igtot, int ngl, int mpime,
             int nproc, int root, MPI_Comm comm);
void splitig(std::span<std::int32_t> igl, std::span<const std::int32_t> igtot, int ngl, int mpime,
             int nproc, int root, MPI_Comm comm);
void pwscatter(std::span<const cplx> c, std::span<cplx> ctmp, int ntot,
               std::span<const std::int32_t> indx, std::span<const std::int32_t> sour,
               std::span<const std::int32_t> dest, int n1, int n2, int ns, int mpime, int nproc,
               MPI_Comm comm);
template <class T>
void redist(mp::detail::extents<T> npw_mat, mp::detail::extents<T> nst_mat,
            std::span<const std::int32_t> npw_p, std::span<const std::int32_t> nst_p, MPI_Comm comm,
            int direction);

}  // namespace detail

// pwt(ig_l2g(i)) = pw(i) on root for the first ngwl local coefficients of every process; other
// positions of pwt are left as they are. Processes other than root may pass an empty pwt.
template <class L, class G, class M>
void mergewf(const L& pw, G&& pwt, int ngwl, const M& ig_l2g, int mpime, int nproc, int root,
             MPI_Comm comm) {
  detail::mergewf(detail::span_of(pw), detail::span_of(pwt), ngwl, detail::span_of(ig_l2g), mpime,
                  nproc, root, comm);
}

// pw(i) = pwt(ig_l2g(i)) on every process, pwt being root's.
template <class L, class G, class M>
void splitwf(L&& pw, const G& pwt, int ngwl, const M& ig_l2g, int mpime, int nproc, int root,
             MPI_Comm comm) {
  detail::splitwf(detail::span_of(pw), detail::span_of(pwt), ngwl, detail::span_of(ig_l2g), mpime,
                  nproc, root, comm);
}

// igtot on root: the first ngl integers of igl of rank 0, then of rank 1, ...
template <class L, class G>
void mergeig(const L& igl, G&& igtot, int ngl, int mpime, int nproc, int root, MPI_Comm comm) {
  detail::mergeig(detail::span_of(igl), detail::span_of(igtot), ngl, mpime, nproc, root, comm);
}

// Every process gets back its run of ngl integers of root's igtot, runs taken in rank order.
template <class L, class G>
void splitig(L&& igl, const G& igtot, int ngl, int mpime, int nproc, int root, MPI_Comm comm) {
  detail::splitig(detail::span_of(igl), detail::span_of(igtot), ngl, mpime, nproc, root, comm);
}

// One all-to-all exchange by plan: element c(indx(i)) of the first n2 listed goes to process
// dest(i); output element ctmp(i), i <= n1, comes from process sour(i) (none, and zero, when
// sour(i) <= 0). Elements between two processes are matched in list order on both sides. ns is
// the most elements sent to any one other process, ntot the most a process sends to itself.
template <class C, class T, class I, class S, class D>
void pwscatter(const C& c, T&& ctmp, int ntot, const I& indx, const S& sour, const D& dest, int n1,
               int n2, int ns, int mpime, int nproc, MPI_Comm comm) {
  detail::pwscatter(detail::span_of(c), detail::span_of(ctmp), ntot, detail::span_of(indx),
                    detail::span_of(sour), detail::span_of(dest), n1, n2, ns, mpime, nproc, comm);
}

// A block of states between the distribution by plane waves (npw(m) rows, every state of the
// block) and the distribution by states (every plane wave of the group, nst(m) states): states
// go to processes in consecutive runs, plane waves are stacked in rank order. npw and nst hold
// one count per rank. direction > 0 moves to the distribution by states, otherwise back.
template <class P, class S, class N1, class N2>
void redistwf(P&& npw_mat, S&& nst_mat, const N1& npw_p, const N2& nst_p, MPI_Comm comm,
              int direction) {
  static_assert(mp::detail::rank_of<P> == 2 && mp::detail::rank_of<S> == 2, "matrices");
  auto a = mp::detail::extents_of(npw_mat);
  auto b = mp::detail::extents_of(nst_mat);
  static_assert(mp::detail::is_complex_v<std::remove_pointer_t<decltype(a.p)>> &&
                    mp::detail::is_complex_v<std::remove_pointer_t<decltype(b.p)>>,
                "complex coefficients");
  detail::redist<cplx>(a, b, detail::span_of(npw_p), detail::span_of(nst_p), comm, direction);
}

// The same with real coefficients.
template <class P, class S, class N1, class N2>
void redistwfr(P&& npw_mat, S&& nst_mat, const N1& npw_p, const N2& nst_p, MPI_Comm comm,
               int direction) {
  static_assert(mp::detail::rank_of<P> == 2 && mp::detail::rank_of<S> == 2, "matrices");
  auto a = mp::detail::extents_of(npw_mat);
  auto b = mp::detail::extents_of(nst_mat);
  static_assert(mp::detail::is_real_v<std::remove_pointer_t<decltype(a.p)>> &&
                    mp::detail::is_real_v<std::remove_pointer_t<decltype(b.p)>>,
                "real coefficients");
  detail::redist<double>(a, b, detail::span_of(npw_p), detail::span_of(nst_p), comm, direction);
}

}  // namespace sorvane::mp_wave
