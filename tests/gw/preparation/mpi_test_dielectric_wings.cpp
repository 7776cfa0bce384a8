// The wings of the dielectric matrix on the Gamma model of tests/support (a skewed cell, its G
// vectors over the processes), from an ".e_head" and a "wiwjwfc_red" written here by writers
// that follow the record tables of the head program and of the basis file. The wing at G is a
// function of the Miller indices of G and the basis vectors too, so a G vector read from the
// wrong place shows. Checked:
//   - the global sorted list against the test's own enumeration and sort, and every local G
//     vector's place in it;
//   - P(v, f, a) against the direct sum 2 sum_G Re(conj(b_v(G)) W(G, f, a)) over the basis G
//     vectors of all processes (1e-12), for a table of frequency counts (n = 0 among them),
//     basis sizes and block sizes (a multiple of nset among them), and a wing record longer than
//     m (its first m values read): ceil(numw_prod/nset) blocks, ".wing" with 3 + 3 (n + 1)
//     records, n and omega_gauss copied;
//   - refusals on every process: no ".e_head" (naming it), a wing length of
//     another G list, a short wing record; no basis file: created empty, davcio's read error.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gw/head/head_files.hpp"
#include "gw/preparation/dielectric_wings.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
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

const MPI_Comm world = MPI_COMM_WORLD;
int rank_() { return hamtest::rank_of(world); }
int size_() { return hamtest::size_of(world); }

struct scope {
  std::string prefix;
  scope() {
    hamtest::model_options o;
    o.gamma = true;
    o.ultrasoft = false;
    o.projectors = false;
    o.comm = world;
    hamtest::single_band_group(world);
    hamtest::build_model(o);
    options = gw_run_options{};
    io_roles.image_io = rank_() == 0;
    io_roles.image_io_rank = 0;
    prefix = "wings_np" + std::to_string(size_());
    io_files::tmp_dir = fixed_text("./", io_files::name_length);
    io_files::prefix = fixed_text(prefix, io_files::name_length);
    io_files::proc_suffix = std::to_string(rank_() + 1);
    if (rank_() == 0) std::filesystem::create_directories("_ph0");
    // The basis G vectors: below 60 % of the wavefunction cut-off.
    ecutoff_global = 0.6 * 12.0 * cell_base::tpiba2;
    max_ngm_set();
    MPI_Barrier(world);
  }
  ~scope() {
    MPI_Barrier(world);
    std::error_code ec;
    std::filesystem::remove("./" + prefix + ".wiwjwfc_red" + io_files::proc_suffix, ec);
    if (rank_() == 0) {
      std::filesystem::remove("_ph0/" + prefix + ".e_head", ec);
      std::filesystem::remove("./" + prefix + ".wing", ec);
    }
    io_roles.image_io = true;
    options = gw_run_options{};
    hamtest::release();
  }
};

// The test's own global list: the dense grid's Miller triplets within gcutm, ordered by |G|^2
// (equal lengths, within 1e-8, in the enumeration order i1, i2, i3 with i3 innermost).
std::vector<miller> own_list() {
  const auto& d = fft_base::dfft_dense;
  struct entry {
    miller m;
    double g2;
    int order = 0;
  };
  std::vector<entry> e;
  for (int i = -(d.nr1 - 1) / 2; i <= (d.nr1 - 1) / 2; ++i)
    for (int j = -(d.nr2 - 1) / 2; j <= (d.nr2 - 1) / 2; ++j)
      for (int k = -(d.nr3 - 1) / 2; k <= (d.nr3 - 1) / 2; ++k) {
        const auto g = hamtest::g_of({i, j, k});
        const double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
        if (g2 <= gvect::gcutm) e.push_back({{i, j, k}, g2 > 1e-8 ? g2 : 0.0, 0});
      }
  for (std::size_t p = 0; p < e.size(); ++p) e[p].order = static_cast<int>(p);
  std::stable_sort(e.begin(), e.end(), [](const entry& a, const entry& b) { return a.g2 < b.g2; });
  // Lengths within 1e-8 of each other (round-off of one shell) keep the enumeration order.
  for (std::size_t p = 0; p < e.size();) {
    std::size_t q = p + 1;
    while (q < e.size() && e[q].g2 - e[p].g2 < 1e-8) ++q;
    std::sort(e.begin() + p, e.begin() + q,
              [](const entry& a, const entry& b) { return a.order < b.order; });
    p = q;
  }
  std::vector<miller> out;
  for (const auto& x : e) out.push_back(x.m);
  return out;
}

