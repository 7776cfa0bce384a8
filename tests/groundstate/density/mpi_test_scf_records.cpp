// The density records of the SCF: mixing-history records through the work buffers in memory
// and on disk, the history layout, the linear operations, and the mixing metric of a pure
// magnetization difference.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>

#include "groundstate/density/scf.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace fs = std::filesystem;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
// Only the total size is compared, not the extents, and then the raw bytes. The check is stricter
// than ==, since 0.0 and -0.0 count as different, which is what an exact round trip calls for.
template <class T, int R>
bool same_bits(const farray<T, R>& a, const farray<T, R>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Deterministic contents, different for every field and seed.
double value(long i, int seed) { return std::sin(0.731 * i + 1.37 * seed) * (1.0 + 0.01 * i); }
// Real and imaginary parts take their values 1000 indices apart, so a swap of the two or a lost
// imaginary part shows in the comparison.
template <int R>
void fill(farray<cplx, R>& a, int seed) {
  long i = 0;
  // The comma operator keeps both assignments inside the loop body, and i advances only after both
  // parts have used it.
  for (cplx& v : a) v = {value(i, seed), value(i + 1000, seed)}, ++i;
}
template <int R>
void fill(farray<double, R>& a, int seed) {
  long i = 0;
  for (double& v : a) v = value(i++, seed);
}

// The scf routines read their sizes and switches from namespace-level variables, so the fixture
// sets up a small consistent system there before each test and puts the switches back afterwards.
// Each process works on its own records and its own directory; only the metric tests sum over
// processes.
struct ScfRecords : testing::Test {
  fatal_stop_handler previous;
  // The rank in the name keeps one process from deleting another's files in TearDown. The trailing
  // slash is needed because file names are appended directly.
  const std::string dir = "scfrec_" + std::to_string(world_rank()) + "/";
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    fs::create_directories(dir);
    io_files::prefix = fixed_text("mixt", io_files::name_length);
    io_files::proc_suffix = std::to_string(world_rank() + 1);
    io_files::wfc_dir = fixed_text(dir, io_files::name_length);
    mp_bands::bgrp_comm = world;
    // Sizes differ between processes: rank 0 has 7 vectors here and 10 in the larger set, rank 1
    // has 8 and 11. Code that assumes equal counts, or mixes up the two limits, fails.
    gvecs::ngms = 7 + world_rank();
    gvect::ngm = gvecs::ngms + 3;
    // Only rank 0 holds G = 0, at index 1, so its sums over nonzero vectors begin at 2.
    gvect::first_nonzero_g = world_rank() == 0 ? 2 : 1;
    gvect::gg = farray<double, 1>(gvect::ngm);
    // The single zero sits at index 1 of rank 0, in step with first_nonzero_g; index 2 there gives
    // 0.5 + 0.74 = 1.24.
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      gvect::gg(ig) = (ig == 1 && world_rank() == 0) ? 0.0 : 0.5 + 0.37 * ig + 0.1 * world_rank();
    cell_base::omega = 123.4;
    cell_base::tpiba2 = 1.7;
    ions_base::nat = 3;
    ions_base::ityp = farray<int, 1>(3);
    for (int na = 1; na <= 3; ++na) ions_base::ityp(na) = na == 2 ? 2 : 1;
    reset_switches();
  }
  // Runs both before and after each test, so a test sets just the switches it needs and leaves
  // none on for the next one.
  void reset_switches() {
    spin_layout::nspin = 1;
    ldaU::lda_plus_u = false;
    ldaU::hubbard_lmax = 0;
    paw_variables::paw_enabled = false;
    extfield::dipfield = false;
    funct::ismeta = false;
    dispersion::vdw_xdm = false;
    control_flags::gamma_only = false;
    control_flags::disk_level = 0;
  }
  void TearDown() override {
    // A test that ended early can leave the buffer open, so it is dropped before its directory is
    // removed.
    scf::io_buffer.reset();
    reset_switches();
    mp_bands::bgrp_comm = MPI_COMM_NULL;
    gvect::gg.deallocate();
    ions_base::ityp.deallocate();
    set_fatal_stop_handler(previous);
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of
    // TearDown.
    fs::remove_all(dir, ec);
  }
};

