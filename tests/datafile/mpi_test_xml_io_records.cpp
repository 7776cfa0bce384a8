// Wavefunction and density record files over processes: the same k point written from one
// process, from one pool and from several pools (with the I/O process in another pool than the
// k point) gives byte-identical files; every file reads back bit-exactly on another layout and
// another plane-wave distribution; missing plane waves read as zeros, surplus bands are
// dropped; density planes written by 3 processes (and by the I/O band group of 2 groups) read
// back on 2; the textual fallback, the missing file, a grid mismatch and a short index map.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datafile/xml_io_records.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_write.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr int nk = 3, nbnd = 4, ng_all = 150;

// Global numbers of the plane waves of k point ik: a pattern with gaps, ending earlier for
// later k points, so that every k point has its own igwx.
bool in_k(int ik, int g) { return g <= ng_all - 10 * ik && (g + 2 * ik) % 4 != 0; }
int ngw_of(int ik) {
  int n = 0;
  for (int g = 1; g <= ng_all; ++g) n += in_k(ik, g) ? 1 : 0;
  return n;
}
cplx coefficient(int ik, int j, int g) {
  return cplx(std::sin(0.37 * g + 1.1 * j + 0.5 * ik), std::cos(0.21 * g * j - ik)) / (1.0 + g);
}

// A process layout: pools of consecutive ranks of `parent`, the I/O process at parent rank io.
struct layout {
  bool member = false;
  MPI_Comm parent = MPI_COMM_NULL, intra = MPI_COMM_NULL, inter = MPI_COMM_NULL;
  int npool = 1, pool = 0, me_pool = 0, nproc_pool = 1;
  bool ionode = false;
  void release() {
    if (!member) return;
    for (MPI_Comm* c : {&parent, &intra, &inter})
      if (*c != MPI_COMM_SELF && *c != MPI_COMM_NULL) MPI_Comm_free(c);
  }
};

// nproc_used first ranks of the world, npool pools, I/O at rank io of them.
layout make_layout(int nproc_used, int npool, int io) {
  layout l;
  const int r = world_rank();
  l.member = r < nproc_used;
  MPI_Comm sub;
  MPI_Comm_split(MPI_COMM_WORLD, l.member ? 0 : MPI_UNDEFINED, r, &sub);
  if (!l.member) return l;
  l.parent = sub;
  l.npool = npool;
  l.nproc_pool = nproc_used / npool;
  l.pool = r / l.nproc_pool;
  l.me_pool = r % l.nproc_pool;
  MPI_Comm_split(sub, l.pool, r, &l.intra);
  MPI_Comm_split(sub, l.me_pool, r, &l.inter);
  l.ionode = r == io;
  return l;
}

// This process's plane waves of ik: those g with (13 g + seed) mod nproc_pool = rank, listed
// from the highest down (any local order must do).
std::vector<int> local_numbers(int ik, const layout& l, int seed, bool extra = false) {
  std::vector<int> igl;
  for (int g = ng_all + (extra ? 20 : 0); g >= 1; --g) {
    const bool present = in_k(ik, g) || (extra && g > ng_all - 10 * ik);
    if (present && (13 * g + seed) % l.nproc_pool == l.me_pool) igl.push_back(g);
  }
  return igl;
}

bool holds(const layout& l, int ik) {
  int first = 0, count = 0;
  xml_io_base::kpoint_pool_range(nk, 1, l.npool, l.pool, first, count);
  return ik >= first && ik < first + count;
}

void write_all(const layout& l, const std::string& tag, int seed) {
  if (!l.member) return;
  for (int ik = 1; ik <= nk; ++ik) {
    std::vector<int> igl = holds(l, ik) ? local_numbers(ik, l, seed) : std::vector<int>{};
    const int ngwl = static_cast<int>(igl.size());
    farray<cplx, 2> wf(std::max(ngwl, 1) + 3, nbnd);  // rows beyond ngwl must not matter
    for (int j = 1; j <= nbnd; ++j) {
      for (int i = 1; i <= ngwl; ++i) wf(i, j) = coefficient(ik, j, igl[i - 1]);
      for (int i = ngwl + 1; i <= wf.extent(1); ++i) wf(i, j) = cplx(99.0, 99.0);
    }
    farray<int, 1> map(std::max(ngwl, 1));
    for (int i = 1; i <= ngwl; ++i) map(i) = igl[i - 1];
    xml_io_base::write_wfc(41, ik, nk, 1, 1, 1, wf.view(), ngw_of(ik), false, nbnd, map.view(),
                           ngwl, tag + "_" + std::to_string(ik) + ".dat", 0.5, l.ionode, 0, l.intra,
                           l.inter, l.parent);
  }
}

