// The Lanczos matrices of states on the exact model of gwmodel.hpp: Q_v += alpha V T^T from the
// prepared per-state bases as read, against the dense product of the model arrays (one term,
// two terms of one state, a rotated sum over the valence states); the "q_lanczos." files written
// by the process of each state and read back collectively bit for bit; the complex matrices of
// the labels -n..n, each written once under its own name and read back bit for bit; the refusals
// (states that differ, a missing file, which is not created, an emat of another order). On 1
// and 3 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "gw/screening/lanczos_matrices.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/gw/gwmodel.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

// The model files, and a scratch directory shared by the ranks, both of this run.
prepared_names model_files() {
  static bool written = false;
  prepared_names p;
  p.outdir = "gw_lanczos_np" + std::to_string(world_size()) + "/";
  p.prefix = "model";
  if (!written) {
    if (world_rank() == 0) {
      fs::remove_all(p.outdir);
      fs::create_directories(p.outdir + "scratch/");
      gwmodel::write_model(gwmodel::make_model(1), p.outdir, p.prefix);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    written = true;
  }
  io_files::tmp_dir = fixed_text(p.outdir + "scratch/", io_files::name_length);
  io_files::prefix = fixed_text("si", io_files::name_length);
  return p;
}

bool everywhere(bool ok) {
  int v = ok ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return v == 1;
}

// sum over terms of alpha_t V_t T_t^T by direct sums, and the sum of |terms| for the tolerance.
void dense_sum(const gwmodel::model& m, const std::vector<std::pair<int, double>>& terms,
               farray<double, 2>& q, farray<double, 2>& scale) {
  q = farray<double, 2>(m.numpw, m.numt);
  scale = farray<double, 2>(m.numpw, m.numt);
  for (const auto& [state, alpha] : terms)
    for (int p = 1; p <= m.numpw; ++p)
      for (int t = 1; t <= m.numt; ++t)
        for (int l = 1; l <= m.numl; ++l) {
          const double x = alpha * m.vt[0][state - 1](p, l) * m.tt[0][state - 1](t, l);
          q(p, t) += x;
          scale(p, t) += std::abs(x);
        }
}

// Q of the terms through do_compact_q_lanczos on the bases as read.
compact_q_lanczos built(const prepared_names& p, const gwmodel::model& m,
                        const std::vector<std::pair<int, double>>& terms) {
  compact_q_lanczos cq;
  cq.qlm.allocate(m.numpw, m.numt);
  for (const auto& [state, alpha] : terms) {
    vt_mat_lanczos vt;
    tt_mat_lanczos tt;
    read_data_pw_vt_mat_lanczos(vt, state, p, true, 1);
    read_data_pw_tt_mat_lanczos(tt, state, p, true, 1);
    vt.ii = tt.ii = terms.front().first;  // a rotated sum is labelled by its first state
    do_compact_q_lanczos(vt, tt, cq, alpha);
  }
  return cq;
}

}  // namespace

TEST(quasiel_lanczos_matrices, compact_q_equals_the_dense_product) {
  const prepared_names p = model_files();
  const gwmodel::model m = gwmodel::make_model(1);
  std::vector<std::pair<int, double>> rotated;
  for (int v = 1; v <= m.nums_occ; ++v) rotated.push_back({v, m.u[0](v, 2)});
  const std::vector<std::vector<std::pair<int, double>>> table = {
      {{1, 1.0}}, {{2, -0.75}}, {{3, 1.0}, {3, 2.0}}, rotated};
  for (const auto& terms : table) {
    SCOPED_TRACE("terms " + std::to_string(terms.size()) + " from state " +
                 std::to_string(terms.front().first));
    const compact_q_lanczos cq = built(p, m, terms);
    EXPECT_EQ(cq.ii, terms.front().first);
    EXPECT_EQ(cq.numpw, m.numpw);
    EXPECT_EQ(cq.numt, m.numt);
    farray<double, 2> q, scale;
    dense_sum(m, terms, q, scale);
    for (int i = 1; i <= m.numpw; ++i)
      for (int t = 1; t <= m.numt; ++t)
        EXPECT_NEAR(cq.qlm(i, t), q(i, t), 4 * m.numl * terms.size() * eps * scale(i, t));
  }
  // V T^T of a valence Wannier function is its product with the t vectors,
  // <P|w t> = sum_c xp(t, c) sum_v U(v, w) <P|v c>, formed here from the states' products.
  for (int w = 1; w <= m.nums_occ; ++w) {
    const compact_q_lanczos cq = built(p, m, {{w, 1.0}});
    for (int t = 1; t <= m.numt; ++t)
      for (int i = 1; i <= m.numpw; ++i) {
        double x = 0, size = 0;
        for (int c = 1; c <= m.numt; ++c)
          for (int v = 1; v <= m.nums_occ; ++v) {
            const double term = m.xp(t, c) * m.u[0](v, w) * m.prods(i, v, m.nums_occ + c);
            x += term;
            size += std::abs(term);
          }
        // the basis was built as b Y with orthonormal rows of Y: rounding of two sums of numl
        EXPECT_NEAR(cq.qlm(i, t), x, 64 * m.numl * eps * (size + std::abs(x)) + 1e-15) << w;
      }
  }
  // 1 and 2 on a zeroed Q give 3 V T^T exactly as 3 times one term would to rounding.
  const compact_q_lanczos one = built(p, m, {{3, 1.0}}), three = built(p, m, {{3, 1.0}, {3, 2.0}});
  for (int i = 1; i <= m.numpw; ++i)
    for (int t = 1; t <= m.numt; ++t)
      EXPECT_NEAR(three.qlm(i, t), 3 * one.qlm(i, t),
                  8 * eps * std::abs(3 * one.qlm(i, t)) + 1e-15);

  // States that differ are refused.
  vt_mat_lanczos vt;
  tt_mat_lanczos tt;
  read_data_pw_vt_mat_lanczos(vt, 1, p, true, 1);
  read_data_pw_tt_mat_lanczos(tt, 2, p, true, 1);
  compact_q_lanczos cq;
  cq.qlm.allocate(m.numpw, m.numt);
  EXPECT_NE(stop_of([&] {
              do_compact_q_lanczos(vt, tt, cq, 1.0);
            }).message.find("Routine do_compact_q_lanczos: state v not equal"),
            std::string::npos);
}

