// The blip coefficients of every process arrive on the output process (tarvel2blip_get), and the
// CASINO options file read by the I/O process alone reaches every process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "groundstate/casino/tarvel2blip.hpp"
#include "groundstate/casino/tarvel2casino.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"

using namespace sorvane;
namespace tb = sorvane::tarvel2blip;
using cplx = std::complex<double>;

TEST(BlipGet, EveryProcessesCoefficientsReachTheOutputProcess) {
  int rank = 0, nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  cell_base::at.fill(0.0);
  for (int i = 1; i <= 3; ++i) cell_base::at(i, i) = 1.0;
  cell_base::alat = 6.0;
  control_flags::gamma_only = true;
  std::vector<double> g;
  for (int i = 0; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j)
      for (int k = -2; k <= 2; ++k)
        if (i > 0 || (i == 0 && (j > 0 || (j == 0 && k >= 0))))
          g.insert(g.end(), {1.0 * i, 1.0 * j, 1.0 * k});
  const int n = static_cast<int>(g.size() / 3);
  tb::tarvel2blip_init(n, fview<const double, 2>(g.data(), 3, n), 1.0);
  // Process p holds (p + 1) times one real orbital; odd processes two orbitals.
  std::vector<cplx> psi(n);
  for (int ig = 0; ig < n; ++ig) psi[ig] = cplx(1.0 / (1 + ig), ig == 0 ? 0.0 : 0.1 * ig);
  tb::tarvel2blip_transform(psi);
  const farray<cplx, 1> reference = tb::psic;
  std::vector<cplx> scaled(n);
  for (int ig = 0; ig < n; ++ig) scaled[ig] = psi[ig] * double(rank + 1);
  if (rank % 2 == 1)
    tb::tarvel2blip_transform2(scaled, scaled);
  else
    tb::tarvel2blip_transform(scaled);
  // Node 0 first: a get from the output process itself moves nothing, so it still holds its own.
  for (int node = 0; node < nproc; ++node) {
    tb::tarvel2blip_get(node, rank, 0, MPI_COMM_WORLD);
    if (rank != 0) continue;
    EXPECT_EQ(tb::norb_psic, node % 2 == 1 ? 2 : 1) << node;
    for (long p = 1; p <= static_cast<long>(tb::psic.size()); ++p) {
      const double re = reference(p).real() * (node + 1);
      ASSERT_NEAR(tb::psic(p).real(), re, 1e-12) << node;
      ASSERT_NEAR(tb::psic(p).imag(), node % 2 == 1 ? re : 0.0, 1e-11) << node;
    }
  }
  tb::tarvel2blip_cleanup();
  control_flags::gamma_only = false;
}

TEST(CasinoOptions, ReadOnTheIoProcessAndBroadcast) {
  int rank = 0, nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  const auto previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
  const MPI_Comm saved_comm = mp_images::image_comm;
  const io_roles_record saved_roles = io_roles;
  mp_images::image_comm = MPI_COMM_WORLD;
  io_roles.image_io = rank == 0;
  io_roles.image_io_rank = 0;
  int pid = ::getpid();
  MPI_Bcast(&pid, 1, MPI_INT, 0, MPI_COMM_WORLD);
  // Only the I/O process sees the file (a directory of its own per run).
  const auto dir = std::filesystem::temp_directory_path() /
                   ("casino_opts_" + std::to_string(pid) + "_" + std::to_string(nproc));
  const std::string file = (dir / "tarvel2casino.dat").string();
  const std::string local = rank == 0 ? file : file + ".absent";
  if (rank == 0) {
    std::filesystem::create_directories(dir);
    std::ofstream(file) << "&inputpp blip_multiplicity = 1.75, blip_convert = .false.\n"
                           " n_points_for_test = 3 /\n";
  }
  casino_export::blip_convert = casino_export::blip_binary = true;
  casino_export::read_options(local);
  EXPECT_EQ(casino_export::blip_multiplicity, 1.75);
  EXPECT_FALSE(casino_export::blip_convert);
  EXPECT_FALSE(casino_export::blip_binary);
  EXPECT_EQ(casino_export::n_points_for_test, 3);
  // A malformed file is read up to its error, which is ignored: the run goes on.
  if (rank == 0) std::ofstream(file) << "&inputpp blip_convert = 7x /\n";
  bool stopped = false;
  try {
    casino_export::read_options(local);
  } catch (const fatal_stop_error&) {
    stopped = true;
  }
  EXPECT_FALSE(stopped);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank == 0) std::filesystem::remove_all(dir);
  mp_images::image_comm = saved_comm;
  io_roles = saved_roles;
  set_fatal_stop_handler(previous);
}
