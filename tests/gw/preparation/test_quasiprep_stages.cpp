// The stage order of quasiprep's driver, with recording doubles bound in its table of stage
// operations: for every restart_quasiel in {-1, 1, 2, 3, 7}, lanczos_restart in {0, 2, 4} and
// the flags l_semicore, l_semicore_read, l_bse, the "USE RESTART" lines and the stage calls in
// order, against the stages the restart table says must run. Also the Coulomb matrix read back
// from ".uterms", the kernel before the exchange energies, and the stop of a routine that is not
// in the program yet.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/preparation/produce_wannier_gamma.hpp"
#include "gw/preparation/quasiprep.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "structure/spin_layout.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::wannier_gw;

namespace {

struct mpi_environment : testing::Environment {
  void SetUp() override {
    int started = 0;
    MPI_Initialized(&started);
    if (!started) MPI_Init(nullptr, nullptr);
    mp_world::mp_world_start(MPI_COMM_WORLD);
    mp_images::image_comm = MPI_COMM_WORLD;
    set_fatal_stop_handler(throwing_fatal_stop_handler);
  }
  void TearDown() override {
    mp_world::mp_world_end();
    MPI_Finalize();
  }
};
const auto* env = testing::AddGlobalTestEnvironment(new mpi_environment);

constexpr int nbnd = 4, npwx = 3;

// A loaded Gamma-point run of one spin: 4 bands on 3 plane waves, evc allocated.
void load_model_run() {
  band_set::nbnd = nbnd;
  spin_layout::nspin = 1;
  spin_layout::lsda = false;
  kpoint_basis::npwx = npwx;
  kpoint_basis::npw = npwx;
  gvecw::ecutwfc = 15.0;
  band_set::et = farray<double, 2>(nbnd, 1);
  wavefunctions_module::evc = farray<cplx, 2>(npwx, nbnd);
  deallocate_wannier();
  allocate_wannier(nbnd, 1, 0, npwx, false);
  io_files::tmp_dir = fixed_text("./", io_files::name_length);
  io_files::prefix = fixed_text("stages", io_files::name_length);
  vg_q_ready = false;
}

struct recorder {
  std::vector<std::string> calls;
  bool vpot_symmetric = true;  // the matrix handed to write_vpot_matrix is the one of .uterms
  int basis_size = 6;          // what the o_bands double leaves in numw_prod

