// The exchange energies of the states on the Gamma model of tests/support (a skewed cell, its G
// vectors and FFT layouts over the processes, 5 reproducible real bands) against the direct
// sums of the test: rho_vi(G) = sum_G' c_v(G') c_i(G - G') over the whole sphere and
// e_x(i, s) = - sum_v (w_v nspin/2) sum_G fac(G) |rho_vi(G)|^2, for
//   - the truncated interaction and the periodic kernel vg_q (a positive function of |G| of the
//     test's choosing, with its own G = 0 value), so that the G = 0 term counted once shows;
//   - nset 1, 2 and 250 (odd blocks, one state transformed alone), 3 and 5 valence states;
//   - two spins with their own states and weights: two value records in ".exchange";
//   - l_selfconsistent: the same energies printed, zeros in the file and in the array;
//   - on 4 processes the model also built on 3 of them and on the fourth alone: the same
//     energies (the process holding G = 0 subtracts its term once);
//   - l_whole_s: ".exchange_off" against e_x_off(j, i, s) = - sum_v sum_G fac(G) rho_vi(G)
//     conj(rho_vj(G)) of the direct sums (no occupation factor: spin 2's weights are not 1),
//     symmetric, its diagonal the energies where w_v nspin/2 = 1, the printed lines.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "gw/preparation/exchange_energies.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using namespace sorvane::wannier_gw;
using hamtest::cplx;
using hamtest::miller;

namespace {

constexpr int nbnd = 5;
constexpr double pi = std::numbers::pi;

struct model_scope {
  MPI_Comm comm;
  std::string file;
  explicit model_scope(MPI_Comm c, const std::string& tag) : comm(c) {
    hamtest::model_options o;
    o.gamma = true;
    o.ultrasoft = false;
    o.projectors = false;
    o.spare = 2;
    o.comm = comm;
    hamtest::single_band_group(comm);
    hamtest::build_model(o);
    band_set::nbnd = nbnd;
    deallocate_wannier();
    allocate_wannier(nbnd, 2, 0, kpoint_basis::npwx, false);
    options = gw_run_options{};
    io_roles.image_io = hamtest::rank_of(comm) == 0;
    io_files::tmp_dir = fixed_text("./", io_files::name_length);
    const std::string prefix = "xmodel_" + tag;
    io_files::prefix = fixed_text(prefix, io_files::name_length);
    file = "./" + prefix + ".exchange";
  }
  ~model_scope() {
    MPI_Barrier(comm);
    if (io_roles.image_io) std::remove(file.c_str());
    io_roles.image_io = true;
    options = gw_run_options{};
    band_set::wg.deallocate();
    deallocate_wannier();
    hamtest::release();
  }
};

// The stored Miller indices of every process of comm.
std::vector<miller> stored_millers(MPI_Comm comm) {
  const int npw = kpoint_basis::npw, size = hamtest::size_of(comm);
  std::vector<int> mine;
  for (int g = 1; g <= npw; ++g) {
    const miller m = hamtest::mill_of(g);
    mine.insert(mine.end(), m.begin(), m.end());
  }
  int n = 3 * npw;
  std::vector<int> counts(size), displs(size);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, comm);
  int total = 0;
  for (int p = 0; p < size; ++p) {
    displs[p] = total;
    total += counts[p];
  }
  std::vector<int> all(total);
  MPI_Allgatherv(mine.data(), n, MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT, comm);
  std::vector<miller> out;
  for (int k = 0; k < total; k += 3) out.push_back({all[k], all[k + 1], all[k + 2]});
  return out;
}

double g2_of(const miller& m) {
  const auto g = hamtest::g_of(m);
  return g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
}

// The periodic kernel of the test: a positive function of |G|^2 with its own G = 0 value.
double kernel_of(double g2) { return g2 < 1e-10 ? 0.7 : 0.3 + 1.0 / (1.0 + g2); }

