// Stage 0's real-space pieces in process, on the Gamma model of tests/support (a skewed cell, its
// FFT layouts over all processes) with 5 reproducible bands (an odd count):
//   - "real_whole": every record at this process's grid points is the direct sum
//     sum_G c_G exp(i G.r) over the whole sphere (1e-10), and its mean square is sum |c_G|^2;
//   - the position matrices against the plane-wave form Z_a(i, j) = sum_G conj(c_i(G))
//     c_j(G - b_a) over the whole sphere, gathered from every process (1e-12), symmetric in (i, j),
//     the same for nset 1, 2 and 250;
//   - rotate_wannier_gamma against the direct products, both modes;
//   - go_wannier runs in the skewed cell; in a cell made orthorhombic maxiter 0 leaves evc and the
//     identity rotation, and 40 sweeps give evc = evc_before transpose(u_trans), u_trans
//     orthogonal;
//   - ".wannier" and ".dft_xc" written and read back (the stored rotation transpose(u_trans));
//   - "real_whole-2": every record at this process's points of even coordinates the direct sum
//     (1e-10), in the order of the grid, and the printed mean square that of the direct sums
//     over the whole coarse grid.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "gw/preparation/energies_xc.hpp"
#include "gw/preparation/go_wannier.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/matrix_wannier_gamma.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "gw/preparation/wfc_gamma_real.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using namespace sorvane::wannier_gw;
using hamtest::cplx;
using hamtest::miller;

namespace {

constexpr int nbnd = 5;
const MPI_Comm world = MPI_COMM_WORLD;
constexpr double tpi = 2.0 * std::numbers::pi;

struct model_scope {
  std::string work_file;
  model_scope() {
    hamtest::model_options o;
    o.gamma = true;
    o.ultrasoft = false;
    o.projectors = false;
    o.spare = 0;
    o.comm = world;
    hamtest::single_band_group(world);
    hamtest::build_model(o);
    band_set::nbnd = nbnd;
    band_set::et = farray<double, 2>(nbnd, 1);
    wavefunctions_module::evc = hamtest::make_bands(nbnd);
    deallocate_wannier();
    allocate_wannier(nbnd, 1, 0, kpoint_basis::npwx, false);
    options = gw_run_options{};
    options.num_nbndv(1) = nbnd;
    io_files::tmp_dir = fixed_text("./", io_files::name_length);
    // One work file per process, as the program's start-up names them; the process count in the
    // prefix keeps runs of different counts apart.
    int rank = 0, size = 0;
    MPI_Comm_rank(world, &rank);
    MPI_Comm_size(world, &size);
    io_files::prefix = fixed_text("stage0_grid_np" + std::to_string(size), io_files::name_length);
    io_files::proc_suffix = std::to_string(rank + 1);
    work_file = "./stage0_grid_np" + std::to_string(size) + ".real_whole" + io_files::proc_suffix;
  }
  ~model_scope() {
    std::remove(work_file.c_str());
    deallocate_wannier();
    hamtest::release();
  }
};

// The stored Miller indices and coefficients of every process, expanded to the whole sphere.
std::map<miller, std::vector<cplx>> whole_sphere(const farray<cplx, 2>& evc) {
  const int npw = kpoint_basis::npw;
  std::vector<int> mine;
  std::vector<double> coef;
  for (int g = 1; g <= npw; ++g) {
    const miller m = hamtest::mill_of(g);
    mine.insert(mine.end(), m.begin(), m.end());
    for (int b = 1; b <= nbnd; ++b) {
      coef.push_back(evc(g, b).real());
      coef.push_back(evc(g, b).imag());
    }
  }
  int n = npw, size = 0;
  MPI_Comm_size(world, &size);
  std::vector<int> counts(size), displs(size);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, world);
  int total = 0;
  for (int p = 0; p < size; ++p) total += counts[p];
  std::vector<int> all_m(3 * total), c3(size), d3(size), cc(size), dc(size);
  std::vector<double> all_c(2 * nbnd * total);
  for (int p = 0, o = 0; p < size; o += counts[p], ++p) {
    c3[p] = 3 * counts[p];
    d3[p] = 3 * o;
    cc[p] = 2 * nbnd * counts[p];
    dc[p] = 2 * nbnd * o;
  }
  MPI_Allgatherv(mine.data(), 3 * n, MPI_INT, all_m.data(), c3.data(), d3.data(), MPI_INT, world);
  MPI_Allgatherv(coef.data(), 2 * nbnd * n, MPI_DOUBLE, all_c.data(), cc.data(), dc.data(),
                 MPI_DOUBLE, world);
  std::map<miller, std::vector<cplx>> sphere;
  for (int k = 0; k < total; ++k) {
    const miller m{all_m[3 * k], all_m[3 * k + 1], all_m[3 * k + 2]};
    std::vector<cplx> c(nbnd), cm(nbnd);
    for (int b = 0; b < nbnd; ++b) {
      c[b] = {all_c[2 * nbnd * k + 2 * b], all_c[2 * nbnd * k + 2 * b + 1]};
      cm[b] = std::conj(c[b]);
    }
    sphere[m] = c;
    if (m != miller{0, 0, 0}) sphere[{-m[0], -m[1], -m[2]}] = cm;
  }
  return sphere;
}

