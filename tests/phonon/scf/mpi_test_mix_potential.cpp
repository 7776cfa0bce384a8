// The response-potential mixing against a reference Broyden update written on the whole vector:
// the local slices of every process give the reference's next input, the history slots fill in
// turn, file and memory histories agree, and the edges of the convergence decision and the
// argument checks hold. Every process count runs in its own scratch directory.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "phonon/scf/mix_potential.hpp"
#include "platform/file_units.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

using vec = std::vector<double>;

double dot(const vec& a, const vec& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Solves the small symmetric system a x = b by Gaussian elimination with partial pivoting.
vec solve(std::vector<vec> a, vec b) {
  const std::size_t n = b.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(b[c], b[p]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = a[r][c] / a[c][c];
      for (std::size_t k = c; k < n; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  vec x(n);
  for (std::size_t c = n; c-- > 0;) {
    double s = b[c];
    for (std::size_t k = c + 1; k < n; ++k) s -= a[c][k] * x[k];
    x[c] = s / a[c][c];
  }
  return x;
}

// The modified Broyden update on whole vectors: the last m normalized pairs, the regularized
// matrix of their overlaps, the next input.
struct reference_broyden {
  int m;
  double alpha;
  vec r_prev, v_prev;
  std::vector<vec> df, dv;  // oldest first
  vec next(const vec& vin, const vec& vout) {
    vec r(vin.size());
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = vout[i] - vin[i];
    if (!r_prev.empty()) {
      vec f(r.size()), v(r.size());
      for (std::size_t i = 0; i < r.size(); ++i) f[i] = r[i] - r_prev[i], v[i] = vin[i] - v_prev[i];
      const double nf = std::sqrt(dot(f, f));
      for (std::size_t i = 0; i < r.size(); ++i) f[i] /= nf, v[i] /= nf;
      df.push_back(f), dv.push_back(v);
      if (static_cast<int>(df.size()) > m) df.erase(df.begin()), dv.erase(dv.begin());
    }
    r_prev = r, v_prev = vin;
    const std::size_t u = df.size();
    std::vector<vec> beta(u, vec(u));
    vec w(u);
    for (std::size_t i = 0; i < u; ++i) {
      for (std::size_t j = 0; j < u; ++j) beta[i][j] = dot(df[i], df[j]) + (i == j ? 1e-4 : 0.0);
      w[i] = dot(df[i], r);
    }
    const vec gamma = u ? solve(beta, w) : vec{};
    vec out(vin);
    for (std::size_t k = 0; k < out.size(); ++k) out[k] += alpha * r[k];
    for (std::size_t i = 0; i < u; ++i)
      for (std::size_t k = 0; k < out.size(); ++k)
        out[k] -= gamma[i] * (dv[i][k] + alpha * df[i][k]);
    return out;
  }
};

// A linear map v -> a v + b on global vectors of length n with a symmetric a of spectrum in
// [lo, hi] (a contraction when |hi| < 1, so that the fixed point exists).
struct linear_map {
  int n;
  std::vector<vec> a;
  vec b;
  linear_map(int n_, double lo, double hi, unsigned seed) : n(n_), a(n_, vec(n_)), b(n_) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // An orthogonal basis from Gram-Schmidt on random vectors.
    std::vector<vec> q;
    for (int i = 0; i < n; ++i) {
      vec x(n);
      for (auto& e : x) e = u(gen);
      for (const auto& p : q) {
        const double c = dot(p, x);
        for (int k = 0; k < n; ++k) x[k] -= c * p[k];
      }
      const double nx = std::sqrt(dot(x, x));
      for (auto& e : x) e /= nx;
      q.push_back(x);
    }
    for (int i = 0; i < n; ++i) {
      const double lam = n > 1 ? lo + (hi - lo) * i / (n - 1) : lo;
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) a[r][c] += lam * q[i][r] * q[i][c];
    }
    for (auto& e : b) e = u(gen);
  }
  vec apply(const vec& v) const {
    vec out(b);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) out[r] += a[r][c] * v[c];
    return out;
  }
};