std::string bytes_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RecordFiles : testing::Test {
  fatal_stop_handler previous;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  }
  void TearDown() override { set_fatal_stop_handler(previous); }
};

TEST_F(RecordFiles, WavefunctionsDoNotDependOnTheLayout) {
  const int n = world_size();
  layout serial = make_layout(1, 1, 0);
  write_all(serial, "serial", 0);
  // All processes in one pool, the I/O process last.
  layout one_pool = make_layout(n, 1, n - 1);
  write_all(one_pool, "onepool", 1);
  // Two pools (four processes: 2 x 2), the I/O process in the second pool, so that the k points
  // of the first pool travel to it.
  const bool two = n % 2 == 0;
  layout pools;
  if (two) {
    pools = make_layout(n, 2, n - 1);
    write_all(pools, "pools", 2);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() == 0) {
    for (int ik = 1; ik <= nk; ++ik) {
      const std::string s = bytes_of("serial_" + std::to_string(ik) + ".dat");
      ASSERT_GT(s.size(), 16u * ngw_of(ik) * nbnd);
      EXPECT_TRUE(strata_magic("serial_" + std::to_string(ik) + ".dat"));
      EXPECT_EQ(s, bytes_of("onepool_" + std::to_string(ik) + ".dat")) << "k point " << ik;
      if (two) {
        EXPECT_EQ(s, bytes_of("pools_" + std::to_string(ik) + ".dat")) << "k point " << ik;
      }
    }
  }

  // Read back on yet another layout: pools of single processes (every k point on its own
  // process when there are 3 or more), the I/O process first, another local order.
  layout reader = make_layout(n, n >= 3 ? n : 1, 0);
  for (int ik = 1; ik <= nk; ++ik) {
    const bool mine = holds(reader, ik);
    std::vector<int> igl = mine ? local_numbers(ik, reader, 5) : std::vector<int>{};
    const int ngwl = static_cast<int>(igl.size());
    farray<int, 1> map(std::max(ngwl, 1));
    for (int i = 1; i <= ngwl; ++i) map(i) = igl[i - 1];
    farray<cplx, 2> wf(std::max(ngwl, 1), nbnd + 1);
    for (std::size_t i = 0; i < wf.size(); ++i) wf.data()[i] = cplx(-7.0, 7.0);
    int ispin = 0, nspin = 0, ngw = 0, nb = 0;
    double scalef = 0.0;
    xml_io_base::read_wfc(42, ik, nk, 1, ispin, nspin, wf.view(), ngw, nb, map.view(), ngwl,
                          "serial_" + std::to_string(ik) + ".dat", scalef, reader.ionode, 0,
                          reader.intra, reader.inter, reader.parent);
    EXPECT_EQ(ngw, ngw_of(ik));
    EXPECT_EQ(nb, nbnd);
    EXPECT_EQ(ispin, 1);
    EXPECT_EQ(nspin, 1);
    EXPECT_EQ(scalef, 0.5);
    if (!mine) continue;
    for (int j = 1; j <= nbnd; ++j)
      for (int i = 1; i <= ngwl; ++i)
        ASSERT_EQ(wf(i, j), coefficient(ik, j, igl[i - 1])) << ik << " " << j << " " << i;
    // The column beyond the file's bands is left alone.
    for (int i = 1; i <= ngwl; ++i) EXPECT_EQ(wf(i, nbnd + 1), cplx(-7.0, 7.0));
  }
  for (layout* l : {&serial, &one_pool, &pools, &reader}) l->release();
}