// Every field combination goes through the same cycle at both I/O levels: write three records,
// read them back, close and keep, reopen, read again, delete. The switches must be set before
// create_mix_type and open_mix_file, because the fields present and the record layout follow from
// them.
TEST_F(ScfRecords, HistoryRecordsRoundTripExactly) {
  struct layout_case {
    const char* name;
    int nspin;
    bool hubbard, paw, dipole, meta;
  };
  const layout_case cases[] = {
      {"density only", 1, false, false, false, false},
      {"two spins, Hubbard, PAW, dipole", 2, true, true, true, false},
      {"meta-GGA, noncollinear Hubbard", 4, true, false, true, true},
  };
  for (int level : {0, 1})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", I/O level " + std::to_string(level));
      spin_layout::nspin = c.nspin;
      ldaU::lda_plus_u = c.hubbard;
      ldaU::hubbard_lmax = 1;  // 3 x 3 occupation matrices
      paw_variables::paw_enabled = c.paw;
      uspp_param::nh_max = 2;  // 3 pairs: an odd PAW segment for odd nat * nspin
      extfield::dipfield = c.dipole;
      funct::ismeta = c.meta;
      control_flags::disk_level = level;

      scf::mix_type written[3], back;
      // Each record and field has its own seed, so reading the wrong record or the wrong segment
      // cannot pass by coincidence.
      for (int r = 0; r < 3; ++r) {
        scf::create_mix_type(written[r]);
        fill(written[r].g_space, 10 * r + 1);
        if (c.meta) fill(written[r].kin_g_space, 10 * r + 2);
        if (scf::has_ns) fill(written[r].ns, 10 * r + 3);
        if (scf::has_ns_nc) fill(written[r].ns_nc, 10 * r + 4);
        if (c.paw) fill(written[r].becsum, 10 * r + 5);
        written[r].el_dip = c.dipole ? value(7, r) : 0.0;
      }
      EXPECT_EQ(scf::has_ns, c.hubbard && c.nspin != 4);
      EXPECT_EQ(scf::has_ns_nc, c.hubbard && c.nspin == 4);
      EXPECT_EQ(written[0].kin_g_space.allocated(), c.meta);

      // Starting from true shows that open_mix_file itself reports the absence of an earlier file.
      bool exists = true;
      scf::open_mix_file(15, "mix", exists);
      EXPECT_FALSE(exists);
      const long ngms = gvecs::ngms, ns = c.nspin;
      // Start positions count from 1 in complex words. On rank 0 with two spins the density fills
      // words 1 to 14, so the next segment starts at 15.
      EXPECT_EQ(scf::start_kin, 1 + ngms * ns);
      EXPECT_EQ(scf::start_ldaU, c.meta ? 1 + 2 * ngms * ns : 1 + ngms * ns);
      // Each segment of odd length rounds up to a whole word.
      const long words = ngms * ns * (c.meta ? 2 : 1) +
                         (c.hubbard ? (9 * ns * 3 * (c.nspin == 4 ? 2 : 1) + 1) / 2 : 0) +
                         (c.paw ? (9 * ns + 1) / 2 : 0) + (c.dipole ? 1 : 0);
      // Worked example for the second case on rank 0: 14 density words, (54 + 1) / 2 = 27 for
      // Hubbard, (18 + 1) / 2 = 9 for PAW and 1 for the dipole, 51 in all.
      EXPECT_EQ(scf::mix_record_length, words);

      // Writing in the order 3, 1, 2 shows that a record's place depends on its number and not on
      // when it was written. Flag 1 writes and -1 reads.
      for (int r : {2, 0, 1}) scf::davcio_mix_type(written[r], 15, r + 1, 1);
      scf::create_mix_type(back);
      for (int r = 0; r < 3; ++r) {
        // The same target is reused, so each read has to replace whatever the previous record left
        // in every field.
        scf::davcio_mix_type(back, 15, r + 1, -1);
        EXPECT_TRUE(same_bits(back.g_space, written[r].g_space)) << r;
        if (c.meta) {
          EXPECT_TRUE(same_bits(back.kin_g_space, written[r].kin_g_space));
        }
        if (scf::has_ns) {
          EXPECT_TRUE(same_bits(back.ns, written[r].ns));
        }
        if (scf::has_ns_nc) {
          EXPECT_TRUE(same_bits(back.ns_nc, written[r].ns_nc));
        }
        if (c.paw) {
          EXPECT_TRUE(same_bits(back.becsum, written[r].becsum));
        }
        EXPECT_EQ(back.el_dip, written[r].el_dip);
      }
      // Flag 0 moves nothing.
      scf::mix_type_scal(0.0, back);
      // The target was just zeroed while record 1 holds nonzero data, so an unwanted read would be
      // visible.
      scf::davcio_mix_type(back, 15, 1, 0);
      for (const cplx& v : back.g_space) EXPECT_EQ(v, cplx(0.0, 0.0));

      // Opening a unit that is still open must stop, and the open history must survive it, as the
      // close below relies on.
      EXPECT_EQ(stop_of([&] { scf::open_mix_file(15, "mix", exists); }).routine, "open_mix_file");
      scf::close_mix_file(15, "keep");
      EXPECT_EQ(fs::exists(dir + "mixt.mix" + io_files::proc_suffix), true);
      // The kept history serves the next cycle.
      scf::open_mix_file(15, "mix", exists);
      // The file is on disk after "keep" at both levels, yet at level 0 the reopening reports no
      // existing history even though record 3 can still be read.
      EXPECT_EQ(exists, level > 0);
      scf::davcio_mix_type(back, 15, 3, -1);
      EXPECT_TRUE(same_bits(back.g_space, written[2].g_space));
      scf::close_mix_file(15, "delete");
      EXPECT_FALSE(fs::exists(dir + "mixt.mix" + io_files::proc_suffix));
      EXPECT_EQ(stop_of([&] { scf::close_mix_file(15, "keep"); }).routine, "close_mix_file");
      for (auto& w : written) scf::destroy_mix_type(w);
      scf::destroy_mix_type(back);
    }
}

