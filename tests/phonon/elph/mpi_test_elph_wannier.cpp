// The pieces of the Wannier electron-phonon mode that need no wavefunctions: the band window,
// the search of the point equivalent to k + q (up to four reciprocal vectors away, the G vector
// on whichever process holds it), the dynamical-matrix block of the run's q in a file of several
// blocks, and the per-q file of silicon at X on every pool layout (record count and lengths, the
// elements of every pool, the star, the crystal's operations left as they were).
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elph_wannier.hpp"
#include "phonon/elph/elphon.hpp"
#include "phonon/output/dyn_star.hpp"
#include "platform/file_units.hpp"
#include "response/lr_state.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/symm_base.hpp"
#include "tests/phonon/phonon_symmetry_util.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
using cplx = std::complex<double>;

namespace {

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size() {
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}
void free_comm(MPI_Comm& c) {
  if (c != MPI_COMM_NULL && c != MPI_COMM_WORLD && c != MPI_COMM_SELF) MPI_Comm_free(&c);
  c = MPI_COMM_NULL;
}

struct fatal_info {
  std::string routine, message;
  int code = 0;
};
fatal_info stop_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return {e.info.routine, e.info.message, e.info.code};
  }
  return {"none", "", 0};
}

class ElphWannier : public testing::Test {
 protected:
  fatal_stop_handler previous;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    start_pools(1);
  }
  void TearDown() override {
    set_fatal_stop_handler(previous);
    MPI_Barrier(MPI_COMM_WORLD);
  }
  static void start_pools(int npool) {
    free_comm(mp_bands::bgrp_comm);
    free_comm(mp_bands::bgrp_cross_comm);
    free_comm(mp_pools::pool_comm);
    free_comm(mp_pools::pool_cross_comm);
    mp_pools::mp_start_pools(npool, mp_images::image_comm);
    mp_bands::mp_start_bands(1, std::nullopt, mp_pools::pool_comm);
  }
};

TEST_F(ElphWannier, BandWindow) {
  struct case_t {
    int b1, b2, nbnd;
    bool refused;
  };
  // b2 < b1 is an empty window (the input default 1, 0 among them); a window that is not empty
  // must lie inside 1..nbnd.
  const std::vector<case_t> cases{{1, 0, 10, false},  {3, 7, 10, false}, {5, 5, 10, false},
                                  {10, 0, 10, false}, {6, 5, 10, false}, {11, 0, 10, false},
                                  {0, 0, 10, true},   {1, 11, 10, true}, {-1, 4, 10, true},
                                  {10, 11, 10, true}};
  for (const auto& c : cases) {
    std::array<int, 2> got{0, 0};
    const auto f = stop_of([&] { got = elph_band_window("probe", c.b1, c.b2, c.nbnd); });
    if (c.refused) {
      EXPECT_EQ(f.routine, "probe") << c.b1 << " " << c.b2;
      EXPECT_NE(f.message.find("is not 1 <= min <= max <= nbnd = 10"), std::string::npos)
          << f.message;
    } else {
      EXPECT_EQ(f.routine, "none") << f.message;
      EXPECT_EQ(got, (std::array<int, 2>{c.b1, c.b2})) << c.b1 << " " << c.b2;
    }
  }
}

