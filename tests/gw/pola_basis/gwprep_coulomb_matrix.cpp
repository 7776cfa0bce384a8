// The Coulomb matrices of the polarizability basis and its real-space files, on 1, 3 and 4
// processes. The truths are formed here:
//   - wannier_uterms on a basis file of nine orthonormalized Gaussian charges in a 30-bohr cube
//     with the interaction truncated at 12 bohr: the analytic Gaussian-Gaussian energies
//     2 erf(mu d)/d Ry (mu^2 = ab/(a + b)) transformed by the same orthonormalization (from the
//     analytic overlaps); block sizes 1, 4, 7, 9 and 20 give the same complete, symmetric
//     matrix; the G = 0 unit vector gets 4 pi R^2/omega; a block size of 0 is refused;
//   - with the periodic kernel (a vg_q set here): V against sums over the G vectors written out
//     here, with sqrt(vg_q) (use_sqrt) and without G = 0 (drop_g0); the G = 0 unit vector gets
//     vg_q(G = 0) and zero off-diagonal elements; ".uterms" read raw (record i holds i values),
//     ".vpot_no" read by quasiel's reader equals it, symmetric and positive definite;
//   - v_basis against LAPACK on the matrix formed here (bare, screened and truncated kernels):
//     the printed eigenvalues, orthonormal vectors on which V is diagonal, eigenvalues above
//     100000 dropped, none between the cut and 100000 leaves numpw 0, and an eigensolver failure on
//     the I/O process stops every process with status 1;
//   - "basis2simple" and "basis2full" on equal grids: the forward transform of each record is its
//     basis vector (times the factor), the G = 0 record of the Coulomb form is the constant
//     vg_q(G = 0), odd and even counts give exactly numpw records; on one process the records
//     against exp(i G.r) summed at every grid point; the stage table reads "vgq" first.
#include <gtest/gtest.h>
#include <lapack.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/pola_basis/wannier_uterms.hpp"
#include "gw/pola_basis/write_pola_basis.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/produce_wannier_gamma.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace basistest;
using cplx = std::complex<double>;
namespace wg = wannier_gw;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
constexpr double pi = std::numbers::pi;

double sum_all(double x) {
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_SUM, world);
  return x;
}
double max_all(double x) {
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_MAX, world);
  return x;
}
bool holds_g0() { return gvect::first_nonzero_g == 2; }

// A cube of edge alat bohr with the G vectors up to gcut Ry on both grids (equal grids), the
// wave plane waves up to ecutwfc Ry (the leading G vectors), the basis-file G vectors below
// ecutoff Ry; files in a directory of their own.
struct cube {
  std::unique_ptr<basis> b;
  std::string dir;
  lattice l = lattice_of({{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}});

  void make(double alat, double gcut, double ecutwfc, double ecutoff, const std::string& tag) {
    b.reset();
    cell_base::alat = alat;
    cell_base::tpiba = 2.0 * pi / alat;
    cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
    cell_base::omega = alat * alat * alat;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
    const double t2 = cell_base::tpiba2;
    b = std::make_unique<basis>(l, gcut / t2, gcut / t2, true, world);
    control_flags::gamma_only = true;
    kpoint_set::nks = 0;
    mp_world::run_comm = world;
    mp_world::world_rank = rank_of(world);
    mp_world::nproc = size_of(world);
    mp_bands::bgrp_comm = world;
    io_roles.image_io = rank_of(world) == 0;
    gvecw::ecutwfc = ecutwfc;
    gvecw::gcut_wave = ecutwfc / t2;
    int npw = 0;
    while (npw < gvect::ngm && gvect::gg(npw + 1) * t2 <= ecutwfc + 1e-10) ++npw;
    kpoint_basis::npw = kpoint_basis::npwx = npw;
    kpoint_basis::igk = farray<int, 1>(std::max(npw, 1));
    kpoint_basis::g2kin = farray<double, 1>(std::max(npw, 1));
    for (int g = 1; g <= npw; ++g) kpoint_basis::igk(g) = g;
    wg::vg_q = farray<double, 1>(std::max(npw, 1));
    wg::options = wg::gw_run_options{};
    exx_settings::yukawa = 0.0;
    wg::ecutoff_global = ecutoff;
    {
      capture_unit6 out;
      wg::max_ngm_set();
    }
    dir = std::filesystem::absolute("gwprep_cm_" + tag + "_" + std::to_string(size_of(world)))
              .string() +
          "/";
    if (rank_of(world) == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(world);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("cm", io_files::name_length);
    io_files::proc_suffix = std::to_string(rank_of(world) + 1);
  }
  ~cube() { b.reset(); }

  // |G| (bohr^-1) components of the basis-file entry j.
  std::array<double, 3> g_of(int j) const {
    return {gvect::g(1, j) * cell_base::tpiba, gvect::g(2, j) * cell_base::tpiba,
            gvect::g(3, j) * cell_base::tpiba};
  }
};

using records = std::vector<std::vector<cplx>>;  // this process's entries 1 .. max_ngm per vector

// Writes records as this process's "wiwjwfc_red".
void write_basis_file(const records& r) {
  const int words = wg::basis_record_words();
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "wiwjwfc_red", words, exists);
  std::vector<cplx> buf(words / 2);
  for (std::size_t i = 0; i < r.size(); ++i) {
    std::fill(buf.begin(), buf.end(), cplx{});
    std::copy(r[i].begin(), r[i].end(), buf.begin());
    io_files::davcio(buf, words, unit, static_cast<int>(i + 1), 1);
  }
  file_units::close(unit);
}

