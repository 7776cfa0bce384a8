// The contraction route of quasiel on the exact model of gwmodel.hpp with a basis of 10 vectors:
// the three Sigma_ij kernels against each other and against the direct sum over the states of
// the model's products; the conduction-state products built in memory (one block of basis
// vectors per process, gathered) against ".vcprim." files written here in the readers' layout,
// and against the serial build; Sigma on imaginary time by every form of create_self_ontime
// against the direct sum over states and time-0 sides; the three additions (".cprim.", the
// upper states, the primed conduction states from G) each against its own direct sum; P(tau) of
// go_polarization by its three builders against the direct sum, and carried to frequency against
// stage 3's P from the Lanczos chains; the remainder kernels on records built here; the
// refusals. On 1 and 4 processes: every check is against the same direct sums, so the two
// counts give the same storage.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "gw/grids/timefreq_transforms.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/screening/polarization_contraction.hpp"
#include "gw/screening/polarization_lanczos.hpp"
#include "gw/screening/polaw.hpp"
#include "gw/self_energy/compact_product.hpp"
#include "gw/self_energy/conduction_products.hpp"
#include "gw/self_energy/green_function.hpp"
#include "gw/self_energy/self_contraction.hpp"
#include "gw/self_energy/self_ontime.hpp"
#include "platform/list_io.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/gw/gwmodel.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

using dmat = farray<double, 2>;
constexpr int NUMPW = 10, N = 6;
constexpr double TAU = 5.0;

const gwmodel::model& model() {
  static const gwmodel::model m = gwmodel::make_model(1, 7, NUMPW);
  return m;
}

double mu() {
  const auto& e = model().eps[0];
  return (e[model().nums_occ - 1] + e[model().nums_occ]) / 2.0;
}

// The upper-state products of state i (the test's own numbers).
double upper_product(int p, int i, int c) {
  return 0.2 * std::sin(1.3 * p + 0.7 * i + 2.1 * c) + 0.05 * c;
}

// W(tau) of label l: a symmetric matrix decaying in time.
double w_element(int p, int q, int l) {
  const auto& m = model();
  return m.v(p, q) * std::exp(-0.3 * l) + 0.1 * std::cos(p + q + l) / (1.0 + l);
}

// The pair index of (a, b), a <= b, in ".wp" (row of wov).
int pair_index(int a, int b) {
  const int n = model().nums;
  int k = 0;
  for (int x = 1; x <= n; ++x)
    for (int y = x; y <= n; ++y) {
      ++k;
      if (x == a && y == b) return k;
    }
  return 0;
}

// The primed pair products: the conduction-conduction pairs (t, u), occ < t < u.
struct primed_pair {
  int a, b, row;
};
std::vector<primed_pair> primed_pairs() {
  const auto& m = model();
  std::vector<primed_pair> r;
  for (int t = m.nums_occ + 1; t <= m.nums; ++t)
    for (int u = t + 1; u <= m.nums; ++u) r.push_back({t - m.nums_occ, u, pair_index(t, u)});
  return r;
}

void product_file(const std::string& path, int state, int occ, int nums,
                  const std::vector<std::vector<double>>& cols) {
  gwmodel::writer w(path);
  w.rec(state);
  w.rec(occ);
  w.rec(nums);
  w.rec(NUMPW);
  for (const auto& c : cols) w.rec(c);
}

