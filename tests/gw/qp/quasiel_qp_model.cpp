// The fit of Sigma_c and the quasi-particle equations on synthetic data whose answers are known
// in closed form. Sigma_c of each state is one pole, S(z) = A/(z - B) for Re z >= 0 and its
// reflection conj(A)/(z - conj B) for Re z < 0, written into a self_storage on the fit grid (or
// on the frequency grid, grid_fit 0) at the points i w_j; with known e_KS, v_xc, Sigma_x and
// Hartree terms:
// - the fit reproduces the generator on the real axis to 1e-5, on either grid (offset_fit 2: the
//   data must be taken at the points the fit uses);
// - after ten fixed-point steps E is the root of (E' - c)(E' - B) = A closest to c, E' the energy
//   from the middle of the gap, solved by the quadratic formula; e_gw_pert is the linearised
//   e + Sigma(e)/(1 - Sigma'(e)); the scissor shifts a zero Sigma by its two values;
// - the whole-matrix solver on a constant 2 x 2 Sigma (n_multipoles 0) gives the eigenvalues of
//   LAPACK zgeev (and of the 2 x 2 closed form), the state following its own eigenvector, and the
//   table after "RESULTS FROM WHOLE SE MATRIX:"; a block of one row adds Sigma to that row only;
// - Sigma = c + k w tabulated on the real axis gives (e + c)/(1 - k);
// - "self_expansion" has 11 or 14 records, its size from its layout, and reads back bit for bit;
//   the fit files carry w_j, the fit on i w_j, the data point and the fit on w_j in "(4f14.8)";
// - the refusals.
// On 1 and 3 processes: each fits its own states, the sums make the record whole.
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gw/qp/qp_equations.hpp"
#include "gw/qp/self_expansion.hpp"
#include "gw/quasiel/quasi_particles.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/text_basics.hpp"
#include "runtime/io_files.hpp"
#include "tests/gw/gwmodel.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

struct pole {
  cplx a, b;
  cplx at(cplx z) const {
    return z.real() >= 0.0 ? a / (z - b) : std::conj(a) / (z - std::conj(b));
  }
  cplx slope(double w) const {
    const cplx bb = w >= 0.0 ? b : std::conj(b), aa = w >= 0.0 ? a : std::conj(a);
    return -aa / ((w - bb) * (w - bb));
  }
};

// The model: three states, two occupied, energies in Rydberg.
struct model {
  std::vector<pole> poles = {
      {{0.20, 0.00}, {1.0, -0.5}}, {{0.30, 0.05}, {1.5, -0.4}}, {{0.20, -0.03}, {-1.0, -0.5}}};
  std::vector<double> e_dft = {-0.9, -0.6, 0.1};
  std::vector<double> vxc = {-0.5, -0.45, -0.2};
  std::vector<double> sx = {-0.8, -0.7, -0.1};
  double hartree_dft = 0.3, hartree = 0.35;
  int occupied = 2;
  double offset() const { return -(e_dft[1] + e_dft[2]) / 2.0; }
};

// A scratch directory shared by every process, as tmp_dir with prefix "q".
std::string scratch(const std::string& name) {
  const std::string d = "qp_model_" + name + "_np" + std::to_string(world_size()) + "/";
  if (world_rank() == 0) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(d, io_files::name_length);
  io_files::prefix = fixed_text("q", io_files::name_length);
  return d;
}

