// The files of the Bethe-Salpeter program on 1, 2 and 4 processes, in the fixture's 10-bohr cube at
// 15 Ry, from three orbitals and five basis vectors given as functions of the global G index (so
// every process count holds the same vectors), against sums formed here:
//   - "vww_bse1." of every process: record n is the n-th pair's v rho_ij(G) on that process's
//     plane waves, rho_ij(G) = sum_G' c_i(G') c_j(G - G') by direct convolution over the whole
//     sphere and v the truncated interaction written out, 1e-12 relative;
//   - ".zbse1": Z_k(i, j) = <v w_k | rho_ij> with the basis vectors as they were written to
//     "wiwjwfc_red", whose records hold only the max_ngm G vectors below ecutoff_global (here
//     6 Ry, fewer than the plane waves): the records are read with max_ngm, 1e-12 relative;
//   - ".wbse1": o_mat symmetric with a positive diagonal; every pair significant at s_bse 0.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/bse_files.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
using triple = std::array<int, 3>;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
constexpr double edge = 10.0, ecutwfc = 15.0, radius = 4.9, basis_cut = 6.0;
constexpr int nv = 3, numw = 5;

// Coefficient of function n at the G vector of global index g (G = 0 real).
cplx coefficient(int n, int g) {
  const double a = std::sin(0.37 * g + 1.3 * n), b = std::cos(0.91 * g * (n + 1));
  return g == 1 ? cplx(a, 0.0) : cplx(a, b) / (1.0 + 0.02 * g);
}

// The truncated interaction at Miller indices m (Ry, divided by the volume).
double interaction(const triple& m) {
  const double tpiba = 2.0 * std::numbers::pi / edge;
  const double q2 = double(m[0]) * m[0] + double(m[1]) * m[1] + double(m[2]) * m[2];
  const double f = q2 > 1e-8 ? 8.0 * std::numbers::pi / (tpiba * tpiba * q2) *
                                   (1.0 - std::cos(std::sqrt(q2) * tpiba * radius))
                             : 8.0 * std::numbers::pi * radius * radius / 2.0;
  return f / (edge * edge * edge);
}