  stage_operations table() {
    stage_operations t;
    auto rec = [this](std::string s) { calls.push_back(std::move(s)); };
    auto plain = [rec](const char* name) { return [rec, name](auto&&...) { rec(name); }; };
    t.max_ngm_set = plain("max_ngm_set");
    t.calculate_vg0 = plain("calculate_vg0");
    t.read_vg0 = plain("read_vg0");
    t.read_wavefunctions = [rec](int is) { rec("read(" + std::to_string(is) + ")"); };
    t.update_numwp = plain("update_numwp");
    t.hybrid_setup = plain("hybrid_setup");
    t.hybrid_exxinit = plain("hybrid_exxinit");
    t.wfc_gamma_real = plain("wfc_gamma_real");
    t.write_wfc_plot = plain("write_wfc_plot");
    t.energies_xc = plain("energies_xc");
    t.write_energies_xc = plain("write_energies_xc");
    t.go_wannier = plain("go_wannier");
    t.write_wannier_matrix = plain("write_wannier_matrix");
    t.read_wannier_matrix = plain("read_wannier_matrix");
    t.rotate_wannier_gamma = plain("rotate_wannier_gamma");
    t.fake_conduction_wannier = plain("fake_conduction_wannier");
    t.fake_conduction_real = plain("fake_conduction_real");
    t.fake_conduction_wannier_real = plain("fake_conduction_wannier_real");
    t.free_fake_conduction = plain("free_fake_conduction");
    t.evc_to_real = plain("evc_to_real");
    t.o_basis_init = plain("o_basis_init");
    t.o_bands = [this, rec](const farray<int, 1>&, fview<double, 2>, int& numw, fview<cplx, 2>,
                            double, double, int) {
      rec("o_bands");
      numw = basis_size;
    };
    t.v_basis = plain("v_basis");
    t.o_extra_pw = plain("o_extra_pw");
    t.o_basis_write = [rec](int numw, fview<cplx, 2>, bool, double, bool) {
      rec("o_basis_write(" + std::to_string(numw) + ")");
    };
    // The Coulomb matrix file: record iw holds 100 iw + j for j = 1 .. iw, then padding.
    t.wannier_uterms = [this, rec](int, int, int, int, double) {
      rec("wannier_uterms");
      const int unit = 77;
      file_units::open_spec s;
      s.file = "./stages.uterms";
      s.status = "replace";
      s.form = "unformatted";
      EXPECT_EQ(file_units::open(unit, s), 0);
      for (int iw = 1; iw <= basis_size; ++iw) {
        std::vector<double> r(basis_size, -1.0);
        for (int j = 1; j <= iw; ++j) r[j - 1] = 100.0 * iw + j;
        file_units::write_items(unit, r);
      }
      file_units::close(unit);
    };
    t.write_vpot_matrix = [this, rec](fview<const double, 2> m, int selector) {
      rec("write_vpot_matrix(" + std::to_string(selector) + ")");
      for (int a = 1; a <= basis_size; ++a)
        for (int b = 1; b <= basis_size; ++b)
          if (m(a, b) != 100.0 * std::max(a, b) + std::min(a, b)) vpot_symmetric = false;
    };
    t.pola_partial = plain("pola_partial");
    t.pola_basis_lanczos = [rec](int, int n, int numw, int, int) {
      rec("pola_basis_lanczos(" + std::to_string(n) + "," + std::to_string(numw) + ")");
    };
    t.pola_basis_lanczos_real = plain("pola_basis_lanczos_real");
    t.global_pola_lanczos = plain("global_pola_lanczos");
    t.self_basis_lanczos = plain("self_basis_lanczos");
    t.self_basis_lanczos_real = plain("self_basis_lanczos_real");
    t.global_self_lanczos = [rec](int, int, double, int&, int, int numw, double, int, bool,
                                  int state, bool) {
      rec("global_self_lanczos(" + std::to_string(state) + "," + std::to_string(numw) + ")");
    };
    t.calculate_wing = plain("calculate_wing");
    t.dft_exchange = plain("dft_exchange");
    t.setup_exx_cus = plain("setup_exx_cus");
    t.dft_exchange_fast = plain("dft_exchange_fast");
    t.free_memory_exx_cus = plain("free_memory_exx_cus");
    t.semicore = plain("semicore");
    t.semicore_read = [rec](int, int numw, int) {
      rec("semicore_read(" + std::to_string(numw) + ")");
    };
    t.write_pola_basis = plain("write_pola_basis");
    t.wannier_bse = plain("wannier_bse");
    t.pc_operator = plain("pc_operator");
    return t;
  }
};

// A line with its blanks collapsed: words separated by one blank.
std::string words(const std::string& line) {
  std::istringstream in(line);
  std::string out, w;
  while (in >> w) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The "USE RESTART" lines, the skip line and the completion line of a report, in order.
std::vector<std::string> stage_lines(const std::string& report) {
  std::vector<std::string> out;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.find("USE RESTART") != std::string::npos ||
        line.find("SKIPPED") != std::string::npos ||
        line.find("QUASIPREP COMPLETED") != std::string::npos)
      out.push_back(words(line));
  return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& block) {
  to.insert(to.end(), block.begin(), block.end());
}

struct row {
  int restart, lanczos;
  bool semicore, semicore_read, bse;
};

std::string name_of(const row& r) {
  return "restart_quasiel=" + std::to_string(r.restart) +
         " lanczos_restart=" + std::to_string(r.lanczos) +
         " l_semicore=" + std::to_string(r.semicore) +
         " l_semicore_read=" + std::to_string(r.semicore_read) + " l_bse=" + std::to_string(r.bse);
}

// What the restart table says for one row: the stages from restart_quasiel on (0-6; none of them
// from 7 on), stages 3-5 dropped by lanczos_restart 2 or 3, 4 and 5 only with their flags; the
// Lanczos sub-stages from lanczos_restart on; numw_prod as o_bands leaves it, or raised by one
// for the periodic kernel when an earlier run made the basis.
void expected(const row& r, int numw_in, int basis, std::vector<std::string>& calls,
              std::vector<std::string>& lines) {
  const int first = r.restart <= 0 ? 0 : r.restart;
  auto runs = [&](int stage) { return stage >= first && first <= 6; };
  const bool skip35 = r.lanczos == 2 || r.lanczos == 3;
  const int numw = r.restart > 1 ? numw_in + 1 : basis;
  const std::string n = std::to_string(numw);
  calls = {"max_ngm_set"};
  lines = {"USE RESTART: 1"};
  if (runs(0))
    append(calls, {"calculate_vg0", "read(1)", "wfc_gamma_real", "energies_xc", "write_energies_xc",
                   "go_wannier", "wfc_gamma_real", "write_wannier_matrix"});
  if (runs(1))
    append(calls, {"read_vg0", "read_wannier_matrix", "read(1)", "rotate_wannier_gamma",
                   "fake_conduction_wannier", "free_fake_conduction", "o_bands",
                   "o_basis_write(" + n + ")", "wannier_uterms", "write_vpot_matrix(0)"});
  if (runs(2)) {
    append(calls, {"read_vg0", "read(1)", "read_wannier_matrix", "rotate_wannier_gamma"});
    if (r.lanczos <= 0) append(calls, {"pola_basis_lanczos(" + n + "," + n + ")"});
    if (r.lanczos <= 1) append(calls, {"read(1)", "global_pola_lanczos"});
    if (r.lanczos <= 2) append(calls, {"read(1)", "self_basis_lanczos"});
    if (r.lanczos <= 3) append(calls, {"read(1)", "global_self_lanczos(1," + n + ")"});
    append(lines, {"USE RESTART: 2 LANCZOS RESTART:0", "USE RESTART: 2 LANCZOS_RESTART:1",
                   "USE RESTART: 2 LANCZOS_RESTART:2", "USE RESTART: 2 LANCZOS_RESTART:3"});
  }
  if (runs(3) && !skip35) append(calls, {"read_vg0", "calculate_wing", "read(1)", "dft_exchange"});
  if (runs(4) && !skip35 && r.semicore) append(calls, {"read(1)", "semicore"});
  if (runs(5) && !skip35 && r.semicore_read)
    append(calls, {"read_vg0", "read(1)", "semicore_read(" + n + ")"});
  if (r.bse)
    append(calls,
           {"read_wannier_matrix", "read(1)", "rotate_wannier_gamma", "read_vg0", "wannier_bse"});
  append(lines, {"USE RESTART: 3 LANCZOS_RESTART /=2,3", "USE RESTART: 4 LANCZOS_RESTART /=2,3",
                 "USE RESTART: 5 LANCZOS_RESTART /=2,3"});
  if (skip35 && first <= 5) {
    const int from = std::max(first, 3);
    lines.push_back(std::string(from == 5 ? "STAGE 5" : "STAGES " + std::to_string(from) + "-5") +
                    " SKIPPED WITH LANCZOS_RESTART: " + std::to_string(r.lanczos));
  }
  lines.push_back("QUASIPREP COMPLETED");
}

}  // namespace