double truncated_of(double g2, double r) {
  namespace cb = cell_base;
  if (g2 < 1e-8) return 8.0 * pi * r * r / 2.0 / cb::omega;
  return 8.0 * pi / (cb::tpiba2 * g2) * (1.0 - std::cos(std::sqrt(g2) * cb::tpiba * r)) / cb::omega;
}

// Band b of spin s at Miller index m (spin 2 takes other bands).
cplx band_at(const miller& m, int b, int s) { return hamtest::coefficient(m, b + 10 * (s - 1), 0); }

struct truth_case {
  bool truncated;
  double radius;
  int nspin;
  int nv;
};

// e_x(i, s) by the direct sums.
std::vector<std::vector<double>> direct(const truth_case& c, const std::vector<miller>& stored,
                                        const farray<double, 2>& wg) {
  std::map<miller, std::vector<std::vector<cplx>>> whole;  // m -> [s][b]
  for (const miller& m : stored) {
    std::vector<std::vector<cplx>> v(c.nspin, std::vector<cplx>(nbnd)), w = v;
    for (int s = 1; s <= c.nspin; ++s)
      for (int b = 1; b <= nbnd; ++b) {
        v[s - 1][b - 1] = band_at(m, b, s);
        w[s - 1][b - 1] = std::conj(v[s - 1][b - 1]);
      }
    whole[m] = v;
    if (m != miller{0, 0, 0}) whole[{-m[0], -m[1], -m[2]}] = w;
  }
  std::vector<std::vector<double>> e(c.nspin, std::vector<double>(nbnd, 0.0));
  for (int s = 1; s <= c.nspin; ++s)
    for (int v = 1; v <= c.nv; ++v)
      for (int i = 1; i <= nbnd; ++i) {
        std::map<miller, cplx> rho;
        for (const auto& [m1, c1] : whole)
          for (const auto& [m2, c2] : whole)
            rho[{m1[0] + m2[0], m1[1] + m2[1], m1[2] + m2[2]}] +=
                c1[s - 1][v - 1] * c2[s - 1][i - 1];
        double sum = 0.0;
        for (const auto& [m, r] : rho) {
          const double g2 = g2_of(m);
          double f = 0.0;
          if (c.truncated) {
            f = truncated_of(g2, c.radius);
          } else if (whole.count(m)) {
            f = kernel_of(g2);
          }
          sum += f * std::norm(r);
        }
        e[s - 1][i - 1] -= wg(v, s) * c.nspin * 0.5 * sum;
      }
  return e;
}

// - sum_v sum_G fac(G) rho_vi(G) conj(rho_vj(G)) over the whole sphere: [s][i][j].
std::vector<std::vector<std::vector<double>>> direct_matrix(const truth_case& c,
                                                            const std::vector<miller>& stored) {
  std::map<miller, std::vector<std::vector<cplx>>> whole;  // m -> [s][b]
  for (const miller& m : stored) {
    std::vector<std::vector<cplx>> v(c.nspin, std::vector<cplx>(nbnd)), w = v;
    for (int s = 1; s <= c.nspin; ++s)
      for (int b = 1; b <= nbnd; ++b) {
        v[s - 1][b - 1] = band_at(m, b, s);
        w[s - 1][b - 1] = std::conj(v[s - 1][b - 1]);
      }
    whole[m] = v;
    if (m != miller{0, 0, 0}) whole[{-m[0], -m[1], -m[2]}] = w;
  }
  std::vector<std::vector<std::vector<double>>> x(
      c.nspin, std::vector<std::vector<double>>(nbnd, std::vector<double>(nbnd, 0.0)));
  for (int s = 1; s <= c.nspin; ++s)
    for (int v = 1; v <= c.nv; ++v) {
      std::vector<std::map<miller, cplx>> rho(nbnd);
      for (int i = 1; i <= nbnd; ++i)
        for (const auto& [m1, c1] : whole)
          for (const auto& [m2, c2] : whole)
            rho[i - 1][{m1[0] + m2[0], m1[1] + m2[1], m1[2] + m2[2]}] +=
                c1[s - 1][v - 1] * c2[s - 1][i - 1];
      for (int i = 1; i <= nbnd; ++i)
        for (int j = 1; j <= nbnd; ++j) {
          cplx sum = 0.0;
          for (const auto& [m, r] : rho[i - 1]) {
            const double g2 = g2_of(m);
            const double f =
                c.truncated ? truncated_of(g2, c.radius) : (whole.count(m) ? kernel_of(g2) : 0.0);
            sum += f * r * std::conj(rho[j - 1].at(m));
          }
          x[s - 1][i - 1][j - 1] -= sum.real();
        }
    }
  return x;
}

