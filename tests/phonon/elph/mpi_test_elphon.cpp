// The electron-phonon helpers that need no wavefunctions: the elements of the pools gathered and
// shared out again (uneven shares, a wrong share), and the text dynamical-matrix reader readmat
// on a two-atom spring model with known frequencies and displacements, what it reads without
// comparing, and its refusals of a file of another crystal, of a wrong block and of a file cut
// short.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elphon.hpp"
#include "phonon/output/dyn_star.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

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

class Elphon : public testing::Test {
 protected:
  fatal_stop_handler previous;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    // The diagonalization of readmat runs on the root of the band group.
    if (mp_pools::pool_comm == MPI_COMM_NULL) mp_pools::mp_start_pools(1, mp_images::image_comm);
    if (mp_bands::bgrp_comm == MPI_COMM_NULL)
      mp_bands::mp_start_bands(1, std::nullopt, mp_pools::pool_comm);
  }
  void TearDown() override {
    set_fatal_stop_handler(previous);
    MPI_Barrier(MPI_COMM_WORLD);
  }
};

// The value of element (i, j) of global k point k and mode m.
cplx element(int i, int j, int k, int m) { return {i + 10.0 * j + 100.0 * k, 0.5 * m - 0.25 * i}; }

// Every process its own pool, then one pool: the gathered array holds every pool's points in
// the global order on every process, and the shares go back unchanged.
TEST_F(Elphon, PoolsGatherAndShareOut) {
  constexpr int nb = 3, nmodes = 2;
  free_comm(mp_pools::pool_comm);
  free_comm(mp_pools::pool_cross_comm);
  for (int npool : {size(), 1}) {
    mp_pools::mp_start_pools(npool, mp_images::image_comm);
    for (int nksqtot : {7, 2 * size() + 1, size()}) {
      const int r = mp_pools::pool_index, nks1 = nksqtot / npool, rest = nksqtot % npool;
      const int nksq = r < rest ? nks1 + 1 : nks1;
      // The first points go to the lowest pools, one extra each while the rest lasts.
      int offset = 0;
      for (int p = 0; p < r; ++p) offset += p < rest ? nks1 + 1 : nks1;
      farray<cplx, 4> local(nb, nb, std::max(nksq, 1), nmodes), all(nb, nb, nksqtot, nmodes);
      for (int m = 1; m <= nmodes; ++m)
        for (int k = 1; k <= nksq; ++k)
          for (int j = 1; j <= nb; ++j)
            for (int i = 1; i <= nb; ++i) local(i, j, k, m) = element(i, j, offset + k, m);
      all.fill(cplx(-7.0));
      el_ph_collect(nmodes, local.view(), all.view(), nksqtot, nksq);
      bool ok = true;
      for (int m = 1; m <= nmodes; ++m)
        for (int k = 1; k <= nksqtot; ++k)
          for (int j = 1; j <= nb; ++j)
            for (int i = 1; i <= nb; ++i) ok = ok && all(i, j, k, m) == element(i, j, k, m);
      EXPECT_TRUE(ok) << "npool " << npool << ", " << nksqtot << " points";
      farray<cplx, 4> back(nb, nb, std::max(nksq, 1), nmodes);
      back.fill(cplx(3.0));
      el_ph_distribute(nmodes, back.view(), all.view(), nksqtot, nksq);
      for (int m = 1; m <= nmodes; ++m)
        for (int k = 1; k <= nksq; ++k)
          for (int j = 1; j <= nb; ++j)
            for (int i = 1; i <= nb; ++i) ok = ok && back(i, j, k, m) == local(i, j, k, m);
      EXPECT_TRUE(ok) << "distribute, npool " << npool << ", " << nksqtot << " points";
      if (npool > 1 || nksqtot > 1) {
        // A share that is not the pool's: every pool stops.
        const int wrong = nksq + 1;
        farray<cplx, 4> w(nb, nb, wrong, nmodes);
        const auto c =
            stop_of([&] { el_ph_collect(nmodes, w.view(), all.view(), nksqtot, wrong); });
        EXPECT_EQ(c.routine, "el_ph_collect");
        EXPECT_EQ(c.message, "problems with nks1");
        const auto d =
            stop_of([&] { el_ph_distribute(nmodes, w.view(), all.view(), nksqtot, wrong); });
        EXPECT_EQ(d.routine, "el_ph_distribute");
        EXPECT_EQ(d.message, "problems with nks1");
      }
    }
    free_comm(mp_pools::pool_comm);
    free_comm(mp_pools::pool_cross_comm);
  }
  // Leave one pool behind.
  mp_pools::mp_start_pools(1, mp_images::image_comm);
}