TEST_F(RecordFiles, MissingPlaneWavesReadAsZeroAndSurplusBandsAreDropped) {
  const int n = world_size();
  layout writer = make_layout(n, 1, 0);
  write_all(writer, "short", 3);
  // The reader's k point has 20 more plane waves above the file's igwx, and room for 2 bands.
  layout reader = make_layout(n, 1, n - 1);
  const int ik = 2;
  std::vector<int> igl = local_numbers(ik, reader, 4, true);
  const int ngwl = static_cast<int>(igl.size());
  farray<int, 1> map(std::max(ngwl, 1));
  for (int i = 1; i <= ngwl; ++i) map(i) = igl[i - 1];
  farray<cplx, 2> wf(std::max(ngwl, 1), 2);
  for (std::size_t i = 0; i < wf.size(); ++i) wf.data()[i] = cplx(3.0, 3.0);
  int ispin = 0, nspin = 0, ngw = 0, nb = 0;
  double scalef = 0.0;
  xml_io_base::read_wfc(42, ik, nk, 1, ispin, nspin, wf.view(), ngw, nb, map.view(), ngwl,
                        "short_2.dat", scalef, reader.ionode, 0, reader.intra, reader.inter,
                        reader.parent);
  EXPECT_EQ(nb, nbnd);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= ngwl; ++i) {
      const int g = igl[i - 1];
      const cplx want = in_k(ik, g) ? coefficient(ik, j, g) : cplx(0.0, 0.0);
      ASSERT_EQ(wf(i, j), want) << "g " << g;
    }
  writer.release();
  reader.release();
}

TEST_F(RecordFiles, WavefunctionFailuresStopEveryProcess) {
  const int n = world_size();
  layout l = make_layout(n, 1, 0);
  farray<cplx, 2> wf(4, 1);
  farray<int, 1> map(2);
  map(1) = 1;
  map(2) = 2;
  // Three local plane waves and an index map of two.
  auto info = stop_of([&] {
    xml_io_base::write_wfc(41, 1, 1, 1, 1, 1, wf.view(), 3, false, 1, map.view(), 3, "bad.dat", 1.0,
                           l.ionode, 0, l.intra, l.inter, l.parent);
  });
  EXPECT_EQ(info.routine, "set_kpoint_vars ");
  EXPECT_EQ(info.message, "wrong size ngl");
  EXPECT_EQ(info.code, 1);
  int ispin, nspin, ngw, nb;
  double scalef;
  info = stop_of([&] {
    xml_io_base::read_wfc(42, 1, 1, 1, ispin, nspin, wf.view(), ngw, nb, map.view(), 2,
                          "no_such_file.dat", scalef, l.ionode, 0, l.intra, l.inter, l.parent);
  });
  EXPECT_EQ(info.routine, "read_wfc ");
  EXPECT_EQ(info.message, "cannot open restart file for reading");
  EXPECT_GT(info.code, 0);
  l.release();
  // A file that cannot be created goes to the toolkit's handler, which stops the run (here its
  // abort hook throws instead), on one process.
  layout serial = make_layout(1, 1, 0);
  if (serial.member) {
    struct toolkit_stop {};
    strata_error_list::abort_hook = [] { throw toolkit_stop{}; };
    bool stopped = false;
    try {
      xml_io_base::write_wfc(41, 1, 1, 1, 1, 1, wf.view(), 2, false, 1, map.view(), 2,
                             "no_such_dir/x.dat", 1.0, serial.ionode, 0, serial.intra, serial.inter,
                             serial.parent);
    } catch (const toolkit_stop&) {
      stopped = true;
    }
    strata_error_list::abort_hook = nullptr;
    EXPECT_TRUE(stopped);
  }
  serial.release();
}