double max_world(double v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_MAX, world);
  return v;
}

TEST(StageZeroGrid, RealSpaceStatesAndPositionMatrices) {
  model_scope scope;
  const auto& d = fft_base::dffts;
  const auto sphere = whole_sphere(wavefunctions_module::evc);
  wfc_gamma_real(0, 1);

  // Records against the direct sums at this process's points (a sample of them), and Parseval.
  const int unit = open_real_whole();
  farray<double, 1> psi(real_whole_length());
  double worst = 0.0, worst_norm = 0.0;
  for (int b = 1; b <= nbnd; ++b) {
    read_real_state(unit, b, 1, psi.view());
    double sq = 0.0;
    long count = 0;
    walk_local_grid(d, [&](int n, int c1, int c2, int c3) {
      sq += psi(n) * psi(n);
      if (count++ % 37 != 0) return;
      cplx s = 0.0;
      for (const auto& [m, c] : sphere)
        s += c[b - 1] *
             std::polar(1.0, tpi * (double(m[0]) * c1 / d.nr1 + double(m[1]) * c2 / d.nr2 +
                                    double(m[2]) * c3 / d.nr3));
      worst = std::max(worst, std::abs(s - psi(n)));
    });
    MPI_Allreduce(MPI_IN_PLACE, &sq, 1, MPI_DOUBLE, MPI_SUM, world);
    double norm = 0.0;
    for (const auto& [m, c] : sphere) norm += std::norm(c[b - 1]);
    worst_norm = std::max(worst_norm, std::abs(sq / (double(d.nr1) * d.nr2 * d.nr3) - norm));
  }
  file_units::close(unit);
  EXPECT_LT(max_world(worst), 1e-10);
  EXPECT_LT(worst_norm, 1e-10);

  // Position matrices against the plane-wave form, for several block sizes.
  for (int nset : {1, 2, 250}) {
    farray<double, 3> z(nbnd, nbnd, 6);
    matrix_wannier_gamma_big(z.view(), 1, nset, 0);
    double err = 0.0, asym = 0.0;
    for (int a = 0; a < 3; ++a)
      for (int i = 1; i <= nbnd; ++i)
        for (int j = 1; j <= nbnd; ++j) {
          cplx s = 0.0;
          for (const auto& [m, c] : sphere) {
            miller shifted = m;
            shifted[a] -= 1;
            const auto it = sphere.find(shifted);
            if (it != sphere.end()) s += std::conj(c[i - 1]) * it->second[j - 1];
          }
          err = std::max(err, std::abs(cplx(z(i, j, a + 1), z(i, j, a + 4)) - s));
          asym = std::max(asym, std::abs(z(i, j, a + 1) - z(j, i, a + 1)) +
                                    std::abs(z(i, j, a + 4) - z(j, i, a + 4)));
        }
    EXPECT_LT(err, 1e-12) << "nset " << nset;
    EXPECT_EQ(asym, 0.0) << "nset " << nset;
  }
}

