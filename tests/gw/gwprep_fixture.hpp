// A small Gamma-point world for the tests of the preparation program's linear algebra: a global
// list of N plane-wave coefficients (index 1 is G = 0) dealt to the processes so that G = 0 is
// the first coefficient of a process other than rank 0 when there are three or more, whole
// vectors built on every process from a seeded generator, and the reference arithmetic on the
// whole vectors: the scalar product of the real functions they stand for (G and -G both counted,
// G = 0 once, written out term by term) and Gram-Schmidt with it.
#pragma once

#include <mpi.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"

namespace gwprep {

using cplx = std::complex<double>;
using vec = std::vector<cplx>;

inline int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
inline int size() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// The global indices (from 1, ascending) of this process: g goes to rank (g + 1) mod P.
inline std::vector<int> deal(int n) {
  std::vector<int> mine;
  for (int g = 1; g <= n; ++g)
    if ((g + 1) % size() == rank()) mine.push_back(g);
  return mine;
}

// Sets the wavefunction counts and the G = 0 flag of this process for the dealt indices.
inline void set_basis(const std::vector<int>& mine, int npwx) {
  sorvane::kpoint_basis::npw = static_cast<int>(mine.size());
  sorvane::kpoint_basis::npwx = npwx;
  sorvane::gvect::first_nonzero_g = !mine.empty() && mine[0] == 1 ? 2 : 1;
}

// <a|b> of the real functions: sum over G of conj(a(G)) b(G) with a(-G) = conj(a(G)).
inline double ref_dot(const vec& a, const vec& b) {
  double s = (std::conj(a[0]) * b[0]).real();
  for (std::size_t i = 1; i < a.size(); ++i)
    s += (std::conj(a[i]) * b[i] + a[i] * std::conj(b[i])).real();
  return s;
}

// A whole vector of n coefficients, the G = 0 one real.
inline vec random_vector(int n, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  vec v(n);
  for (auto& c : v) c = {u(gen), u(gen)};
  v[0] = v[0].real();
  return v;
}

inline void axpy(double a, const vec& x, vec& y) {
  for (std::size_t i = 0; i < y.size(); ++i) y[i] += a * x[i];
}

// Orthonormal set: Gram-Schmidt twice with ref_dot.
inline std::vector<vec> orthonormal(std::vector<vec> v) {
  for (std::size_t k = 0; k < v.size(); ++k) {
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t j = 0; j < k; ++j) axpy(-ref_dot(v[j], v[k]), v[j], v[k]);
    const double nrm = std::sqrt(ref_dot(v[k], v[k]));
    for (auto& c : v[k]) c /= nrm;
  }
  return v;
}

// This process's slice of a whole vector.
inline vec slice(const vec& whole, const std::vector<int>& mine) {
  vec s(mine.size());
  for (std::size_t i = 0; i < mine.size(); ++i) s[i] = whole[mine[i] - 1];
  return s;
}

// The whole vector from every process's slice (MPI_Allgatherv of the indices and values).
inline vec gather(const cplx* local, const std::vector<int>& mine, int n) {
  const int p = size();
  int len = static_cast<int>(mine.size());
  std::vector<int> lens(p), displ(p);
  MPI_Allgather(&len, 1, MPI_INT, lens.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int r = 0; r < p; ++r) displ[r] = total, total += lens[r];
  std::vector<int> idx(std::max(total, 1));
  vec val(std::max(total, 1));
  MPI_Allgatherv(mine.data(), len, MPI_INT, idx.data(), lens.data(), displ.data(), MPI_INT,
                 MPI_COMM_WORLD);
  MPI_Allgatherv(local, len, MPI_C_DOUBLE_COMPLEX, val.data(), lens.data(), displ.data(),
                 MPI_C_DOUBLE_COMPLEX, MPI_COMM_WORLD);
  vec whole(n);
  for (int i = 0; i < total; ++i) whole[idx[i] - 1] = val[i];
  return whole;
}

inline double distance(const vec& a, const vec& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

}  // namespace gwprep