// sum over the whole sphere of conj(a) f b for real functions: G = 0 once, G and -G otherwise.
double weighted_dot(const std::vector<cplx>& a, const std::vector<double>& f,
                    const std::vector<cplx>& b) {
  double s = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    const double t = f[j] * (std::conj(a[j]) * b[j]).real();
    s += (j == 0 && holds_g0()) ? t : 2.0 * t;
  }
  return sum_all(s);
}

// V of the records with the factor f, as the test forms it.
std::vector<double> direct_matrix(const records& r, const std::vector<double>& f) {
  const std::size_t n = r.size();
  std::vector<double> v(n * n);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) v[i + n * j] = weighted_dot(r[i], f, r[j]);
  return v;
}

farray<double, 2> run_uterms(int block, bool use_sqrt = false, bool drop_g0 = false) {
  capture_unit6 out;
  return wg::wannier_uterms(block, use_sqrt, drop_g0, 2, wg::ecutoff_global);
}

double largest(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

// The sequential records of a file, read raw: 4-byte length, the values, the length again.
std::vector<std::vector<double>> raw_records(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::vector<double>> out;
  for (std::int32_t head = 0; in.read(reinterpret_cast<char*>(&head), 4);) {
    std::vector<double> v(head / 8);
    in.read(reinterpret_cast<char*>(v.data()), head);
    std::int32_t tail = 0;
    in.read(reinterpret_cast<char*>(&tail), 4);
    EXPECT_EQ(head, tail) << path;
    EXPECT_EQ(head % 8, 0) << path;
    out.push_back(v);
  }
  return out;
}

// Cholesky of the symmetric n x n matrix a: LAPACK's status.
int cholesky(std::vector<double> a, int n) {
  a.resize(a.size() + n);
  char uplo = 'L';
  int info = 0;
  LAPACK_dpotrf(&uplo, &n, a.data(), &n, &info);
  return info;
}

// Symmetric eigenpairs, ascending; a (n x n) replaced by the vectors.
std::vector<double> eigh(int n, std::vector<double>& a) {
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

// ---- Gaussian charges --------------------------------------------------------------------

struct gaussian {
  double a;                   // exponent: (a/pi)^(3/2) exp(-a |r - R|^2), unit charge
  std::array<double, 3> pos;  // bohr
};

std::vector<gaussian> nine_charges() {
  std::vector<gaussian> g;
  for (int k = 0; k < 9; ++k)
    g.push_back({0.5 + 0.04 * k, {1.6 * (k % 3 - 1), 1.6 * (k / 3 - 1), 0.3 * ((k * 5) % 7 - 3)}});
  return g;
}

double distance(const gaussian& x, const gaussian& y) {
  double d2 = 0.0;
  for (int c = 0; c < 3; ++c) d2 += (x.pos[c] - y.pos[c]) * (x.pos[c] - y.pos[c]);
  return std::sqrt(d2);
}

// Coulomb energy of two unit Gaussian charges, Ry.
double coulomb_energy(const gaussian& x, const gaussian& y) {
  const double mu = std::sqrt(x.a * y.a / (x.a + y.a)), d = distance(x, y);
  return d < 1e-12 ? 2.0 * 2.0 * mu / std::sqrt(pi) : 2.0 * std::erf(mu * d) / d;
}
double overlap(const gaussian& x, const gaussian& y) {
  const double s = x.a + y.a, d = distance(x, y);
  return std::pow(x.a * y.a / (pi * s), 1.5) * std::exp(-x.a * y.a * d * d / s);
}

// Coefficients (1/omega) exp(-i G.R) exp(-G^2/(4a)) on this process's entries.
std::vector<cplx> gaussian_record(const cube& c, const gaussian& g) {
  std::vector<cplx> r(wg::max_ngm);
  for (int j = 1; j <= wg::max_ngm; ++j) {
    const auto G = c.g_of(j);
    const double g2 = G[0] * G[0] + G[1] * G[1] + G[2] * G[2];
    const double phase = G[0] * g.pos[0] + G[1] * g.pos[1] + G[2] * g.pos[2];
    r[j - 1] = std::polar(std::exp(-g2 / (4.0 * g.a)) / cell_base::omega, -phase);
  }
  return r;
}

// The orthonormalization from the analytic overlaps S/omega = L L^T: W = C L^-T (upper
// triangular T = L^-T), so that V_W = T^T (E/omega^2) T.
std::vector<double> inverse_cholesky_transpose(const std::vector<gaussian>& g) {
  const int n = static_cast<int>(g.size());
  std::vector<double> l(n * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) l[i + n * j] = overlap(g[i], g[j]) / cell_base::omega;
  // Cholesky, lower triangle, by hand.
  for (int j = 0; j < n; ++j) {
    double d = l[j + n * j];
    for (int k = 0; k < j; ++k) d -= l[j + n * k] * l[j + n * k];
    l[j + n * j] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = l[i + n * j];
      for (int k = 0; k < j; ++k) s -= l[i + n * k] * l[j + n * k];
      l[i + n * j] = s / l[j + n * j];
    }
    for (int i = 0; i < j; ++i) l[i + n * j] = 0.0;
  }
  // T = L^-T: solve L^T T = I column by column (back substitution).
  std::vector<double> t(n * n, 0.0);
  for (int c = 0; c < n; ++c)
    for (int i = n - 1; i >= 0; --i) {
      double s = i == c ? 1.0 : 0.0;
      for (int k = i + 1; k < n; ++k) s -= l[k + n * i] * t[k + n * c];
      t[i + n * c] = s / l[i + n * i];
    }
  return t;
}

// The positions in a record of this process's points of the grid (nnr may hold more).
std::vector<int> grid_points() {
  const auto& d = fft_base::dffts;
  std::vector<int> p;
  for (int k = 0; k < d.my_npp; ++k)
    for (int j = 0; j < d.nr2; ++j)
      for (int i = 0; i < d.nr1; ++i) p.push_back(i + d.nr1x * j + d.plane_size * k);
  return p;
}

class CoulombMatrix : public ::testing::Test {
 protected:
  cube c;
  void TearDown() override {
    wg::options = wg::gw_run_options{};
    exx_settings::yukawa = 0.0;
  }
};

}  // namespace