// The model, the V-form overlaps (in the model they pair with P~ = V^-1 W V^-1, as the Lanczos
// bases do, so they are the overlaps of ".wp"), the product files of every state, the primed
// conduction set, and the options of the run.
input_options& setup() {
  static input_options o;
  static bool done = false;
  if (done) return o;
  const auto& m = model();
  const std::string dir = "gw_self_contraction_np" + std::to_string(world_size()) + "/";
  if (world_rank() == 0) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    gwmodel::write_model(m, dir, "m");
    fs::copy_file(dir + "m.wp", dir + "m.wp_v");
    const int occ = m.nums_occ, n = m.nums;
    for (int i = 1; i <= n; ++i) {
      std::vector<std::vector<double>> all, cond, up;
      for (int k = 1; k <= n; ++k) {
        std::vector<double> c(NUMPW);
        for (int p = 1; p <= NUMPW; ++p) c[p - 1] = m.prods(p, i, k);
        all.push_back(c);
        if (k > occ) cond.push_back(c);
      }
      for (int c = 1; c <= 5; ++c) {
        std::vector<double> col(NUMPW);
        for (int p = 1; p <= NUMPW; ++p) col[p - 1] = upper_product(p, i, c);
        up.push_back(col);
      }
      product_file(dir + "m.vcprim." + gwmodel::digits(i), i, occ, n, all);
      product_file(dir + "m.vcprim_up." + gwmodel::digits(i), i, 0, 5, up);
      if (i > occ) product_file(dir + "m.cprim." + gwmodel::digits(i), i, occ, n, cond);
    }
    {
      gwmodel::writer w(dir + "m.wannier_prim");
      const int nc = n - occ;
      w.rec(nc);
      w.rec(occ);
      w.rec(n);
      for (int a = 1; a <= nc; ++a) {
        std::vector<cplx> col(nc);
        for (int c = 1; c <= nc; ++c) col[c - 1] = m.u[0](occ + c, occ + a);
        w.rec(col);
      }
    }
    {
      const auto pp = primed_pairs();
      gwmodel::writer w(dir + "m.uterms_prim");
      w.rec(int(pp.size()));
      w.rec(NUMPW);
      for (const auto& x : pp) {
        std::vector<double> row(NUMPW);
        for (int p = 1; p <= NUMPW; ++p) row[p - 1] = m.wov(x.row, p);
        w.rec(row);
      }
      gwmodel::writer ij(dir + "m.ij_prim");
      for (const auto& x : pp) ij.rec(x.a, x.b);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  o.outdir = dir;
  o.prefix = "m";
  o.n = N;
  o.tau = TAU;
  o.omega = 20.0;
  o.grid_time = 0;
  o.grid_freq = 0;
  o.n_grid_fit = 5;
  o.omega_fit = 10.0;
  o.max_i = m.nums;
  o.i_min = 1;
  o.i_max = m.nums;
  o.lvcprim_file = false;
  o.lpola_file = false;
  o.use_contractions = false;
  o.l_contraction_single_state = false;
  o.l_head_epsilon = false;
  o.l_wing_epsilon = false;
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("m", io_files::name_length);
  done = true;
  return o;
}

times_freqs& grids() {
  static times_freqs tf;
  static bool done = false;
  if (!done) {
    setup_timefreq(tf, setup());
    done = true;
  }
  return tf;
}

// W(tau) of labels 0..n and G of every time point, written once.
void work_files() {
  static bool done = false;
  if (done) return;
  input_options& o = setup();
  const times_freqs& tf = grids();
  free_memory_para_quasiel();
  setup_para_quasiel(N, o.max_i, o.i_min, o.i_max);
  if (world_rank() == 0)
    for (int l = 0; l <= N; ++l) {
      polaw w;
      w.label = l;
      w.ontime = true;
      w.time = tf.time_nodes(l);
      w.numpw = NUMPW;
      w.factor = cplx(0.0, 1.0);
      w.kind = polaw_kind::screened;
      w.matrix.allocate(NUMPW, NUMPW);
      for (int q = 1; q <= NUMPW; ++q)
        for (int p = 1; p <= NUMPW; ++p) w.matrix(p, q) = w_element(p, q, l);
      write_polaw(w, false);
    }
  quasi_particles qp;
  go_green(tf, o, qp);
  done = true;
}

// M of label l: W itself, or V^-1 W V^-1 (V of ".vpot_no", the model's V).
dmat kernel_matrix(int l, bool reducible) {
  const auto& m = model();
  dmat w(NUMPW, NUMPW);
  for (int q = 1; q <= NUMPW; ++q)
    for (int p = 1; p <= NUMPW; ++p) w(p, q) = w_element(p, q, l);
  if (!reducible) return w;
  // V^-1 by Gauss-Jordan on a copy.
  dmat a = m.v, inv(NUMPW, NUMPW);
  inv.fill(0.0);
  for (int i = 1; i <= NUMPW; ++i) inv(i, i) = 1.0;
  for (int c = 1; c <= NUMPW; ++c) {
    int piv = c;
    for (int r = c + 1; r <= NUMPW; ++r)
      if (std::abs(a(r, c)) > std::abs(a(piv, c))) piv = r;
    for (int k = 1; k <= NUMPW; ++k) {
      std::swap(a(c, k), a(piv, k));
      std::swap(inv(c, k), inv(piv, k));
    }
    const double d = a(c, c);
    for (int k = 1; k <= NUMPW; ++k) {
      a(c, k) /= d;
      inv(c, k) /= d;
    }
    for (int r = 1; r <= NUMPW; ++r)
      if (r != c) {
        const double f = a(r, c);
        for (int k = 1; k <= NUMPW; ++k) {
          a(r, k) -= f * a(c, k);
          inv(r, k) -= f * inv(c, k);
        }
      }
  }
  dmat t(NUMPW, NUMPW), r(NUMPW, NUMPW);
  t.fill(0.0);
  r.fill(0.0);
  for (int i = 1; i <= NUMPW; ++i)
    for (int j = 1; j <= NUMPW; ++j)
      for (int k = 1; k <= NUMPW; ++k) t(i, j) += inv(i, k) * w(k, j);
  for (int i = 1; i <= NUMPW; ++i)
    for (int j = 1; j <= NUMPW; ++j)
      for (int k = 1; k <= NUMPW; ++k) r(i, j) += t(i, k) * inv(k, j);
  return r;
}

double sandwich(const dmat& mm, const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (int q = 1; q <= NUMPW; ++q)
    for (int p = 1; p <= NUMPW; ++p) s += a[p - 1] * mm(p, q) * b[q - 1];
  return s;
}

std::vector<double> prod(int i, int k) {
  std::vector<double> c(NUMPW);
  for (int p = 1; p <= NUMPW; ++p) c[p - 1] = model().prods(p, i, k);
  return c;
}

// sum over the occupied (or empty) states b of e^{(e_b - mu) t} <ib|M|jb>.
double side_sum(int i, int j, const dmat& mm, double t, bool occupied) {
  const auto& m = model();
  double s = 0.0;
  for (int b = 1; b <= m.nums; ++b)
    if ((b <= m.nums_occ) == occupied)
      s += std::exp((m.eps[0][b - 1] - mu()) * t) * sandwich(mm, prod(i, b), prod(j, b));
  return s;
}

// Sigma_ij at slot it by the direct sum: i G W with G = +i (occupied, t > 0) or -i (empty,
// t < 0) and W's factor i; time 0 the mean of its sides.
cplx truth(int i, int j, int it, bool reducible) {
  const dmat mm = kernel_matrix(std::abs(it), reducible);
  const double t = grids().time_nodes(it);
  const cplx I(0.0, 1.0);
  const cplx occ = -I * side_sum(i, j, mm, t, true), emp = I * side_sum(i, j, mm, t, false);
  if (it > 0) return occ;
  if (it < 0) return emp;
  return 0.5 * (occ + emp);
}

double rel(cplx a, cplx b, double scale) { return std::abs(a - b) / scale; }

TEST(SelfContraction, ThreeKernelsAgreeWithTheDirectSum) {
  input_options& o = setup();
  work_files();
  const auto& m = model();
  const prepared_names pn{o.outdir, o.prefix};
  wannier_u u;
  read_data_pw_u(u, pn);
  q_mat q;
  read_data_pw_q(q, pn, false);
  contraction c;
  do_contraction(q, u, c, m.nums);
  contraction_index ci;
  ci.numpw = c.numpw;
  ci.nums = c.nums;
  ci.max_i = c.max_i;
  ci.numl.allocate(c.numpw);
  ci.l.allocate(c.nums, c.numpw);
  for (int p = 1; p <= c.numpw; ++p) {
    ci.numl(p) = c.numl(p);
    for (int k = 1; k <= c.nums; ++k) ci.l(k, p) = c.l(k, p);
  }
  for (int it : {-3, 0, 2}) {
    green g;
    read_green(it, g, false, false);
    polaw w;
    read_polaw(std::abs(it), w, false, false, w_on_time);
    const dmat mm = kernel_matrix(std::abs(it), false);
    const double t = grids().time_nodes(it);
    for (int i = 1; i <= m.nums; ++i)
      for (int j = 1; j <= m.nums; ++j) {
        cplx s1, s2, s3;
        double t1 = -1, t2 = -1, t3 = -1;
        self_energy(i, j, s1, t1, q, u, g, w);
        self_energy_contraction(i, j, s2, t2, c, g, w);
        // only the occupied side at it >= 0, the empty one below
        const bool occ = it >= 0;
        const cplx expect = cplx(0, 1) * g.factor * w.factor * side_sum(i, j, mm, t, occ);
        const double scale = std::max(1.0, std::abs(expect));
        EXPECT_LT(rel(s1, expect, scale), 1e-12) << "self_energy " << i << " " << j << " " << it;
        EXPECT_LT(rel(s2, s1, scale), 1e-12) << "contraction " << i << " " << j << " " << it;
        EXPECT_EQ(t1, w.time);
        EXPECT_EQ(t2, w.time);
        if (i == j) {
          contraction_state cs;
          cs.state = i;
          cs.numpw = c.numpw;
          cs.nums = c.nums;
          cs.cmat.allocate(c.numpw, c.nums);
          for (int k = 1; k <= c.nums; ++k)
            for (int p = 1; p <= c.numpw; ++p) cs.cmat(p, k) = c.cmat(p, k, i).real();
          self_energy_contraction_state(i, i, s3, t3, ci, cs, g, w);
          EXPECT_LT(rel(s3, s1, scale), 1e-12) << "state " << i << " " << it;
          EXPECT_EQ(t3, w.time);
        }
      }
  }
}

TEST(SelfContraction, ConductionProductsInMemoryEqualTheFiles) {
  input_options& o = setup();
  const auto& m = model();
  const prepared_names pn{o.outdir, o.prefix};
  wannier_u u;
  read_data_pw_u(u, pn);
  q_mat q, qb;
  read_data_pw_q(q, pn, true);
  distribute_qmat(q, qb);
  v_pot_prim v, vb;
  read_data_pw_v_pot_prim(v, pn, false);
  distribute_v_pot_prim(v, vb);
  wannier_u_prim up;
  read_data_pw_u_prim(up, pn);
  const int np = world_size(), width = (NUMPW + np - 1) / np;
  const basis_block b = basis_block_of(NUMPW, np, world_rank());
  EXPECT_EQ(qb.numpw_para, b.count);
  EXPECT_EQ(qb.first_para, b.first);
  if (np == 4) {
    EXPECT_EQ(b.count, world_rank() < 3 ? 3 : 1);
  }
  for (int c = 1; c <= m.nums; ++c) {
    cprim_prod blk, all, file, serial;
    create_vcprim(blk, c, u, qb);
    add_vcprim_conduction(blk, u, up, vb);
    collect_cprim_prod(all, blk);
    file.cstate = c;
    bool found = false;
    read_data_pw_cprim_prod(file, pn, true, found, false, false);
    ASSERT_TRUE(found);
    ASSERT_EQ(all.lda, width * np);
    ASSERT_EQ(all.cpmat->extent(2), m.nums);
    create_vcprim(serial, c, u, q);
    add_vcprim_conduction(serial, u, up, v);
    for (int k = 1; k <= m.nums; ++k) {
      for (int p = 1; p <= NUMPW; ++p) {
        EXPECT_NEAR(all.cpmat(p, k), file.cpmat(p, k), 1e-12) << c << " " << k << " " << p;
        EXPECT_EQ(all.cpmat(p, k), serial.cpmat(p, k)) << c << " " << k << " " << p;
      }
      for (int p = NUMPW + 1; p <= all.lda; ++p) EXPECT_EQ(all.cpmat(p, k), 0.0) << p;
    }
  }
  // A valence state is left as create_vcprim built it.
  cprim_prod one, two;
  create_vcprim(one, 2, u, qb);
  create_vcprim(two, 2, u, qb);
  add_vcprim_conduction(two, u, up, vb);
  for (long k = 0; k < one.cpmat.size(); ++k) EXPECT_EQ(one.cpmat.data()[k], two.cpmat.data()[k]);
}

struct storage_case {
  const char* what;
  bool contractions, single, from_pola, vcprim, beta, ortho, reducible;
};

TEST(SelfContraction, SigmaOnTimeByEveryFormEqualsTheDirectSum) {
  input_options& base = setup();
  work_files();
  const auto& m = model();
  const times_freqs& tf = grids();
  // The per-state contraction files, as stage 1 writes them.
  {
    const prepared_names pn{base.outdir, base.prefix};
    wannier_u u;
    read_data_pw_u(u, pn);
    q_mat q;
    read_data_pw_q(q, pn, false);
    do_contraction_index_state(q, u, m.nums, base);
    MPI_Barrier(MPI_COMM_WORLD);
  }
  const storage_case cases[] = {
      {"direct", false, false, false, false, false, false, false},
      {"contraction", true, false, false, false, false, false, false},
      {"contraction per state", true, true, false, false, false, false, false},
      {"from P", false, false, true, false, false, false, true},
      {"vcprim files", false, false, false, true, false, false, true},
      {"vcprim orthonormal", false, false, false, true, false, true, true},
      {"in memory", false, false, false, false, true, false, true},
  };
  for (const storage_case& k : cases) {
    input_options o = base;
    o.use_contractions = k.contractions;
    o.l_contraction_single_state = k.single;
    o.l_self_from_pola = k.from_pola;
    o.lvcprim_file = k.vcprim;
    o.l_self_beta = k.beta;
    o.lnonorthogonal = k.ortho;
    self_storage s;
    create_self_ontime(tf, s, o);
    ASSERT_TRUE(s.diag.present()) << k.what;
    EXPECT_TRUE(s.ontime);
    double worst = 0.0;
    for (int it = -N; it <= N; ++it)
      for (int i = 1; i <= m.nums; ++i) {
        const cplx e = truth(i, i, it, k.reducible);
        worst = std::max(worst, rel(s.diag(i, it + N + 1, 1), e, std::max(1.0, std::abs(e))));
      }
    EXPECT_LT(worst, 1e-12) << k.what;
    free_memory_self_storage(s);
  }
  // whole_s on the direct kernel: the elements of the states i_min..i_max in a matrix of the
  // rows 1..max_i (the rows of the options are not read), its diagonal copied into diag, and
  // "State:" only for the second side of time 0.
  input_options o = base;
  o.whole_s = true;
  o.i_min = 2;
  o.i_max = 5;
  o.i_min_whole = 7;
  o.i_max_whole = 3;
  self_storage s;
  testing::internal::CaptureStdout();
  create_self_ontime(tf, s, o);
  const std::string said = testing::internal::GetCapturedStdout();
  int states = 0;
  for (auto at = said.find("State:"); at != std::string::npos; at = said.find("State:", at + 1))
    ++states;
  MPI_Allreduce(MPI_IN_PLACE, &states, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(states, 4);
  ASSERT_TRUE(s.whole.present());
  ASSERT_TRUE(s.diag.present());
  EXPECT_EQ(s.i_min_whole, 1);
  EXPECT_EQ(s.i_max_whole, m.nums);
  EXPECT_EQ(s.whole->lbound(1), 1);
  EXPECT_EQ(s.whole->ubound(1), m.nums);
  double worst = 0.0;
  for (int it = -N; it <= N; ++it)
    for (int i = 1; i <= m.nums; ++i) {
      for (int j = 1; j <= m.nums; ++j) {
        const bool held = i >= 2 && i <= 5 && j >= 2 && j <= 5;
        const cplx e = held ? truth(i, j, it, false) : cplx{};
        worst = std::max(worst, rel(s.whole(i, j, it + N + 1, 1), e, std::max(1.0, std::abs(e))));
      }
      const cplx d = i >= 2 && i <= 5 ? s.whole(i, i, it + N + 1, 1) : cplx{};
      EXPECT_EQ(s.diag(i, it + N + 1, 1), d) << i << " " << it;
    }
  EXPECT_LT(worst, 1e-12);
  free_memory_self_storage(s);
  // An empty range of states: nothing computed.
  o = base;
  o.i_min = 4;
  o.i_max = 3;
  create_self_ontime(tf, s, o);
  ASSERT_TRUE(s.diag.present());
  for (int j = 1; j <= 2 * N + 1; ++j)
    for (int i = 1; i <= m.nums; ++i) EXPECT_EQ(s.diag(i, j, 1), cplx{});
  free_memory_self_storage(s);
}

TEST(SelfContraction, AdditionsAddTheirDirectSums) {
  input_options o = setup();
  work_files();
  const auto& m = model();
  const times_freqs& tf = grids();
  const int occ = m.nums_occ;
  o.lvcprim_file = true;
  self_storage s;
  create_self_ontime(tf, s, o);
  const farray<cplx, 3> before = *s.diag;
  const auto added = [&](int i, int it) {
    return s.diag(i, it + N + 1, 1) - before(i, it + N + 1, 1);
  };
  const cplx I(0, 1);
  // ".cprim.": the conduction states of every conduction state, at t <= 0.
  addconduction_self_ontime_file(s, tf, o);
  for (int it = -N; it <= N; ++it)
    for (int i = 1; i <= m.nums; ++i) {
      cplx e{};
      if (it <= 0 && i > occ) {
        const dmat mm = kernel_matrix(-it, true);
        const double t = tf.time_nodes(it);
        double x = 0.0;
        for (int c = occ + 1; c <= m.nums; ++c)
          x += std::exp((m.eps[0][c - 1] - mu()) * t) * sandwich(mm, prod(i, c), prod(i, c));
        e = I * x * (it == 0 ? 0.5 : 1.0);
      }
      EXPECT_LT(std::abs(added(i, it) - e), 1e-10 * std::max(1.0, std::abs(e))) << i << " " << it;
    }
  // The upper states. Every slot of the blocks up to n builds its kernel, also the slots 1..n
  // that the last block holds when the processes do not divide n + 1.
  farray<cplx, 3> mid = *s.diag;
  testing::internal::CaptureStdout();
  selfenergy_ontime_upper(s, tf, o);
  {
    const std::string said = testing::internal::GetCapturedStdout();
    int built = 0;
    for (auto at = said.find("addconduction_self_upper6"); at != std::string::npos;
         at = said.find("addconduction_self_upper6", at + 1))
      ++built;
    MPI_Allreduce(MPI_IN_PLACE, &built, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    const int width = (N + 1 + world_size() - 1) / world_size();
    EXPECT_EQ(built, std::min(world_size() * width, 2 * N + 1));
  }
  const std::vector<double>& ue = m.upper_ene;
  for (int it = -N; it <= N; ++it)
    for (int i = 1; i <= m.nums; ++i) {
      cplx e{};
      if (it <= 0) {
        const dmat mm = kernel_matrix(-it, true);
        const double t = tf.time_nodes(it);
        double x = 0.0;
        for (int c = 1; c <= 5; ++c) {
          std::vector<double> pc(NUMPW);
          for (int p = 1; p <= NUMPW; ++p) pc[p - 1] = upper_product(p, i, c);
          x += std::exp((ue[c - 1] - mu()) * t) * sandwich(mm, pc, pc);
        }
        e = I * x * (it == 0 ? 0.5 : 1.0);
      }
      const cplx got = s.diag(i, it + N + 1, 1) - mid(i, it + N + 1, 1);
      EXPECT_LT(std::abs(got - e), 1e-10 * std::max(1.0, std::abs(e))) << i << " " << it;
    }
  // The primed conduction states from G(t <= 0): the conduction-conduction pairs of the states,
  // sum_c e^{(e_c - mu) t} (-i) <i c|M|i c> over the pairs (t, u), occ < t < u, of the files.
  mid = *s.diag;
  addconduction_self_ontime(s, o);
  const auto pp = primed_pairs();
  for (int it = -N; it <= N; ++it)
    for (int i = 1; i <= m.nums; ++i) {
      cplx e{};
      if (it <= 0 && i > occ) {
        const dmat mm = kernel_matrix(-it, true);
        const double t = tf.time_nodes(it);
        double x = 0.0;
        for (int c = occ + 1; c <= m.nums; ++c) {
          // p(mu) = sum over the primed pairs (a, s) of umat(a, i - occ) vmat(pair, mu) U(c, s),
          // umat(a, k) = U(occ + a, occ + k) as the test wrote it.
          std::vector<double> pc(NUMPW, 0.0);
          for (const auto& x2 : pp) {
            const double ua = m.u[0](occ + x2.a, i);
            for (int p = 1; p <= NUMPW; ++p) pc[p - 1] += ua * m.wov(x2.row, p) * m.u[0](c, x2.b);
          }
          x += std::exp((m.eps[0][c - 1] - mu()) * t) * sandwich(mm, pc, pc);
        }
        e = I * cplx(0, -1) * I * x * (it == 0 ? 0.5 : 1.0);
      }
      const cplx got = s.diag(i, it + N + 1, 1) - mid(i, it + N + 1, 1);
      EXPECT_LT(std::abs(got - e), 1e-10 * std::max(1.0, std::abs(e))) << i << " " << it;
    }
  free_memory_self_storage(s);
}

}  // namespace

namespace {

// P(tau)(p, q) = 2 sum_{v, c} e^{-(e_c - e_v) tau} <p|vc><q|vc>, with the upper states
// 2 sum_{v, u} e^{(e_v - E_u) tau} b_vu(p) b_vu(q) added when asked.
double p_truth(int p, int q, double tau, bool upper) {
  const auto& m = model();
  const auto& e = m.eps[0];
  double s = 0.0;
  for (int v = 1; v <= m.nums_occ; ++v) {
    for (int c = m.nums_occ + 1; c <= m.nums; ++c)
      s += 2.0 * std::exp(-(e[c - 1] - e[v - 1]) * tau) * m.prods(p, v, c) * m.prods(q, v, c);
    if (upper)
      for (int u = 1; u <= 5; ++u)
        s += 2.0 * std::exp((e[v - 1] - m.upper_ene[u - 1]) * tau) * upper_product(p, v, u) *
             upper_product(q, v, u);
  }
  return s;
}

// A copy of the model directory with the files of the other P(tau) builders: ".wp" cut to the
// pairs whose first function is a valence one (the only ones that give <P|vc> with the block U),
// the valence-conduction and upper products of each valence state.
std::string polarization_dir() {
  const auto& m = model();
  const std::string src = setup().outdir;
  const std::string dir = src.substr(0, src.size() - 1) + "_pola/";
  if (world_rank() == 0) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& f : fs::directory_iterator(src))
      if (f.is_regular_file() && f.path().filename().string().rfind("m.", 0) == 0)
        fs::copy_file(f.path(), dir + f.path().filename().string());
    {
      gwmodel::writer w(dir + "m.wp");
      w.rec(NUMPW);
      std::vector<int> i1, i2;
      std::vector<int> rows;
      for (int a = 1; a <= m.nums_occ; ++a)
        for (int b = a; b <= m.nums; ++b) {
          i1.push_back(a);
          i2.push_back(b);
          rows.push_back(pair_index(a, b));
        }
      for (int p = 1; p <= NUMPW; ++p) {
        w.rec(int(i1.size()));
        w.rec(i1);
        w.rec(i2);
        std::vector<double> o(rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) o[k] = m.wov(rows[k], p);
        w.rec(o);
      }
    }
    for (int v = 1; v <= m.nums_occ; ++v) {
      std::vector<std::vector<double>> vc, up;
      for (int c = m.nums_occ + 1; c <= m.nums; ++c) vc.push_back(prod(v, c));
      for (int u = 1; u <= 5; ++u) {
        std::vector<double> col(NUMPW);
        for (int p = 1; p <= NUMPW; ++p) col[p - 1] = upper_product(p, v, u);
        up.push_back(col);
      }
      product_file(dir + "m.vcw_overlap." + gwmodel::digits(v), v, m.nums_occ, m.nums, vc);
      product_file(dir + "m.vcw_up_overlap." + gwmodel::digits(v), v, 0, 5, up);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  return dir;
}

struct pola_case {
  const char* what;
  bool file, contractions, single, beta, upper;
};

TEST(SelfContraction, PolarizationOnTimeByEveryBuilderAndCarriedToFrequency) {
  model();  // builds the shared model data the set-up reads
  input_options o = setup();
  const std::string dir = polarization_dir();
  o.outdir = dir;
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  // Grids on which P(tau) decays inside tau and the time grid resolves the low frequencies.
  o.n = 40;
  o.tau = 40.0;
  o.omega = 1.0;
  o.grid_time = 2;
  o.grid_freq = 2;
  times_freqs tf;
  setup_timefreq(tf, o);
  free_memory_para_quasiel();
  setup_para_quasiel(o.n, o.max_i, o.i_min, o.i_max);
  // Stage 3 from the Lanczos chains, kept before the builders overwrite the labels.
  calculate_compact_pola_lanczos(o, 1);
  do_polarization_lanczos(tf, o, 1);
  std::vector<dmat> lanczos;
  for (int l = 0; l <= o.n; ++l) {
    polaw p;
    read_polaw(l, p, false, false, p_on_frequency);
    dmat x(NUMPW, NUMPW);
    for (int q = 1; q <= NUMPW; ++q)
      for (int r = 1; r <= NUMPW; ++r) x(r, q) = (p.factor * p.matrix(r, q)).real();
    lanczos.push_back(x);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  const pola_case cases[] = {
      {"contraction", false, true, false, false, false},
      {"contraction per state", false, true, true, false, false},
      {"beta", false, false, false, true, false},
      {"files", true, false, false, false, false},
      {"files and upper states", true, false, false, false, true},
  };
  quasi_particles qp;
  for (const pola_case& k : cases) {
    o.lpola_file = k.file;
    o.use_contractions = k.contractions;
    o.l_contraction_single_state = k.single;
    o.l_pola_beta = k.beta;
    o.l_pola_upper = k.upper;
    go_polarization(tf, o, qp);
    MPI_Barrier(MPI_COMM_WORLD);
    double worst = 0.0;
    for (int l = 0; l <= o.n; ++l) {
      polaw p;
      read_polaw(l, p, false, false, p_on_time);
      ASSERT_TRUE(p.ontime);
      ASSERT_EQ(p.factor, cplx(0.0, -1.0)) << k.what;
      ASSERT_NEAR(p.time, tf.time_nodes(l), 1e-14);
      for (int q = 1; q <= NUMPW; ++q)
        for (int r = 1; r <= NUMPW; ++r)
          worst = std::max(worst, std::abs(p.matrix(r, q) - p_truth(r, q, p.time, k.upper)));
    }
    EXPECT_LT(worst, 1e-12) << k.what;
    if (std::string(k.what) == "contraction") {
      // P(tau) carried to frequency by the transform of P and W equals stage 3 within the
      // transform error (the tails beyond tau, e^{-gap tau}).
      fft_data d;
      create_fft_data(tf, 1, NUMPW, o.tau, o.n, 1, d, false, p_on_time);
      transform_fft_data_grid(tf, d);
      double err = 0.0, scale = 0.0;
      for (int l = 0; l <= o.n; ++l)
        for (int q = 1; q <= NUMPW; ++q)
          for (int r = 1; r <= NUMPW; ++r) {
            const double x = (cplx(d.factor) * d.vals(r, q, l + 1)).real();
            err = std::max(err, std::abs(x - lanczos[l](r, q)));
            scale = std::max(scale, std::abs(lanczos[l](r, q)));
          }
      EXPECT_LT(err, 1e-6 * scale) << "err " << err << " scale " << scale;
      std::printf("P(iw) from P(tau) against the Lanczos chains: max diff %.3e of %.3e\n", err,
                  scale);
      free_memory_fft_data(d);
    }
  }
  io_files::tmp_dir = fixed_text(setup().outdir, io_files::name_length);
}

}  // namespace

namespace {

// The refusals, each on every process at the same point, before any file is written.
TEST(SelfContraction, Refusals) {
  input_options base = setup();
  work_files();
  const times_freqs& tf = grids();
  const auto stops = [](const char* what, const char* text, auto&& call) {
    const fatal_stop_info st = stop_of(call);
    EXPECT_NE(st.message.find(text), std::string::npos) << what << ": " << st.message;
    return st;
  };
  // The checks that end with their line and a plain stop.
  const auto plain = [](const char* what, const char* text, auto&& call) {
    testing::internal::CaptureStdout();
    const fatal_stop_info st = stop_of(call);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st.source, "stop") << what;
    EXPECT_EQ(st.message, text) << what;
    EXPECT_NE(said.find(std::string(" ") + text), std::string::npos) << what << ": " << said;
  };
  green g;
  read_green(1, g, false, false);
  polaw w;
  read_polaw(1, w, false, false, w_on_time);
  contraction_index ci;
  contraction_state cs;
  cplx sigma;
  double time;
  stops("off-diagonal per-state kernel", "ONLY DIAGONAL TERMS",
        [&] { self_energy_contraction_state(1, 2, sigma, time, ci, cs, g, w); });
  green empty;
  empty.ontime = true;
  empty.nums = g.nums;
  empty.l_part = false;
  contraction c;
  c.nums = g.nums;
  c.numpw = NUMPW;
  c.max_i = 1;
  stops("a complex G never built", "holds no complex matrix",
        [&] { self_energy_contraction(1, 1, sigma, time, c, empty, w); });
  green minus;
  read_green(-1, minus, false, false);
  q_mat q;
  polaw p;
  plain("Green's functions at other times", "Subroutine polarization: times are wrong",
        [&] { create_polarization(grids().time_nodes(2), p, g, minus, q); });
  self_storage s;
  input_options o = base;
  o.whole_s = true;
  o.i_min_whole = 1;
  o.i_max_whole = 6;
  o.use_contractions = true;
  o.l_contraction_single_state = true;
  stops("whole_s with the per-state contractions", "l_contraction_single_state",
        [&] { create_self_ontime(tf, s, o); });
  o = base;
  o.whole_s = true;
  plain("whole_s in an addition", "Whole s not implemented YET",
        [&] { addconduction_self_ontime_file(s, tf, o); });
  plain("whole_s in the upper states", "Whole s not implemented YET",
        [&] { selfenergy_ontime_upper(s, tf, o); });
  o = base;
  o.lvcprim_file = true;
  o.l_hf_energies = true;
  plain("Hartree-Fock energies with the product files", "HF energies to be implemented YET",
        [&] { create_self_ontime(tf, s, o); });
  o = base;
  quasi_particles qp;
  // The stop comes at the first time point a process owns: every process owns one of 0..N.
  free_memory_para_quasiel();
  setup_para_quasiel(N, o.max_i, o.i_min, o.i_max);
  testing::internal::CaptureStdout();
  const fatal_stop_info no_builder = stop_of([&] { go_polarization(tf, o, qp); });
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(no_builder.source, "stop");
  EXPECT_EQ(no_builder.message, "CREATE POLARIZATION AND NO CONTRACTIONS");
  EXPECT_NE(said.find("GO POLARIZATION1"), std::string::npos) << said;
  EXPECT_NE(said.find("Calculate Polarization:"), std::string::npos) << said;
  EXPECT_NE(said.find(" CREATE POLARIZATION AND NO CONTRACTIONS"), std::string::npos) << said;
  free_memory_self_storage(s);
}

}  // namespace

namespace {

// The remainder kernels on records built here: sum_PQ W(P,Q) wwp(P,Q,i) with wwp = i V, and the
// reduced form over a list of pairs (a diagonal one among them) against its expansion in W.
TEST(SelfContraction, RemainderKernels) {
  const auto& m = model();
  polaw w;
  w.ontime = true;
  w.numpw = NUMPW;
  w.matrix.allocate(NUMPW, NUMPW);
  for (int q = 1; q <= NUMPW; ++q)
    for (int p = 1; p <= NUMPW; ++p)
      w.matrix(p, q) = w_element(p, q, 2) + 0.01 * p;  // not symmetric
  wp_psi wp;
  wp.numpw = NUMPW;
  wp.nums_psi = 2;
  wp.wwp.allocate(NUMPW, NUMPW, 2);
  for (int i = 1; i <= 2; ++i)
    for (int q = 1; q <= NUMPW; ++q)
      for (int p = 1; p <= NUMPW; ++p) wp.wwp(p, q, i) = i * m.v(p, q);
  double vw = 0.0;
  for (int q = 1; q <= NUMPW; ++q)
    for (int p = 1; p <= NUMPW; ++p) vw += m.v(p, q) * w.matrix(p, q);
  for (int i = 1; i <= 2; ++i) {
    cplx s;
    self_energy_remainder(i, s, wp, w);
    EXPECT_NEAR(s.real(), i * vw, 1e-12 * std::abs(vw));
    EXPECT_EQ(s.imag(), 0.0);
  }
  // Both checks print their line (i and nums_psi after the first) and stop plainly.
  cplx s;
  testing::internal::CaptureStdout();
  const fatal_stop_info large = stop_of([&] { self_energy_remainder(3, s, wp, w); });
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(large.source, "stop");
  EXPECT_EQ(large.message, "Routine self_energy_remainder:  i too large");
  EXPECT_NE(said.find(listio::swritel("Routine self_energy_remainder:  i too large", 3, 2)),
            std::string::npos)
      << said;
  wp.numpw = NUMPW - 1;
  const fatal_stop_info order = stop_of([&] { self_energy_remainder(1, s, wp, w); });
  EXPECT_EQ(order.source, "stop");
  EXPECT_EQ(order.message, "Routine self_energy_remainder: same numpw required");
  wp_psi_cutoff_index wpi;
  wpi.numpw = NUMPW;
  wpi.nums_psi = 2;
  wpi.numpwpw = 3;
  wpi.index.allocate(2, 3);
  const int pairs[3][2] = {{1, 2}, {4, 4}, {7, 3}};
  for (int k = 1; k <= 3; ++k) {
    wpi.index(1, k) = pairs[k - 1][0];
    wpi.index(2, k) = pairs[k - 1][1];
  }
  wp_psi_cutoff_data wpd;
  wpd.numpw = NUMPW;
  wpd.nums_psi = 2;
  wpd.numpwpw = 3;
  wpd.wpwp_psi.allocate(3, 2);
  for (int i = 1; i <= 2; ++i)
    for (int k = 1; k <= 3; ++k) wpd.wpwp_psi(k, i) = 0.5 * k - i;
  record_array<cplx, 1> z;
  set_data_wp_psi_cutoff(z, w, wpi);
  for (int i = 1; i <= 2; ++i) {
    double e = 0.0;
    for (int k = 1; k <= 3; ++k) {
      const int a = pairs[k - 1][0], b = pairs[k - 1][1];
      e += wpd.wpwp_psi(k, i) * (a == b ? w.matrix(a, a) : w.matrix(a, b) + w.matrix(b, a));
    }
    self_energy_remainder_cutoff(i, s, wpd, z);
    EXPECT_NEAR(s.real(), e, 1e-13 * std::max(1.0, std::abs(e)));
  }
}

}  // namespace