// The states of the model for nspin spins, the weights, vg_q of the test kernel.
farray<cplx, 3> model_states(int nspin) {
  const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw;
  farray<cplx, 3> c(npwx, nbnd, nspin);
  for (int s = 1; s <= nspin; ++s)
    for (int b = 1; b <= nbnd; ++b)
      for (int g = 1; g <= npw; ++g) c(g, b, s) = band_at(hamtest::mill_of(g), b, s);
  band_set::wg = farray<double, 2>(nbnd, nspin);
  for (int s = 1; s <= nspin; ++s)
    for (int b = 1; b <= nbnd; ++b)
      band_set::wg(b, s) = (nspin == 1 ? 2.0 : 1.0) - 0.1 * b * (s - 1);
  vg_q.fill(0.0);
  for (int g = 1; g <= npw; ++g) vg_q(g) = kernel_of(g2_of(hamtest::mill_of(g)));
  return c;
}

double worst_of(const std::vector<std::vector<double>>& truth, const farray<double, 2>& e) {
  double worst = 0.0;
  for (std::size_t s = 0; s < truth.size(); ++s)
    for (int i = 1; i <= nbnd; ++i)
      worst = std::max(worst, std::abs(e(i, s + 1) - truth[s][i - 1]) /
                                  std::max(1.0, std::abs(truth[s][i - 1])));
  return worst;
}

// Every case on comm; the energies of the last case of each kind for the comparison of groups.
std::vector<double> run_cases(MPI_Comm comm, const std::string& tag) {
  const truth_case cases[] = {
      {true, 3.5, 1, 5}, {false, 0.0, 1, 3}, {true, 2.0, 2, 3}, {false, 0.0, 2, 5}};
  std::vector<double> kept;
  int k = 0;
  for (const truth_case& c : cases) {
    model_scope scope(comm, tag + "_" + std::to_string(k++));
    spin_layout::nspin = c.nspin;
    const farray<cplx, 3> states = model_states(c.nspin);
    const auto truth = direct(c, stored_millers(comm), band_set::wg);
    options.l_truncated_coulomb = c.truncated;
    options.truncation_radius = c.radius;
    farray<int, 1> nbndv(2);
    nbndv(1) = nbndv(2) = c.nv;
    for (int nset : {1, 2, 250}) {
      farray<double, 2> e_x(nbnd, c.nspin);
      dft_exchange(nbndv, nbnd, nset, e_x.view(), states.view());
      EXPECT_LT(worst_of(truth, e_x), 1e-12) << tag << " case " << k << " nset " << nset
                                             << " e_x(1) " << e_x(1, 1) << " truth " << truth[0][0];
      for (int s = 1; s <= c.nspin; ++s)
        for (int i = 1; i <= nbnd; ++i) EXPECT_LE(e_x(i, s), 0.0);
      if (nset == 250)
        for (int s = 1; s <= c.nspin; ++s)
          for (int i = 1; i <= nbnd; ++i) kept.push_back(e_x(i, s));
    }
    MPI_Barrier(comm);
    if (io_roles.image_io) {
      const exchange_file f = read_exchange_file(scope.file, c.nspin);
      EXPECT_EQ(f.records, 1 + c.nspin);
      EXPECT_EQ(f.num_nbnds, nbnd);
      for (int s = 0; s < c.nspin; ++s)
        for (int i = 0; i < nbnd; ++i)
          EXPECT_NEAR(f.e_x[s][i], truth[s][i], 1e-12 * std::max(1.0, std::abs(truth[s][i])));
    }
    // Only the first states: the entries above num_nbnds are zero.
    farray<double, 2> part(nbnd, c.nspin);
    part.fill(5.0);
    dft_exchange(nbndv, 2, 3, part.view(), states.view());
    for (int s = 1; s <= c.nspin; ++s) {
      EXPECT_NEAR(part(2, s), truth[s - 1][1], 1e-12 * std::max(1.0, std::abs(truth[s - 1][1])));
      EXPECT_EQ(part(3, s), 0.0);
    }
  }
  return kept;
}

}  // namespace