TEST_F(CoulombMatrix, TruncatedGaussianChargesAgainstErfEnergies) {
  c.make(30.0, 20.0, 4.0, 20.0, "gauss");
  wg::options.l_truncated_coulomb = true;
  wg::options.truncation_radius = 12.0;
  const std::vector<gaussian> g = nine_charges();
  const int n = static_cast<int>(g.size());
  const std::vector<double> t = inverse_cholesky_transpose(g);
  records raw, ortho(n, std::vector<cplx>(wg::max_ngm));
  for (const gaussian& x : g) raw.push_back(gaussian_record(c, x));
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < wg::max_ngm; ++j) ortho[i][j] += raw[k][j] * t[k + n * i];
  // The file's vectors are orthonormal (the analytic overlaps are those of the cut sphere).
  std::vector<double> ones(wg::max_ngm, 1.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(weighted_dot(ortho[i], ones, ortho[j]), i == j ? 1.0 : 0.0, 1e-4);
  write_basis_file(ortho);
  wg::options.numw_prod = n;
  // Truth: T^T (E/omega^2) T.
  const double o2 = cell_base::omega * cell_base::omega;
  std::vector<double> truth(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        for (int m = 0; m < n; ++m)
          truth[i + n * j] += t[k + n * i] * coulomb_energy(g[k], g[m]) / o2 * t[m + n * j];
  const double scale = largest(truth);
  ASSERT_GT(scale, 0.0);
  const farray<double, 2> v1 = run_uterms(1);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      EXPECT_NEAR(v1(i, j), truth[(i - 1) + n * (j - 1)], 1e-4 * scale) << i << " " << j;
  // Other block sizes, partial last blocks among them: the same complete, symmetric matrix.
  for (int block : {4, 7, 9, 20}) {
    SCOPED_TRACE("block_size " + std::to_string(block));
    const farray<double, 2> v = run_uterms(block);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        EXPECT_NEAR(v(i, j), v1(i, j), 1e-13 * scale) << i << " " << j;
        EXPECT_EQ(v(i, j), v(j, i));
      }
  }
  const fatal_stop_info zero = stop_of([&] { run_uterms(0); });
  EXPECT_EQ(zero.routine, "wannier_uterms");
  EXPECT_NE(zero.message.find("block_size must be positive"), std::string::npos) << zero.message;
  EXPECT_EQ(zero.code, 1);
}

