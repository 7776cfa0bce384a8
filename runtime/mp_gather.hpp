// Moves of data of different sizes between processes: gathers to a root, all-to-all exchange of
// equal layers, point-to-point moves and a shift around the ring of processes.
//
// These call MPI directly (no chunking, no barrier first). Integers, reals and complex values
// travel as one MPI element each. Every failure, including a buffer too small or of the wrong
// shape for what it is asked to hold, ends in mp_stop with the operation's code.
//
// A vector is a std::vector, a std::span, an farray<T, 1> or an fview<T, 1>; a matrix an
// farray<T, 2> or an fview<T, 2>; a rank-3 array an farray<T, 3> or an fview<T, 3>. Ranks,
// counts and displacements count from 0; displacements are in elements (vectors) or columns
// (matrices).
#pragma once

#include <mpi.h>

#include <complex>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::mp {

namespace detail {

// Rank of a value: 0 for a scalar element, the array rank otherwise, -1 for anything else.
template <class A>
struct value_rank : std::integral_constant<int, -1> {};
template <class A>
requires std::is_arithmetic_v<A> || std::is_same_v<A, std::complex<double>>
struct value_rank<A> : std::integral_constant<int, 0> {
};
template <class T, class Al>
struct value_rank<std::vector<T, Al>> : std::integral_constant<int, 1> {};
template <class T, std::size_t E>
struct value_rank<std::span<T, E>> : std::integral_constant<int, 1> {};
template <class T, int R>
struct value_rank<farray<T, R>> : std::integral_constant<int, R> {};
template <class T, int R>
struct value_rank<fview<T, R>> : std::integral_constant<int, R> {};

template <class A>
inline constexpr int rank_of = value_rank<std::remove_cvref_t<A>>::value;

// Element type of a value (const kept when the storage is const).
template <class A>
using element_of = std::remove_reference_t<decltype(*std::declval<A&>().data())>;

// Pointer and shape of a value: rows x cols x layers (1 for missing trailing dimensions).
template <class T>
struct extents {
  T* p;
  long n1 = 1, n2 = 1, n3 = 1;
  long size() const { return n1 * n2 * n3; }
};

template <class A>
auto extents_of(A& a) {
  constexpr int r = rank_of<A>;
  static_assert(r >= 0 && r <= 3, "a scalar, vector, matrix or rank-3 array");
  if constexpr (r == 0) {
    return extents<A>{&a};
  } else {
    using E = element_of<A>;
    if constexpr (r == 1) {
      return extents<E>{a.data(), static_cast<long>(a.size())};
    } else if constexpr (r == 2) {
      return extents<E>{a.data(), a.extent(1), a.extent(2)};
    } else {
      return extents<E>{a.data(), a.extent(1), a.extent(2), a.extent(3)};
    }
  }
}

template <class T>
inline constexpr bool is_int_v = std::is_same_v<std::remove_const_t<T>, std::int32_t>;
template <class T>
inline constexpr bool is_real_v = std::is_same_v<std::remove_const_t<T>, double>;
template <class T>
inline constexpr bool is_complex_v = std::is_same_v<std::remove_const_t<T>, std::complex<double>>;

// Integer vectors of counts and displacements, read only.
template <class A>
std::span<const std::int32_t> int_list(const A& a) {
  static_assert(rank_of<A> == 1 && is_int_v<element_of<const A>>, "an integer vector");
  return {a.data(), static_cast<std::size_t>(a.size())};
}

void gather_one(std::int32_t value, extents<std::int32_t> gathered, int root, MPI_Comm comm);
void gather_vector(extents<const std::int32_t> value, extents<std::int32_t> gathered, int root,
                   MPI_Comm comm);
template <class T>
void gatherv(extents<const T> value, extents<T> gathered, std::span<const std::int32_t> counts,
             std::span<const std::int32_t> displs, bool matrix, int root, MPI_Comm comm);
template <class T>
void alltoall(extents<const T> send, extents<T> receive, MPI_Comm comm);
template <class T>
void circular_shift_left(T* buffer, long count, int tag, MPI_Comm comm);
template <class T>
void move(extents<T> receive, extents<const T> send, bool matrix, int mpime, int dest, int source,
          int tag, MPI_Comm comm, int first_code);

// First of the four codes (send, receive, count query, barrier) of each point-to-point member;
// 0 for a type and shape that is no member.
template <class T>
constexpr int get_code(int r) {
  if constexpr (is_int_v<T>) return r == 0 ? 8019 : r == 1 ? 8023 : 0;
  if constexpr (is_real_v<T>) return r <= 1 ? 8027 : r == 2 ? 8031 : 0;
  if constexpr (is_complex_v<T>) return r == 1 ? 8035 : r == 2 ? 8031 : 0;
  return 0;
}
template <class T>
constexpr int put_code(int r) {
  if constexpr (is_int_v<T>) return r == 0 ? 8039 : r == 1 ? 8043 : 0;
  if constexpr (is_real_v<T>) return r == 1 ? 8047 : r == 2 ? 8051 : 0;
  if constexpr (is_complex_v<T>) return r == 1 ? 8055 : 0;
  return 0;
}

template <class R, class S>
void point_to_point(R&& receive, const S& send, int mpime, int dest, int source, int tag,
                    MPI_Comm comm, int first_code) {
  auto r = extents_of(receive);
  auto s = extents_of(send);
  using T = std::remove_pointer_t<decltype(r.p)>;
  extents<const T> sc{s.p, s.n1, s.n2, s.n3};
  move(r, sc, rank_of<R> == 2, mpime, dest, source, tag, comm, first_code);
}

}  // namespace detail