// The non-self-consistent Wannier run: an evc0 file also leaves "cp_wf.dat", one unformatted
// record per band holding the band's global vector (zeros where no plane wave is); other names
// leave none.
TEST_F(RecordFiles, Evc0BandsAreCopiedToCpWfInTheWannierRun) {
  const int n = world_size();
  layout l = make_layout(n, 1, n - 1);
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() == 0) std::filesystem::remove("cp_wf.dat");
  MPI_Barrier(MPI_COMM_WORLD);
  xml_io_base::cp_wf_copy = true;
  write_all(l, "plain", 6);
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_FALSE(std::filesystem::exists("cp_wf.dat"));
  MPI_Barrier(MPI_COMM_WORLD);
  const int ik = 1;
  std::vector<int> igl = local_numbers(ik, l, 7);
  const int ngwl = static_cast<int>(igl.size());
  farray<cplx, 2> wf(std::max(ngwl, 1), nbnd);
  for (int j = 1; j <= nbnd; ++j)
    for (int i = 1; i <= ngwl; ++i) wf(i, j) = coefficient(ik, j, igl[i - 1]);
  farray<int, 1> map(std::max(ngwl, 1));
  for (int i = 1; i <= ngwl; ++i) map(i) = igl[i - 1];
  xml_io_base::write_wfc(41, ik, 1, 1, 1, 1, wf.view(), ngw_of(ik), false, nbnd, map.view(), ngwl,
                         "evc01.dat", 1.0, l.ionode, 0, l.intra, l.inter, l.parent);
  xml_io_base::cp_wf_copy = false;
  MPI_Barrier(MPI_COMM_WORLD);
  if (l.ionode) {
    int igwx = 0;
    for (int g = 1; g <= ng_all; ++g)
      if (in_k(ik, g)) igwx = g;
    ASSERT_EQ(file_units::open(61, {.file = "cp_wf.dat", .status = "old", .form = "unformatted"}),
              0);
    std::vector<cplx> band(static_cast<std::size_t>(igwx));
    for (int j = 1; j <= nbnd; ++j) {
      std::int64_t bytes = 0;
      ASSERT_EQ(file_units::next_record_length(61, bytes), 0);
      ASSERT_EQ(bytes, static_cast<std::int64_t>(sizeof(cplx)) * igwx) << "band " << j;
      ASSERT_EQ(file_units::read_items(61, band), 0);
      for (int g = 1; g <= igwx; ++g)
        ASSERT_EQ(band[static_cast<std::size_t>(g - 1)],
                  in_k(ik, g) ? coefficient(ik, j, g) : cplx(0.0, 0.0))
            << "band " << j << " g " << g;
    }
    std::int64_t bytes = 0;
    EXPECT_NE(file_units::next_record_length(61, bytes), 0) << "more records than bands";
    file_units::close(61);
  }
  l.release();
}

// ---- density planes ----

constexpr int nr1 = 6, nr2 = 5, nr3 = 7, nr1x = 7, nr2x = 6;
double density(int i, int j, int k) { return std::exp(-0.1 * i) * std::sin(0.7 * j + 0.3 * k) + k; }

// Planes 1..nr3 over nproc processes: the first takes `head` planes, the rest share the others.
void plane_split(int nproc, int head, std::vector<int>& ipp, std::vector<int>& npp) {
  ipp.assign(nproc, 0);
  npp.assign(nproc, 0);
  if (nproc == 1) {
    npp[0] = nr3;
    return;
  }
  npp[0] = head;
  const int rest = nr3 - head;
  for (int q = 1; q < nproc; ++q) npp[q] = rest / (nproc - 1) + (q <= rest % (nproc - 1) ? 1 : 0);
  for (int q = 1; q < nproc; ++q) ipp[q] = ipp[q - 1] + npp[q - 1];
}

farray<double, 1> local_planes(int me, const std::vector<int>& ipp, const std::vector<int>& npp,
                               double fill) {
  farray<double, 1> rho(static_cast<long>(nr1x) * nr2x * std::max(npp[me], 1));
  for (std::size_t i = 0; i < rho.size(); ++i) rho.data()[i] = fill;
  for (int k = ipp[me] + 1; k <= ipp[me] + npp[me]; ++k)
    for (int j = 1; j <= nr2; ++j)
      for (int i = 1; i <= nr1; ++i)
        rho(1 + (i - 1) + (j - 1) * nr1x + static_cast<long>(k - ipp[me] - 1) * nr1x * nr2x) =
            fill < 0 ? density(i, j, k) : fill;
  return rho;
}