TEST_F(CoulombMatrix, TruncatedFactorAtGZero) {
  c.make(30.0, 6.0, 2.0, 6.0, "g0");
  wg::options.l_truncated_coulomb = true;
  const double radius = 12.0;
  wg::options.truncation_radius = radius;
  const double want = 4.0 * pi * radius * radius / cell_base::omega;
  const farray<double, 1> fac = wg::uterms_factor(false, false);
  if (holds_g0()) {
    EXPECT_NEAR(fac(1), want, 1e-14 * want);
    EXPECT_EQ(wg::uterms_factor(true, false)(1), 0.0) << "drop_g0";
  }
  // Records: the G = 0 unit vector and a Gaussian charge.
  records r(2);
  r[0].assign(wg::max_ngm, cplx{});
  if (holds_g0()) r[0][0] = 1.0;
  r[1] = gaussian_record(c, {0.6, {0.5, -0.2, 0.1}});
  write_basis_file(r);
  wg::options.numw_prod = 2;
  const farray<double, 2> v = run_uterms(2);
  EXPECT_NEAR(v(1, 1), want, 1e-13 * want);
  EXPECT_NEAR(v(1, 2), want / cell_base::omega, 1e-13 * want / cell_base::omega);
  EXPECT_EQ(v(1, 2), v(2, 1));
}