TEST(quasiel_lanczos_matrices, q_files_read_back_on_every_process) {
  const prepared_names p = model_files();
  const gwmodel::model m = gwmodel::make_model(1);
  const int np = world_size(), me = world_rank();
  // Each state's file is written by one process.
  for (int v = 1; v <= m.nums_occ; ++v) {
    const compact_q_lanczos q = built(p, m, {{v, 1.0}});  // the readers are collective
    if ((v - 1) % np == me) write_compact_q_lanczos(q);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_TRUE(fs::exists(p.outdir + "scratch/si-q_lanczos.00001"));
  for (int v = 1; v <= m.nums_occ; ++v) {
    SCOPED_TRACE(v);
    const compact_q_lanczos want = built(p, m, {{v, 1.0}});
    compact_q_lanczos got;
    got.qlm.allocate(2, 9);  // other dimensions: released and allocated anew
    read_compact_q_lanczos(got, v);
    const bool ok =
        got.ii == v && got.numpw == m.numpw && got.numt == m.numt &&
        got.qlm.size() == want.qlm.size() &&
        std::memcmp(got.qlm.data(), want.qlm.data(), want.qlm.size() * sizeof(double)) == 0;
    EXPECT_TRUE(everywhere(ok));
  }
  EXPECT_NE(stop_of([] {
              compact_q_lanczos c;
              read_compact_q_lanczos(c, 99);
            }).message.find("si-q_lanczos.00099"),
            std::string::npos);
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(quasiel_lanczos_matrices, emat_files_of_the_labels) {
  const prepared_names p = model_files();
  const gwmodel::model m = gwmodel::make_model(1);
  const int np = world_size(), me = world_rank(), n = 3;
  const std::string dir = p.outdir + "scratch/emat/";
  if (me == 0) fs::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  // The matrix of label k: T T^T of state 1 divided by (i omega_k - 1), omega_k = 0.5 k.
  const auto matrix_of = [&](int k) {
    lanczos_matrix e;
    e.ii = k;
    e.numt = m.numt;
    e.emat.allocate(m.numt, m.numt);
    for (int a = 1; a <= m.numt; ++a)
      for (int b = 1; b <= m.numt; ++b) {
        double s = 0;
        for (int l = 1; l <= m.numl; ++l) s += m.tt[0][0](a, l) * m.tt[0][0](b, l);
        e.emat(a, b) = s / cplx(-1.0, 0.5 * k);
      }
    return e;
  };
  for (int k = -n; k <= n; ++k)
    if ((k + n) % np == me) write_lanczos_matrix(matrix_of(k));
  MPI_Barrier(MPI_COMM_WORLD);
  // Written once: one file per label, under its own name.
  std::set<std::string> names;
  for (const auto& f : fs::directory_iterator(dir)) names.insert(f.path().filename().string());
  std::set<std::string> want;
  for (int k = -n; k <= n; ++k)
    want.insert(fs::path(signed_work_file_name("emat_lanczos.", k)).filename().string());
  EXPECT_EQ(names, want);
  EXPECT_EQ(names.count("si-emat_lanczos.-00003"), 1u);
  EXPECT_EQ(names.count("si-emat_lanczos.00000"), 1u);
  // Every process rereads every label bit for bit.
  bool ok = true;
  for (int k = -n; k <= n; ++k) {
    const lanczos_matrix e = matrix_of(k);
    lanczos_matrix r;
    r.emat.allocate(m.numt, m.numt);
    read_lanczos_matrix(r, k);
    ok = ok && r.ii == k && r.numt == m.numt &&
         std::memcmp(r.emat.data(), e.emat.data(), e.emat.size() * sizeof(cplx)) == 0;
  }
  EXPECT_TRUE(everywhere(ok));
  // Order 1: three records, the last of 16 data bytes (4+4+4, 4+4+4, 4+16+4 bytes).
  if (me == 0) {
    lanczos_matrix one;
    one.ii = 40;
    one.numt = 1;
    one.emat.allocate(1, 1);
    one.emat(1, 1) = cplx(2.5, -1);
    write_lanczos_matrix(one);
    EXPECT_EQ(fs::file_size(lanczos_matrix_name(40)), 12u + 12u + 24u);
    // A missing file of a negative label is created empty by its open and its first read fails;
    // one of a label >= 0 is not created. An emat of another order is refused.
    lanczos_matrix r;
    r.emat.allocate(2, 2);
    EXPECT_NE(stop_of([&] { read_lanczos_matrix(r, -9); }).message.find("emat_lanczos.-00009"),
              std::string::npos);
    ASSERT_TRUE(fs::exists(lanczos_matrix_name(-9)));
    EXPECT_EQ(fs::file_size(lanczos_matrix_name(-9)), 0u);
    EXPECT_NE(stop_of([&] { read_lanczos_matrix(r, 9); }).message.find("emat_lanczos.00009"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(lanczos_matrix_name(9)));
    EXPECT_NE(stop_of([&] { read_lanczos_matrix(r, 40); }).message.find("order 1"),
              std::string::npos);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}