// A simple cubic cell (a = 1) with the points of a 2x2x2 grid as response pairs; the G vectors
// with |G|^2 <= gmax2 shared out over the processes of the band group in turn.
struct kpq_model {
  int ntot = 8;
  farray<double, 2> xk{farray<double, 2>(3, 8)};
  farray<double, 2> gfull;  // (3, all)
  explicit kpq_model(double gmax2) {
    cell_base::at.fill(0.0);
    cell_base::bg.fill(0.0);
    for (int i = 1; i <= 3; ++i) cell_base::at(i, i) = cell_base::bg(i, i) = 1.0;
    for (int n = 0; n < 8; ++n) {
      xk(1, n + 1) = 0.5 * (n & 1);
      xk(2, n + 1) = 0.5 * ((n >> 1) & 1);
      xk(3, n + 1) = 0.5 * ((n >> 2) & 1);
    }
    std::vector<std::array<int, 3>> all;
    for (int a = -5; a <= 5; ++a)
      for (int b = -5; b <= 5; ++b)
        for (int c = -5; c <= 5; ++c)
          if (a * a + b * b + c * c <= gmax2) all.push_back({a, b, c});
    std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) {
      return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] < y[0] * y[0] + y[1] * y[1] + y[2] * y[2];
    });
    gfull = farray<double, 2>(3, static_cast<long>(all.size()));
    for (std::size_t n = 0; n < all.size(); ++n)
      for (int i = 0; i < 3; ++i) gfull(i + 1, static_cast<long>(n) + 1) = all[n][i];
    // This process's vectors: every size()-th, in the order of |G|^2.
    std::vector<long> mine;
    for (long n = rank(); n < static_cast<long>(all.size()); n += size()) mine.push_back(n + 1);
    const int ngm = static_cast<int>(mine.size());
    gvect::ngm = ngm;
    gvecs::ngms = ngm;
    gvect::g = farray<double, 2>(3, std::max(ngm, 1));
    gvect::gg = farray<double, 1>(std::max(ngm, 1));
    for (int ig = 1; ig <= ngm; ++ig) {
      double s = 0.0;
      for (int i = 1; i <= 3; ++i) {
        gvect::g(i, ig) = gfull(i, mine[static_cast<std::size_t>(ig - 1)]);
        s += gvect::g(i, ig) * gvect::g(i, ig);
      }
      gvect::gg(ig) = s;
    }
    // One pool: the eight pairs (k, k+q), pair ik is point 2 ik - 1 of the k list.
    mp_pools::kunit = 2;
    kpoint_set::nkstot = kpoint_set::nks = 16;
    qpoint::lgamma = false;
    qpoint::nksq = qpoint::nksqtot = 8;
    qpoint::ikks = farray<int, 1>(8);
    for (int ik = 1; ik <= 8; ++ik) qpoint::ikks(ik) = 2 * ik - 1;
  }
};