// The periodic kernel: vg_q set here, a random orthonormal basis with zero G = 0 coefficients and
// the G = 0 unit vector last, written by the program's basis writer.
TEST_F(CoulombMatrix, PeriodicKernelFilesAndFactors) {
  c.make(2.0 * pi, 24.0, 6.0, 12.0, "periodic");
  const int npw = kpoint_basis::npw;
  ASSERT_GE(wg::max_ngm, npw);
  for (int ig = 1; ig <= npw; ++ig)
    wg::vg_q(ig) = 8.0 * pi / (cell_base::tpiba2 * gvect::gg(ig) + 0.3) / cell_base::omega;
  std::mt19937 gen(17 + rank_of(world));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int nv = 6;
  std::vector<std::vector<cplx>> v(nv, std::vector<cplx>(npw));
  std::vector<double> ones(npw, 1.0);
  for (auto& x : v) {
    for (auto& z : x) z = {u(gen), u(gen)};
    if (holds_g0() && npw > 0) x[0] = 0.0;
  }
  for (int k = 0; k < nv; ++k) {
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < k; ++j) {
        const double d = weighted_dot(v[j], ones, v[k]);
        for (int i = 0; i < npw; ++i) v[k][i] -= d * v[j][i];
      }
    const double nrm = std::sqrt(weighted_dot(v[k], ones, v[k]));
    for (auto& z : v[k]) z /= nrm;
  }
  farray<cplx, 2> b(std::max(npw, 1), nv);
  for (int k = 1; k <= nv; ++k)
    for (int ig = 1; ig <= npw; ++ig) b(ig, k) = v[k - 1][ig - 1];
  int numw = nv;
  {
    capture_unit6 out;
    wg::o_basis_write(numw, b.view(), true, wg::ecutoff_global, true);
  }
  ASSERT_EQ(numw, nv + 1);
  wg::options.numw_prod = numw;
  // The test's records: entries beyond the wave sphere are zero.
  records r(numw, std::vector<cplx>(wg::max_ngm));
  for (int k = 0; k < nv; ++k)
    for (int ig = 1; ig <= npw; ++ig) r[k][ig - 1] = v[k][ig - 1];
  if (holds_g0()) r[nv][0] = 1.0;
  double v0 = holds_g0() ? wg::vg_q(1) : 0.0;
  v0 = sum_all(v0);
  struct row {
    bool use_sqrt, drop_g0;
  };
  for (const row& w : {row{false, false}, row{true, false}, row{false, true}}) {
    SCOPED_TRACE(std::string(w.use_sqrt ? "use_sqrt " : "") + (w.drop_g0 ? "drop_g0" : ""));
    std::vector<double> f(wg::max_ngm, 0.0);
    for (int ig = 1; ig <= npw; ++ig)
      f[ig - 1] = w.use_sqrt ? std::sqrt(wg::vg_q(ig)) : wg::vg_q(ig);
    if (w.drop_g0 && holds_g0()) f[0] = 0.0;
    const std::vector<double> truth = direct_matrix(r, f);
    const double scale = largest(truth);
    const farray<double, 2> m = run_uterms(4, w.use_sqrt, w.drop_g0);
    for (int j = 1; j <= numw; ++j)
      for (int i = 1; i <= numw; ++i)
        EXPECT_NEAR(m(i, j), truth[(i - 1) + numw * (j - 1)], 1e-12 * scale) << i << " " << j;
    const double g0 = w.drop_g0 ? 0.0 : (w.use_sqrt ? std::sqrt(v0) : v0);
    EXPECT_NEAR(m(numw, numw), g0, 1e-14 * g0);
    for (int i = 1; i < numw; ++i) EXPECT_EQ(m(i, numw), 0.0) << "G = 0 unit vector, row " << i;
  }
  // The files of the plain matrix: ".uterms" raw, then ".vpot_no" through quasiel's reader.
  const farray<double, 2> m = run_uterms(3);
  const std::string prefix = c.dir + "cm";
  if (rank_of(world) == 0) {
    const auto recs = raw_records(prefix + ".uterms");
    ASSERT_EQ(static_cast<int>(recs.size()), numw);
    for (int i = 1; i <= numw; ++i) {
      ASSERT_EQ(static_cast<int>(recs[i - 1].size()), i) << "record " << i;
      for (int j = 1; j <= i; ++j) EXPECT_EQ(recs[i - 1][j - 1], m(j, i));
    }
    wg::write_vpot_matrix(m.view(), 0);
  }
  MPI_Barrier(world);
  quasiel::v_pot vp;
  quasiel::prepared_names names;
  names.outdir = c.dir;
  names.prefix = "cm";
  {
    capture_unit6 out;
    quasiel::read_data_pw_v(vp, names, true, 0, false);
    EXPECT_EQ(out.text().find("not symmetric"), std::string::npos);
  }
  ASSERT_EQ(vp.numpw, numw);
  std::vector<double> full(numw * numw);
  for (int j = 1; j <= numw; ++j)
    for (int i = 1; i <= numw; ++i) {
      EXPECT_EQ((*vp.vmat)(i, j), m(i, j));
      EXPECT_EQ((*vp.vmat)(i, j), (*vp.vmat)(j, i));
      full[(i - 1) + numw * (j - 1)] = (*vp.vmat)(i, j);
    }
  EXPECT_EQ(cholesky(full, numw), 0) << "positive definite";
  // The five suffixes; a sixth kind is refused.
  const char* suffixes[] = {".vpot_no", ".vpot", ".vpot_no_sym", ".vpot_no_zero",
                            ".vpot_no_sym_zero"};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(wg::vpot_suffix(k), suffixes[k]);
  EXPECT_NE(stop_of([] { wg::vpot_suffix(5); }).message.find("not 0 .. 4"), std::string::npos);
  // Kinds 0 and 1 name files no stage writes.
  EXPECT_NE(stop_of([&] {
              capture_unit6 out;
              wg::wannier_uterms(3, false, false, 0, wg::ecutoff_global);
            }).message.find("\"wiwjwfc\""),
            std::string::npos);
}

