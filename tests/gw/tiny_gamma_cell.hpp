// A tiny Gamma-point system for the GW preparation tests: a triclinic cell whose valence states
// live in a small sphere, so that the products of a valence state with a vector of the wave
// sphere fit in the custom grid without aliasing. The run's globals are set for it (set_run), and
// whole vectors over Miller indices (the stored half of the wave sphere in global order) give the
// truths without transforms: dot products, products by direct convolution, random and valence
// vectors, this process's slice and the gathered whole. tiny_cell_test is the common set-up of the
// preparation tests on it (basis, work directory, globals), valence_states and basis_file put
// the valence states into evc and write the basis file "wiwjwfc_red".
#pragma once

#include <gtest/gtest.h>
#include <lapack.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../numeric/basis_test_util.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "tests/support/capture_unit6.hpp"

namespace tiny_gamma {

using namespace sorvane;
using namespace basistest;
using cplx = std::complex<double>;

inline const MPI_Comm world = MPI_COMM_WORLD;
inline const std::array<std::array<double, 3>, 3> triclinic{
    {{1.0, 0.0, 0.0}, {0.3, 1.1, 0.0}, {0.2, -0.1, 0.9}}};
constexpr double ecutwfc = 10.0;
constexpr double small = 1.5;  // |G|^2 of the valence states' plane waves

inline double volume(const lattice& l) {
  const auto& a = l.at;
  return std::abs(a(1, 1) * (a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3)) -
                  a(1, 2) * (a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3)) +
                  a(1, 3) * (a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2))) *
         std::pow(2.0 * std::numbers::pi, 3);
}

inline void set_run(const lattice& l, int nbnd) {
  cell_base::alat = 2.0 * std::numbers::pi;
  cell_base::tpiba = cell_base::tpiba2 = 1.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      cell_base::at(i, j) = l.at(i, j);
      cell_base::bg(i, j) = l.bg(i, j);
    }
  cell_base::omega = volume(l);
  control_flags::gamma_only = true;
  kpoint_set::nks = 0;
  gvecw::ecutwfc = ecutwfc;
  gvecw::gcut_wave = ecutwfc;
  int npw = 0;
  while (npw < gvect::ngm && gvect::gg(npw + 1) <= ecutwfc + 1e-10) ++npw;
  kpoint_basis::npw = kpoint_basis::npwx = npw;
  kpoint_basis::igk = farray<int, 1>(std::max(npw, 1));
  kpoint_basis::g2kin = farray<double, 1>(std::max(npw, 1));
  for (int g = 1; g <= npw; ++g) kpoint_basis::igk(g) = g;
  band_set::nbnd = nbnd;
  band_set::wg = farray<double, 2>(nbnd, 2);
  band_set::wg.fill(2.0);
  spin_layout::nspin = 1;
  wavefunctions_module::evc = farray<cplx, 2>(std::max(npw, 1), nbnd);
  mp_world::run_comm = world;
  mp_world::world_rank = rank_of(world);
  mp_world::nproc = size_of(world);
  mp_bands::bgrp_comm = world;
}

using vec = std::vector<cplx>;

// The wave sphere (stored half) in global order: Miller indices and this process's rows.
struct whole_list {
  std::vector<triple> mill;
  std::map<triple, int> where;
  std::vector<int> local_position;  // row ig -> position
  std::vector<double> g2;           // by position
};