// Every k + q within four reciprocal vectors of the list along each axis, in both directions,
// is found with its G, whose vector is held by exactly one process; five or more are not.
TEST_F(ElphWannier, EquivalentKplusQ) {
  const kpq_model m(48.0);
  struct case_t {
    std::array<double, 3> xq;
    bool found;
  };
  const std::vector<case_t> cases{
      {{0.0, 0.0, 0.0}, true},  {{0.5, 0.0, 0.0}, true},   {{4.0, 0.0, 0.0}, true},
      {{-4.0, 0.0, 0.0}, true}, {{0.0, 3.5, 0.0}, true},   {{0.0, 0.0, -3.5}, true},
      {{4.0, -4.0, 4.0}, true}, {{4.5, 0.0, 0.0}, false},  {{-4.5, 0.0, 0.0}, false},
      {{0.0, 0.0, 4.5}, false}, {{0.0, -5.0, 0.0}, false}, {{0.25, 0.0, 0.0}, false}};
  for (const auto& c : cases) {
    farray<int, 1> kpq(8), igqg(8);
    farray<int, 2> g(3, 8);
    const auto f =
        stop_of([&] { get_equivalent_kpq(m.xk.view(), c.xq, kpq.view(), g.view(), igqg.view()); });
    const std::string label =
        std::to_string(c.xq[0]) + " " + std::to_string(c.xq[1]) + " " + std::to_string(c.xq[2]);
    if (!c.found) {
      EXPECT_EQ(f.routine, "get_equivalent_kpq") << label;
      EXPECT_EQ(f.message, "cannot find index k+q ") << label;
      EXPECT_EQ(f.code, 2) << label;
      continue;
    }
    ASSERT_EQ(f.routine, "none") << label << ": " << f.message;
    for (int ik = 1; ik <= 8; ++ik) {
      for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(m.xk(i, kpq(ik)) + g(i, ik), m.xk(i, ik) + c.xq[i - 1], 1e-12)
            << label << " k " << ik;
      int holders = igqg(ik) > 0 ? 1 : 0;
      if (igqg(ik) > 0)
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(gvect::g(i, igqg(ik)), g(i, ik)) << label;
      MPI_Allreduce(MPI_IN_PLACE, &holders, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_EQ(holders, 1) << label << " k " << ik;
    }
    if (c.xq[0] == 0.0 && c.xq[1] == 0.0 && c.xq[2] == 0.0)
      for (int ik = 1; ik <= 8; ++ik) EXPECT_EQ(kpq(ik), ik);
  }
}

// A G vector outside every process's smooth-grid list stops with the number of the first pair.
TEST_F(ElphWannier, GVectorNotInTheList) {
  const kpq_model m(10.0);
  farray<int, 1> kpq(8), igqg(8);
  farray<int, 2> g(3, 8);
  const std::array<double, 3> xq{4.0, 0.0, 0.0};
  const auto f =
      stop_of([&] { get_equivalent_kpq(m.xk.view(), xq, kpq.view(), g.view(), igqg.view()); });
  EXPECT_EQ(f.routine, "get_equivalent_kpq");
  EXPECT_EQ(f.message, " g_kpq vector is not in the list of Gs");
  EXPECT_EQ(f.code, 100);
}

// The two-atom spring model of the readmat tests, with a spring constant per block.
constexpr double m1 = 12.0, m2 = 16.0;
void spring_crystal() {
  namespace ib = ions_base;
  namespace cb = cell_base;
  ib::nat = 2, ib::nsp = 2;
  ib::ityp = farray<int, 1>(2);
  ib::ityp(1) = 1, ib::ityp(2) = 2;
  ib::tau = farray<double, 2>(3, 2);
  ib::tau.fill(0.0);
  ib::tau(1, 2) = 0.5, ib::tau(2, 2) = 0.5, ib::tau(3, 2) = 0.4;
  ib::amass[0] = m1, ib::amass[1] = m2;
  ib::atm[0] = "C  ", ib::atm[1] = "O  ";
  cb::ibrav = 6;
  cb::celldm = {6.0, 0.0, 1.3, 0.0, 0.0, 0.0};
  cb::at.fill(0.0);
  cb::at(1, 1) = 1.0, cb::at(2, 2) = 1.0, cb::at(3, 3) = 1.3;
  control_ph::title = fixed_text("a spring model", ph_lengths::title);
}
void write_blocks(const std::string& name, const std::vector<std::array<double, 3>>& qs,
                  const std::vector<double>& kz) {
  const int u = 61;
  file_units::open(u, {.file = name, .status = "replace", .form = "formatted"});
  write_old_dyn_mat_head(u);
  for (std::size_t b = 0; b < qs.size(); ++b) {
    farray<cplx, 4> phi(3, 3, 2, 2);
    phi.fill(cplx{});
    for (int na = 1; na <= 2; ++na)
      for (int nb = 1; nb <= 2; ++nb) {
        const double s = na == nb ? 1.0 : -1.0;
        phi(3, 3, na, nb) = s * kz[b];
        phi(1, 1, na, nb) = s * 0.05;
      }
    write_dyn_on_file(qs[b], phi.view(), 2, u);
  }
  file_units::close(u);
}
void read_findq(const std::string& name, std::array<double, 3> xq, farray<double, 1>& w2,
                farray<cplx, 2>& dyn, bool find) {
  const int u = 62;
  file_units::open(u, {.file = name, .status = "old", .form = "formatted"});
  const std::vector<double> amass{m1, m2};
  try {
    if (find)
      readmat_findq(u, 6, cell_base::celldm, 2, 2, ions_base::ityp.view(), 0.0, amass,
                    ions_base::tau.view(), xq, w2.view(), dyn.view());
    else
      readmat(u, 6, cell_base::celldm, 2, 2, ions_base::ityp.view(), 0.0, amass,
              ions_base::tau.view(), xq, w2.view(), dyn.view());
  } catch (...) {
    file_units::close(u);
    throw;
  }
  file_units::close(u);
}

// Of the blocks of a star, the one of the run's q is taken (one agreeing in two components only
// is passed over); the result is that of readmat on a file of that block alone. A q the file
// does not hold is named.
TEST_F(ElphWannier, ReadmatFindq) {
  spring_crystal();
  const std::string tag = "_np" + std::to_string(size()) + "_r" + std::to_string(rank());
  const std::string star = "findq" + tag + ".dyn", one = "findq_one" + tag + ".dyn";
  const std::array<double, 3> xq{0.25, 0.5, 0.0};
  write_blocks(star, {{0.5, 0.25, 0.0}, {0.25, 0.5, 0.1}, xq, {0.0, 0.25, 0.5}},
               {0.1, 0.3, 0.2, 0.4});
  write_blocks(one, {xq}, {0.2});
  farray<double, 1> w2(6), w2_ref(6);
  farray<cplx, 2> dyn(6, 6), dyn_ref(6, 6);
  const auto f = stop_of([&] { read_findq(star, xq, w2, dyn, true); });
  ASSERT_EQ(f.routine, "none") << f.message;
  read_findq(one, xq, w2_ref, dyn_ref, false);
  for (int nu = 1; nu <= 6; ++nu) {
    EXPECT_NEAR(w2(nu), w2_ref(nu), 1e-15) << nu;
    for (int mu = 1; mu <= 6; ++mu) EXPECT_NEAR(std::abs(dyn(mu, nu) - dyn_ref(mu, nu)), 0, 1e-12);
  }
  // kz = 0.2 of the third block (the second differs in q_z by 0.1 and has kz = 0.3).
  const double amu_ry = 911.4442421322725;
  EXPECT_NEAR(w2(6), 0.2 * (1 / m1 + 1 / m2) / amu_ry, 1e-14);
  for (const auto& missing : {std::array<double, 3>{0.25, 0.5, 0.2}, {0.0, 0.0, 0.0}}) {
    const auto g = stop_of([&] { read_findq(star, missing, w2, dyn, true); });
    EXPECT_EQ(g.routine, "readmat");
    EXPECT_NE(g.message.find("the dynamical-matrix file " + star + " has no block of q = ("),
              std::string::npos)
        << g.message;
  }
  fs::remove(star);
  fs::remove(one);
}

// The records of an unformatted sequential file: their lengths.
std::vector<std::vector<char>> read_records(const std::string& name) {
  std::vector<std::vector<char>> out;
  const int u = 63;
  file_units::open(u, {.file = name, .status = "old", .form = "unformatted"});
  for (;;) {
    std::int64_t n = 0;
    if (file_units::next_record_length(u, n) != file_units::ios_ok) break;
    std::vector<char> r(static_cast<std::size_t>(n));
    const std::span<std::byte> item[] = {std::as_writable_bytes(std::span<char>(r))};
    if (file_units::read_record(u, item) != file_units::ios_ok) break;
    out.push_back(std::move(r));
  }
  file_units::close(u);
  return out;
}
template <class T>
T at_(const std::vector<char>& r, std::size_t i) {
  T v;
  std::memcpy(&v, r.data() + i * sizeof(T), sizeof(T));
  return v;
}

template <class A>
bool same(const A& a, const A& b) {
  return a.size() == b.size() && std::equal(a.data(), a.data() + a.size(), b.data());
}

cplx element(int j, int i, int k, int nu) { return {j + 0.1 * i + 10.0 * k, -0.5 * nu + 0.01 * j}; }

// Silicon at X with the elements of 6 pairs shared over the pools: the file of q point 10 and
// prefix si holds 9 + 6 (2 + 6) + 7 + 48 (1 + 9 + 2 + 6 + 3) records of the lengths of the format,
// every pool's elements in the band window, the star of X (3 members, -X among them) with the
// small group first and zero vectors beyond the star; the run's operation list is the same
// afterwards on every process.
TEST_F(ElphWannier, FileOfSiliconAtX) {
  namespace ep = el_phon;
  for (int npool : {1, size()}) {
    start_pools(npool);
    const auto c = phsym::silicon();
    // The crystal's operations in their own order (the small group of X not first).
    phsym::q_setup r = phsym::crystal_symmetry(c);
    const farray<int, 3> s_before = symm_base::s;
    const farray<int, 2> irt_before = symm_base::atom_map;
    const farray<int, 1> invs_before = symm_base::inv_op;
    const int nat = 2, nmodes = 6, nbnd = 4, npairs = 6;
    ions_base::nat = nat, ions_base::nsp = 1;
    ions_base::ityp = r.ityp;
    ions_base::tau = r.tau;
    ions_base::amass[0] = 28.0855;
    ions_base::atm[0] = "Si ";
    cell_base::ibrav = 2;
    cell_base::celldm = {10.2, 0, 0, 0, 0, 0};
    kpoint_set::nelec = 8.0;
    io_files::prefix = fixed_text(" si", io_files::name_length);
    qpoint::xq = {1.0, 0.0, 0.0};
    qpoint::lgamma = false;
    // Pairs dealt in blocks over the pools as the k-point pools do.
    mp_pools::kunit = 2;
    kpoint_set::nkstot = 2 * npairs;
    const int r_pool = mp_pools::pool_index, per = npairs / npool, rest = npairs % npool;
    const int mine = r_pool < rest ? per + 1 : per;
    int first = 0;
    for (int p = 0; p < r_pool; ++p) first += p < rest ? per + 1 : per;
    kpoint_set::nks = 2 * mine;
    qpoint::nksq = mine, qpoint::nksqtot = npairs;
    qpoint::xk_col = farray<double, 2>(3, 2 * npairs);
    for (int k = 1; k <= 2 * npairs; ++k)
      for (int i = 1; i <= 3; ++i) qpoint::xk_col(i, k) = 0.125 * k * i;
    band_set::nbnd = nbnd;
    band_set::et = farray<double, 2>(nbnd, 2 * npairs);
    for (int k = 1; k <= 2 * mine; ++k)
      for (int b = 1; b <= nbnd; ++b) band_set::et(b, k) = 0.1 * b + 2 * first + k;
    ep::el_ph_mat = farray<cplx, 4>(nbnd, nbnd, std::max(mine, 1), nmodes);
    for (int nu = 1; nu <= nmodes; ++nu)
      for (int k = 1; k <= mine; ++k)
        for (int i = 1; i <= nbnd; ++i)
          for (int j = 1; j <= nbnd; ++j) ep::el_ph_mat(j, i, k, nu) = element(j, i, first + k, nu);
    ep::elph_nbnd_min = 2, ep::elph_nbnd_max = 3;
    modes::u = farray<cplx, 2>(nmodes, nmodes);
    dynmat::dyn = farray<cplx, 2>(nmodes, nmodes);
    dynmat::w2 = farray<double, 1>(nmodes);
    const std::string name = "si_elph.mat.q_10";
    if (io_roles.image_io) fs::remove(name);
    MPI_Barrier(MPI_COMM_WORLD);
    const auto f = stop_of([&] { elphsum_wannier(10); });
    ASSERT_EQ(f.routine, "none") << f.message;
    EXPECT_TRUE(same(symm_base::s, s_before)) << "npool " << npool;
    EXPECT_TRUE(same(symm_base::atom_map, irt_before));
    EXPECT_TRUE(same(symm_base::inv_op, invs_before));
    MPI_Barrier(MPI_COMM_WORLD);
    if (io_roles.image_io) {
      const auto rec = read_records(name);
      const int nsym = symm_base::nsym;
      ASSERT_EQ(nsym, 48);
      ASSERT_EQ(rec.size(), 9u + npairs * (2 + nmodes) + 7 + nsym * (1 + 9 + nat + 3 * nat + 3));
      const std::vector<std::size_t> head{24, 8, 12, 16, 52, 3 + 8 + 8 + 48, 48, 576, 576};
      for (std::size_t n = 0; n < head.size(); ++n) EXPECT_EQ(rec[n].size(), head[n]) << n + 1;
      EXPECT_EQ(at_<std::int32_t>(rec[2], 0), 2);
      EXPECT_EQ(at_<std::int32_t>(rec[2], 1), 3);
      EXPECT_EQ(at_<std::int32_t>(rec[3], 1), npairs);
      EXPECT_EQ(std::string(rec[5].data(), 3), "Si ");
      for (int k = 1; k <= npairs; ++k) {
        const std::size_t p = 9 + static_cast<std::size_t>(k - 1) * (2 + nmodes);
        EXPECT_EQ(rec[p].size(), 24u);
        ASSERT_EQ(rec[p + 1].size(), 16u);
        EXPECT_DOUBLE_EQ(at_<double>(rec[p + 1], 0), 0.2 + 2 * k - 1) << "et of pair " << k;
        for (int nu = 1; nu <= nmodes; ++nu) {
          const auto& g = rec[p + 1 + nu];
          ASSERT_EQ(g.size(), 64u);
          for (int i = 2; i <= 3; ++i)
            for (int j = 2; j <= 3; ++j)
              EXPECT_EQ(at_<cplx>(g, (i - 2) * 2 + (j - 2)), element(j, i, k, nu))
                  << "pair " << k << " mode " << nu;
        }
      }
      std::size_t p = 9 + npairs * (2 + nmodes) + 6;
      EXPECT_EQ(at_<std::int32_t>(rec[p], 0), 48);
      const int nqs = at_<std::int32_t>(rec[p], 1);
      EXPECT_EQ(nqs, 3);
      EXPECT_EQ(at_<std::int32_t>(rec[p], 2), 1);  // -X = X - 2 b: in the star as X itself
      ++p;
      int small = 0;
      bool prefix = true;
      for (int isym = 1; isym <= nsym; ++isym) {
        EXPECT_EQ(at_<std::int32_t>(rec[p], 0), isym);
        const int member = at_<std::int32_t>(rec[p], 2);
        if (member == 1) {
          ++small;
          prefix = prefix && small == isym;
        }
        p += 1 + 9 + nat + 3 * nat;
        for (int i = 1; i <= 3; ++i) {
          const double v = at_<double>(std::vector<char>(rec[p].begin() + 4, rec[p].end()), 0);
          if (isym > nqs) EXPECT_EQ(v, 0.0) << "q_star(" << i << ", " << isym << ")";
          ++p;
        }
      }
      EXPECT_EQ(small, 16);
      EXPECT_TRUE(prefix) << "the small group of X is not first";
      fs::remove(name);
    }
    // A window outside the bands stops on every process.
    ep::elph_nbnd_max = nbnd + 1;
    const auto w = stop_of([&] { elphsum_wannier(10); });
    EXPECT_EQ(w.routine, "elphsum_wannier");
    ep::elph_nbnd_max = 0;
    (void)r;
  }
  start_pools(1);
}

}  // namespace