// The slice of a global vector this process holds: ranks take consecutive blocks of sizes
// base + 1 (the first extra ranks) and base.
struct slicing {
  int first = 0, count = 0;
  explicit slicing(int n) {
    const int p = world_size(), r = world_rank(), base = n / p, extra = n % p;
    count = base + (r < extra ? 1 : 0);
    first = r * base + std::min(r, extra);
  }
  vec local(const vec& g) const { return vec(g.begin() + first, g.begin() + first + count); }
};

farray<double, 1> as_farray(const vec& v) {
  farray<double, 1> a(static_cast<int>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) a(static_cast<int>(i) + 1) = v[i];
  return a;
}

class MixPotential : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    // One directory per process count (the counts run at the same time), shared by its ranks.
    dir = (fs::temp_directory_path() /
           ("mixpot_np" + std::to_string(world_size()) + "_" + std::to_string(getppid())))
              .string() +
          "/";
    if (world_rank() == 0) fs::create_directories(dir);
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("mixt", io_files::name_length);
    io_files::proc_suffix = std::to_string(world_rank() + 1);  // one history file per process
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    if (world_rank() == 0) fs::remove_all(dir);
  }
  // The history file of this process (there is one per process).
  std::string history_file(const std::string& stem) const {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("mixt." + stem, 0) == 0 &&
          name.substr(("mixt." + stem).size()) == trim_trailing(io_files::proc_suffix))
        return e.path().string();
    }
    return "";
  }
};

// One record of ndim words of a history file.
vec read_record(const std::string& path, int ndim, int rec) {
  vec out(ndim);
  const int unit = 77;
  file_units::open_spec s;
  s.file = path, s.status = "old", s.access = "direct", s.form = "unformatted";
  s.recl = 8L * ndim;
  EXPECT_EQ(file_units::open(unit, s), 0);
  std::span<std::byte> item = std::as_writable_bytes(std::span<double>(out));
  EXPECT_EQ(file_units::read_direct(unit, rec, std::span<const std::span<std::byte>>(&item, 1)), 0);
  file_units::close(unit);
  return out;
}

TEST_F(MixPotential, FollowsTheReferenceAndFillsTheSlotsInTurn) {
  const int n = 13, n_iter = 4;
  const double alpha = 0.3;
  const linear_map f(n, -0.6, 0.8, 7);
  const slicing sl(n);
  reference_broyden ref{n_iter, alpha, {}, {}, {}, {}};
  vec g_in(n, 0.0);
  farray<double, 1> vin = as_farray(sl.local(g_in));
  int iter_expected_slot[] = {0, 0, 1, 2, 3, 4, 1};  // by iteration number
  vec previous_slot_contents[5];
  for (int iter = 1; iter <= 6; ++iter) {
    const vec g_out = f.apply(g_in);
    const vec g_next = ref.next(g_in, g_out);
    farray<double, 1> vout = as_farray(sl.local(g_out));
    vin = as_farray(sl.local(g_in));  // the reference's input, exactly
    double dr2 = 0;
    bool conv = true;
    int it = iter;
    mix_potential(sl.count, vout.view(), vin.view(), alpha, dr2, 1e-30, it, n_iter, "mixd", conv);
    EXPECT_EQ(it, iter);
    EXPECT_FALSE(conv);
    // dr2 = |r|^2 / n^2 of the whole residual.
    vec r(n);
    for (int i = 0; i < n; ++i) r[i] = g_out[i] - g_in[i];
    EXPECT_NEAR(dr2, dot(r, r) / (double(n) * n), 1e-12 * dr2);
    for (int i = 1; i <= sl.count; ++i) {
      EXPECT_NEAR(vin(i), g_next[sl.first + i - 1], 1e-12) << "iteration " << iter;
      EXPECT_NEAR(vout(i), r[sl.first + i - 1], 1e-14);
    }
    // Slot iter_expected_slot[iter] now holds the newest pair, the other slots are unchanged.
    const std::string path = history_file("mixd");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(read_record(path, sl.count, 1), sl.local(r));
    EXPECT_EQ(read_record(path, sl.count, 2), sl.local(g_in));
    if (iter > 1) {
      const int slot = iter_expected_slot[iter];
      const vec df = read_record(path, sl.count, 2 * slot + 1);
      const vec want = sl.local(ref.df.back());
      for (int i = 0; i < sl.count; ++i) EXPECT_NEAR(df[i], want[i], 1e-13) << "iter " << iter;
      for (int s = 1; s <= std::min(iter - 2, n_iter); ++s) {
        if (s != slot) EXPECT_EQ(read_record(path, sl.count, 2 * s + 1), previous_slot_contents[s]);
      }
      previous_slot_contents[slot] = df;
    }
    g_in = g_next;
  }
}