cplx wing_at(const miller& m, int f, int a) {
  const double t = 0.37 * m[0] - 0.71 * m[1] + 0.23 * m[2] + 0.5 * f + 0.9 * a;
  return {std::sin(t) + 0.1 * m[0], std::cos(1.3 * t) - 0.05 * m[2]};
}
cplx basis_at(const miller& m, int v) { return hamtest::coefficient(m, v + 20, 0); }

// ".e_head" on rank 0 through the head program's writer: n, omega_gauss, the frequencies, m
// (length), then the wings. last_extra -1 (or 1): the last record replaced by one a value short
// (or a value longer), which the writer itself would refuse.
void write_e_head(int n, double omega, long length, int last_extra = 0) {
  if (rank_() != 0) return;
  const auto list = own_list();
  const std::string path = "_ph0/" + std::string(trim_trailing(io_files::prefix)) + ".e_head";
  const int m = static_cast<int>(length);
  head::head_grid grid;
  grid.n_gauss = n;
  grid.omega_gauss = omega;
  for (int f = 0; f <= n; ++f) grid.head_freq.push_back(0.25 * f);
  auto wing = [&](int f, int a) {
    std::vector<cplx> w(m);
    for (int p = 0; p < m && p < static_cast<int>(list.size()); ++p) w[p] = wing_at(list[p], f, a);
    return w;
  };
  {
    head::e_head_writer out(path, true, grid, m);
    for (int f = 0; f <= n; ++f)
      for (int a = 1; a <= 3; ++a) out.wing(wing(f, a));
  }
  if (last_extra == 0) return;
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - (8 + 16 * m));
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = path;
  spec.form = "unformatted";
  spec.status = "old";
  spec.position = "append";
  ASSERT_EQ(file_units::open(unit, spec), 0);
  std::vector<cplx> w = wing(n, 3);
  if (last_extra < 0)
    w.pop_back();
  else
    w.push_back({7.0, -7.0});
  EXPECT_EQ(file_units::write_items(unit, w), 0);
  file_units::close(unit);
}

// "wiwjwfc_red" of this process: record v holds b_v on the first max_ngm local G vectors.
void write_basis(int numw) {
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "wiwjwfc_red", 2 * max_ngm, exists);
  farray<cplx, 1> b(max_ngm);
  for (int v = 1; v <= numw; ++v) {
    for (int g = 1; g <= max_ngm; ++g) b(g) = basis_at(hamtest::mill_of(g), v);
    io_files::davcio(b, 2 * max_ngm, unit, v, 1);
  }
  file_units::close(unit, "keep");
}

}  // namespace

TEST(DielectricWings, GlobalListAndMap) {
  scope s;
  const auto list = own_list();
  const auto code =
      wing_global_list(cell_base::bg.view(), fft_base::dfft_dense.nr1, fft_base::dfft_dense.nr2,
                       fft_base::dfft_dense.nr3, gvect::gcutm, 3L * gvect::ngm_g);
  ASSERT_EQ(code.size(), list.size());
  EXPECT_TRUE(std::equal(code.begin(), code.end(), list.begin()));
  // The whole sphere: every stored G and its mirror.
  EXPECT_EQ(static_cast<long>(list.size()), 2L * gvect::ngm_g - 1);
  farray<int, 1> map(gvect::ngm);
  ktogamma_ig_l2g(map.view(), cell_base::at.view(), cell_base::bg.view());
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    ASSERT_GE(map(ig), 1);
    const miller m{gvect::mill(1, ig), gvect::mill(2, ig), gvect::mill(3, ig)};
    EXPECT_EQ(list[map(ig) - 1], m) << ig;
  }
  // A list too small for the sphere is refused.
  const auto stop = stop_of([&] {
    wing_global_list(cell_base::bg.view(), fft_base::dfft_dense.nr1, fft_base::dfft_dense.nr2,
                     fft_base::dfft_dense.nr3, gvect::gcutm, 10);
  });
  EXPECT_NE(stop.message.find("more G vectors"), std::string::npos) << stop.message;
}