TEST(QuasiprepStages, RestartTable) {
  std::vector<row> rows;
  for (int restart : {-1, 1, 2, 3, 7})
    for (int lanczos : {0, 2, 4})
      for (int flags = 0; flags < 8; ++flags)
        rows.push_back({restart, lanczos, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0});
  ASSERT_EQ(rows.size(), 120u);
  for (const row& r : rows) {
    SCOPED_TRACE(name_of(r));
    load_model_run();
    gw_run_options o;
    o.num_nbndv(1) = 2;
    o.num_nbnds = 4;
    o.numw_prod = 10;
    o.restart_quasiel = r.restart;
    o.lanczos_restart = r.lanczos;
    o.l_semicore = r.semicore;
    o.l_semicore_read = r.semicore_read;
    o.l_bse = r.bse;
    recorder rec;
    std::string report;
    {
      capture_unit6 out;
      produce_wannier_gamma(o, rec.table());
      report = out.text();
    }
    std::vector<std::string> calls, lines;
    expected(r, 10, rec.basis_size, calls, lines);
    EXPECT_EQ(rec.calls, calls);
    EXPECT_EQ(stage_lines(report), lines);
    EXPECT_TRUE(rec.vpot_symmetric);
    EXPECT_FALSE(wavefunctions_module::evc.allocated());
    // The driver's overwrites of the input.
    EXPECT_FALSE(o.l_zero);
    EXPECT_TRUE(o.l_wing);
    if (r.restart <= 2) {
      EXPECT_EQ(o.n_pola_lanczos, r.restart > 1 ? 11 : rec.basis_size);
    }
  }
}