TEST_F(MixPotential, FileAndMemoryHistoriesGiveTheSameInputs) {
  const int n = 10;
  const linear_map f(n, 0.1, 0.95, 11);
  const slicing sl(n);
  for (int n_iter : {1, 3, 8}) {
    vec g_file(n, 0.5), g_mem(n, 0.5);
    farray<double, 1> vf = as_farray(sl.local(g_file)), vm = as_farray(sl.local(g_mem));
    for (int iter = 1; iter <= 12; ++iter) {
      std::vector<double> gf(n), gm(n);
      // Gather the local inputs into whole vectors to apply the map.
      vec loc_f(vf.data(), vf.data() + sl.count), loc_m(vm.data(), vm.data() + sl.count);
      std::vector<int> counts(world_size()), displs(world_size());
      int c = sl.count, d = sl.first;
      MPI_Allgather(&c, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
      MPI_Allgather(&d, 1, MPI_INT, displs.data(), 1, MPI_INT, MPI_COMM_WORLD);
      MPI_Allgatherv(loc_f.data(), c, MPI_DOUBLE, gf.data(), counts.data(), displs.data(),
                     MPI_DOUBLE, MPI_COMM_WORLD);
      MPI_Allgatherv(loc_m.data(), c, MPI_DOUBLE, gm.data(), counts.data(), displs.data(),
                     MPI_DOUBLE, MPI_COMM_WORLD);
      farray<double, 1> of = as_farray(sl.local(f.apply(gf))),
                        om = as_farray(sl.local(f.apply(gm)));
      double d2f = 0, d2m = 0;
      bool cf = false, cm = false;
      int itf = iter, itm = iter;
      mix_potential(sl.count, of.view(), vf.view(), 0.5, d2f, 1e-300, itf, n_iter, "mixf", cf);
      mix_potential(sl.count, om.view(), vm.view(), 0.5, d2m, 1e-300, itm, n_iter, "", cm);
      EXPECT_EQ(d2f, d2m);
      for (int i = 1; i <= sl.count; ++i) EXPECT_EQ(vf(i), vm(i)) << n_iter << " " << iter;
    }
    // A converging call ends both histories: the file is deleted, the inputs stay.
    farray<double, 1> of = vf, om = vm, keep = vf;
    double d2 = 0;
    bool conv = false;
    int it = 13;
    mix_potential(sl.count, of.view(), vf.view(), 0.5, d2, 1.0, it, n_iter, "mixf", conv);
    EXPECT_TRUE(conv);
    EXPECT_TRUE(history_file("mixf").empty());
    it = 13;
    mix_potential(sl.count, om.view(), vm.view(), 0.5, d2, 1.0, it, n_iter, "", conv);
    EXPECT_TRUE(conv);
    for (int i = 1; i <= sl.count; ++i) {
      EXPECT_EQ(vf(i), keep(i));
      EXPECT_EQ(vm(i), keep(i));
    }
    for (int i = 1; i <= sl.count; ++i) EXPECT_EQ(of(i), 0.0);  // the residual
  }
}

TEST_F(MixPotential, ConvergenceEdgesRestartsAndArgumentChecks) {
  const int n = 9;
  const slicing sl(n);
  vec g_in(n), g_out(n);
  for (int i = 0; i < n; ++i) g_in[i] = 0.1 * i, g_out[i] = 0.3 - 0.05 * i * i;
  auto call = [&](double tr2, int& iter, int n_iter, const std::string& file, double& dr2,
                  farray<double, 1>& vin) {
    vin = as_farray(sl.local(g_in));
    farray<double, 1> vout = as_farray(sl.local(g_out));
    bool conv = false;
    mix_potential(sl.count, vout.view(), vin.view(), 0.4, dr2, tr2, iter, n_iter, file, conv);
    return conv;
  };
  double dr2 = 0;
  farray<double, 1> vin;
  int iter = 1;
  EXPECT_FALSE(call(0.0, iter, 4, "", dr2, vin));
  // dr2 equal to the threshold is not converged; just above it is, in both modes.
  for (const std::string file : {"", "mixe"}) {
    int it = 1;
    double d = 0;
    EXPECT_FALSE(call(dr2, it, 4, file, d, vin)) << file;
    EXPECT_EQ(d, dr2);
    it = 1;
    EXPECT_TRUE(call(std::nextafter(dr2, 1.0), it, 4, file, d, vin)) << file;
    // Converged at iteration 1: the input is unchanged.
    for (int i = 1; i <= sl.count; ++i) EXPECT_EQ(vin(i), g_in[sl.first + i - 1]);
  }
  // First iteration: simple mixing.
  iter = 1;
  call(0.0, iter, 4, "mixs", dr2, vin);
  for (int i = 1; i <= sl.count; ++i) {
    const int k = sl.first + i - 1;
    EXPECT_NEAR(vin(i), g_in[k] + 0.4 * (g_out[k] - g_in[k]), 1e-15);
  }
  // A deleted history file: notice, and the history starts again at iteration 1.
  MPI_Barrier(MPI_COMM_WORLD);
  fs::remove(history_file("mixs"));
  MPI_Barrier(MPI_COMM_WORLD);
  {
    capture_unit6 cap("mixpot_unit6_" + std::to_string(world_size()) + "_" +
                      std::to_string(world_rank()) + ".txt");
    iter = 5;
    call(0.0, iter, 4, "mixs", dr2, vin);
    EXPECT_EQ(iter, 1);
    if (world_rank() == 0) {
      EXPECT_NE(cap.text().find("file not found, restarting"), std::string::npos) << cap.text();
    }
  }
  for (int i = 1; i <= sl.count; ++i) {
    const int k = sl.first + i - 1;
    EXPECT_NEAR(vin(i), g_in[k] + 0.4 * (g_out[k] - g_in[k]), 1e-15);
  }
  // Argument checks.
  struct bad {
    int iter, n_iter, ndim;
    const char* message;
    int code;
  };
  for (const bad& b : {bad{0, 4, 3, "iter is wrong", 1}, bad{1, 9, 3, "n_iter too big", 1},
                       bad{1, 4, 0, "ndim .le. 0", 3}}) {
    farray<double, 1> a(3), c(3);
    double d = 0;
    bool conv = false;
    int it = b.iter;
    const auto info = stop_of(
        [&] { mix_potential(b.ndim, a.view(), c.view(), 0.5, d, 0.0, it, b.n_iter, "", conv); });
    EXPECT_EQ(info.routine, "mix_potential");
    EXPECT_EQ(info.message, b.message);
    EXPECT_EQ(info.code, b.code);
  }
}

TEST_F(MixPotential, LinearContractionConvergesInDimensionPlusOneBroydenSteps) {
  for (int n : {1, 3, 5, 7}) {
    if (n < world_size()) continue;  // every process holds part of the vector
    const linear_map f(n, -0.9, 0.9, 100 + n);
    const slicing sl(n);
    vec g(n, 0.0);
    int steps = 0;
    bool conv = false;
    for (int iter = 1; iter <= 3 * n + 5 && !conv; ++iter) {
      const vec go = f.apply(g);
      farray<double, 1> vin = as_farray(sl.local(g)), vout = as_farray(sl.local(go));
      double dr2 = 0;
      int it = iter;
      mix_potential(sl.count, vout.view(), vin.view(), 0.5, dr2, 1e-12, it, 8, "", conv);
      steps = iter;
      std::vector<int> counts(world_size()), displs(world_size());
      int c = sl.count, d = sl.first;
      MPI_Allgather(&c, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
      MPI_Allgather(&d, 1, MPI_INT, displs.data(), 1, MPI_INT, MPI_COMM_WORLD);
      MPI_Allgatherv(vin.data(), c, MPI_DOUBLE, g.data(), counts.data(), displs.data(), MPI_DOUBLE,
                     MPI_COMM_WORLD);
    }
    EXPECT_TRUE(conv) << "n = " << n;
    // Call 1 mixes simply, calls 2 .. n + 2 are the n + 1 Broyden steps, call n + 3 finds the
    // residual ten orders of magnitude down (without the 0.0001 regularization of the Broyden
    // matrix it would vanish one step earlier).
    EXPECT_LE(steps, n + 3) << "n = " << n;
  }
}

}  // namespace
