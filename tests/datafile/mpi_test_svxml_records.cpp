// The record files of the whole-array variants against those written and read over processes:
// wavefunctions written over one pool and over two pools read on one process give the global
// columns (zeros where the k point has no plane wave); a file written on one process is
// byte-identical to the one written over processes and reads back over them; the same for
// density planes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datafile/svxml_module.hpp"
#include "datafile/svxml_records.hpp"
#include "datafile/xml_io_records.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/world.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

namespace fs = std::filesystem;
constexpr int nk = 3, nbnd = 3, ng_all = 120;

// Plane waves of k point ik with gaps (igwx above ngw), or dense (1..ngw).
bool in_k(int ik, int g, bool dense) {
  const int top = ng_all - 10 * ik;
  return g <= top && (dense || (g + ik) % 3 != 0);
}
int ngw_of(int ik, bool dense) {
  int n = 0;
  for (int g = 1; g <= ng_all; ++g) n += in_k(ik, g, dense) ? 1 : 0;
  return n;
}
int igwx_of(int ik, bool dense) {
  int m = 0;
  for (int g = 1; g <= ng_all; ++g)
    if (in_k(ik, g, dense)) m = g;
  return m;
}
cplx coefficient(int ik, int j, int g) {
  return cplx(std::cos(0.41 * g - 0.7 * j + ik), std::sin(0.13 * g * j + 0.2 * ik)) / (2.0 + g);
}

// All processes of the world in npool pools of consecutive ranks; I/O at world rank io.
struct layout {
  MPI_Comm intra = MPI_COMM_NULL, inter = MPI_COMM_NULL;
  int npool = 1, pool = 0, me_pool = 0, nproc_pool = 1;
  bool ionode = false;
  layout(int npool_, int io) : npool(npool_) {
    const int r = world_rank();
    nproc_pool = world_size() / npool;
    pool = r / nproc_pool;
    me_pool = r % nproc_pool;
    MPI_Comm_split(MPI_COMM_WORLD, pool, r, &intra);
    MPI_Comm_split(MPI_COMM_WORLD, me_pool, r, &inter);
    ionode = r == io;
  }
  layout(const layout&) = delete;
  layout& operator=(const layout&) = delete;
  ~layout() {
    MPI_Comm_free(&intra);
    MPI_Comm_free(&inter);
  }
};
bool holds(const layout& l, int ik) {
  int first = 0, count = 0;
  xml_io_base::kpoint_pool_range(nk, 1, l.npool, l.pool, first, count);
  return ik >= first && ik < first + count;
}
// This process's plane waves of ik, dealt round the pool from the highest down.
std::vector<int> local_numbers(const layout& l, int ik, bool dense) {
  std::vector<int> igl;
  if (!holds(l, ik)) return igl;
  for (int g = ng_all; g >= 1; --g)
    if (in_k(ik, g, dense) && (11 * g) % l.nproc_pool == l.me_pool) igl.push_back(g);
  return igl;
}