TEST(DielectricWings, ProjectionsAgainstDirectSums) {
  struct row {
    int n, numw, nset;
    int last_extra = 0;  // 1: the last wing record a value longer, read for its first m values
  };
  const row rows[] = {{0, 6, 3}, {2, 7, 3}, {1, 4, 4}, {0, 5, 1}, {3, 2, 250}, {1, 4, 2, 1}};
  for (const row& r : rows) {
    scope s;
    const long length = static_cast<long>(own_list().size());
    write_e_head(r.n, 0.125 * (r.n + 1), length, r.last_extra);
    write_basis(r.numw);
    options.numw_prod = r.numw;
    MPI_Barrier(world);
    std::string text;
    {
      capture_unit6 out;
      calculate_wing(r.nset, 2);
      text = out.text();
    }
    // The blocks: one "ATT3" each.
    int blocks = 0;
    for (std::size_t p = text.find("ATT3"); p != std::string::npos; p = text.find("ATT3", p + 1))
      ++blocks;
    EXPECT_EQ(blocks, (r.numw + r.nset - 1) / r.nset) << "numw " << r.numw << " nset " << r.nset;
    // The direct sums over the basis G vectors of every process.
    std::vector<double> truth(3 * (r.n + 1) * r.numw, 0.0);
    for (int a = 1; a <= 3; ++a)
      for (int f = 0; f <= r.n; ++f)
        for (int v = 1; v <= r.numw; ++v) {
          double t = 0.0;
          for (int g = 1; g <= max_ngm; ++g) {
            const miller m = hamtest::mill_of(g);
            t += 2.0 * (std::conj(basis_at(m, v)) * wing_at(m, f, a)).real();
          }
          truth[((a - 1) * (r.n + 1) + f) * r.numw + v - 1] = t;
        }
    MPI_Allreduce(MPI_IN_PLACE, truth.data(), static_cast<int>(truth.size()), MPI_DOUBLE, MPI_SUM,
                  world);
    MPI_Barrier(world);
    if (rank_() == 0) {
      const wing_file w = read_wing_file("./" + s.prefix + ".wing");
      EXPECT_EQ(w.records, 3 + 3 * (r.n + 1));
      EXPECT_EQ(w.n, r.n);
      EXPECT_EQ(w.omega_gauss, 0.125 * (r.n + 1));
      EXPECT_EQ(w.numw_prod, r.numw);
      double worst = 0.0;
      for (int a = 1; a <= 3; ++a)
        for (int f = 0; f <= r.n; ++f)
          for (int v = 1; v <= r.numw; ++v) {
            const double t = truth[((a - 1) * (r.n + 1) + f) * r.numw + v - 1];
            worst =
                std::max(worst, std::abs(w.p[a - 1][f][v - 1] - t) / std::max(1.0, std::abs(t)));
          }
      EXPECT_LT(worst, 1e-12) << "n " << r.n << " numw " << r.numw;
    }
  }
}

TEST(DielectricWings, Refusals) {
  scope s;
  const long length = static_cast<long>(own_list().size());
  options.numw_prod = 3;
  write_basis(3);
  MPI_Barrier(world);
  auto message = [&](const char* routine = "calculate_wing") {
    const auto stop = stop_of([] { calculate_wing(2, 2); });
    EXPECT_EQ(stop.routine, routine);
    return stop.message;
  };
  // No ".e_head".
  std::string m = message();
  EXPECT_NE(m.find(s.prefix + ".e_head"), std::string::npos) << m;
  EXPECT_EQ(m.find("head program"), std::string::npos) << m;
  // Wings of another G list.
  write_e_head(1, 0.5, length - 4);
  MPI_Barrier(world);
  m = message();
  EXPECT_NE(m.find("another cut-off or cell"), std::string::npos) << m;
  EXPECT_NE(m.find(std::to_string(length - 4)), std::string::npos) << m;
  // A short last record.
  write_e_head(1, 0.5, length, -1);
  MPI_Barrier(world);
  m = message();
  EXPECT_NE(m.find("frequency 1, direction 3"), std::string::npos) << m;
  // No basis file: it is opened as every direct-access file is, created empty, and its first
  // read stops the run.
  write_e_head(1, 0.5, length);
  std::error_code ec;
  const std::string basis = "./" + s.prefix + ".wiwjwfc_red" + io_files::proc_suffix;
  std::filesystem::remove(basis, ec);
  MPI_Barrier(world);
  m = message("davcio");
  EXPECT_NE(m.find("error while reading from file"), std::string::npos) << m;
  EXPECT_NE(m.find("wiwjwfc_red"), std::string::npos) << m;
  EXPECT_TRUE(std::filesystem::exists(basis));
  EXPECT_EQ(std::filesystem::file_size(basis), 0u);
}