// ".wannier" of nums states (one spin), energies e, the first occ occupied.
void write_wannier(const std::string& d, const std::vector<double>& e, int occ) {
  if (world_rank() == 0) {
    gwmodel::writer w(d + "q.wannier");
    const int nums = static_cast<int>(e.size());
    w.rec(1);
    w.rec(nums);
    w.rec(occ);
    w.rec(e);
    w.rec(std::vector<double>(e.size(), 0.0));
    w.rec(std::vector<double>(e.size(), 0.0));
    for (int j = 1; j <= nums; ++j) {
      std::vector<cplx> c(nums);
      c[j - 1] = 1.0;
      w.rec(c);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

void tables(int max_i) {
  free_memory_para_quasiel();
  setup_para_quasiel(4, max_i, 1, max_i);
}

input_options fit_options(const std::string& d, int grid_fit) {
  input_options o;
  o.outdir = d;
  o.prefix = "q";
  o.n = grid_fit == 0 ? 40 : 10;
  o.omega = 20.0;
  o.tau = 5.0;
  o.grid_fit = grid_fit;
  o.n_grid_fit = 40;
  o.omega_fit = 20.0;
  o.n_fit = 30;
  o.offset_fit = 2;
  o.n_multipoles = 1;
  o.fit_thres = 1.0e-12;
  o.max_i = 3;
  o.i_min = 1;
  o.i_max = 3;
  return o;
}

// The storage of the model: on the fit grid (grid_fit > 0, Sigma on time as the Lanczos route
// leaves it) or on the frequency grid itself.
void fill_storage(self_storage& ss, const times_freqs& tf, const input_options& o, const model& m) {
  free_memory_self_storage(ss);
  ss.n = tf.n;
  ss.n_grid_fit = tf.n_grid_fit;
  ss.max_i = 3;
  ss.i_min = 1;
  ss.i_max = 3;
  ss.nspin = 1;
  ss.tau = o.tau;
  ss.ontime = tf.grid_fit != 0;
  if (tf.grid_fit == 0) {
    ss.diag.allocate(3, 2 * ss.n + 1, 1);
    for (int i = 1; i <= 3; ++i)
      for (int j = -ss.n; j <= ss.n; ++j)
        ss.diag(i, ss.n + 1 + j, 1) = m.poles[i - 1].at(cplx(0.0, tf.freq_nodes(j)));
  } else {
    ss.diag_freq_fit.allocate(3, 2 * ss.n_grid_fit + 1, 1);
    for (int i = 1; i <= 3; ++i)
      for (int j = -ss.n_grid_fit; j <= ss.n_grid_fit; ++j)
        ss.diag_freq_fit(i, ss.n_grid_fit + 1 + j, 1) =
            m.poles[i - 1].at(cplx(0.0, tf.fit_nodes(j)));
  }
}

// A self_expansion holding the model's poles exactly.
void exact_expansion(self_expansion& se, const model& m) {
  free_memory_self_expansion(se);
  se.max_i = 3;
  se.i_min = 1;
  se.i_max = 3;
  se.n_multipoles = 1;
  se.nspin = 1;
  se.a_0.allocate(3, 1);
  se.a.allocate(1, 3, 1);
  se.b.allocate(1, 3, 1);
  for (int i = 1; i <= 3; ++i) {
    se.a_0(i, 1) = 0.0;
    se.a(1, i, 1) = m.poles[i - 1].a;
    se.b(1, i, 1) = m.poles[i - 1].b;
  }
}

void fill_record(quasi_particles& qp, const model& m) {
  free_memory_quasi_particles(qp);
  qp.max_i = 3;
  qp.nspin = 1;
  for (auto* a : {&qp.e_dft, &qp.e_dft_xc, &qp.e_dft_hartree, &qp.e_hf_pert}) a->allocate(3, 1);
  for (auto* a : {&qp.e_exchange, &qp.e_hartree, &qp.e_gw, &qp.e_gw_pert}) a->allocate(3, 1);
  for (int i = 1; i <= 3; ++i) {
    qp.e_dft(i, 1) = m.e_dft[i - 1];
    qp.e_dft_xc(i, 1) = m.vxc[i - 1];
    qp.e_dft_hartree(i, 1) = m.hartree_dft;
    qp.e_exchange(i, 1) = m.sx[i - 1];
    qp.e_hartree(i, 1) = m.hartree;
    qp.e_hf_pert(i, 1) = m.e_dft[i - 1] - m.vxc[i - 1] + m.sx[i - 1];
    qp.e_gw(i, 1) = qp.e_gw_pert(i, 1) = 0.0;
  }
}

// The root of E' = c + S(E') nearest c, E' on the side of zero that its branch assumes.
cplx closed_form_root(const pole& p, double c) {
  for (const bool upper : {true, false}) {
    const cplx a = upper ? p.a : std::conj(p.a), b = upper ? p.b : std::conj(p.b);
    const cplx d = std::sqrt((c - b) * (c - b) + 4.0 * a);
    const cplx r1 = (c + b + d) / 2.0, r2 = (c + b - d) / 2.0;
    const cplx r = std::abs(r1 - c) < std::abs(r2 - c) ? r1 : r2;
    if ((r.real() >= 0.0) == upper) return r;
  }
  ADD_FAILURE() << "no root on its own branch";
  return {};
}

// c of state i: the energy from the middle of the gap without Sigma_c.
double bare_level(const model& m, int i) {
  return m.offset() + m.e_dft[i - 1] - m.vxc[i - 1] + m.sx[i - 1] + m.hartree - m.hartree_dft;
}

TEST(qp_model, fitted_pole_matches_the_generator_on_the_real_axis) {
  const model m;
  for (const int grid_fit : {1, 0}) {
    SCOPED_TRACE("grid_fit " + std::to_string(grid_fit));
    const std::string d = scratch("fit" + std::to_string(grid_fit));
    input_options o = fit_options(d, grid_fit);
    times_freqs tf;
    setup_timefreq(tf, o);
    tables(3);
    self_storage ss;
    fill_storage(ss, tf, o, m);
    self_expansion se;
    create_self_energy_fit(tf, se, ss, o, self_on_real{}, false);
    double worst = 0.0;
    for (int i = 1; i <= 3; ++i)
      for (int k = -30; k <= 30; ++k) {
        const double w = 0.1 * k;
        cplx v;
        value_on_frequency(se, i, w, v, 1);
        worst = std::max(worst, std::abs(v - m.poles[i - 1].at(cplx(w, 0.0))));
      }
    EXPECT_LT(worst, 1.0e-5);
    // The same parameters on every process.
    EXPECT_LT(max_over_world(std::abs(se.b(1, 2, 1))) - std::abs(se.b(1, 2, 1)), 1e-300);
    free_memory_times_freqs(tf);
  }
}

TEST(qp_model, fixed_point_reaches_the_closed_form_root) {
  const model m;
  const std::string d = scratch("root");
  write_wannier(d, m.e_dft, m.occupied);
  input_options o = fit_options(d, 1);
  quasi_particles qp;
  fill_record(qp, m);
  self_expansion se;
  exact_expansion(se, m);
  create_quasi_particles(o, qp, se);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    const pole& p = m.poles[i - 1];
    const cplx root = closed_form_root(p, bare_level(m, i));
    ASSERT_LT(std::abs(p.slope(root.real())), 0.1);
    EXPECT_LT(std::abs(qp.e_gw(i, 1) - (root - m.offset())), 1.0e-6);
    // The linearised energy at the Kohn-Sham level.
    const double x = m.offset() + m.e_dft[i - 1];
    const cplx pert = m.e_dft[i - 1] + m.hartree - m.hartree_dft +
                      (p.at(x) + m.sx[i - 1] - m.vxc[i - 1]) / (1.0 - p.slope(x));
    EXPECT_LT(std::abs(qp.e_gw_pert(i, 1) - pert), 1.0e-12);
  }
  // Through the fit of the storage: the root to the accuracy of the fit.
  times_freqs tf;
  setup_timefreq(tf, o);
  tables(3);
  self_storage ss;
  fill_storage(ss, tf, o, m);
  self_expansion fitted;
  create_self_energy_fit(tf, fitted, ss, o, self_on_real{}, false);
  quasi_particles q2;
  fill_record(q2, m);
  create_quasi_particles(o, q2, fitted);
  for (int i = 1; i <= 3; ++i)
    EXPECT_LT(std::abs(q2.e_gw(i, 1) - qp.e_gw(i, 1)), 1.0e-5) << "state " << i;
  free_memory_times_freqs(tf);
}

TEST(qp_model, scissor_moves_a_zero_sigma_by_its_two_values) {
  const model m;
  const std::string d = scratch("scissor");
  write_wannier(d, m.e_dft, m.occupied);
  input_options o = fit_options(d, 1);
  o.l_scissor = true;
  o.scissor(1) = 0.5;
  o.scissor(2) = 1.0;
  self_expansion se;
  exact_expansion(se, m);
  for (int i = 1; i <= 3; ++i) se.a(1, i, 1) = 0.0;
  quasi_particles qp;
  fill_record(qp, m);
  create_quasi_particles(o, qp, se);
  for (int i = 1; i <= 3; ++i) {
    const double bare = bare_level(m, i) - m.offset();
    const double shift = (i <= m.occupied ? 0.5 : 1.0) / rytoev;
    EXPECT_NEAR(qp.e_gw(i, 1).real(), bare - shift, 1e-14);
    EXPECT_NEAR(qp.e_gw_pert(i, 1).real(), bare - shift, 1e-14);
  }
}

TEST(qp_model, offset_is_minus_the_middle_of_the_gap) {
  const double e[4] = {-0.9, -0.6, 0.1, 0.4};
  const struct {
    int n, occ;
    double want;
  } rows[] = {{4, 2, 0.25}, {4, 1, 0.75}, {4, 4, -0.4}, {2, 2, 0.6}, {4, 0, -2.0}};
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(gap_offset(e, r.n, r.occ), r.want) << r.occ;
}

// The 2 x 2 problem of the whole-matrix solver: a constant block, the exchange and
// exchange-correlation matrices in their files.
struct whole_case {
  std::vector<double> e = {-0.5, 0.2};
  double x[2][2] = {{-0.6, 0.05}, {0.05, -0.1}};
  double xc[2][2] = {{-0.4, 0.02}, {0.02, -0.3}};
  cplx s[2][2] = {{{0.1, -0.02}, {0.03, 0.01}}, {{0.02, -0.01}, {0.15, -0.03}}};
  double offset() const { return -(e[0] + e[1]) / 2.0; }
};

void write_whole_files(const std::string& d, const whole_case& c) {
  write_wannier(d, c.e, 1);
  if (world_rank() == 0) {
    farray<double, 2> x(2, 2), xc(2, 2);
    for (int l = 1; l <= 2; ++l)
      for (int k = 1; k <= 2; ++k) {
        x(l, k) = c.x[l - 1][k - 1];
        xc(l, k) = c.xc[l - 1][k - 1];
      }
    gwmodel::writer wx(d + "q.exchange_off");
    wx.rec(2);
    wx.columns(x);
    gwmodel::writer wc(d + "q.exc_off");
    wc.rec(2);
    wc.columns(xc);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

void block_expansion(self_expansion& se, const whole_case& c, int row_lo, int row_hi) {
  free_memory_self_expansion(se);
  se.max_i = 2;
  se.i_min = 1;
  se.i_max = 2;
  se.n_multipoles = 0;
  se.nspin = 1;
  se.a_0.allocate(2, 1);
  se.a.allocate(0, 2, 1);
  se.b.allocate(0, 2, 1);
  se.a_0->fill(0.0);
  se.whole_s = true;
  se.i_min_whole = row_lo;
  se.i_max_whole = row_hi;
  se.block_a_0.allocate(fbounds(row_lo, row_hi), 2, 1);
  se.block_a.allocate(0, fbounds(row_lo, row_hi), 2, 1);
  se.block_b.allocate(0, fbounds(row_lo, row_hi), 2, 1);
  for (int r = row_lo; r <= row_hi; ++r)
    for (int k = 1; k <= 2; ++k) se.block_a_0(r, k, 1) = c.s[r - 1][k - 1];
}

TEST(qp_model, whole_matrix_gives_the_eigenvalues_of_zgeev) {
  const whole_case c;
  const std::string d = scratch("whole");
  write_whole_files(d, c);
  input_options o;
  o.outdir = d;
  o.prefix = "q";
  o.max_i = 2;
  o.whole_s = true;
  for (const int row_lo : {1, 2}) {
    SCOPED_TRACE("block rows " + std::to_string(row_lo) + "..2");
    self_expansion se;
    block_expansion(se, c, row_lo, 2);
    quasi_particles qp;
    model m;
    fill_record(qp, m);  // three states; the solver takes the first two
    qp.max_i = 2;
    qp.e_dft(1, 1) = c.e[0];
    qp.e_dft(2, 1) = c.e[1];
    create_quasi_particles_off(o, qp, se);
    ASSERT_TRUE(qp.whole_s);
    // H = Sigma (rows of the block) + diag(e + offset) + X - Vxc, column-major for zgeev; the
    // constant Sigma is reflected (conjugated) for energies below the middle of the gap, where
    // the lower state lies.
    for (int j = 1; j <= 2; ++j) {
      SCOPED_TRACE("state " + std::to_string(j));
      const bool upper = c.e[j - 1] + c.offset() >= 0.0;
      cplx h[4];
      for (int l = 1; l <= 2; ++l)
        for (int k = 1; k <= 2; ++k) {
          const cplx sigma = upper ? c.s[l - 1][k - 1] : std::conj(c.s[l - 1][k - 1]);
          h[(k - 1) * 2 + (l - 1)] = (l >= row_lo ? sigma : 0.0) +
                                     (l == k ? c.e[k - 1] + c.offset() : 0.0) + c.x[l - 1][k - 1] -
                                     c.xc[l - 1][k - 1];
        }
      const cplx h11 = h[0], h22 = h[3], h12 = h[2], h21 = h[1];
      cplx w[2], vr[4], vl[1];
      ASSERT_EQ(
          LAPACKE_zgeev(LAPACK_COL_MAJOR, 'N', 'V', 2, reinterpret_cast<lapack_complex_double*>(h),
                        2, reinterpret_cast<lapack_complex_double*>(w),
                        reinterpret_cast<lapack_complex_double*>(vl), 1,
                        reinterpret_cast<lapack_complex_double*>(vr), 2),
          0);
      // The closed form of the 2 x 2 eigenvalues.
      const cplx mean = (h11 + h22) / 2.0,
                 rad = std::sqrt((h11 - h22) * (h11 - h22) / 4.0 + h12 * h21);
      for (const cplx& l : w)
        EXPECT_LT(std::min(std::abs(l - (mean + rad)), std::abs(l - (mean - rad))), 1e-14);
      // Weak coupling: the state keeps the eigenvalue nearest its own diagonal element, on the
      // side of the middle of the gap that its Sigma assumed.
      const cplx hjj = j == 1 ? h11 : h22;
      const cplx want = std::abs(w[0] - hjj) < std::abs(w[1] - hjj) ? w[0] : w[1];
      EXPECT_EQ(want.real() >= 0.0, upper);
      EXPECT_LT(std::abs(qp.e_gw_whole(j, 1) - (want - c.offset())), 1e-13);
      EXPECT_NEAR(std::abs(qp.eigenvectors(j, j, 1)), 1.0, 0.05);
    }
    // The table.
    if (world_rank() == 0) {
      capture_unit6 cap;
      printout_quasi_particles_off(qp);
      const std::string t = cap.text();
      const auto at = t.find("RESULTS FROM WHOLE SE MATRIX:");
      ASSERT_NE(at, std::string::npos);
      for (int j = 1; j <= 2; ++j) {
        const std::string line = edit::sformat(
            "('State:',i5,'DFT  :',f10.5,' GW  :',f10.5, ' HF-pert :',f10.5)", j,
            c.e[j - 1] * rytoev, qp.e_gw_whole(j, 1).real() * rytoev, qp.e_hf_pert(j, 1) * rytoev);
        EXPECT_NE(t.find(line, at), std::string::npos) << line;
      }
    }
    free_memory_quasi_particles(qp);
  }
  // Without whole_s nothing happens.
  o.whole_s = false;
  quasi_particles qp;
  model m;
  fill_record(qp, m);
  self_expansion se;
  create_quasi_particles_off(o, qp, se);
  EXPECT_FALSE(qp.whole_s);
  EXPECT_FALSE(qp.e_gw_whole.present());
}

TEST(qp_model, linear_sigma_on_the_real_axis_gives_the_closed_form) {
  const model m;
  const std::string d = scratch("real");
  write_wannier(d, m.e_dft, m.occupied);
  input_options o = fit_options(d, 1);
  self_on_real sr;
  sr.n = 121;
  sr.max_i = 3;
  sr.i_min = 1;
  sr.i_max = 3;
  sr.nspin = 1;
  sr.grid.allocate(sr.n);
  sr.diag.allocate(sr.n, 3, 1);
  const double k_slope[3] = {0.3, -0.2, 0.1};
  const cplx c0[3] = {{0.1, 0.0}, {-0.05, 0.0}, {0.2, -0.02}};
  for (int p = 1; p <= sr.n; ++p) {
    const double w = -3.0 + 0.05 * (p - 1);
    sr.grid(p) = w;
    for (int i = 1; i <= 3; ++i) sr.diag(p, i, 1) = c0[i - 1] + k_slope[i - 1] * w;
  }
  quasi_particles qp;
  fill_record(qp, m);
  for (int i = 1; i <= 3; ++i) qp.e_gw(i, 1) = m.e_dft[i - 1];
  create_quasi_particle_on_real(o, qp, sr);
  for (int i = 1; i <= 3; ++i) {
    const double eps = m.e_dft[i - 1] + m.sx[i - 1] - m.vxc[i - 1];
    const double k = k_slope[i - 1];
    EXPECT_NEAR(qp.e_gw(i, 1).real(), (eps + c0[i - 1].real()) / (1.0 - k), 1e-12);
    EXPECT_NEAR(qp.e_gw(i, 1).imag(), c0[i - 1].imag(), 1e-14);
  }
  // An energy beyond the grid is reported, the step going on with the value before.
  quasi_particles q2;
  fill_record(q2, m);
  for (int i = 1; i <= 3; ++i) q2.e_gw(i, 1) = m.e_dft[i - 1];
  q2.e_dft(3, 1) = 9.0;
  capture_unit6 cap("real_out_" + std::to_string(world_rank()) + ".txt");
  create_quasi_particle_on_real(o, q2, sr);
  EXPECT_NE(cap.text().find("OUT OF RANGE:self_on_real_value"), std::string::npos);
  EXPECT_TRUE(std::isfinite(q2.e_gw(3, 1).real()));
}

// The records of an unformatted sequential file and their payload sizes.
std::vector<long> record_sizes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<long> v;
  std::int32_t len = 0;
  while (f.read(reinterpret_cast<char*>(&len), 4)) {
    f.seekg(len, std::ios::cur);
    std::int32_t tail = 0;
    f.read(reinterpret_cast<char*>(&tail), 4);
    EXPECT_EQ(tail, len);
    v.push_back(len);
  }
  return v;
}

template <class A>
bool same_bits(const A& x, const A& y) {
  return x.present() == y.present() && x.size() == y.size() &&
         (x.size() == 0 || std::memcmp(x.data(), y.data(), x.size() * sizeof(cplx)) == 0);
}

TEST(qp_model, self_expansion_file_reads_back_bit_for_bit) {
  const std::string d = scratch("file");
  for (const int nm : {3, 0})
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(std::string(whole ? "whole_s" : "diagonal") + ", poles " + std::to_string(nm));
      self_expansion se;
      se.max_i = 5;
      se.i_min = 2;
      se.i_max = 4;
      se.n_multipoles = nm;
      se.nspin = 2;
      se.whole_s = whole;
      se.i_min_whole = 3;
      se.i_max_whole = 3;
      se.a_0.allocate(5, 2);
      se.a.allocate(nm, 5, 2);
      se.b.allocate(nm, 5, 2);
      if (whole) {
        se.block_a_0.allocate(fbounds(3, 3), 5, 2);
        se.block_a.allocate(nm, fbounds(3, 3), 5, 2);
        se.block_b.allocate(nm, fbounds(3, 3), 5, 2);
      }
      // Distinct values everywhere, each array its own sequence.
      double t = 0.1;
      const auto next = [&t] {
        t += 0.37;
        return cplx(std::sin(t), std::cos(1.3 * t));
      };
      for (auto* x : {&se.a, &se.b})
        for (long k = 0; k < x->size(); ++k) x->data()[k] = next();
      for (long k = 0; k < se.a_0.size(); ++k) se.a_0.data()[k] = next();
      if (whole) {
        for (long k = 0; k < se.block_a_0.size(); ++k) se.block_a_0.data()[k] = next();
        for (auto* x : {&se.block_a, &se.block_b})
          for (long k = 0; k < x->size(); ++k) x->data()[k] = next();
      }
      write_self_expansion(se);
      MPI_Barrier(MPI_COMM_WORLD);
      const long c = sizeof(cplx), nd = 5 * 2;
      std::vector<long> want = {4, 4, 4, 4, 4, 4, 4, 4, nd * c, nm * nd * c, nm * nd * c};
      if (whole)
        for (const long n : {nd * c, nm * nd * c, nm * nd * c}) want.push_back(n);
      EXPECT_EQ(record_sizes(d + "q-self_expansion"), want);
      long bytes = 0;
      for (const long n : want) bytes += n + 8;
      EXPECT_EQ(static_cast<long>(fs::file_size(d + "q-self_expansion")), bytes);
      self_expansion back;
      initialize_self_expansion(back);
      read_self_expansion(back);
      EXPECT_EQ(back.max_i, 5);
      EXPECT_EQ(back.i_min, 2);
      EXPECT_EQ(back.i_max, 4);
      EXPECT_EQ(back.n_multipoles, nm);
      EXPECT_EQ(back.nspin, 2);
      EXPECT_EQ(back.whole_s, whole);
      EXPECT_EQ(back.i_min_whole, 3);
      EXPECT_EQ(back.i_max_whole, 3);
      EXPECT_TRUE(same_bits(back.a_0, se.a_0));
      EXPECT_TRUE(same_bits(back.a, se.a));
      EXPECT_TRUE(same_bits(back.b, se.b));
      EXPECT_TRUE(same_bits(back.block_a_0, se.block_a_0));
      EXPECT_TRUE(same_bits(back.block_a, se.block_a));
      EXPECT_TRUE(same_bits(back.block_b, se.block_b));
      EXPECT_EQ(back.block_a_0.present(), whole);
      MPI_Barrier(MPI_COMM_WORLD);
    }
  // A missing file stops every process.
  if (world_rank() == 0) fs::remove(d + "q-self_expansion");
  MPI_Barrier(MPI_COMM_WORLD);
  self_expansion none;
  EXPECT_EQ(stop_of([&] { read_self_expansion(none); }).routine, "read_self_expansion");
}

TEST(qp_model, fit_files_carry_the_fit_and_its_data) {
  const model m;
  const std::string d = scratch("fitfiles");
  input_options o = fit_options(d, 1);
  o.n_grid_fit = 8;
  o.n_fit = 6;
  times_freqs tf;
  setup_timefreq(tf, o);
  tables(3);
  self_storage ss;
  fill_storage(ss, tf, o, m);
  self_expansion se;
  exact_expansion(se, m);
  se.a_0(2, 1) = cplx(0.01, -0.02);
  print_fit_onfile(tf, se, ss);
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() != 0) return;
  for (int i = 1; i <= 3; ++i)
    for (const int part : {0, 1}) {
      const std::string path = d + "q-" + (part == 0 ? "re" : "im") + "_on_im" + five_digits(i);
      SCOPED_TRACE(path);
      std::ifstream f(path);
      ASSERT_TRUE(f.good());
      int j = -8;
      for (std::string line; std::getline(f, line); ++j) {
        EXPECT_EQ(line.size(), 56u);
        std::istringstream in(line);
        double w = 0, im_fit = 0, data = 0, re_fit = 0;
        in >> w >> im_fit >> data >> re_fit;
        const auto pick = [part](cplx z) { return part == 0 ? z.real() : z.imag(); };
        const cplx a0 = i == 2 ? cplx(0.01, -0.02) : cplx();
        const pole& p = m.poles[i - 1];
        const double wj = tf.fit_nodes(j);
        EXPECT_NEAR(w, wj, 5.1e-9);
        EXPECT_NEAR(im_fit, pick(a0 + p.a / (cplx(0.0, wj) - p.b)), 5.1e-9);
        EXPECT_NEAR(data, pick(p.at(cplx(0.0, wj))), 5.1e-9);
        const cplx real_axis = wj >= 0 ? a0 + p.a / (wj - p.b)
                                       : std::conj(a0) + std::conj(p.a) / (wj - std::conj(p.b));
        EXPECT_NEAR(re_fit, pick(real_axis), 5.1e-9);
      }
      EXPECT_EQ(j, 9);
    }
  free_memory_times_freqs(tf);
}

TEST(qp_model, refusals) {
  const model m;
  const std::string d = scratch("refusals");
  self_expansion se;
  exact_expansion(se, m);
  cplx v;
  const auto stop = stop_of([&] { value_on_frequency(se, 4, 0.1, v, 1); });
  EXPECT_NE(stop.message.find("Routine value_on_frequency is too large"), std::string::npos);
  EXPECT_EQ(stop.code, 1);
  // Sigma on time with grid_fit 0; more fit points than the grid has.
  input_options o = fit_options(d, 0);
  times_freqs tf;
  setup_timefreq(tf, o);
  tables(3);
  self_storage ss;
  fill_storage(ss, tf, o, m);
  ss.ontime = true;
  self_expansion out;
  const auto on_time =
      stop_of([&] { create_self_energy_fit(tf, out, ss, o, self_on_real{}, false); });
  EXPECT_EQ(on_time.source, "stop");  // its line and a plain stop
  EXPECT_EQ(on_time.message, "Subroutine self_energy_fit: imaginary frequency required");
  ss.ontime = false;
  o.n_fit = 40;
  EXPECT_NE(stop_of([&] {
              create_self_energy_fit(tf, out, ss, o, self_on_real{}, false);
            }).message.find("points on each side"),
            std::string::npos);
  free_memory_times_freqs(tf);
}

}  // namespace