// Two atoms of masses M1, M2 (amu) joined by springs along z (kz) and x (kx), free along y.
constexpr double m1 = 12.0, m2 = 16.0, kz = 0.2, kx = 0.05, amu_ry = 911.4442421322725;

struct spring_file {
  std::string name;
  std::array<double, 3> xq{0.0, 0.0, 0.0};
  farray<double, 2> tau{farray<double, 2>(3, 2)};
  farray<int, 1> ityp{farray<int, 1>(2)};
  std::vector<double> amass{m1, m2};
  std::array<double, 6> celldm{6.0, 0.0, 1.3, 0.0, 0.0, 0.0};
  int ibrav = 6;

  // Writes the file with the writers of the phonon run (the run's cell and ions set here).
  explicit spring_file(const std::string& n, int ibrav_ = 6) : name(n), ibrav(ibrav_) {
    namespace ib = ions_base;
    namespace cb = cell_base;
    tau(1, 1) = tau(2, 1) = tau(3, 1) = 0.0;
    tau(1, 2) = 0.5, tau(2, 2) = 0.5, tau(3, 2) = 0.4;
    ityp(1) = 1, ityp(2) = 2;
    ib::nat = 2, ib::nsp = 2;
    ib::ityp = ityp;
    ib::tau = tau;
    ib::amass[0] = m1, ib::amass[1] = m2;
    ib::atm[0] = "C  ", ib::atm[1] = "O  ";
    cb::ibrav = ibrav;
    for (int i = 0; i < 6; ++i) cb::celldm[static_cast<std::size_t>(i)] = celldm[i];
    cb::at.fill(0.0);
    cb::at(1, 1) = 1.0, cb::at(2, 2) = 1.0, cb::at(3, 3) = 1.3;
    control_ph::title = fixed_text("a spring model", ph_lengths::title);
    farray<cplx, 4> phi(3, 3, 2, 2);
    phi.fill(cplx{});
    for (int na = 1; na <= 2; ++na)
      for (int nb = 1; nb <= 2; ++nb) {
        const double s = na == nb ? 1.0 : -1.0;
        phi(3, 3, na, nb) = s * kz;
        phi(1, 1, na, nb) = s * kx;
      }
    const int u = 61;
    file_units::open(u, {.file = name, .status = "replace", .form = "formatted"});
    write_old_dyn_mat_head(u);
    write_dyn_on_file(xq, phi.view(), 2, u);
    file_units::close(u);
  }

  void read(farray<double, 1>& w2, farray<cplx, 2>& dyn) const {
    const int u = 62;
    file_units::open(u, {.file = name, .status = "old", .form = "formatted"});
    try {
      readmat(u, ibrav, celldm, 2, 2, ityp.view(), 0.0, amass, tau.view(), xq, w2.view(),
              dyn.view());
    } catch (...) {
      file_units::close(u);
      throw;
    }
    file_units::close(u);
  }
};

std::string file_name(const std::string& stem) {
  return stem + "_np" + std::to_string(size()) + "_r" + std::to_string(rank()) + ".dyn";
}

TEST_F(Elphon, ReadmatSpringModel) {
  const spring_file f(file_name("spring"));
  farray<double, 1> w2(6);
  farray<cplx, 2> dyn(6, 6);
  f.read(w2, dyn);
  const double inv = 1.0 / m1 + 1.0 / m2;
  const double expect[6] = {0, 0, 0, 0, kx * inv / amu_ry, kz * inv / amu_ry};
  for (int nu = 1; nu <= 6; ++nu) EXPECT_NEAR(w2(nu), expect[nu - 1], 1e-14) << nu;
  // The optical displacements: the centre of mass stays, the mass-weighted norm is one.
  for (int nu : {5, 6}) {
    const int c = nu == 5 ? 1 : 3;
    const cplx a = dyn(c, nu), b = dyn(3 + c, nu);
    EXPECT_NEAR(std::abs(m1 * a + m2 * b), 0.0, 1e-12);
    EXPECT_NEAR(amu_ry * (m1 * std::norm(a) + m2 * std::norm(b)), 1.0, 1e-12);
    for (int mu = 1; mu <= 6; ++mu)
      if (mu != c && mu != 3 + c) EXPECT_NEAR(std::abs(dyn(mu, nu)), 0.0, 1e-12);
  }
  fs::remove(f.name);
}