TEST_F(ScfRecords, LinearOperationsActOnEveryPresentField) {
  spin_layout::nspin = 2;
  ldaU::lda_plus_u = true;
  ldaU::hubbard_lmax = 2;
  paw_variables::paw_enabled = true;
  uspp_param::nh_max = 3;
  extfield::dipfield = true;
  scf::mix_type x, y;
  scf::create_mix_type(x);
  // Creating a record twice is a fatal stop. The record must stay usable, and the next loop also
  // shows that creation leaves it zeroed.
  EXPECT_EQ(stop_of([&] { scf::create_mix_type(x); }).routine, "create_mix_type");
  for (const cplx& v : x.g_space) EXPECT_EQ(v, cplx(0.0, 0.0));
  fill(x.g_space, 1);
  fill(x.ns, 2);
  fill(x.becsum, 3);
  x.el_dip = 0.25;
  // y was never created, so the copy has to give it storage as well as contents.
  scf::mix_type_copy(x, y);
  // Axpy adds the multiple of its first record to the second: x - 2x = -x. For the dipole, 0.25
  // becomes -0.25 here and 0.75 after the scaling, all exact in binary.
  scf::mix_type_axpy(-2.0, x, y);  // y = -x
  scf::mix_type_scal(-3.0, y);     // y = 3x
  for (std::size_t i = 0; i < x.g_space.size(); ++i)
    EXPECT_DOUBLE_EQ(std::abs(y.g_space.data()[i] - 3.0 * x.g_space.data()[i]), 0.0);
  for (std::size_t i = 0; i < x.ns.size(); ++i)
    EXPECT_DOUBLE_EQ(y.ns.data()[i], 3.0 * x.ns.data()[i]);
  for (std::size_t i = 0; i < x.becsum.size(); ++i)
    EXPECT_DOUBLE_EQ(y.becsum.data()[i], 3.0 * x.becsum.data()[i]);
  EXPECT_DOUBLE_EQ(y.el_dip, 0.75);
}