TEST(StageZeroGrid, CoarseGridCopy) {
  model_scope scope;
  const auto& d = fft_base::dffts;
  const auto sphere = whole_sphere(wavefunctions_module::evc);
  wfc_gamma_real(0, 1);
  std::string printed;
  {
    capture_unit6 out;
    write_wfc_grid_2();
    printed = out.text();
  }
  const int local = coarse_grid_points();
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "real_whole-2", std::max(local, 1), exists);
  EXPECT_TRUE(exists);
  farray<double, 1> coarse(std::max(local, 1));
  const double whole = double((d.nr1 + 1) / 2) * ((d.nr2 + 1) / 2) * ((d.nr3 + 1) / 2);
  std::istringstream lines(printed);
  double worst = 0.0;
  for (int b = 1; b <= nbnd; ++b) {
    io_files::davcio(coarse, std::max(local, 1), unit, b, -1);
    int n = 0;
    double sq = 0.0;
    walk_local_grid(d, [&](int, int c1, int c2, int c3) {
      if (c1 % 2 || c2 % 2 || c3 % 2) return;
      cplx s = 0.0;
      for (const auto& [m, c] : sphere)
        s += c[b - 1] *
             std::polar(1.0, tpi * (double(m[0]) * c1 / d.nr1 + double(m[1]) * c2 / d.nr2 +
                                    double(m[2]) * c3 / d.nr3));
      worst = std::max(worst, std::abs(s.real() - coarse(++n)));
      sq += s.real() * s.real();
    });
    EXPECT_EQ(n, local);
    MPI_Allreduce(MPI_IN_PLACE, &sq, 1, MPI_DOUBLE, MPI_SUM, world);
    int record = 0;
    double mean = 0.0;
    ASSERT_TRUE(lines >> record >> mean) << printed;
    EXPECT_EQ(record, b);
    EXPECT_NEAR(mean, sq / whole, 1e-10 * sq / whole);
  }
  file_units::close(unit);
  EXPECT_LT(max_world(worst), 1e-10);
  long total = local;
  MPI_Allreduce(MPI_IN_PLACE, &total, 1, MPI_LONG, MPI_SUM, world);
  EXPECT_EQ(total, static_cast<long>(whole));
  std::remove(("./" + std::string(trim_trailing(io_files::prefix)) + ".real_whole-2" +
               io_files::proc_suffix)
                  .c_str());
}