// Runs `call` with the image, band group and I/O role of the first nproc_used processes.
template <class F>
void on_image(int nproc_used, F&& call) {
  const int r = world_rank();
  MPI_Comm sub;
  MPI_Comm_split(MPI_COMM_WORLD, r < nproc_used ? 0 : MPI_UNDEFINED, r, &sub);
  if (sub == MPI_COMM_NULL) return;
  const MPI_Comm image = mp_images::image_comm, bgrp = mp_bands::bgrp_comm;
  const auto roles = io_roles;
  mp_images::image_comm = sub;
  mp_bands::bgrp_comm = sub;
  io_roles.image_io = r == 0;
  io_roles.image_io_rank = 0;
  call(sub);
  mp_images::image_comm = image;
  mp_bands::bgrp_comm = bgrp;
  io_roles = roles;
  MPI_Comm_free(&sub);
}

// Binary files read back bit for bit; textual ones to the 16 digits they hold.
void read_and_check(int nproc_used, const std::string& base, double tol = 0.0) {
  on_image(nproc_used, [&](MPI_Comm sub) {
    const int me = mp::mp_rank(sub), np = mp::mp_size(sub);
    std::vector<int> ipp, npp;
    plane_split(np, 4, ipp, npp);
    farray<double, 1> rho = local_planes(me, ipp, npp, 123.0);
    xml_io_base::read_rho_xml(base, nr1, nr2, nr3, nr1x, nr2x, ipp, npp, rho.view());
    for (int k = ipp[me] + 1; k <= ipp[me] + npp[me]; ++k)
      for (int j = 1; j <= nr2x; ++j)
        for (int i = 1; i <= nr1x; ++i) {
          const double v =
              rho(1 + (i - 1) + (j - 1) * nr1x + static_cast<long>(k - ipp[me] - 1) * nr1x * nr2x);
          // Padding beyond nr1 x nr2 keeps what it held.
          const double want = i <= nr1 && j <= nr2 ? density(i, j, k) : 123.0;
          if (tol == 0.0) {
            ASSERT_EQ(v, want) << i << j << k;
          } else {
            ASSERT_NEAR(v, want, tol * std::abs(want)) << i << j << k;
          }
        }
  });
}

TEST_F(RecordFiles, DensityPlanesMoveBetweenLayouts) {
  const int n = world_size();
  // Written by three processes (planes 3, 2, 2), the I/O process first; and by one.
  on_image(std::min(n, 3), [&](MPI_Comm sub) {
    const int me = mp::mp_rank(sub), np = mp::mp_size(sub);
    std::vector<int> ipp, npp;
    plane_split(np, 3, ipp, npp);
    farray<double, 1> rho = local_planes(me, ipp, npp, -1.0);
    xml_io_base::write_rho_xml("rho3", rho.view(), nr1, nr2, nr3, nr1x, nr2x, ipp, npp, me == 0,
                               sub, MPI_COMM_SELF);
  });
  on_image(1, [&](MPI_Comm sub) {
    std::vector<int> ipp, npp;
    plane_split(1, 0, ipp, npp);
    farray<double, 1> rho = local_planes(0, ipp, npp, -1.0);
    xml_io_base::write_rho_xml("rho1", rho.view(), nr1, nr2, nr3, nr1x, nr2x, ipp, npp, true, sub,
                               MPI_COMM_SELF);
  });
  // Two band groups of two: the second group, without the I/O process, holds other values that
  // must not reach the file.
  if (n == 4) {
    const int r = world_rank();
    MPI_Comm intra, inter;
    MPI_Comm_split(MPI_COMM_WORLD, r / 2, r, &intra);
    MPI_Comm_split(MPI_COMM_WORLD, r % 2, r, &inter);
    std::vector<int> ipp, npp;
    plane_split(2, 5, ipp, npp);
    farray<double, 1> rho = local_planes(r % 2, ipp, npp, r / 2 == 0 ? -1.0 : 55.0);
    xml_io_base::write_rho_xml("rho_groups", rho.view(), nr1, nr2, nr3, nr1x, nr2x, ipp, npp,
                               r == 0, intra, inter);
    MPI_Comm_free(&intra);
    MPI_Comm_free(&inter);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() == 0) {
    EXPECT_TRUE(strata_magic("rho3.dat"));
    EXPECT_EQ(bytes_of("rho3.dat"), bytes_of("rho1.dat"));
    if (n == 4) {
      EXPECT_EQ(bytes_of("rho_groups.dat"), bytes_of("rho1.dat"));
    }
  }
  read_and_check(std::min(n, 2), "rho3");
  read_and_check(n, "rho3");
}