// v_basis on a random orthonormal basis of the wave sphere (G = 0 coefficient included).
TEST_F(CoulombMatrix, CoulombWeightedBasis) {
  c.make(2.0 * pi, 20.0, 5.0, 10.0, "vbasis");
  const int npw = kpoint_basis::npw, n = 7;
  std::mt19937 gen(3 + 7 * rank_of(world));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> ones(npw, 1.0);
  std::vector<std::vector<cplx>> start(n, std::vector<cplx>(npw));
  for (auto& x : start) {
    for (int ig = 0; ig < npw; ++ig)
      x[ig] = cplx(u(gen), u(gen)) / (1.0 + gvect::gg(ig + 1));  // weight on the long waves
    if (holds_g0() && npw > 0) x[0] = x[0].real();
  }
  for (int k = 0; k < n; ++k) {
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < k; ++j) {
        const double d = weighted_dot(start[j], ones, start[k]);
        for (int i = 0; i < npw; ++i) start[k][i] -= d * start[j][i];
      }
    const double nrm = std::sqrt(weighted_dot(start[k], ones, start[k]));
    for (auto& z : start[k]) z /= nrm;
  }
  struct kernel_case {
    const char* name;
    bool truncated;
    double yukawa;
  };
  for (const kernel_case& kc : {kernel_case{"bare", false, 0.0}, kernel_case{"yukawa", false, 0.7},
                                kernel_case{"truncated", true, 0.0}}) {
    SCOPED_TRACE(kc.name);
    wg::options.l_truncated_coulomb = kc.truncated;
    wg::options.truncation_radius = 2.5;
    exx_settings::yukawa = kc.yukawa;
    cell_base::tpiba2 = 1.0;
    cell_base::tpiba = 1.0;
    // The factor of each wave plane wave as the test writes it.
    auto factor = [&] {
      std::vector<double> f(npw);
      for (int ig = 0; ig < npw; ++ig) {
        const double g2 = gvect::gg(ig + 1), t2 = cell_base::tpiba2;
        if (kc.truncated)
          f[ig] = g2 > 1e-8
                      ? 8 * pi / (t2 * g2) * (1 - std::cos(std::sqrt(g2) * 2.5 * cell_base::tpiba))
                      : 8 * pi * 2.5 * 2.5 / 2;
        else
          f[ig] = g2 > 1e-8 ? 8 * pi / (t2 * g2 + kc.yukawa)
                            : (kc.yukawa > 1e-8 ? 8 * pi / kc.yukawa : 0.0);
      }
      return f;
    };
    auto matrix = [&](const std::vector<std::vector<cplx>>& b) {
      const std::vector<double> f = factor();
      std::vector<double> m(b.size() * b.size());
      for (std::size_t j = 0; j < b.size(); ++j)
        for (std::size_t i = 0; i < b.size(); ++i)
          m[i + b.size() * j] = weighted_dot(b[i], f, b[j]);
      return m;
    };
    std::vector<double> vecs = matrix(start);
    const std::vector<double> e1 = eigh(n, vecs);
    // Scale tpiba2 (bare kernel: V goes as 1/tpiba2) so that 100000 falls between the two largest
    // eigenvalues; the cut between the second and third.
    if (!kc.truncated && kc.yukawa == 0.0) {
      cell_base::tpiba2 = 0.5 * (e1[n - 1] + e1[n - 2]) / 1.0e5;
      cell_base::tpiba = std::sqrt(cell_base::tpiba2);
    }
    std::vector<double> zv = matrix(start);
    const std::vector<double> e = eigh(n, zv);
    const double cut = 0.5 * (e[1] + e[2]);
    int want = 0;
    for (double x : e) want += x > cut && x <= 1.0e5;
    ASSERT_GE(want, 1);
    farray<cplx, 2> b(std::max(npw, 1), n);
    for (int k = 1; k <= n; ++k)
      for (int ig = 1; ig <= npw; ++ig) b(ig, k) = start[k - 1][ig - 1];
    int numpw = n;
    std::string text;
    {
      capture_unit6 out;
      wg::v_basis(numpw, b.view(), cut);
      text = out.text();
    }
    ASSERT_EQ(numpw, want);
    std::vector<double> printed;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.find("v_basis:") != std::string::npos) {
        std::istringstream f(line.substr(line.find("v_basis:") + 8));
        int i = 0;
        double x = 0;
        f >> i >> x;
        printed.push_back(x);
      }
    if (rank_of(world) == 0) {
      ASSERT_EQ(static_cast<int>(printed.size()), want);
    }
    std::vector<std::vector<cplx>> kept(numpw, std::vector<cplx>(npw));
    for (int k = 1; k <= numpw; ++k)
      for (int ig = 1; ig <= npw; ++ig) kept[k - 1][ig - 1] = b(ig, k);
    const std::vector<double> vk = matrix(kept);
    const double scale = e[n - 1];
    int first = 0;
    while (!(e[first] > cut)) ++first;
    for (int i = 0; i < numpw; ++i) {
      if (rank_of(world) == 0) {
        EXPECT_NEAR(printed[i], e[first + i], 1e-10 * scale);
      }
      for (int j = 0; j < numpw; ++j) {
        EXPECT_NEAR(weighted_dot(kept[i], ones, kept[j]), i == j ? 1.0 : 0.0, 1e-12);
        EXPECT_NEAR(vk[i + numpw * j], i == j ? e[first + i] : 0.0, 1e-10 * scale) << i << " " << j;
      }
    }
    // No eigenvalue between the cut and 100000: nothing kept. The cut lies halfway from the
    // largest eigenvalue not above 100000 to 100000 (below every eigenvalue when there is none).
    for (int k = 1; k <= n; ++k)
      for (int ig = 1; ig <= npw; ++ig) b(ig, k) = start[k - 1][ig - 1];
    double below = e[0] - 1.0;
    for (double x : e)
      if (x <= 1.0e5) below = std::max(below, x);
    const double empty_cut = below < e[0] ? std::min(e[0], 1.0e5) - 1.0 : 0.5 * (below + 1.0e5);
    int none = n;
    {
      capture_unit6 out;
      wg::v_basis(none, b.view(), empty_cut);
    }
    EXPECT_EQ(none, 0);
  }
}