TEST(StageZeroGrid, RotationsAndLocalization) {
  model_scope scope;
  auto& evc = wavefunctions_module::evc;
  const farray<cplx, 2> before = evc;
  const int npw = kpoint_basis::npw;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  farray<double, 2> rot(nbnd, nbnd);
  for (int j = 1; j <= nbnd; ++j)
    for (int i = 1; i <= nbnd; ++i) rot(i, j) = u(gen);
  for (int mode : {0, 1}) {
    evc = before;
    rotate_wannier_gamma(rot.view(), 1, mode);
    double err = 0.0;
    for (int j = 1; j <= nbnd; ++j)
      for (int g = 1; g <= npw; ++g) {
        cplx s = 0.0;
        for (int k = 1; k <= nbnd; ++k) s += before(g, k) * (mode == 1 ? rot(j, k) : rot(k, j));
        err = std::max(err, std::abs(s - evc(g, j)));
      }
    EXPECT_LT(err, 1e-13) << "mode " << mode;
  }

  evc = before;
  wfc_gamma_real(0, 1);
  // A skewed cell is localized too (with the diagonal of its lattice vectors): no stop.
  EXPECT_TRUE(stop_or_none([] { go_wannier(1e-9, 40, nbnd, 0, 1); }).routine.empty());
  evc = before;

  // The same grid in a cell made orthorhombic (the position sums do not see the cell).
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b)
      if (a != b) cell_base::at(a, b) = 0.0;
  go_wannier(1e-9, 0, nbnd, 0, 1);
  double moved = 0.0, identity = 0.0;
  for (int j = 1; j <= nbnd; ++j) {
    for (int g = 1; g <= npw; ++g) moved = std::max(moved, std::abs(evc(g, j) - before(g, j)));
    for (int i = 1; i <= nbnd; ++i)
      identity = std::max(identity, std::abs(u_trans(i, j, 1) - (i == j ? 1.0 : 0.0)));
  }
  EXPECT_EQ(moved, 0.0);
  EXPECT_EQ(identity, 0.0);

  evc = before;
  go_wannier(1e-9, 40, nbnd, 0, 1);
  double orth = 0.0, err = 0.0;
  for (int i = 1; i <= nbnd; ++i)
    for (int j = 1; j <= nbnd; ++j) {
      cplx s = 0.0;
      for (int k = 1; k <= nbnd; ++k) s += u_trans(k, i, 1) * u_trans(k, j, 1);
      orth = std::max(orth, std::abs(s - (i == j ? 1.0 : 0.0)));
    }
  for (int j = 1; j <= nbnd; ++j)
    for (int g = 1; g <= npw; ++g) {
      cplx s = 0.0;
      for (int k = 1; k <= nbnd; ++k) s += before(g, k) * u_trans(j, k, 1);
      err = std::max(err, std::abs(s - evc(g, j)));
    }
  EXPECT_LT(orth, 1e-12);
  EXPECT_LT(err, 1e-12);
  for (int i = 1; i <= nbnd; ++i)
    for (int a = 1; a <= 3; ++a) {
      EXPECT_GE(wannier_centers(a, i, 1), 0.0);
      EXPECT_LT(wannier_centers(a, i, 1), cell_base::at(a, a));
    }

  // ".wannier" and ".dft_xc" written and read back: the stored rotation is transpose(u_trans),
  // the matrix evc was multiplied by.
  const farray<cplx, 3> u_before = u_trans;
  farray<double, 2> e_xc(nbnd, 1), e_h(nbnd, 1);
  for (int i = 1; i <= nbnd; ++i) {
    band_set::et(i, 1) = -0.5 + 0.1 * i;
    e_xc(i, 1) = -0.3 * i;
    e_h(i, 1) = 0.7 + i;
  }
  if (io_roles.image_io) write_wannier_matrix(e_xc.view(), e_h.view(), 1);
  write_energies_xc(e_xc.view());
  MPI_Barrier(world);
  const std::string base = std::string(trim_trailing(io_files::prefix));
  const wannier_file w = read_wannier_file("./" + base + ".wannier");
  EXPECT_EQ(w.records, 2 + 4 + nbnd);
  ASSERT_EQ(w.nspin, 1);
  ASSERT_EQ(w.nbnd, nbnd);
  EXPECT_EQ(w.spins[0].nbndv, nbnd);
  for (int i = 1; i <= nbnd; ++i) {
    EXPECT_EQ(w.spins[0].energies[i - 1], band_set::et(i, 1));
    EXPECT_EQ(w.spins[0].e_xc[i - 1], e_xc(i, 1));
    EXPECT_EQ(w.spins[0].e_h[i - 1], e_h(i, 1));
    for (int j = 1; j <= nbnd; ++j) EXPECT_EQ(w.spins[0].u(i, j), u_before(j, i, 1));
  }
  u_trans.fill(cplx{});
  read_wannier_matrix();
  for (int i = 1; i <= nbnd; ++i)
    for (int j = 1; j <= nbnd; ++j) EXPECT_EQ(u_trans(i, j, 1), u_before(j, i, 1));
  const dft_xc_file x = read_dft_xc_file("./" + base + ".dft_xc", 1);
  EXPECT_EQ(x.records, 1 + nbnd);
  ASSERT_EQ(x.e_xc.size(), 1u);
  for (int i = 1; i <= nbnd; ++i) EXPECT_EQ(x.e_xc[0][i - 1], e_xc(i, 1));
  // Read as two spins, the file is short.
  EXPECT_NE(
      stop_of([&] { read_dft_xc_file("./" + base + ".dft_xc", 2); }).message.find("error reading"),
      std::string::npos);
  // With l_selfconsistent: the quasi-particle energies of "bands.dat" for the first states, the
  // others shifted; the exchange-correlation energies zero in the file and in the caller's array.
  // One process writes and reads the file.
  MPI_Barrier(world);
  int rank = 0;
  MPI_Comm_rank(world, &rank);
  if (rank == 0) {
    wannier_gw::options.l_selfconsistent = true;
    ene_gw = farray<double, 1>(2);
    ene_gw(1) = -1.25;
    ene_gw(2) = -0.75;
    n_gw_energies = 2;
    gw_tail_shift = 0.125;
    write_wannier_matrix(e_xc.view(), e_h.view(), 1);
    wannier_gw::options.l_selfconsistent = false;
    n_gw_energies = 0;
    gw_tail_shift = 0.0;
    const wannier_file sc = read_wannier_file("./" + base + ".wannier");
    for (int i = 1; i <= nbnd; ++i) {
      const double e = i <= 2 ? ene_gw(i) : band_set::et(i, 1) + 0.125;
      EXPECT_EQ(sc.spins[0].energies[i - 1], e) << "state " << i;
      EXPECT_EQ(sc.spins[0].e_xc[i - 1], 0.0);
      EXPECT_EQ(e_xc(i, 1), 0.0);
      EXPECT_EQ(sc.spins[0].e_h[i - 1], e_h(i, 1));
    }
  }
  MPI_Barrier(world);
  if (io_roles.image_io) {
    std::remove(("./" + base + ".wannier").c_str());
    std::remove(("./" + base + ".dft_xc").c_str());
  }
}

}  // namespace