TEST_F(RecordFiles, DensityFallbacksAndMismatches) {
  // A textual file under the ".xml" name only.
  if (world_rank() == 0) {
    const int u = 43;
    strata_open_write(u, std::string("rho_text.xml"));
    strata_write_begin(u, "CHARGE-DENSITY");
    std::string attr;
    strata_write_attr(attr, "nr1", nr1, {.first = true});
    strata_write_attr(attr, "nr2", nr2);
    strata_write_attr(attr, "nr3", nr3);
    strata_write_empty(u, "INFO", attr);
    farray<double, 1> plane(nr1 * nr2);
    for (int k = 1; k <= nr3; ++k) {
      for (int j = 1; j <= nr2; ++j)
        for (int i = 1; i <= nr1; ++i) plane(i + (j - 1) * nr1) = density(i, j, k);
      strata_write_dat(u, "z." + std::to_string(k), plane);
    }
    strata_write_end(u, "CHARGE-DENSITY");
    strata_close_write(u);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_FALSE(world_rank() == 0 && strata_magic("rho_text.xml"));
  read_and_check(world_size(), "rho_text", 1e-14);

  on_image(world_size(), [&](MPI_Comm sub) {
    const int me = mp::mp_rank(sub), np = mp::mp_size(sub);
    std::vector<int> ipp, npp;
    plane_split(np, 4, ipp, npp);
    farray<double, 1> rho = local_planes(me, ipp, npp, 0.0);
    auto info = stop_of([&] {
      xml_io_base::read_rho_xml("absent", nr1, nr2, nr3, nr1x, nr2x, ipp, npp, rho.view());
    });
    EXPECT_EQ(info.routine, "read_rho_xml");
    EXPECT_EQ(info.message, "searching for absent.xml");
    EXPECT_EQ(info.code, 10);
    // The file's grid has nr3 = 7 planes; a run with 8 is refused.
    std::vector<int> ipp8 = ipp, npp8 = npp;
    npp8[np - 1] += 1;
    farray<double, 1> rho8(static_cast<long>(nr1x) * nr2x * (npp8[me] + 1));
    info = stop_of([&] {
      xml_io_base::read_rho_xml("rho_text", nr1, nr2, nr3 + 1, nr1x, nr2x, ipp8, npp8, rho8.view());
    });
    EXPECT_EQ(info.routine, "read_rho_xml");
    EXPECT_EQ(info.message, "dimensions do not match");
    EXPECT_EQ(info.code, 1);
  });
}

TEST(KpointPools, BlocksFollowTheDivisionRule) {
  struct row {
    int nk, kunit, npool;
    std::vector<int> first, count;
  };
  // 10 points over 4 pools: 1-3, 4-6, 7-8, 9-10; blocks of two: 4 points in 3 pools give 2, 2, 0.
  const std::vector<row> rows = {{10, 1, 4, {1, 4, 7, 9}, {3, 3, 2, 2}},
                                 {4, 2, 3, {1, 3, 5}, {2, 2, 0}},
                                 {8, 2, 2, {1, 5}, {4, 4}},
                                 {3, 1, 1, {1}, {3}}};
  for (const row& r : rows)
    for (int p = 0; p < r.npool; ++p) {
      int first = 0, count = 0;
      xml_io_base::kpoint_pool_range(r.nk, r.kunit, r.npool, p, first, count);
      EXPECT_EQ(first, r.first[p]) << r.nk << " " << r.npool << " " << p;
      EXPECT_EQ(count, r.count[p]) << r.nk << " " << r.npool << " " << p;
    }
}

}  // namespace
