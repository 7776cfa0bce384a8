// The dense world of the preparation's chain tests: 12 plane waves (23 real dimensions) dealt to
// the processes as in gwprep_fixture.hpp. What the tests of the global bases and of the Lanczos
// chains share:
//   - seeded whole vectors, the per-state sets (orthonormal vectors and their eigenvalues) and
//     their files written as the per-state step writes them, the rank of a union of vectors;
//   - the chains each process holds in the reader's blocks and the identity test of their first
//     vectors;
//   - an orthonormal basis of the real functions with a symmetric H written out in it
//     (coordinate_world), applied to whole vectors and, as the chains' operator, to this
//     process's columns; the chains run from whole starting vectors and read back.
#pragma once

#include <gtest/gtest.h>
#include <lapack.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gw/lanczos/lanczos_chains.hpp"
#include "gw/lanczos/pola_basis_lanczos.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/gw/gwprep_fixture.hpp"

namespace gwprep {

constexpr int n_g = 12, dim = 2 * n_g - 1;

// The run's plane waves of this process: the dealt counts and igk(g) = g.
inline void use_plane_waves(const std::vector<int>& mine) {
  const int npw = static_cast<int>(mine.size());
  set_basis(mine, npw);
  sorvane::kpoint_basis::igk = sorvane::farray<int, 1>(std::max(npw, 1));
  for (int g = 1; g <= npw; ++g) sorvane::kpoint_basis::igk(g) = g;
}

// The work directory (made by rank 0; emptied first when fresh) of the run's files of prefix.
inline std::string use_work_dir(const std::string& name, const std::string& prefix, bool fresh) {
  const std::string dir = std::filesystem::absolute(name).string() + "/";
  if (rank() == 0) {
    if (fresh) std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  sorvane::io_files::tmp_dir = sorvane::fixed_text(dir, sorvane::io_files::name_length);
  sorvane::io_files::prefix = sorvane::fixed_text(prefix, sorvane::io_files::name_length);
  return dir;
}

// n whole vectors of the seeded generator.
inline std::vector<vec> random_vectors(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<vec> v;
  for (int k = 0; k < n; ++k) v.push_back(random_vector(n_g, gen));
  return v;
}

// A diagonal operator in the plane waves: real functions stay real (H(-G) = H(G)).
inline void diagonal_h(int, int n, int m, sorvane::fview<const cplx, 2> psi,
                       sorvane::fview<cplx, 2> hpsi) {
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) hpsi(i, j) = (0.3 + 0.1 * i) * psi(i, j);
}

// The per-state result of the per-state step: n vectors (a dropped one is zero) and their
// eigenvalues (ascending, 0 for a dropped direction).
struct state_set {
  std::vector<vec> vectors;
  std::vector<double> eigen;
};

// n seeded orthonormal vectors with the given eigenvalues, those of eigenvalue 0 zeroed.
inline state_set random_state(int n, unsigned seed, std::vector<double> eigen) {
  state_set s{orthonormal(random_vectors(n, seed)), std::move(eigen)};
  for (int k = 0; k < n; ++k)
    if (s.eigen[k] == 0.0) s.vectors[k] = vec(n_g);
  return s;
}

// The files of states first .. first + size - 1 of one spin: the n vectors of state j in records
// (j - first_record_state) n + 1 .. of the direct file `extension`, the count and eigenvalues in
// the state's file of `family` (".p_eig_lanczos", ".s_eig_lanczos").
inline void write_state_files(const std::vector<state_set>& states, const std::vector<int>& mine,
                              const std::string& extension, const std::string& family, int ispin,
                              int first, int first_record_state, int n) {
  namespace io_files = sorvane::io_files;
  namespace file_units = sorvane::file_units;
  const int npw = static_cast<int>(mine.size());
  const int unit = sorvane::find_free_unit();
  bool exists = false;
  const int words = std::max(2 * npw, 1);
  io_files::diropn(unit, extension, words, exists);
  for (std::size_t v = 0; v < states.size(); ++v)
    for (int k = 0; k < n; ++k) {
      std::vector<cplx> s = slice(states[v].vectors[k], mine);
      s.resize(std::max(npw, 1));
      const int j = first + static_cast<int>(v);
      io_files::davcio(s, words, unit, (j - first_record_state) * n + k + 1, 1);
    }
  file_units::close(unit);
  if (rank() == 0)
    for (std::size_t v = 0; v < states.size(); ++v) {
      const int u = sorvane::find_free_unit();
      file_units::open_spec spec;
      spec.file =
          sorvane::wannier_gw::pola_state_file_name(family, ispin, first + static_cast<int>(v));
      spec.form = "unformatted";
      ASSERT_EQ(file_units::open(u, spec), 0);
      ASSERT_EQ(file_units::write_items(u, n), 0);
      ASSERT_EQ(file_units::write_items(u, states[v].eigen), 0);
      file_units::close(u);
    }
  MPI_Barrier(MPI_COMM_WORLD);
}

// Rank of a set of whole vectors in the real metric (Gram-Schmidt, norms above 1e-6 kept).
inline int rank_of(const std::vector<vec>& v) {
  std::vector<vec> w;
  for (const vec& x : v) {
    vec y = x;
    for (int pass = 0; pass < 2; ++pass)
      for (const vec& b : w) axpy(-ref_dot(b, y), b, y);
    const double nrm = std::sqrt(ref_dot(y, y));
    if (nrm > 1e-6) {
      for (auto& c : y) c /= nrm;
      w.push_back(y);
    }
  }
  return static_cast<int>(w.size());
}

// The chains this process holds in the reader's blocks: first .. first + count - 1.
struct held {
  int first = 1, count = 0;
};
inline held held_chains(int numt) {
  const int l_blk = (numt + size() - 1) / size();
  held h;
  h.first = rank() * l_blk + 1;
  h.count = std::max(0, std::min(l_blk, numt - h.first + 1));
  return h;
}

// omat_1 of this process's chains against the identity: the chains start from an orthonormal
// basis.
inline double first_vectors_identity_error(const sorvane::quasiel::lanczos_chain& c, int numt) {
  const held h = held_chains(numt);
  double worst = 0.0;
  for (int li = 1; li <= h.count; ++li)
    for (int j = 1; j <= numt; ++j)
      worst = std::max(worst, std::abs(c.o_mat(j, 1, li) - (j == h.first + li - 1)));
  return worst;
}

inline double worst_over_ranks(double x) {
  double y = x;
  MPI_Allreduce(&x, &y, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return y;
}

// Eigenpairs (ascending) of the symmetric n x n matrix a, on a copy with a spare column.
inline void eigenpairs(int n, const std::vector<double>& a, std::vector<double>& w,
                       std::vector<double>& z) {
  std::vector<double> copy(static_cast<std::size_t>(n) * (n + 1), 0.0);
  std::copy(a.begin(), a.begin() + static_cast<std::size_t>(n) * n, copy.begin());
  w.assign(n, 0.0);
  const char jobz = 'V', uplo = 'U';
  int lwork = 64 * n + 64, info = 0;
  std::vector<double> work(lwork);
  LAPACK_dsyev(&jobz, &uplo, &n, copy.data(), &n, w.data(), work.data(), &lwork, &info);
  ASSERT_EQ(info, 0);
  z.assign(copy.begin(), copy.begin() + static_cast<std::size_t>(n) * n);
}

// This process's rows of whole vectors, one column each.
inline sorvane::farray<cplx, 2> local_block(const std::vector<vec>& v,
                                            const std::vector<int>& mine) {
  const int npw = static_cast<int>(mine.size());
  sorvane::farray<cplx, 2> a(std::max(npw, 1), static_cast<long>(v.size()));
  for (std::size_t j = 0; j < v.size(); ++j) {
    const vec s = slice(v[j], mine);
    for (int i = 0; i < npw; ++i) a(i + 1, static_cast<long>(j) + 1) = s[i];
  }
  return a;
}

// An orthonormal basis e_1 .. e_dim of the real functions of the half sphere and a symmetric H
// written out in it (h, dim x dim, column-major); the derived worlds fill e and h.
struct coordinate_world {
  std::vector<int> mine = deal(n_g);
  std::vector<vec> e;
  std::vector<double> h;
  int npw = 0;

  std::vector<double> coords(const vec& x) const {
    std::vector<double> c(dim);
    for (int a = 0; a < dim; ++a) c[a] = ref_dot(e[a], x);
    return c;
  }
  vec from_coords(const std::vector<double>& c) const {
    vec x(n_g);
    for (int a = 0; a < dim; ++a) axpy(c[a], e[a], x);
    return x;
  }
  vec apply(const vec& x) const {
    const std::vector<double> c = coords(x);
    std::vector<double> y(dim, 0.0);
    for (int a = 0; a < dim; ++a)
      for (int b = 0; b < dim; ++b) y[a] += h[a + b * dim] * c[b];
    return from_coords(y);
  }
  // The operator of the chains: each column gathered whole, H applied, sliced back.
  sorvane::wannier_gw::block_operator op() const {
    return [this](int lda, int n, int m, sorvane::fview<const cplx, 2> psi,
                  sorvane::fview<cplx, 2> hpsi) {
      for (int j = 1; j <= m; ++j) {
        const vec x = gather(psi.data() + static_cast<std::size_t>(j - 1) * lda, mine, n_g);
        const vec s = slice(apply(x), mine);
        for (int i = 1; i <= n; ++i) hpsi(i, j) = s[i - 1];
      }
    };
  }
};

// The chains of `kind` (0 polarizability, 1 self-energy) from the whole starting vectors t with
// the world's H, nsteps steps, in single or block mode, read back (label 1, spin 1) from the
// files of prefix in dir.
inline sorvane::quasiel::lanczos_chain run_chains(const coordinate_world& w, const std::string& dir,
                                                  const std::string& prefix,
                                                  const std::vector<vec>& t, int kind, int nsteps,
                                                  bool block_mode) {
  sorvane::wannier_gw::block_mode_from = block_mode ? 1 : 1600;
  const sorvane::farray<cplx, 2> b = local_block(t, w.mine);
  sorvane::wannier_gw::lanczos_state(b.view(), static_cast<int>(t.size()), kind, nsteps, 1, 1,
                                     w.op());
  sorvane::quasiel::lanczos_chain c;
  sorvane::quasiel::prepared_names p;
  p.outdir = dir;
  p.prefix = prefix;
  sorvane::quasiel::read_data_pw_lanczos_chain(c, 1, p, kind == 0, 1);
  return c;
}

}  // namespace gwprep