inline whole_list gather_list(const lattice& l) {
  const int npw = kpoint_basis::npw, np = size_of(world);
  std::vector<int> mine;
  for (int ig = 1; ig <= npw; ++ig) {
    const int g = kpoint_basis::igk(ig);
    mine.insert(mine.end(),
                {gvect::ig_l2g(g), gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g)});
  }
  int len = static_cast<int>(mine.size());
  std::vector<int> lens(np), displ(np);
  MPI_Allgather(&len, 1, MPI_INT, lens.data(), 1, MPI_INT, world);
  int total = 0;
  for (int r = 0; r < np; ++r) displ[r] = total, total += lens[r];
  std::vector<int> all(std::max(total, 1));
  MPI_Allgatherv(mine.data(), len, MPI_INT, all.data(), lens.data(), displ.data(), MPI_INT, world);
  std::map<int, triple> by_global;
  for (int i = 0; i < total; i += 4) by_global[all[i]] = {all[i + 1], all[i + 2], all[i + 3]};
  whole_list w;
  std::map<int, int> pos_of_global;
  for (const auto& [g, m] : by_global) {
    pos_of_global[g] = static_cast<int>(w.mill.size());
    w.where[m] = static_cast<int>(w.mill.size());
    w.mill.push_back(m);
    w.g2.push_back(squared_length(l.bg, m));
  }
  for (int i = 0; i < len; i += 4) w.local_position.push_back(pos_of_global[mine[i]]);
  return w;
}

inline double dot(const vec& a, const vec& b) {
  double s = (std::conj(a[0]) * b[0]).real();
  for (std::size_t i = 1; i < a.size(); ++i) s += 2.0 * (std::conj(a[i]) * b[i]).real();
  return s;
}
inline void axpy(double c, const vec& x, vec& y) {
  for (std::size_t i = 0; i < y.size(); ++i) y[i] += c * x[i];
}
inline void orthonormalize(std::vector<vec>& v) {
  for (std::size_t k = 0; k < v.size(); ++k) {
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t j = 0; j < k; ++j) axpy(-dot(v[j], v[k]), v[j], v[k]);
    const double n = std::sqrt(dot(v[k], v[k]));
    for (auto& c : v[k]) c /= n;
  }
}

// The product of two real functions on the stored half of the wave sphere (cut to it).
inline vec product(const vec& a, const vec& b, const whole_list& w) {
  std::vector<std::pair<triple, cplx>> fa, fb;
  for (std::size_t i = 0; i < w.mill.size(); ++i) {
    const triple& m = w.mill[i];
    const triple mm{-m[0], -m[1], -m[2]};
    if (a[i] != cplx{}) {
      fa.push_back({m, a[i]});
      if (i) fa.push_back({mm, std::conj(a[i])});
    }
    if (b[i] != cplx{}) {
      fb.push_back({m, b[i]});
      if (i) fb.push_back({mm, std::conj(b[i])});
    }
  }
  vec p(w.mill.size());
  for (const auto& [m1, c1] : fa)
    for (const auto& [m2, c2] : fb) {
      auto it = w.where.find({m1[0] + m2[0], m1[1] + m2[1], m1[2] + m2[2]});
      if (it != w.where.end()) p[it->second] += c1 * c2;
    }
  return p;
}

inline vec random_whole(const whole_list& w, std::mt19937& gen, bool g0) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  vec v(w.mill.size());
  for (auto& c : v) c = {u(gen), u(gen)};
  v[0] = g0 ? cplx(u(gen)) : cplx{};
  return v;
}

inline vec slice(const vec& whole, const whole_list& w) {
  vec s(std::max<std::size_t>(w.local_position.size(), 1));
  for (std::size_t i = 0; i < w.local_position.size(); ++i) s[i] = whole[w.local_position[i]];
  return s;
}

inline vec gather(const cplx* local, const whole_list& w) {
  vec v(w.mill.size());
  for (std::size_t i = 0; i < w.local_position.size(); ++i) v[w.local_position[i]] = local[i];
  MPI_Allreduce(MPI_IN_PLACE, v.data(), static_cast<int>(v.size()), MPI_C_DOUBLE_COMPLEX, MPI_SUM,
                world);
  return v;
}

// Valence state b: a smooth real function on the small sphere.
inline vec valence_vector(const whole_list& w, int b) {
  vec v(w.mill.size());
  for (std::size_t i = 0; i < w.mill.size(); ++i) {
    if (w.g2[i] > small) continue;
    const triple& m = w.mill[i];
    const double x = 0.7 * m[0] - 0.4 * m[1] + 0.9 * m[2] + 0.3 * b;
    v[i] = i == 0 ? cplx(1.0 + 0.5 * b) : cplx(std::cos(x + b), std::sin(1.3 * x - b));
  }
  return v;
}