// A restarted run with the periodic kernel gets exactly one more basis vector (the constant one
// of the kernel); with the truncated kernel none, and no kernel is read.
TEST(QuasiprepStages, NumwProdRaisedOnceForThePeriodicKernel) {
  for (bool truncated : {false, true}) {
    load_model_run();
    gw_run_options o;
    o.restart_quasiel = 2;
    o.numw_prod = 37;
    o.lanczos_restart = 2;  // stages 3-5 skipped: stage 2 alone reads the kernel
    o.l_truncated_coulomb = truncated;
    recorder rec;
    capture_unit6 out;
    produce_wannier_gamma(o, rec.table());
    EXPECT_EQ(o.numw_prod, truncated ? 37 : 38);
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "read_vg0"), truncated ? 0 : 1);
    EXPECT_FALSE(o.l_wing == truncated);
  }
}

// With l_exchange the exchange energies come after the kernel: computed in a fresh run (and not
// again in stage 0), read in a restarted one.
TEST(QuasiprepStages, KernelBeforeExchangeEnergies) {
  for (int restart : {-1, 1}) {
    load_model_run();
    deallocate_wannier();
    control_flags::gamma_only = true;
    gw_run_options o;
    o.restart_quasiel = restart;
    o.l_exchange = true;
    recorder rec;
    capture_unit6 out;
    quasiprep_after_load(o, rec.table());
    const auto& c = rec.calls;
    const auto exchange = std::find(c.begin(), c.end(), "dft_exchange");
    ASSERT_NE(exchange, c.end());
    const char* kernel = restart <= 0 ? "calculate_vg0" : "read_vg0";
    const auto k = std::find(c.begin(), c.end(), kernel);
    ASSERT_NE(k, c.end());
    EXPECT_LT(k - c.begin(), exchange - c.begin());
    EXPECT_EQ(std::count(c.begin(), c.end(), "calculate_vg0"), restart <= 0 ? 1 : 0);
    deallocate_wannier();
  }
}

// The program's own table: the landed routines run; the first that lacks its input files stops
// the run naming itself.
TEST(QuasiprepStages, MissingRoutineStops) {
  load_model_run();
  gw_run_options o;
  stage_operations t = landed_stage_operations();
  recorder rec;
  const stage_operations doubles = rec.table();
  t.max_ngm_set = doubles.max_ngm_set;
  t.calculate_vg0 = doubles.calculate_vg0;
  t.read_wavefunctions = doubles.read_wavefunctions;
  // Stages 0 and 1 are in the program; here their routines are the doubles, and a later one
  // stops.
  t.wfc_gamma_real = doubles.wfc_gamma_real;
  t.energies_xc = doubles.energies_xc;
  t.write_energies_xc = doubles.write_energies_xc;
  t.go_wannier = doubles.go_wannier;
  t.write_wannier_matrix = doubles.write_wannier_matrix;
  t.read_wannier_matrix = doubles.read_wannier_matrix;
  t.rotate_wannier_gamma = doubles.rotate_wannier_gamma;
  t.read_vg0 = doubles.read_vg0;
  t.fake_conduction_wannier = doubles.fake_conduction_wannier;
  t.free_fake_conduction = doubles.free_fake_conduction;
  t.o_bands = doubles.o_bands;
  t.o_basis_write = doubles.o_basis_write;
  t.wannier_uterms = doubles.wannier_uterms;
  t.write_vpot_matrix = doubles.write_vpot_matrix;
  // The polarizability Lanczos bases need the files of stage 1: doubles as well.
  t.pola_basis_lanczos = doubles.pola_basis_lanczos;
  t.pola_basis_lanczos_real = doubles.pola_basis_lanczos_real;
  t.global_pola_lanczos = doubles.global_pola_lanczos;
  // Every routine has landed: with l_real (pmat_type 5: no fake-conduction builder before it)
  // the run reaches the real-space self-energy basis, which stops on the model run's missing
  // basis file with its own message.
  o.l_real = true;
  o.pmat_type = 5;
  capture_unit6 out;
  const fatal_stop_info stop = stop_of([&] { produce_wannier_gamma(o, t); });
  EXPECT_EQ(stop.message.find("not yet available"), std::string::npos) << stop.message;
  EXPECT_EQ(stop.routine, "self_basis_lanczos_real") << stop.message;
  EXPECT_NE(stop.routine, "wannier_uterms");
  EXPECT_NE(stop.routine, "write_vpot_matrix");
  // The landed Coulomb matrix refuses an empty block before it touches a file.
  const stage_operations landed = landed_stage_operations();
  const fatal_stop_info empty = stop_of([&] { landed.wannier_uterms(0, 0, 0, 2, 10.0); });
  EXPECT_EQ(empty.routine, "wannier_uterms");
  EXPECT_NE(empty.message.find("block_size must be positive"), std::string::npos);
}

