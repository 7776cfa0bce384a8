// Typed interface to MPI: broadcasts, sums, extrema of integers, reals, complex values, logicals
// and texts, of any rank, over any communicator; communicator and group services; the fatal stop
// of the message-passing layer.
//
// A value is a scalar, a std::vector, a std::span, an farray or an fview (contiguous storage).
// Complex values travel as pairs of reals, logicals as 4-byte integers, characters as 4-byte
// integer codes.
#pragma once

#include <mpi.h>

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/farray.hpp"
#include "runtime/mp_base.hpp"

namespace sorvane::mp {

// ---- world hooks and stops ----
void mp_start(int& size, int& rank, MPI_Comm comm);
void mp_end(MPI_Comm comm);
void mp_barrier(MPI_Comm comm);
void mp_abort(int code, MPI_Comm comm);
// Two lines on out_unit, then an abort of every process with the code.
[[noreturn]] void mp_stop(int code);
void mp_report();

// ---- communicators and groups ----
int mp_size(MPI_Comm comm);
int mp_rank(MPI_Comm comm);
void mp_comm_split(MPI_Comm comm, int colour, int key, MPI_Comm& new_comm);
void mp_comm_free(MPI_Comm& comm);
void mp_comm_create(MPI_Comm comm, MPI_Group group, MPI_Comm& new_comm);
void mp_comm_group(MPI_Comm comm, MPI_Group& group);
void mp_group_create(const std::vector<int>& ranks, int nranks, MPI_Group group,
                     MPI_Group& new_group);
void mp_group_free(MPI_Group& group);
MPI_Comm mp_get_comm_self();
MPI_Comm mp_get_comm_null();

namespace detail {

template <class T>
inline constexpr bool is_element_v =
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::complex<double>> || std::is_same_v<T, bool>;

// Pointer and element count of a value's contiguous storage.
template <class V>
auto flat(V& v) {
  if constexpr (is_element_v<std::remove_const_t<V>>) {
    return std::pair{&v, std::size_t{1}};
  } else {
    static_assert(!std::is_same_v<V, std::vector<bool>>, "std::vector<bool> is not contiguous");
    using E = std::remove_reference_t<decltype(*v.data())>;
    static_assert(is_element_v<std::remove_const_t<E>>, "unsupported element type");
    return std::pair{v.data(), static_cast<std::size_t>(v.size())};
  }
}

int checked_count(std::size_t n, std::size_t factor, const char* routine);

void bcast_flat(std::int32_t* p, std::size_t n, int root, MPI_Comm comm);
void bcast_flat(double* p, std::size_t n, int root, MPI_Comm comm);
void bcast_flat(std::complex<double>* p, std::size_t n, int root, MPI_Comm comm);
void bcast_flat(bool* p, std::size_t n, int root, MPI_Comm comm);
void sum_flat(std::int32_t* p, std::size_t n, MPI_Comm comm);
void sum_flat(double* p, std::size_t n, MPI_Comm comm);
void sum_flat(std::complex<double>* p, std::size_t n, MPI_Comm comm);
void extremum_flat(bool max, std::int32_t* p, std::size_t n, MPI_Comm comm);
void extremum_flat(bool max, double* p, std::size_t n, MPI_Comm comm);
void sum_to_flat(const double* in, std::size_t nin, double* out, std::size_t nout, int root,
                 MPI_Comm comm, int code_rank, int code_small, bool complex_values);

}  // namespace detail

// ---- broadcasts: every process gets root's value ----
template <class V>
void mp_bcast(V& value, int root, MPI_Comm comm) {
  auto [p, n] = detail::flat(value);
  detail::bcast_flat(p, n, root, comm);
}
template <class V>
void mp_bcast(V&& value, int root, MPI_Comm comm) requires(
    !std::is_lvalue_reference_v<V>)  // views passed by value: mp_bcast(a.column(2), ...)
{
  auto [p, n] = detail::flat(value);
  detail::bcast_flat(p, n, root, comm);
}
// Texts: the root's length is broadcast first, so every process ends with the root's text.
void mp_bcast(std::string& value, int root, MPI_Comm comm);
void mp_bcast(std::vector<std::string>& value, int root, MPI_Comm comm);

// ---- sums over all processes, in place ----
template <class V>
void mp_sum(V& value, MPI_Comm comm) {
  auto [p, n] = detail::flat(value);
  static_assert(!std::is_same_v<std::remove_pointer_t<decltype(p)>, bool>, "sum of logicals");
  detail::sum_flat(p, n, comm);
}
template <class V>
void mp_sum(V&& value, MPI_Comm comm) requires(!std::is_lvalue_reference_v<V>) {
  mp_sum(value, comm);
}

// ---- sums into a separate result ----
// Complex matrices, the sum reaching result on every process.
void mp_sum(const farray<std::complex<double>, 2>& value, farray<std::complex<double>, 2>& result,
            MPI_Comm comm);
// Real matrices, the sum reaching result on root (every process when root < 0).
void mp_sum(const farray<double, 2>& value, farray<double, 2>& result, int root, MPI_Comm comm);
void mp_root_sum(const farray<double, 2>& value, farray<double, 2>& result, int root,
                 MPI_Comm comm);
void mp_root_sum(const farray<std::complex<double>, 2>& value,
                 farray<std::complex<double>, 2>& result, int root, MPI_Comm comm);

// ---- element-wise extrema over all processes (integers and reals) ----
template <class V>
void mp_min(V& value, MPI_Comm comm) {
  auto [p, n] = detail::flat(value);
  detail::extremum_flat(false, p, n, comm);
}
template <class V>
void mp_max(V& value, MPI_Comm comm) {
  auto [p, n] = detail::flat(value);
  detail::extremum_flat(true, p, n, comm);
}

}  // namespace sorvane::mp