// Every way the file may not be the run's, as a change of the run's data or of the file, with
// the stop it must give.
TEST_F(Elphon, ReadmatRefusals) {
  struct case_t {
    const char* what;
    std::function<void(spring_file&)> change;
    const char* message;  // the beginning of the message
    int code;
  };
  const std::vector<case_t> cases{
      {"another a", [](spring_file& f) { f.celldm[0] = 6.01; }, "inconsistent data", 1},
      {"another mass", [](spring_file& f) { f.amass[1] = 16.01; }, "inconsistent data", 3},
      {"another species", [](spring_file& f) { f.ityp(2) = 1; }, "inconsistent data", 12},
      {"another lattice", [](spring_file& f) { f.ibrav = 1; }, "inconsistent data", 1},
      {"a block out of order",
       [](spring_file& f) {
         std::ifstream in(f.name);
         std::stringstream s;
         s << in.rdbuf();
         std::string t = s.str();
         const std::size_t p = t.find("    1    2\n");
         t.replace(p, 10, "    2    2");
         std::ofstream(f.name) << t;
       },
       "error reading file", 2},
      {"a file cut short",
       [](spring_file& f) {
         std::ifstream in(f.name);
         std::string t, line;
         for (int l = 0; l < 16 && std::getline(in, line); ++l) t += line + "\n";
         in.close();
         std::ofstream(f.name) << t;
       },
       "reading the dynamical-matrix file", 1},
  };
  for (const case_t& c : cases) {
    spring_file f(file_name("refused"));
    c.change(f);
    farray<double, 1> w2(6);
    farray<cplx, 2> dyn(6, 6);
    const fatal_info s = stop_of([&] { f.read(w2, dyn); });
    EXPECT_EQ(s.routine, "readmat") << c.what;
    EXPECT_EQ(s.message.substr(0, std::string(c.message).size()), c.message)
        << c.what << ": " << s.message;
    EXPECT_EQ(s.code, c.code) << c.what;
    fs::remove(f.name);
  }
}

// What the reader does not compare: the q vector, the positions, celldm(2..6) and the basis
// vectors of a free lattice are read and not used, and a block is one read over as many lines as
// it takes. Each file gives the spring model's frequencies.
TEST_F(Elphon, ReadmatReadsWhatItDoesNotCompare) {
  struct case_t {
    const char* what;
    int ibrav;
    std::function<void(spring_file&)> change;
  };
  const std::vector<case_t> cases{
      {"another q", 6, [](spring_file& f) { f.xq[1] = 0.25; }},
      {"a moved atom", 6, [](spring_file& f) { f.tau(3, 2) += 1e-4; }},
      {"another c/a", 6, [](spring_file& f) { f.celldm[2] = 1.31; }},
      {"a free lattice of other vectors", 0, [](spring_file&) { cell_base::at(3, 3) = 1.31; }},
      {"each block on two lines of nine numbers", 6,
       [](spring_file& f) {
         std::ifstream in(f.name);
         std::string t, line;
         int in_block = 0;
         std::string joined;
         while (std::getline(in, line)) {
           if (in_block > 0) {
             joined += line;
             if (--in_block > 0) continue;
             std::istringstream w(joined);
             std::string x;
             for (int n = 1; w >> x; ++n) t += " " + x + (n % 9 == 0 ? "\n" : "");
             joined.clear();
             continue;
           }
           t += line + "\n";
           int i = 0, j = 0;
           char rest = 0;
           if (std::sscanf(line.c_str(), "%d %d %c", &i, &j, &rest) == 2 && i >= 1 && j >= 1)
             in_block = 3;
         }
         in.close();
         std::ofstream(f.name) << t;
       }},
  };
  for (const case_t& c : cases) {
    spring_file f(file_name("as_read"), c.ibrav);
    c.change(f);
    farray<double, 1> w2(6);
    farray<cplx, 2> dyn(6, 6);
    f.read(w2, dyn);
    EXPECT_NEAR(w2(5), kx * (1.0 / m1 + 1.0 / m2) / amu_ry, 1e-14) << c.what;
    EXPECT_NEAR(w2(6), kz * (1.0 / m1 + 1.0 / m2) / amu_ry, 1e-14) << c.what;
    fs::remove(f.name);
  }
}

}  // namespace