// With two spins a pure magnetization difference has no Hartree part: only the 2/pi terms
// remain (4/pi away from G = 0 in a Gamma-point run, the G = 0 term counted once), summed over
// the processes of the band group. Scaling |G|^2 leaves it unchanged.
TEST_F(ScfRecords, PureMagnetizationDifferenceHasNoHartreePart) {
  spin_layout::nspin = 2;
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    control_flags::gamma_only = gamma;
    scf::mix_type m1, m2;
    scf::create_mix_type(m1);
    scf::create_mix_type(m2);
    const int ngms = gvecs::ngms;
    for (int ig = 1; ig <= ngms; ++ig) {
      const cplx x(value(ig, 3 + world_rank()), value(ig + 50, 4));
      const cplx y(value(ig, 5), value(ig + 70, 6 + world_rank()));
      // Opposite spin columns cancel in the total density, leaving a magnetization of x - (-x) =
      // 2x.
      m1.g_space(ig, 1) = x;
      m1.g_space(ig, 2) = -x;
      m2.g_space(ig, 1) = y;
      m2.g_space(ig, 2) = -y;
    }
    // One vector fewer than the records hold, so a sum that ignores the limit gf picks up an extra
    // term and fails.
    const int gf = ngms - 1;
    // Direct evaluation: magnetizations 2x and 2y.
    double direct = 0.0;
    const int first = gvect::first_nonzero_g;
    if (first == 2)
      direct += 2.0 / std::numbers::pi *
                std::real(std::conj(2.0 * m1.g_space(1, 1)) * 2.0 * m2.g_space(1, 1));
    for (int ig = first; ig <= gf; ++ig)
      direct += (gamma ? 4.0 : 2.0) / std::numbers::pi *
                std::real(std::conj(2.0 * m1.g_space(ig, 1)) * 2.0 * m2.g_space(ig, 1));
    direct *= cell_base::omega / 2;
    // Up to here the sum covers this process alone, while rho_ddot returns the total over the band
    // group, which the fixture sets to all processes.
    MPI_Allreduce(MPI_IN_PLACE, &direct, 1, MPI_DOUBLE, MPI_SUM, world);

    const double value12 = scf::rho_ddot(m1, m2, gf);
    EXPECT_NEAR(value12, direct, 1e-12 * std::abs(direct));
    for (int ig = 1; ig <= gvect::ngm; ++ig) gvect::gg(ig) *= 10.0;
    EXPECT_NEAR(scf::rho_ddot(m1, m2, gf), value12, 1e-12 * std::abs(direct));
    // The second pass of the loop and later calls need the original lengths, so the scaling is
    // undone.
    for (int ig = 1; ig <= gvect::ngm; ++ig) gvect::gg(ig) /= 10.0;

    scf::destroy_mix_type(m1);
    scf::destroy_mix_type(m2);
  }
}

// One spin: the Hartree energy of a pair, 8 pi/tpiba2 sum Re(conj(a) b)/|G|^2 times omega/2,
// symmetric in the two records and equal to local_tf_ddot of the coefficient columns.
TEST_F(ScfRecords, HartreeMetricOfOneSpin) {
  spin_layout::nspin = 1;
  scf::mix_type m1, m2;
  scf::create_mix_type(m1);
  scf::create_mix_type(m2);
  fill(m1.g_space, 8 + world_rank());
  fill(m2.g_space, 9);
  const int gf = gvecs::ngms;
  double direct = 0.0;
  // Starting at first_nonzero_g avoids dividing by the zero length on rank 0.
  for (int ig = gvect::first_nonzero_g; ig <= gf; ++ig)
    direct += 8 * std::numbers::pi / cell_base::tpiba2 *
              std::real(std::conj(m1.g_space(ig, 1)) * m2.g_space(ig, 1)) / gvect::gg(ig);
  direct *= cell_base::omega / 2;
  MPI_Allreduce(MPI_IN_PLACE, &direct, 1, MPI_DOUBLE, MPI_SUM, world);
  EXPECT_NEAR(scf::rho_ddot(m1, m2, gf), direct, 1e-12 * std::abs(direct));
  EXPECT_NEAR(scf::rho_ddot(m2, m1, gf), direct, 1e-12 * std::abs(direct));
  EXPECT_NEAR(scf::local_tf_ddot(m1.g_space.column(1), m2.g_space.column(1), gf), direct,
              1e-12 * std::abs(direct));
}

}  // namespace