TEST(ExchangeModel, DirectSumsBothKernelsBlocksAndSpins) {
  const std::vector<double> all =
      run_cases(MPI_COMM_WORLD, "np" + std::to_string(hamtest::size_of(MPI_COMM_WORLD)));
  const int size = hamtest::size_of(MPI_COMM_WORLD), rank = hamtest::rank_of(MPI_COMM_WORLD);
  if (size != 4) return;
  // Three processes and one: the same energies.
  MPI_Comm part;
  MPI_Comm_split(MPI_COMM_WORLD, rank < 3 ? 0 : 1, rank, &part);
  std::vector<double> mine = run_cases(part, rank < 3 ? "of3" : "of1");
  MPI_Comm_free(&part);
  std::vector<double> other(mine.size());
  // Rank 0 (group of 3) and rank 3 (alone) swap their results.
  if (rank == 0 || rank == 3) {
    MPI_Sendrecv(mine.data(), static_cast<int>(mine.size()), MPI_DOUBLE, 3 - rank, 7, other.data(),
                 static_cast<int>(other.size()), MPI_DOUBLE, 3 - rank, 7, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
    double worst = 0.0;
    for (std::size_t k = 0; k < mine.size(); ++k)
      worst = std::max(worst, std::abs(mine[k] - other[k]) / std::max(1.0, std::abs(mine[k])));
    EXPECT_LT(worst, 1e-12);
    EXPECT_EQ(mine.size(), all.size());
  }
}

TEST(ExchangeModel, SelfConsistentRunWritesZeros) {
  const MPI_Comm world = MPI_COMM_WORLD;
  model_scope scope(world, "sc_np" + std::to_string(hamtest::size_of(world)));
  spin_layout::nspin = 1;
  const farray<cplx, 3> states = model_states(1);
  const truth_case c{true, 3.0, 1, 2};
  const auto truth = direct(c, stored_millers(world), band_set::wg);
  options.l_truncated_coulomb = true;
  options.truncation_radius = 3.0;
  options.l_selfconsistent = true;
  farray<int, 1> nbndv(2);
  nbndv(1) = nbndv(2) = 2;
  farray<double, 2> e_x(nbnd, 1);
  std::string text;
  {
    capture_unit6 out;
    dft_exchange(nbndv, nbnd, 2, e_x.view(), states.view());
    text = out.text();
  }
  for (int i = 1; i <= nbnd; ++i) EXPECT_EQ(e_x(i, 1), 0.0);
  // The printed lines still show the computed values.
  std::istringstream lines(text);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    if (line.find("Exchange energy") == std::string::npos) continue;
    std::istringstream f(line.substr(line.find("energy") + 6));
    int i = 0, s = 0;
    double v = 0.0;
    f >> i >> s >> v;
    ASSERT_GE(i, 1);
    ASSERT_LE(i, nbnd);
    EXPECT_EQ(s, 1);
    EXPECT_NEAR(v, truth[0][i - 1], 1e-12 * std::max(1.0, std::abs(truth[0][i - 1])));
    ++seen;
  }
  EXPECT_EQ(seen, nbnd);
  MPI_Barrier(world);
  if (io_roles.image_io) {
    const exchange_file f = read_exchange_file(scope.file, 1);
    EXPECT_EQ(f.records, 2);
    for (double v : f.e_x[0]) EXPECT_EQ(v, 0.0);
  }
}