TEST_F(CoulombMatrix, EigensolverFailureStopsEveryProcess) {
  c.make(2.0 * pi, 6.0, 2.0, 4.0, "verdict");
  {
    capture_unit6 out;
    wg::v_basis_verdict(0);  // success: returns everywhere
  }
  capture_unit6 out;
  const fatal_stop_info s = stop_of([] { wg::v_basis_verdict(rank_of(world) == 0 ? 5 : 0); });
  EXPECT_EQ(s.routine, "v_basis");
  EXPECT_EQ(s.code, 1);
  if (rank_of(world) == 0) {
    EXPECT_NE(out.text().find("ROUTINE v_basis DSYEVR, INFO:"), std::string::npos);
  }
}

// The real-space files on equal grids.
TEST_F(CoulombMatrix, RealSpaceBasisFiles) {
  c.make(2.0 * pi, 20.0, 5.0, 10.0, "real");
  ASSERT_EQ(fft_base::dffts.nnr, fft_base::dfft_dense.nnr);
  const int npw = kpoint_basis::npw, nnr = fft_base::dfft_dense.nnr;
  for (int ig = 1; ig <= npw; ++ig)
    wg::vg_q(ig) = 8.0 * pi / (cell_base::tpiba2 * gvect::gg(ig) + 0.5) / cell_base::omega;
  double v0 = holds_g0() ? wg::vg_q(1) : 0.0;
  v0 = sum_all(v0);
  std::mt19937 gen(23 + rank_of(world));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int nv : {4, 5}) {  // with the G = 0 record: 5 (odd) and 6 (even) vectors
    SCOPED_TRACE("numpw " + std::to_string(nv + 1));
    farray<cplx, 2> b(std::max(npw, 1), nv);
    for (int k = 1; k <= nv; ++k)
      for (int ig = 1; ig <= npw; ++ig) b(ig, k) = cplx(u(gen), u(gen)) / (1.0 + gvect::gg(ig));
    int numw = nv;
    {
      capture_unit6 out;
      wg::o_basis_write(numw, b.view(), true, wg::ecutoff_global, true);
    }
    // The wave-sphere coefficients of each record, as the file holds them.
    std::vector<std::vector<cplx>> want(numw, std::vector<cplx>(std::max(npw, 1)));
    for (int k = 0; k < nv; ++k)
      for (int ig = 1; ig <= npw; ++ig) want[k][ig - 1] = b(ig, k + 1);
    for (int k = 0; k < nv; ++k)
      if (holds_g0() && npw > 0) want[k][0] = 0.0;
    if (holds_g0() && npw > 0) want[nv][0] = 1.0;
    struct form {
      bool simple, truncated;
    };
    for (const form& f : {form{true, false}, form{false, false}, form{false, true}}) {
      SCOPED_TRACE(f.simple ? "basis2simple"
                            : (f.truncated ? "basis2full truncated" : "basis2full"));
      wg::options.l_truncated_coulomb = f.truncated;
      wg::options.truncation_radius = 1.7;
      farray<double, 1> saved = wg::vg_q;
      if (f.truncated) wg::vg_q.fill(std::nan(""));  // never read
      wg::write_pola_basis(numw, f.simple);
      wg::vg_q = saved;
      const std::string name =
          c.dir + "cm." + (f.simple ? "basis2simple" : "basis2full") + io_files::proc_suffix;
      EXPECT_EQ(static_cast<long>(std::filesystem::file_size(name)), 8L * std::max(nnr, 1) * numw);
      std::ifstream in(name, std::ios::binary);
      for (int k = 0; k < numw; ++k) {
        std::vector<double> rec(std::max(nnr, 1));
        in.read(reinterpret_cast<char*>(rec.data()), 8L * rec.size());
        std::vector<cplx> back(std::max(npw, 1));
        wg::real_to_vectors(rec.data(), nullptr, back.data(), nullptr);
        double d = 0.0, s = 0.0;
        for (int ig = 1; ig <= npw; ++ig) {
          const double g2 = gvect::gg(ig), t2 = cell_base::tpiba2, r = 1.7;
          double fac = 1.0;
          if (!f.simple)
            fac = !f.truncated ? wg::vg_q(ig)
                  : g2 > 1e-8
                      ? 8 * pi / (t2 * g2) * (1 - std::cos(std::sqrt(g2) * r * cell_base::tpiba)) /
                            cell_base::omega
                      : 8 * pi * r * r / 2 / cell_base::omega;
          d = std::max(d, std::abs(back[ig - 1] - fac * want[k][ig - 1]));
          s = std::max(s, std::abs(fac * want[k][ig - 1]));
        }
        d = max_all(d);
        s = max_all(s);
        EXPECT_LE(d, 1e-12 * s) << "record " << k + 1;
        if (k == numw - 1 && !f.simple && !f.truncated) {
          double worst = 0.0;
          for (int p : grid_points()) worst = std::max(worst, std::abs(rec[p] - v0));
          EXPECT_LE(max_all(worst), 1e-12 * v0) << "the G = 0 record is the constant vg_q(G = 0)";
        }
      }
    }
  }
  wg::options.l_truncated_coulomb = false;
  // One process: every record against the sum of c(G) exp(i G.r) + c.c. at every grid point.
  if (size_of(world) == 1) {
    const auto& d = fft_base::dffts;
    std::ifstream in(c.dir + "cm.basis2simple" + io_files::proc_suffix, std::ios::binary);
    const int unit = wg::open_basis_file();
    farray<cplx, 1> rec(wg::basis_record_words() / 2), x(std::max(npw, 1));
    for (int k = 1; k <= 2; ++k) {
      std::vector<double> vals(nnr);
      in.read(reinterpret_cast<char*>(vals.data()), 8L * nnr);
      wg::read_basis_record(unit, k, rec.view());
      wg::basis_record_to_wave(rec.view(), x.view());
      double worst = 0.0, scale = 0.0;
      for (int i3 = 0; i3 < d.nr3; ++i3)
        for (int i2 = 0; i2 < d.nr2; ++i2)
          for (int i1 = 0; i1 < d.nr1; ++i1) {
            double s = 0.0;
            for (int ig = 1; ig <= npw; ++ig) {
              const double ph = 2 * pi *
                                (gvect::mill(1, ig) * double(i1) / d.nr1 +
                                 gvect::mill(2, ig) * double(i2) / d.nr2 +
                                 gvect::mill(3, ig) * double(i3) / d.nr3);
              const double t = (x(ig) * std::polar(1.0, ph)).real();
              s += gvect::gg(ig) < 1e-12 ? t : 2.0 * t;
            }
            const double got = vals[i1 + d.nr1x * (i2 + d.nr2x * i3)];
            worst = std::max(worst, std::abs(got - s));
            scale = std::max(scale, std::abs(s));
          }
      EXPECT_LE(worst, 1e-12 * scale) << "record " << k;
    }
    file_units::close(unit);
  }
  // Stage 6 reads "vgq" before the Coulomb form: a run restarted at this stage.
  {
    const int unit = find_free_unit();
    bool exists = false;
    io_files::diropn(unit, "vgq", kpoint_basis::npwx, exists);
    io_files::davcio(wg::vg_q, kpoint_basis::npwx, unit, 1, 1);
    file_units::close(unit);
  }
  const int numw = 6;
  wg::vg_q.fill(0.0);
  wg::gw_run_options stage6 = wg::options;
  stage6.l_full = true;
  stage6.l_simple = false;
  stage6.numw_prod = numw;
  wg::real_space_basis(stage6);
  std::ifstream in(c.dir + "cm.basis2full" + io_files::proc_suffix, std::ios::binary);
  std::vector<double> rec(std::max(nnr, 1));
  for (int k = 0; k < numw; ++k) in.read(reinterpret_cast<char*>(rec.data()), 8L * rec.size());
  double worst = 0.0;
  for (int p : grid_points()) worst = std::max(worst, std::abs(rec[p] - v0));
  EXPECT_LE(max_all(worst), 1e-12 * v0);
}