// Symmetric eigenpairs, ascending; a (n x n) replaced by the vectors.
inline std::vector<double> eigh(int n, std::vector<double>& a) {
  std::vector<double> e(n);
  int lwork = -1, info = 0;
  double q = 0;
  char jobz = 'V', uplo = 'U';
  std::vector<double> pad(a);
  pad.resize(a.size() + n);
  LAPACK_dsyev(&jobz, &uplo, &n, pad.data(), &n, e.data(), &q, &lwork, &info);
  lwork = static_cast<int>(q);
  std::vector<double> work(lwork);
  LAPACK_dsyev(&jobz, &uplo, &n, pad.data(), &n, e.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  std::copy_n(pad.begin(), a.size(), a.begin());
  return e;
}

// The common set-up of the preparation tests on the tiny cell. start() builds the basis (both
// spheres at 4 ecutwfc), empties the work directory <stem><process count>/ and points the run's
// files of `prefix` (and the readers' names) at it, resets the preparation's options, sets the
// run's globals for nbnd bands and lists the wave sphere.
class tiny_cell_test : public ::testing::Test {
 protected:
  lattice l = lattice_of(triclinic);
  std::unique_ptr<basis> b;
  std::string dir;
  whole_list w;
  quasiel::prepared_names names;

  void start(const std::string& stem, const std::string& prefix, int nbnd) {
    b = std::make_unique<basis>(l, 4.0 * ecutwfc, 4.0 * ecutwfc, true, world);
    dir = std::filesystem::absolute(stem + std::to_string(size_of(world))).string() + "/";
    if (rank_of(world) == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(world);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text(prefix, io_files::name_length);
    io_files::proc_suffix = std::to_string(rank_of(world) + 1);
    names.outdir = dir;
    names.prefix = prefix;
    wannier_gw::options = wannier_gw::gw_run_options{};
    set_run(l, nbnd);
    w = gather_list(l);
  }
  void TearDown() override { b.reset(); }
};

// n valence states (valence_vector 1 .. n, orthonormalised), this process's slices the first n
// bands of evc.
inline std::vector<vec> valence_states(const whole_list& w, int n) {
  std::vector<vec> states;
  for (int k = 1; k <= n; ++k) states.push_back(valence_vector(w, k));
  orthonormalize(states);
  for (int k = 1; k <= n; ++k) {
    const vec s = slice(states[k - 1], w);
    for (int ig = 1; ig <= kpoint_basis::npw; ++ig) wavefunctions_module::evc(ig, k) = s[ig - 1];
  }
  return states;
}

// The basis file at ecutoff_global = ecutwfc + 1e-6 (max_ngm set for it): numw orthonormal random
// vectors without G = 0 (the file keeps none there), to which o_basis_write adds the G = 0
// record. Returns the whole vectors with the G = 0 unit vector last; count is the count written.
inline std::vector<vec> basis_file(const whole_list& w, int numw, unsigned seed, int& count) {
  wannier_gw::ecutoff_global = ecutwfc + 1e-6;
  {
    capture_unit6 out;
    wannier_gw::max_ngm_set();
  }
  std::mt19937 gen(seed);
  std::vector<vec> wvec;
  for (int k = 0; k < numw; ++k) wvec.push_back(random_whole(w, gen, false));
  orthonormalize(wvec);
  farray<cplx, 2> bas(std::max(kpoint_basis::npw, 1), numw);
  for (int k = 1; k <= numw; ++k) {
    const vec s = slice(wvec[k - 1], w);
    for (int ig = 1; ig <= kpoint_basis::npw; ++ig) bas(ig, k) = s[ig - 1];
  }
  count = numw;
  {
    capture_unit6 out;
    wannier_gw::o_basis_write(count, bas.view(), true, wannier_gw::ecutoff_global, true);
  }
  vec unit(w.mill.size());
  unit[0] = 1.0;
  wvec.push_back(unit);
  return wvec;
}

}  // namespace tiny_gamma