// ---- gathers of equal pieces ----

// On root, gathered[r] (counted from the first element) holds the integer of rank r.
// Integer vector value: column r of the integer matrix gathered holds the vector of rank r.
template <class V, class G>
void mp_gather(const V& value, G&& gathered, int root, MPI_Comm comm) {
  auto g = detail::extents_of(gathered);
  static_assert(detail::is_int_v<std::remove_pointer_t<decltype(g.p)>>, "integer pieces");
  if constexpr (detail::rank_of<V> == 0) {
    static_assert(detail::is_int_v<V> && detail::rank_of<G> == 1, "mp_gather_i1");
    detail::gather_one(value, g, root, comm);
  } else {
    static_assert(detail::rank_of<V> == 1 && detail::rank_of<G> == 2, "mp_gather_iv");
    auto v = detail::extents_of(value);
    static_assert(detail::is_int_v<std::remove_pointer_t<decltype(v.p)>>, "mp_gather_iv");
    detail::gather_vector({v.p, v.n1}, g, root, comm);
  }
}

// displs[r] = counts[0] + ... + counts[r-1] for r < nproc, total = the sum of all nproc counts.
void mp_set_displs(std::span<const std::int32_t> counts, std::span<std::int32_t> displs,
                   std::int32_t& total, int nproc);

// ---- gather of pieces of different sizes ----

// The first counts[r] elements (vectors) or columns (matrices) of the value of rank r land in
// gathered from element or column displs[r] on, on root. Members: integer, real and complex
// vectors, integer and real matrices.
template <class V, class G, class C, class D>
void mp_gatherv(const V& value, G&& gathered, const C& counts, const D& displs, int root,
                MPI_Comm comm) {
  constexpr int r = detail::rank_of<V>;
  static_assert(r == detail::rank_of<G> && (r == 1 || r == 2), "vectors or matrices");
  auto v = detail::extents_of(value);
  auto g = detail::extents_of(gathered);
  using T = std::remove_pointer_t<decltype(g.p)>;
  static_assert(std::is_same_v<std::remove_const_t<std::remove_pointer_t<decltype(v.p)>>, T>,
                "value and gathered of one type");
  static_assert(r == 1 || !detail::is_complex_v<T>, "no complex matrix member");
  detail::gatherv<T>({v.p, v.n1, v.n2}, g, detail::int_list(counts), detail::int_list(displs),
                     r == 2, root, comm);
}

// ---- all-to-all of equal layers ----

// Layer s of send (third index lbound+s) goes to rank s; the layer from rank s lands in layer s
// of receive. Integer and complex rank-3 arrays whose layers are of one size.
template <class S, class R>
void mp_alltoall(const S& send, R&& receive, MPI_Comm comm) {
  static_assert(detail::rank_of<S> == 3 && detail::rank_of<R> == 3, "rank-3 arrays");
  auto s = detail::extents_of(send);
  auto r = detail::extents_of(receive);
  using T = std::remove_pointer_t<decltype(r.p)>;
  static_assert(detail::is_int_v<T> || detail::is_complex_v<T>, "integer or complex layers");
  detail::alltoall<T>({s.p, s.n1, s.n2, s.n3}, r, comm);
}

// ---- shift around the ring ----

// Every process sends its buffer to the next lower rank and receives the buffer of the next
// higher one (rank 0's goes to the last rank). Complex, real and integer matrices, integer
// vectors and integer scalars; every process must hold a buffer of the same size.
template <class B>
void mp_circular_shift_left(B&& buffer, int tag, MPI_Comm comm) {
  constexpr int r = detail::rank_of<B>;
  auto b = detail::extents_of(buffer);
  using T = std::remove_pointer_t<decltype(b.p)>;
  static_assert((r == 2 && (detail::is_complex_v<T> || detail::is_real_v<T>)) ||
                    (r <= 2 && detail::is_int_v<T>),
                "complex, real or integer matrices; integer vectors or scalars");
  detail::circular_shift_left(b.p, b.size(), tag, comm);
}

// ---- point-to-point moves ----

// The send buffer of process source arrives in the receive buffer of process dest; every
// process of comm then passes a barrier. mpime is the caller's rank in comm. With source equal
// to dest that process copies send into the leading elements (or rows and columns) of receive.
// Members: integer and real scalars and vectors, real and complex matrices, complex vectors.
template <class R, class S>
void mp_get(R&& receive, const S& send, int mpime, int dest, int source, int tag, MPI_Comm comm) {
  using T = std::remove_cvref_t<std::remove_pointer_t<decltype(detail::extents_of(receive).p)>>;
  constexpr int code = detail::get_code<T>(detail::rank_of<R>);
  static_assert(code != 0 && detail::rank_of<R> == detail::rank_of<S>, "no such mp_get member");
  detail::point_to_point(receive, send, mpime, dest, source, tag, comm, code);
}

// The same move with the fourth and fifth arguments in the other order. Members: integer
// scalars and vectors, real vectors and matrices, complex vectors.
template <class R, class S>
void mp_put(R&& receive, const S& send, int mpime, int source, int dest, int tag, MPI_Comm comm) {
  using T = std::remove_cvref_t<std::remove_pointer_t<decltype(detail::extents_of(receive).p)>>;
  constexpr int code = detail::put_code<T>(detail::rank_of<R>);
  static_assert(code != 0 && detail::rank_of<R> == detail::rank_of<S>, "no such mp_put member");
  detail::point_to_point(receive, send, mpime, dest, source, tag, comm, code);
}

}  // namespace sorvane::mp