TEST(ExchangeModel, WholeMatrixAgainstDirectSums) {
  const MPI_Comm world = MPI_COMM_WORLD;
  const truth_case cases[] = {{true, 3.5, 1, 3}, {false, 0.0, 2, 2}};
  int k = 0;
  for (const truth_case& c : cases) {
    model_scope scope(
        world, "whole" + std::to_string(k++) + "_np" + std::to_string(hamtest::size_of(world)));
    const std::string off_file = scope.file + "_off";
    spin_layout::nspin = c.nspin;
    const farray<cplx, 3> states = model_states(c.nspin);
    const auto truth = direct_matrix(c, stored_millers(world));
    const auto energies = direct(c, stored_millers(world), band_set::wg);
    options.l_truncated_coulomb = c.truncated;
    options.truncation_radius = c.radius;
    options.l_whole_s = true;
    farray<int, 1> nbndv(2);
    nbndv(1) = nbndv(2) = c.nv;
    for (int nset : {2, 250}) {
      farray<double, 2> e_x(nbnd, c.nspin);
      std::string text;
      {
        capture_unit6 out;
        dft_exchange(nbndv, nbnd, nset, e_x.view(), states.view());
        text = out.text();
      }
      EXPECT_LT(worst_of(energies, e_x), 1e-12) << "case " << k << " nset " << nset;
      int calls = 0, offs = 0;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        if (line.find("Call complete X operator part") != std::string::npos) ++calls;
        if (line.find("Exchange energy off") == std::string::npos) continue;
        std::istringstream f(line.substr(line.find("off") + 3));
        int i = 0;
        double v = 0.0;
        f >> i >> v;
        ASSERT_GE(i, 1);
        ASSERT_LE(i, nbnd);
        EXPECT_NEAR(v, truth[0][i - 1][i - 1], 1e-12 * std::max(1.0, std::abs(v)));
        ++offs;
      }
      EXPECT_EQ(calls, c.nv * nbnd * c.nspin);
      EXPECT_EQ(offs, io_roles.image_io ? nbnd : 0);
      MPI_Barrier(world);
      if (io_roles.image_io) {
        const exchange_off_file f = read_exchange_off_file(off_file, c.nspin);
        EXPECT_EQ(f.num_nbnds, nbnd);
        EXPECT_EQ(f.records, 1 + nbnd * c.nspin);
        double worst = 0.0, asym = 0.0, diag = 0.0, scale = 0.0;
        for (int s = 1; s <= c.nspin; ++s)
          for (int i = 1; i <= nbnd; ++i) {
            for (int j = 1; j <= nbnd; ++j) {
              const double x = f.e_x_off(i, j, s);
              scale = std::max(scale, std::abs(x));
              worst = std::max(worst, std::abs(x - truth[s - 1][i - 1][j - 1]));
              asym = std::max(asym, std::abs(x - f.e_x_off(j, i, s)));
            }
            // Spin 1 has weight 1 per state here: its diagonal is the exchange energies.
            if (s == 1) diag = std::max(diag, std::abs(f.e_x_off(i, i, 1) - e_x(i, 1)));
          }
        EXPECT_GT(scale, 0.0);
        EXPECT_LT(worst, 1e-12 * std::max(1.0, scale)) << "case " << k << " nset " << nset;
        EXPECT_LT(asym, 1e-12 * std::max(1.0, scale));
        EXPECT_LT(diag, 1e-12 * std::max(1.0, scale));
        // Spin 2's weights 1 - 0.1 b: its diagonal is not its exchange energies.
        if (c.nspin == 2) {
          EXPECT_GT(std::abs(f.e_x_off(1, 1, 2) - e_x(1, 2)), 1e-6);
        }
        std::remove(off_file.c_str());
      }
    }
  }
}