TEST(bse_pair_potentials, against_direct_convolution) {
  const int rank = basistest::rank_of(world);
  control_flags::gamma_only = true;
  kpoint_set::nks = 0;
  cell_base::alat = edge;
  cell_base::tpiba = 2.0 * std::numbers::pi / edge;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  cell_base::omega = edge * edge * edge;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
  const basistest::lattice l = basistest::lattice_of({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  const double gcut_wave = ecutwfc / cell_base::tpiba2;
  basistest::basis b{l, 4.0 * gcut_wave, 4.0 * gcut_wave, true, world};
  gvecw::ecutwfc = ecutwfc;
  gvecw::gcut_wave = gcut_wave;
  int npw = 0;
  while (npw < gvect::ngm && gvect::gg(npw + 1) <= gcut_wave + 1e-10) ++npw;
  kpoint_basis::npw = kpoint_basis::npwx = npw;
  kpoint_basis::igk = farray<int, 1>(std::max(npw, 1));
  kpoint_basis::g2kin = farray<double, 1>(std::max(npw, 1));
  for (int g = 1; g <= npw; ++g) kpoint_basis::igk(g) = g;

  auto& o = wannier_gw::options;
  o = wannier_gw::gw_run_options{};
  o.num_nbndv(1) = nv;
  o.num_nbnds = nv;
  o.numw_prod = numw;
  o.s_bse = 0.0;
  o.dual_bse = 4.0;
  o.l_truncated_coulomb = true;
  o.truncation_radius = radius;
  io_files::tmp_dir = fixed_text("./", io_files::name_length);
  io_files::prefix = fixed_text("bsepw", io_files::name_length);
  io_files::proc_suffix = std::to_string(rank + 1);

  // The orbitals and the basis on this process's plane waves.
  farray<cplx, 2> orb(std::max(npw, 1), nv), basis(std::max(npw, 1), numw);
  for (int g = 1; g <= npw; ++g) {
    const int gl = gvect::ig_l2g(g);
    for (int n = 1; n <= nv; ++n) orb(g, n) = coefficient(n, gl);
    for (int k = 1; k <= numw; ++k) basis(g, k) = coefficient(10 + k, gl);
  }
  wannier_gw::ecutoff_global = basis_cut;
  wannier_gw::max_ngm_set();
  int max_total = wannier_gw::max_ngm, npw_total = npw;
  MPI_Allreduce(MPI_IN_PLACE, &max_total, 1, MPI_INT, MPI_SUM, world);
  MPI_Allreduce(MPI_IN_PLACE, &npw_total, 1, MPI_INT, MPI_SUM, world);
  ASSERT_LT(max_total, npw_total) << "the basis records must be shorter than the plane waves";
  int written = numw;
  wannier_gw::o_basis_write(written, basis.view(), false, basis_cut, false);

  farray<double, 2> o_mat(nv, nv);
  wannier_gw::wannier_bse(1, orb.view(), o_mat.view());
  MPI_Barrier(world);

  // The whole sphere: the Miller indices of every global index, from every process.
  std::vector<int> mine(4L * npw);
  for (int g = 1; g <= npw; ++g) {
    mine[4L * (g - 1)] = gvect::ig_l2g(g);
    for (int c = 0; c < 3; ++c) mine[4L * (g - 1) + 1 + c] = gvect::mill(c + 1, g);
  }
  int count = static_cast<int>(mine.size()), nproc = basistest::size_of(world);
  std::vector<int> counts(nproc), offsets(nproc, 0);
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, world);
  for (int p = 1; p < nproc; ++p) offsets[p] = offsets[p - 1] + counts[p - 1];
  std::vector<int> all(offsets.back() + counts.back());
  MPI_Allgatherv(mine.data(), count, MPI_INT, all.data(), counts.data(), offsets.data(), MPI_INT,
                 world);
  // Every function as a map over the whole sphere, -G the conjugate.
  auto whole = [&](int n) {
    std::map<triple, cplx> f;
    for (std::size_t e = 0; e < all.size(); e += 4) {
      const triple m{all[e + 1], all[e + 2], all[e + 3]};
      const cplx c = coefficient(n, all[e]);
      f[m] = c;
      f[{-m[0], -m[1], -m[2]}] = std::conj(c);
    }
    return f;
  };
  std::vector<std::map<triple, cplx>> psi;
  for (int n = 1; n <= nv; ++n) psi.push_back(whole(n));
  auto rho = [&](int i, int j, const triple& gm) {
    cplx s{};
    for (const auto& [m, c] : psi[i - 1]) {
      const auto it = psi[j - 1].find({gm[0] - m[0], gm[1] - m[1], gm[2] - m[2]});
      if (it != psi[j - 1].end()) s += c * it->second;
    }
    return s;
  };

  const auto vww = wannier_gw::read_vww_bse_file(wannier_gw::vww_bse_file_name(1), npw);
  ASSERT_EQ(vww.size(), static_cast<std::size_t>(nv * nv));
  std::vector<double> z_local(static_cast<std::size_t>(numw) * nv * nv, 0.0);
  double worst = 0.0, scale = 0.0;
  int pair = 0;
  for (int i = 1; i <= nv; ++i)
    for (int j = 1; j <= nv; ++j, ++pair) {
      for (int g = 1; g <= npw; ++g) {
        const triple m{gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g)};
        const cplx r = rho(i, j, m), want = interaction(m) * r;
        worst = std::max(worst, std::abs(vww[pair][g - 1] - want));
        scale = std::max(scale, std::abs(want));
        // The basis vector as written: only the G vectors below ecutoff_global, G = 0 zero.
        const bool g0 = g == 1 && gvect::first_nonzero_g == 2;
        for (int k = 1; k <= numw; ++k) {
          const bool kept = g <= wannier_gw::max_ngm && !g0;
          const cplx vw = kept ? interaction(m) * basis(g, k) : cplx{};
          const double term = (std::conj(vw) * r).real();
          z_local[static_cast<std::size_t>(pair) * numw + k - 1] += g0 ? term : 2.0 * term;
        }
      }
    }
  MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, world);
  MPI_Allreduce(MPI_IN_PLACE, &scale, 1, MPI_DOUBLE, MPI_MAX, world);
  EXPECT_LT(worst, 1e-12 * scale) << "vww_bse against v rho_ij";
  MPI_Allreduce(MPI_IN_PLACE, z_local.data(), static_cast<int>(z_local.size()), MPI_DOUBLE, MPI_SUM,
                world);

  const auto zf = wannier_gw::read_zbse_file(wannier_gw::bse_file_name(".zbse", 1));
  ASSERT_EQ(zf.records, 4 + nv * nv);
  EXPECT_EQ(zf.k, numw);
  EXPECT_EQ(zf.p, nv);
  double z_scale = 0.0, z_worst = 0.0;
  for (int n = 0; n < nv * nv; ++n)
    for (int k = 0; k < numw; ++k) {
      const double want = z_local[static_cast<std::size_t>(n) * numw + k];
      z_scale = std::max(z_scale, std::abs(want));
      z_worst = std::max(z_worst, std::abs(zf.z[n][k] - want));
    }
  EXPECT_GT(z_scale, 0.0);
  EXPECT_LT(z_worst, 1e-12 * z_scale) << "Z against <v w_k|rho_ij> of the written basis";

  const auto wf = wannier_gw::read_wbse_file(wannier_gw::bse_file_name(".wbse", 1));
  for (int i = 0; i < nv; ++i) {
    EXPECT_GT(wf.o_mat[i][i], 0.0);
    for (int j = 0; j < nv; ++j) {
      EXPECT_EQ(wf.o_mat[j][i], o_mat(i + 1, j + 1));
      EXPECT_NEAR(wf.o_mat[j][i], wf.o_mat[i][j], 1e-14 * wf.o_mat[0][0]);
    }
  }

  // The basis is read after the pair potentials: without its file the run stops there, with
  // "vww_bse" and "vww_quasiprep.dat" written and the pair count printed.
  MPI_Barrier(world);
  std::filesystem::remove("./bsepw.wiwjwfc_red" + io_files::proc_suffix);
  std::filesystem::remove(wannier_gw::vww_bse_file_name(1));
  if (rank == 0) std::filesystem::remove("vww_quasiprep.dat");
  MPI_Barrier(world);
  std::string said;
  {
    capture_unit6 out;
    const fatal_stop_info stop =
        stop_of([&] { wannier_gw::wannier_bse(1, orb.view(), o_mat.view()); });
    EXPECT_EQ(stop.routine, "davcio") << stop.message;
    said = out.text();
  }
  EXPECT_NE(said.find("bse ii found="), std::string::npos) << said;
  EXPECT_EQ(wannier_gw::read_vww_bse_file(wannier_gw::vww_bse_file_name(1), npw).size(),
            static_cast<std::size_t>(nv * nv));
  if (rank == 0) EXPECT_TRUE(std::filesystem::exists("vww_quasiprep.dat"));
  MPI_Barrier(world);
  // A run that is not Gamma-only: the custom grid's vectors of the whole sphere do not fit the
  // count of the half sphere.
  control_flags::gamma_only = false;
  {
    capture_unit6 out;
    const fatal_stop_info stop =
        stop_of([&] { wannier_gw::wannier_bse(1, orb.view(), o_mat.view()); });
    EXPECT_EQ(stop.message, "too many g-vectors") << stop.routine;
    EXPECT_NE(out.text().find("Call initialize_fft_custom"), std::string::npos);
  }
  control_flags::gamma_only = true;
  MPI_Barrier(world);
}

}  // namespace