std::string bytes_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SerialAgainstDistributed : testing::Test {
  std::string dir;
  void SetUp() override {
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    dir = (fs::current_path() /
           ("svx_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())))
              .string();
    if (world_rank() == 0)
      for (int ik = 1; ik <= nk; ++ik)
        fs::create_directories(svxml_module::svxml_kpoint_dirname(dir, ik));
    MPI_Barrier(MPI_COMM_WORLD);
    svxml_module::svxml_init(71, {.dir = dir});
  }
  std::string evc(int ik, const std::string& name = "evc") const {
    return svxml_module::svxml_wfc_filename(dir, name, ik);
  }

  void write_distributed(const layout& l, int ik, bool dense, const std::string& file) {
    const std::vector<int> igl = local_numbers(l, ik, dense);
    const int ngwl = static_cast<int>(igl.size());
    farray<cplx, 2> wf(std::max(ngwl, 1), nbnd);
    farray<int, 1> map(std::max(ngwl, 1));
    for (int i = 1; i <= ngwl; ++i) {
      map(i) = igl[i - 1];
      for (int j = 1; j <= nbnd; ++j) wf(i, j) = coefficient(ik, j, igl[i - 1]);
    }
    xml_io_base::write_wfc(41, ik, nk, 1, 1, 1, wf.view(), ngw_of(ik, dense), false, nbnd,
                           map.view(), ngwl, file, 0.5, l.ionode, 0, l.intra, l.inter,
                           MPI_COMM_WORLD);
  }
};

TEST_F(SerialAgainstDistributed, WavefunctionsWrittenOverProcessesReadOnOne) {
  const int n = world_size();
  std::vector<std::pair<int, int>> layouts = {{1, n - 1}};  // one pool, I/O last
  if (n % 2 == 0) layouts.push_back({2, n - 1});            // two pools, I/O in the second
  for (auto [npool, io] : layouts) {
    SCOPED_TRACE("pools " + std::to_string(npool));
    const layout l(npool, io);
    for (int ik = 1; ik <= nk; ++ik) write_distributed(l, ik, false, evc(ik));
    MPI_Barrier(MPI_COMM_WORLD);
    // Rank 0 reads; its failures end the lambda, not the collectives of the others.
    if (world_rank() == 0)
      [&] {
        for (int ik = 1; ik <= nk; ++ik) {
          SCOPED_TRACE("k point " + std::to_string(ik));
          const int igwx = igwx_of(ik, false);
          ASSERT_GT(igwx, ngw_of(ik, false));
          farray<cplx, 2> wf(igwx, nbnd);
          int ngw = 0, igwx_read = 0, ierr = 99;
          bool gamma = true;
          svxml_module::svxml_read_wfc(1, nbnd, ik, ngw, igwx_read, ierr,
                                       {.gamma_only = &gamma, .wf = wf.view()});
          ASSERT_EQ(ierr, 0);
          EXPECT_EQ(ngw, ngw_of(ik, false));
          EXPECT_EQ(igwx_read, igwx);
          EXPECT_FALSE(gamma);
          for (int j = 1; j <= nbnd; ++j)
            for (int g = 1; g <= igwx; ++g)
              ASSERT_EQ(wf(g, j), in_k(ik, g, false) ? coefficient(ik, j, g) : cplx(0.0, 0.0))
                  << "band " << j << " g " << g;
          // Through an index list that reverses the numbering.
          farray<int, 1> igk(igwx);
          for (int i = 1; i <= igwx; ++i) igk(i) = igwx + 1 - i;
          farray<cplx, 2> rev(igwx, 1);
          svxml_module::svxml_read_wfc(2, 2, ik, ngw, igwx_read, ierr,
                                       {.igk = igk.view(), .wf_kindip = rev.view()});
          ASSERT_EQ(ierr, 0);
          for (int g = 1; g <= igwx; ++g) ASSERT_EQ(rev(igwx + 1 - g, 1), wf(g, 2)) << g;
        }
      }();
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

TEST_F(SerialAgainstDistributed, WavefunctionsWrittenOnOneReadOverProcesses) {
  const int n = world_size();
  // Dense numbering: igwx = ngw, the case in which both writers make the same records.
  if (world_rank() == 0)
    for (int ik = 1; ik <= nk; ++ik) {
      const int ngw = ngw_of(ik, true);
      farray<cplx, 2> wf(ngw, nbnd);
      for (int j = 1; j <= nbnd; ++j)
        for (int g = 1; g <= ngw; ++g) wf(g, j) = coefficient(ik, j, g);
      int ierr = 99;
      svxml_module::svxml_write_wfc(
          nbnd, nk, 1, ik, ngw, ngw, false,
          {.ispin = 1, .wf = wf.view(), .scale_factor = 0.5, .ierr = &ierr});
      EXPECT_EQ(ierr, 0);
    }
  std::vector<std::pair<int, int>> layouts = {{1, 0}};
  if (n % 2 == 0) layouts.push_back({2, n - 1});
  for (auto [npool, io] : layouts) {
    SCOPED_TRACE("pools " + std::to_string(npool));
    const layout l(npool, io);
    for (int ik = 1; ik <= nk; ++ik) {
      // The same k point over processes: the same bytes.
      write_distributed(l, ik, true, evc(ik, "dist"));
      MPI_Barrier(MPI_COMM_WORLD);
      if (world_rank() == 0) {
        EXPECT_EQ(bytes_of(evc(ik, "dist")), bytes_of(evc(ik, "evc1"))) << "k point " << ik;
      }
      const std::vector<int> igl = local_numbers(l, ik, true);
      const int ngwl = static_cast<int>(igl.size());
      farray<int, 1> map(std::max(ngwl, 1));
      for (int i = 1; i <= ngwl; ++i) map(i) = igl[i - 1];
      farray<cplx, 2> wf(std::max(ngwl, 1), nbnd);
      int ispin = 0, nspin = 0, ngw = 0, nb = 0;
      double scalef = 0.0;
      xml_io_base::read_wfc(42, ik, nk, 1, ispin, nspin, wf.view(), ngw, nb, map.view(), ngwl,
                            evc(ik, "evc1"), scalef, l.ionode, 0, l.intra, l.inter, MPI_COMM_WORLD);
      EXPECT_EQ(ngw, ngw_of(ik, true));
      EXPECT_EQ(nb, nbnd);
      EXPECT_EQ(ispin, 1);
      EXPECT_EQ(nspin, 1);
      EXPECT_EQ(scalef, 0.5);
      int wrong = 0;  // counted, so that every process goes on to the next collective
      for (int j = 1; j <= nbnd; ++j)
        for (int i = 1; i <= ngwl; ++i) wrong += wf(i, j) != coefficient(ik, j, igl[i - 1]);
      EXPECT_EQ(wrong, 0) << "k point " << ik;
    }
  }
}

// ---- densities ----

constexpr int nr1 = 6, nr2 = 5, nr3 = 7, nr1x = 7, nr2x = 6;
double density(int i, int j, int k) { return std::exp(-0.2 * i) * std::cos(0.9 * j - 0.4 * k) + k; }

// Planes over the world: rank q takes a share, the first one more.
void plane_split(std::vector<int>& ipp, std::vector<int>& npp) {
  const int np = world_size();
  ipp.assign(np, 0);
  npp.assign(np, nr3 / np);
  for (int q = 0; q < nr3 % np; ++q) npp[q] += 1;
  for (int q = 1; q < np; ++q) ipp[q] = ipp[q - 1] + npp[q - 1];
}
long offset(int i, int j, int k, int first) {
  return 1 + (i - 1) + static_cast<long>(j - 1) * nr1x + static_cast<long>(k - first) * nr1x * nr2x;
}

TEST_F(SerialAgainstDistributed, DensityBetweenOneProcessAndMany) {
  const int me = world_rank();
  std::vector<int> ipp, npp;
  plane_split(ipp, npp);
  const int first = ipp[me] + 1, last = ipp[me] + npp[me];
  farray<double, 1> local(static_cast<long>(nr1x) * nr2x * std::max(npp[me], 1));
  local = 0.0;
  for (int k = first; k <= last; ++k)
    for (int j = 1; j <= nr2; ++j)
      for (int i = 1; i <= nr1; ++i) local(offset(i, j, k, first)) = density(i, j, k);
  xml_io_base::write_rho_xml(dir + "/dist", local.view(), nr1, nr2, nr3, nr1x, nr2x, ipp, npp,
                             me == 0, MPI_COMM_WORLD, MPI_COMM_SELF);
  MPI_Barrier(MPI_COMM_WORLD);
  if (me == 0) {
    // Read on one process, then written from one process: the same file.
    fs::copy_file(dir + "/dist.dat", dir + "/charge-density.dat");
    farray<double, 3> rho(nr1, nr2, nr3);
    int n1 = 0, n2 = 0, n3 = 0, ierr = 99;
    svxml_module::svxml_read_rho(ierr, {.nr1 = &n1, .nr2 = &n2, .nr3 = &n3, .rho = rho.view()});
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(n1, nr1);
    EXPECT_EQ(n2, nr2);
    EXPECT_EQ(n3, nr3);
    for (int k = 1; k <= nr3; ++k)
      for (int j = 1; j <= nr2; ++j)
        for (int i = 1; i <= nr1; ++i) EXPECT_EQ(rho(i, j, k), density(i, j, k));
    fs::remove(dir + "/charge-density.dat");
    svxml_module::svxml_write_rho(nr1, nr2, nr3, {.rho = rho.view(), .ierr = &ierr});
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(bytes_of(dir + "/charge-density.dat"), bytes_of(dir + "/dist.dat"));
    // One value changed, so that the reads below show which file they found.
    rho(2, 3, 4) += 1.0;
    svxml_module::svxml_write_rho(nr1, nr2, nr3, {.rho = rho.view(), .ierr = &ierr});
    EXPECT_EQ(ierr, 0);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  // The file written on one process, read over all of them.
  const auto roles = io_roles;
  const MPI_Comm bgrp = mp_bands::bgrp_comm;
  io_roles.image_io = me == 0;
  io_roles.image_io_rank = 0;
  mp_bands::bgrp_comm = mp_images::image_comm;
  local = -3.0;
  xml_io_base::read_rho_xml(dir + "/charge-density", nr1, nr2, nr3, nr1x, nr2x, ipp, npp,
                            local.view());
  io_roles = roles;
  mp_bands::bgrp_comm = bgrp;
  int wrong = 0;
  for (int k = first; k <= last; ++k)
    for (int j = 1; j <= nr2x; ++j)
      for (int i = 1; i <= nr1x; ++i) {
        double want = i <= nr1 && j <= nr2 ? density(i, j, k) : -3.0;
        if (i == 2 && j == 3 && k == 4) want += 1.0;
        wrong += local(offset(i, j, k, first)) != want;
      }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