// Allocating an array twice or freeing one that is not allocated stops the run naming it.
TEST(QuasiprepStages, AllocationStops) {
  farray<double, 2> a;
  allocate_named(a, "tmp_rot", "produce_wannier_gamma", 2, 2);
  const fatal_stop_info twice =
      stop_of([&] { allocate_named(a, "tmp_rot", "produce_wannier_gamma", 2, 2); });
  EXPECT_EQ(twice.routine, "produce_wannier_gamma");
  EXPECT_EQ(twice.message, "Attempting to allocate already allocated variable 'tmp_rot'");
  deallocate_named(a, "tmp_rot", "produce_wannier_gamma");
  const fatal_stop_info unallocated =
      stop_of([&] { deallocate_named(a, "tmp_rot", "produce_wannier_gamma"); });
  EXPECT_EQ(unallocated.message, "Attempt to DEALLOCATE unallocated 'tmp_rot'");
  farray<double, 1> huge;
  const fatal_stop_info memory =
      stop_of([&] { allocate_named(huge, "evc", "produce_wannier_gamma", 1L << 60); });
  EXPECT_NE(memory.message.find("Allocation would exceed memory limit"), std::string::npos);
}

// Two spins: stage 0 reads each spin's record in the loop, the later stages read them per spin,
// and the Lanczos sub-stage lines come once per spin.
TEST(QuasiprepStages, TwoSpins) {
  load_model_run();
  spin_layout::nspin = 2;
  spin_layout::lsda = true;
  spin_layout::kpoint_spin(1) = 1;
  spin_layout::kpoint_spin(2) = 2;
  band_set::et = farray<double, 2>(nbnd, 2);
  deallocate_wannier();
  allocate_wannier(nbnd, 2, 0, npwx, false);
  gw_run_options o;
  o.num_nbnds = 4;
  recorder rec;
  std::string report;
  {
    capture_unit6 out;
    produce_wannier_gamma(o, rec.table());
    report = out.text();
  }
  std::vector<std::string> want = {"max_ngm_set", "calculate_vg0"};
  for (const char* is : {"1", "2"}) {
    append(want, {std::string("read(") + is + ")", "wfc_gamma_real", "energies_xc"});
    if (std::string(is) == "2") want.push_back("write_energies_xc");
    append(want, {"go_wannier", "wfc_gamma_real", "write_wannier_matrix"});
  }
  append(want,
         {"read_vg0", "read_wannier_matrix", "read(1)", "rotate_wannier_gamma", "read(2)",
          "rotate_wannier_gamma", "fake_conduction_wannier", "free_fake_conduction", "o_bands",
          "o_basis_write(6)", "wannier_uterms", "write_vpot_matrix(0)", "read_vg0"});
  for (const char* is : {"1", "2"}) {
    const std::string r = std::string("read(") + is + ")";
    append(want, {r, "read_wannier_matrix", "rotate_wannier_gamma", "pola_basis_lanczos(6,6)", r,
                  "global_pola_lanczos", r, "self_basis_lanczos", r, "global_self_lanczos(1,6)"});
  }
  append(want, {"read_vg0", "calculate_wing", "read(1)", "read(2)", "dft_exchange"});
  EXPECT_EQ(rec.calls, want);
  const std::vector<std::string> lines = {"USE RESTART: 1",
                                          "USE RESTART: 2 LANCZOS RESTART:0",
                                          "USE RESTART: 2 LANCZOS_RESTART:1",
                                          "USE RESTART: 2 LANCZOS_RESTART:2",
                                          "USE RESTART: 2 LANCZOS_RESTART:3",
                                          "USE RESTART: 2 LANCZOS_RESTART:1",
                                          "USE RESTART: 2 LANCZOS_RESTART:2",
                                          "USE RESTART: 2 LANCZOS_RESTART:3",
                                          "USE RESTART: 3 LANCZOS_RESTART /=2,3",
                                          "USE RESTART: 4 LANCZOS_RESTART /=2,3",
                                          "USE RESTART: 5 LANCZOS_RESTART /=2,3",
                                          "QUASIPREP COMPLETED"};
  EXPECT_EQ(stage_lines(report), lines);
  EXPECT_EQ(spin_layout::current_spin, 2);
  spin_layout::nspin = 1;
  spin_layout::lsda = false;
}
