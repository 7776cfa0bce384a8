// The restart directory of the phonon program: every mode written and read back bit for bit on
// every process, missing files, a run with other switches, representations not finished, the
// status kept whole across an interrupted write, electron-phonon data of another k set, the
// directory scan, and the complex rank-3 and rank-4 data elements on textual and binary units.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/planning/strata_dat_complex.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
using cplx = std::complex<double>;

namespace {

namespace cp = control_ph;
namespace dp = disp;
namespace ep = el_phon;
namespace ef = efield_mod;
namespace fq = freq_ph;
namespace rm = ramanm;

// n3 is 3 * 2 = 6, one row or entry per atom and direction. SetUp copies these numbers into the
// program's own variables, so an array sized here and a count read there agree.
constexpr int nat = 2, n3 = 3 * nat, nbnd = 2, nksqtot = 3, nfreq = 2;

// Tells the tests which process may touch files by hand; the others wait at a barrier until that
// is done.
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

// Values that need all 17 digits, with signs and exponents of every kind.
struct values {
  // Seeded with the same number on every process, so all of them hold identical data without any
  // communication.
  std::mt19937_64 gen;
  explicit values(unsigned seed) : gen(seed) {}
  // A mantissa in [-1, 1) is scaled by a power of ten from -30 to 30: a draw of -0.5 with exponent
  // 3 gives -500.
  double real() {
    std::uniform_real_distribution<double> d(-1, 1);
    std::uniform_int_distribution<int> e(-30, 30);
    return d(gen) * std::pow(10.0, e(gen));
  }
  // The braces fix the order of the two draws: the real part comes first.
  cplx complex() { return {real(), real()}; }
  // Walks the elements in storage order. The branch is taken at compile time, so a complex element
  // uses two draws and a real one a single draw.
  template <class T, int R>
  void fill(farray<T, R>& a) {
    for (T& x : a) {
      if constexpr (std::is_same_v<T, cplx>)
        x = complex();
      else
        x = real();
    }
  }
};

// Exact equality, with no tolerance. The size is tested first because std::equal takes its length
// from a alone and would run past the end of a shorter b. The shape is not compared, only the
// element count and the order in storage.
template <class T, int R>
bool same(const farray<T, R>& a, const farray<T, R>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Runs f and returns "routine: message" of the fatal stop it raised, or "none" when f returned
// normally. It relies on the throwing handler that SetUp installs; other exceptions pass through.
std::string stop_routine(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info.routine + ": " + e.info.message;
  }
  return "none";
}

// The program keeps its state in module variables that outlive a test, so SetUp assigns the
// switches and allocates the arrays again before each one. Tests may therefore change or free them
// without putting them back.
class PhRestart : public testing::Test {
 protected:
  // The handler found on entry, put back by TearDown.
  fatal_stop_handler previous;
  // Ends with a slash, since file() and the tests append names to it directly.
  std::string dir;
  void SetUp() override {
    // From here a fatal stop arrives as an exception that a test can catch, which stop_routine
    // depends on.
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    // The image communicator survives from test to test, so it is set up only while it is still
    // null.
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    // Each process count runs in a directory of its own; each test starts with no files.
    dir = "ph_restart_np" + std::to_string(size()) + "/";
    // One process empties and creates the directory; the barrier after it keeps the others from
    // using the path before it exists.
    if (rank() == 0) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    cp::phonon_dir = fixed_text(dir, ph_lengths::name);
    io_files::prefix = fixed_text("si", 256);
    ions_base::nat = nat;
    band_set::nbnd = nbnd;
    mp_pools::npool = 1;
    // These values go into the init file and are compared on reading. Both Raman switches stay off
    // here, although the tensors row still stores the Raman data.
    cp::ldisp = true, cp::epsil = false, cp::trans = true, cp::zeu = true, cp::zue = true;
    rm::lraman = rm::elop = false;
    ep::elph = true;
    fq::fpol = true, fq::nfreq = nfreq;
    fq::fiu = farray<double, 1>(nfreq);
    fq::polar = farray<double, 3>(3, 3, nfreq);
    dp::nq1 = dp::nq2 = dp::nq3 = 2;
    // Three q points, matching the three columns of x_q below.
    dp::nqs = 3;
    dp::x_q = farray<double, 2>(3, 3);
    modes::u = farray<cplx, 2>(n3, n3);
    modes::npert = farray<int, 1>(n3);
    modes::num_rap_mode = farray<int, 1>(n3);
    modes::name_rap_mode = farray<std::string, 1>(n3);
    // The lower bound is 0, giving the seven entries 0 to 6: data_dyn is also written for irr 0,
    // so an array starting at 1 would be indexed out of range.
    partial::done_irr = farray<bool, 1>({0, n3});
    dynmat::dyn_rec = farray<cplx, 2>(n3, n3);
    ef::zstarue0_rec = farray<cplx, 2>(n3, 3);
    ef::zstareu0 = farray<cplx, 2>(3, n3);
    ef::zstareu = farray<double, 3>(3, 3, nat);
    // The atom is the second index here but the last one in zstareu; keep the two layouts apart
    // when changing sizes.
    ef::zstarue = farray<double, 3>(3, nat, 3);
    rm::ramtns = farray<double, 4>(3, 3, 3, nat);
    dp::done_iu = farray<bool, 1>(nfreq);
    ep::done_elph = farray<bool, 1>(n3);
    // The last extent is 3, so a representation with npert 3 fills the array completely and the
    // whole of it can be compared after a read.
    ep::el_ph_mat_rec = farray<cplx, 4>(nbnd, nbnd, nksqtot, 3);
    qpoint::nksqtot = qpoint::nksq = nksqtot;
    qpoint::lgamma = false;
    // Six columns, twice the number of response k points.
    qpoint::xk_col = farray<double, 2>(3, 2 * nksqtot);
  }
  // The barrier lets every process finish with its files before process 0 removes the directory in
  // the next SetUp.
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    set_fatal_stop_handler(previous);
  }
  // The "si" here has to match io_files::prefix as set in SetUp.
  std::string file(const std::string& name) const { return dir + "si.phsave/" + name; }
};

// One row per mode: set the values (the same on every process), clear them after the write,
// and compare what was read with what was written.
struct mode_case {
  std::string what;
  int iq, irr;
  std::function<void(values&)> set;
  // Must wipe whatever check looks at; a value left standing would pass even if the read did
  // nothing.
  std::function<void()> clear;
  std::function<void(const std::string&)> check;  // argument: the name of the mode
};

// Each row runs set, write, clear, read and check in that order. The lambdas capture the copies
// below by reference, so set can store what check later compares. The rows share the module state
// and run in table order.
TEST_F(PhRestart, EveryModeRoundTripsBitForBitOnEveryProcess) {
  // Copies of what was written.
  farray<double, 2> x_q, epsilon(3, 3), polar2(3, 3);
  // Used by two rows, init and polarization; each overwrites it in its own set, just before its
  // own check.
  farray<double, 1> fiu;
  farray<cplx, 2> u, dyn, zue0, zeu0;
  farray<double, 3> zeu, zue, elop(3, 3, 3);
  farray<double, 4> ram;
  farray<cplx, 4> elph;
  farray<int, 1> npert, num;
  std::vector<std::string> names;

  const std::vector<mode_case> table{
      {"init", 0, 0,
       [&](values& v) {
         v.fill(dp::x_q);
         // Point 2 becomes the origin while points 1 and 3 keep random coordinates, so lgamma_iq
         // has to come back true for point 2 alone.
         dp::x_q(1, 2) = 0, dp::x_q(2, 2) = 0, dp::x_q(3, 2) = 0;  // a second exact zero
         v.fill(fq::fiu);
         x_q = dp::x_q, fiu = fq::fiu;
       },
       [&] {
         // With the array gone and nqs at zero, the reader has to take the number of points from
         // the file and allocate x_q itself.
         dp::x_q.deallocate();
         dp::nqs = 0;
         fq::fiu.fill(0);
       },
       [&](const std::string&) {
         EXPECT_EQ(dp::nqs, 3);
         EXPECT_TRUE(same(dp::x_q, x_q));
         EXPECT_TRUE(same(fq::fiu, fiu));
         // An assertion rather than an expectation, because the next lines index the array. It
         // leaves only this lambda, not the whole test.
         ASSERT_TRUE(dp::lgamma_iq.allocated());
         EXPECT_FALSE(dp::lgamma_iq(1));
         EXPECT_TRUE(dp::lgamma_iq(2));
         EXPECT_FALSE(dp::lgamma_iq(3));
       }},
      {"status_ph", 2, 0,
       [&](values&) {
         cp::stopped_in = fixed_text("phqscf", ph_lengths::stopped_in);
         // Written from recover_code but read back into recover_code_read, so the check looks at
         // the second variable.
         cp::recover_code = 20;
         fq::current_iu = 2;
       },
       [&] {
         cp::stopped_in = fixed_text("", ph_lengths::stopped_in);
         // A value that is not in the file, so the 20 expected later can only come from the read.
         cp::recover_code_read = -1000;
         cp::current_iq = 0;
         fq::current_iu = 0;
       },
       [&](const std::string&) {
         EXPECT_EQ(cp::stopped_in, fixed_text("phqscf", ph_lengths::stopped_in));
         EXPECT_EQ(cp::recover_code_read, 20);
         // set never assigns current_iq: the 2 is the iq argument of the write, carried through
         // the file.
         EXPECT_EQ(cp::current_iq, 2);
         EXPECT_EQ(fq::current_iu, 2);
       }},
      {"data_u", 3, 0,
       [&](values& v) {
         v.fill(modes::u);
         modes::nirr = 3;
         modes::npert.fill(0);
         // The three representations have 1 + 2 + 3 = 6 members, which accounts for all n3 modes;
         // the unused entries stay zero.
         modes::npert(1) = 1, modes::npert(2) = 2, modes::npert(3) = 3;
         modes::nsymq = 8, modes::minus_q = true;
         for (int m = 1; m <= n3; ++m) {
           modes::num_rap_mode(m) = m % 3;
           // The two blanks inside the name are deliberate data: a reader that squeezed or split
           // on blanks would fail the comparison.
           modes::name_rap_mode(m) = fixed_text("E_" + std::to_string(m) + "  X_5", 15);
         }
         u = modes::u, npert = modes::npert, num = modes::num_rap_mode;
         names.assign(modes::name_rap_mode.begin(), modes::name_rap_mode.end());
       },
       [&] {
         modes::u.fill(0), modes::npert.fill(0), modes::num_rap_mode.fill(0);
         for (auto& s : modes::name_rap_mode) s.clear();
         modes::nirr = modes::nsymq = 0, modes::minus_q = false;
       },
       [&](const std::string&) {
         EXPECT_TRUE(same(modes::u, u));
         EXPECT_TRUE(same(modes::npert, npert));
         EXPECT_TRUE(same(modes::num_rap_mode, num));
         EXPECT_TRUE(std::equal(names.begin(), names.end(), modes::name_rap_mode.begin()));
         EXPECT_EQ(modes::nirr, 3);
         EXPECT_EQ(modes::nsymq, 8);
         EXPECT_TRUE(modes::minus_q);
       }},
      {"data_dyn", 2, 1,
       [&](values& v) {
         v.fill(dynmat::dyn_rec), v.fill(ef::zstarue0_rec);
         // Has to be true before the write, since the file records whether the representation is
         // finished and an unfinished one is read back as zeros.
         partial::done_irr(1) = true;
         dyn = dynmat::dyn_rec, zue0 = ef::zstarue0_rec;
       },
       [&] {
         dynmat::dyn_rec.fill(0), ef::zstarue0_rec.fill(0);
         partial::done_irr(1) = false;
       },
       [&](const std::string&) {
         EXPECT_TRUE(partial::done_irr(1));
         EXPECT_TRUE(same(dynmat::dyn_rec, dyn));
         EXPECT_TRUE(same(ef::zstarue0_rec, zue0));
       }},
      {"tensors", 0, 0,
       [&](values& v) {
         // The done flags are raised before the write and lowered by clear, so the check sees them
         // return from the file together with the tensors.
         ef::done_epsil = ef::done_start_zstar = ef::done_zeu = ef::done_zue = true;
         rm::done_lraman = rm::done_elop = true;
         // Filled and copied through iterators, which ask only for begin and end, whereas v.fill
         // accepts nothing but an farray.
         for (double& x : ef::epsilon) x = v.real();
         for (double& x : rm::eloptns) x = v.real();
         v.fill(ef::zstareu0), v.fill(ef::zstareu), v.fill(ef::zstarue), v.fill(rm::ramtns);
         std::copy(ef::epsilon.begin(), ef::epsilon.end(), epsilon.begin());
         std::copy(rm::eloptns.begin(), rm::eloptns.end(), elop.begin());
         zeu0 = ef::zstareu0, zeu = ef::zstareu, zue = ef::zstarue, ram = rm::ramtns;
       },
       [&] {
         ef::done_epsil = ef::done_start_zstar = ef::done_zeu = ef::done_zue = false;
         rm::done_lraman = rm::done_elop = false;
         ef::epsilon.fill(0), rm::eloptns.fill(0);
         ef::zstareu0.fill(0), ef::zstareu.fill(0), ef::zstarue.fill(0), rm::ramtns.fill(0);
       },
       [&](const std::string&) {
         EXPECT_TRUE(ef::done_epsil && ef::done_start_zstar && ef::done_zeu && ef::done_zue);
         EXPECT_TRUE(rm::done_lraman && rm::done_elop);
         EXPECT_TRUE(std::equal(epsilon.begin(), epsilon.end(), ef::epsilon.begin()));
         EXPECT_TRUE(std::equal(elop.begin(), elop.end(), rm::eloptns.begin()));
         EXPECT_TRUE(same(ef::zstareu0, zeu0));
         EXPECT_TRUE(same(ef::zstareu, zeu));
         EXPECT_TRUE(same(ef::zstarue, zue));
         EXPECT_TRUE(same(rm::ramtns, ram));
       }},
      {"polarization", 0, 2,
       [&](values& v) {
         v.fill(fq::fiu), v.fill(fq::polar);
         dp::done_iu(2) = true;
         fiu = fq::fiu;
         // The irr argument of this mode is the frequency index, here 2. Only that slice goes to
         // the file, so only fiu(2) and polar(i, j, 2) are kept and compared.
         for (int i = 1; i <= 3; ++i)
           for (int j = 1; j <= 3; ++j) polar2(i, j) = fq::polar(i, j, 2);
       },
       [&] {
         fq::fiu.fill(0), fq::polar.fill(0);
         dp::done_iu(2) = false;
       },
       [&](const std::string&) {
         EXPECT_EQ(fq::fiu(2), fiu(2));
         EXPECT_TRUE(dp::done_iu(2));
         for (int i = 1; i <= 3; ++i)
           for (int j = 1; j <= 3; ++j) EXPECT_EQ(fq::polar(i, j, 2), polar2(i, j));
       }},
      {"el_phon", 2, 3,
       [&](values& v) {
         modes::npert(3) = 3;
         ep::done_elph(3) = true;
         // The coordinates are stored with the matrix elements and compared on reading. That is
         // why clear leaves xk_col alone: changing it would turn the read into a fatal stop.
         v.fill(ep::el_ph_mat_rec), v.fill(qpoint::xk_col);
         elph = ep::el_ph_mat_rec;
       },
       [&] {
         ep::el_ph_mat_rec.fill(0);
         ep::done_elph(3) = false;
       },
       [&](const std::string&) {
         EXPECT_TRUE(ep::done_elph(3));
         EXPECT_TRUE(same(ep::el_ph_mat_rec, elph));
       }},
  };
  unsigned seed = 7;
  for (const mode_case& c : table) {
    SCOPED_TRACE(c.what);
    // Seeds run from 7 to 13 over the seven rows, so no row can pass on data left by another,
    // while the processes still agree with each other.
    values v(seed++);
    c.set(v);
    int ierr = -1;
    ph_restart::ph_writefile(c.what, c.iq, c.irr, ierr);
    EXPECT_EQ(ierr, 0);
    c.clear();
    ph_restart::ph_readfile(c.what, c.iq, c.irr, ierr);
    EXPECT_EQ(ierr, 0);
    c.check(c.what);
    // A file without its temporary twin: the write was completed by a rename.
    const std::string name = ph_restart::restart_file_name(c.what, c.iq, c.irr);
    EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_FALSE(fs::exists(name + ".tmp")) << name;
  }
}

// SetUp has just emptied the directory, so none of the modes has a file. A missing file is an
// ordinary status for the caller to handle, unlike an unknown mode, which stops the run.
TEST_F(PhRestart, MissingFilesReturn100AndAnUnknownModeIsFatal) {
  for (const char* what :
       {"init", "status_ph", "data_u", "data_dyn", "tensors", "polarization", "el_phon"}) {
    int ierr = 0;
    ph_restart::ph_readfile(what, 1, 1, ierr);
    EXPECT_EQ(ierr, 100) << what;
  }
  // Without fpol there is no polarization file: nothing is read, status 0.
  fq::fpol = false;
  // Starts at -1 so that the 0 expected next has to be set by the call.
  int ierr = -1;
  ph_restart::ph_readfile("polarization", 0, 1, ierr);
  EXPECT_EQ(ierr, 0);
  ph_restart::ph_writefile("polarization", 0, 1, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_FALSE(fs::exists(file("polarization.1.xml")));
  // An unknown mode is fatal, reading or writing.
  for (int write = 0; write < 2; ++write) {
    try {
      if (write)
        ph_restart::ph_writefile("dvscf", 1, 1, ierr);
      else
        ph_restart::ph_readfile("dvscf", 1, 1, ierr);
      // Reached only if the call returned. It records the failure without leaving the test, so the
      // second pass still runs.
      ADD_FAILURE() << "unknown mode accepted";
    } catch (const fatal_stop_error& e) {
      // The trailing blank is part of the routine name and the comparison is exact.
      EXPECT_EQ(e.info.routine, "ph_restart_set_filename ");
      EXPECT_EQ(e.info.message, "cannot open file for reading or writing");
      EXPECT_EQ(e.info.code, 1);
    }
  }
}

// The init file is written once and then read under changed settings. The pointers in the table
// let the loop flip a switch in place and flip it back, so exactly one differs per read. With
// ldisp turned off, for example, the stop reads "read_control_ph: wrong ldisp".
TEST_F(PhRestart, InitOfARunWithOtherSwitchesIsNotRecoverable) {
  dp::x_q.fill(0.25);
  int ierr = 0;
  ph_restart::ph_writefile("init", 0, 0, ierr);
  // Each switch changed alone stops the resumed run, naming it; the same switches read back fine.
  const std::vector<std::pair<bool*, std::string>> switches{
      {&cp::ldisp, "ldisp"},   {&cp::epsil, "epsil"}, {&cp::trans, "trans"},
      {&ep::elph, "elph"},     {&cp::zeu, "zeu"},     {&cp::zue, "zue"},
      {&rm::lraman, "lraman"}, {&rm::elop, "elop"},   {&fq::fpol, "fpol"}};
  for (const auto& [s, name] : switches) {
    *s = !*s;
    EXPECT_EQ(stop_routine([&] { ph_restart::ph_readfile("init", 0, 0, ierr); }),
              "read_control_ph: wrong " + name);
    // A stop ends the run; here the file it left open is closed by hand.
    if (io_roles.image_io) strata_close_read(ph_restart::restart_unit);
    *s = !*s;
  }
  // All switches have been flipped back, so this read shows that the stops came from the
  // differences and not from the file.
  ph_restart::ph_readfile("init", 0, 0, ierr);
  EXPECT_EQ(ierr, 0);
  // Another mesh is fatal.
  dp::nq2 = 3;
  // The switches agree here, so the read gets past them and stops at the mesh: 2 2 2 in the file
  // against 2 3 2 in the run.
  EXPECT_EQ(stop_routine([&] { ph_restart::ph_readfile("init", 0, 0, ierr); }),
            "read_qu: nq1, nq2, or nq3 do not match");
}

// The scan is run twice, first over a mixture of finished and unfinished files, then after
// everything has been written as finished. In between, single unfinished files are read directly.
TEST_F(PhRestart, UnfinishedRepresentationsCarryTheirDoneItemAndCountAsNotDone) {
  // irr 1 finished, irr 2 not finished (the file says so), irr 3 a file without elements (as a
  // writer that skipped unfinished representations left it), irr 4 no file at all.
  dp::nqs = 1;
  dp::x_q = farray<double, 2>(3, 1);
  ph_restart::allocate_grid_variables();
  // With four representations the scan has irr 0 to 4 to look at for this q point.
  dp::irr_iq(1) = 4;
  values v(3);
  v.fill(dynmat::dyn_rec);
  partial::done_irr.fill(false);
  partial::done_irr(1) = true;
  ep::done_elph.fill(false);
  ep::done_elph(1) = true;
  int ierr = 0;
  ph_restart::ph_writefile("data_dyn", 1, 1, ierr);
  ph_restart::ph_writefile("el_phon", 1, 1, ierr);
  ph_restart::ph_writefile("data_dyn", 1, 2, ierr);
  ph_restart::ph_writefile("el_phon", 1, 2, ierr);
  // done_irr(0) is still false, so this file exists but does not count as finished either.
  ph_restart::ph_writefile("data_dyn", 1, 0, ierr);
  if (rank() == 0) {
    // The names carry the q point first and the representation second, so both stand for q point
    // 1, irr 3. The stream closes at the end of each pass, which puts the text on disk before the
    // barrier.
    for (const char* name : {"dynmat.1.3.xml", "elph.1.3.xml"}) {
      std::ofstream f(file(name));
      f << "<?xml version=\"1.0\"?>\n<?strata version=\"1.2.0\"?>\n<?strata "
           "file_version=\"1.0\"?>\n"
           "<?strata binary=\"F\"?>\n<?strata sv_syntax=\"F\"?>\n<Root>\n</Root>\n";
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  ph_restart::check_directory_phsave();
  EXPECT_FALSE(dp::done_irr_iq(0, 1));
  EXPECT_TRUE(dp::done_irr_iq(1, 1));
  EXPECT_FALSE(dp::done_irr_iq(2, 1));
  EXPECT_FALSE(dp::done_irr_iq(3, 1));
  EXPECT_FALSE(dp::done_irr_iq(4, 1));
  EXPECT_TRUE(dp::done_elph_iq(1, 1));
  EXPECT_FALSE(dp::done_elph_iq(2, 1));
  EXPECT_FALSE(dp::done_elph_iq(3, 1));
  // One finished representation out of those needed is not enough for the q point.
  EXPECT_FALSE(dp::done_iq(1));

  // Reading an unfinished representation gives no contribution and leaves it not done.
  partial::done_irr(2) = true;
  // done_irr(2) was raised by hand just before, so the false expected below shows that the read
  // itself resets it.
  ph_restart::ph_readfile("data_dyn", 1, 2, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_FALSE(partial::done_irr(2));
  // dyn_rec held random numbers up to this read, so the zeros were put there by it.
  for (const cplx& x : dynmat::dyn_rec) EXPECT_EQ(x, cplx(0));
  ph_restart::ph_readfile("data_dyn", 1, 3, ierr);
  // The file is there but empty, which gives status 0; the 100 is kept for a file that does not
  // exist.
  EXPECT_EQ(ierr, 0);
  EXPECT_FALSE(partial::done_irr(3));

  // Everything finished: the q point is done.
  for (int irr = 0; irr <= 4; ++irr) {
    partial::done_irr(irr) = true;
    ph_restart::ph_writefile("data_dyn", 1, irr, ierr);
    // irr 0 has a dynamical matrix file but no electron-phonon one.
    if (irr > 0) {
      ep::done_elph(irr) = true;
      ph_restart::ph_writefile("el_phon", 1, irr, ierr);
    }
  }
  // Marks the five entries 0 to 4 as requested before the scan decides whether the q point is
  // done.
  dp::comp_irr_iq.fill(false);
  for (int irr = 0; irr <= 4; ++irr) dp::comp_irr_iq(irr, 1) = true;
  ph_restart::check_directory_phsave();
  EXPECT_TRUE(dp::done_iq(1));
  ph_restart::destroy_status_run();
  EXPECT_FALSE(dp::done_irr_iq.allocated());
  EXPECT_FALSE(dp::x_q.allocated());
}

TEST_F(PhRestart, AnInterruptedStatusWriteLeavesThePreviousStatus) {
  cp::stopped_in = fixed_text("init_rep..", ph_lengths::stopped_in);
  cp::recover_code = -50;
  int ierr = 0;
  ph_restart::ph_writefile("status_ph", 3, 0, ierr);
  // A writer killed half-way leaves only its temporary file behind.
  if (rank() == 0) {
    // The text breaks off inside an attribute, so it could not be parsed. A read that succeeds has
    // therefore used the completed file and not this one.
    std::ofstream f(file("status_run.xml.tmp"));
    f << "<?xml version=\"1.0\"?>\n<Root>\n  <STATUS_PH>\n    <STOPPED_IN type=\"char";
  }
  MPI_Barrier(MPI_COMM_WORLD);
  cp::recover_code_read = 0;
  // The file is found with iq 0 although it was written with 3, and current_iq becomes 3: it is
  // taken from the content, not from the argument.
  ph_restart::ph_readfile("status_ph", 0, 0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(cp::recover_code_read, -50);
  EXPECT_EQ(cp::current_iq, 3);
  // The next complete write replaces both.
  cp::recover_code = 10;
  // This write goes through the same temporary name, so the stale piece is overwritten and then
  // renamed away.
  ph_restart::ph_writefile("status_ph", 4, 0, ierr);
  ph_restart::ph_readfile("status_ph", 0, 0, ierr);
  EXPECT_EQ(cp::recover_code_read, 10);
  EXPECT_EQ(cp::current_iq, 4);
  EXPECT_FALSE(fs::exists(file("status_run.xml.tmp")));
}

// A status with recover code 10 is read under three altered layouts, then the two cases that skip
// the comparison follow: a code for a stop between cycles, and a file without the layout element.
TEST_F(PhRestart, AStatusOfAnotherProcessLayoutIsRefused) {
  cp::stopped_in = fixed_text("solve_lint", ph_lengths::stopped_in);
  cp::recover_code = 10;
  int ierr = 0;
  ph_restart::ph_writefile("status_ph", 1, 0, ierr);
  ph_restart::ph_readfile("status_ph", 0, 0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(cp::recover_code_read, 10);
  const int np = size();
  // On four processes this gives "read_status: recover: the run stopped on 4 processes in 1 pool";
  // on one process the singular is expected.
  const std::string saved = "read_status: recover: the run stopped on " + std::to_string(np) +
                            (np == 1 ? " process" : " processes") + " in 1 pool";
  struct layout_case {
    std::string name;
    // Points at the module variable to alter, so one loop serves all cases and can restore the old
    // value.
    int* item;
    int value;
    std::string message;
  };
  // Band groups are named in the message only when they are what differs. The process count uses
  // np + 1, which differs from the real one however many processes run the test.
  const std::vector<layout_case> cases{
      {"pools", &mp_pools::npool, 2, saved + "; resume it on the same layout"},
      {"processes", &mp_images::nproc_image, np + 1, saved + "; resume it on the same layout"},
      {"band groups", &mp_bands::nbgrp, 2,
       saved + " and 1 band group; resume it on the same layout"}};
  for (const layout_case& c : cases) {
    const int kept = *c.item;
    *c.item = c.value;
    const std::string stop =
        stop_routine([&] { ph_restart::ph_readfile("status_ph", 0, 0, ierr); });
    // Only the beginning is compared, so the message may go on after it. If no stop happened, the
    // string is "none" and the comparison fails with the case name.
    EXPECT_EQ(stop.substr(0, c.message.size()), c.message) << c.name << ": " << stop;
    // The stop left the file open (a program run ends there).
    if (io_roles.image_io) strata_close_read(ph_restart::restart_unit);
    *c.item = kept;
  }
  // A run stopped between cycles (here after the phonon stage) keeps no per-process state.
  cp::recover_code = 30;
  ph_restart::ph_writefile("status_ph", 1, 0, ierr);
  mp_pools::npool = 2;
  EXPECT_EQ(stop_routine([&] { ph_restart::ph_readfile("status_ph", 0, 0, ierr); }), "none");
  EXPECT_EQ(cp::recover_code_read, 30);
  mp_pools::npool = 1;
  // Back to a code for which the layout is compared, so the last part shows that the absent
  // element, and not the code, is what lets the read through.
  cp::recover_code = 10;
  ph_restart::ph_writefile("status_ph", 1, 0, ierr);
  // A status file without the layout (as other writers leave it) is read without the check.
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    std::ifstream in(file("status_run.xml"));
    // The whole text is in memory before the same name is opened for writing below, which
    // truncates the file.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto from = text.find("<LAYOUT>");
    const auto to = text.find("</LAYOUT>");
    // Expectations and not assertions: an assertion would return on process 0 alone and skip the
    // barrier where the others wait.
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    // The erased length includes the closing tag of 9 characters: with from at 100 and to at 160,
    // 160 + 9 - 100 = 69 characters go.
    if (from != std::string::npos && to != std::string::npos)
      text.erase(from, to + std::string("</LAYOUT>").size() - from);
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // barrier lets the others read it.
    std::ofstream(file("status_run.xml")) << text;
  }
  MPI_Barrier(MPI_COMM_WORLD);
  mp_pools::npool = 2;
  cp::recover_code_read = 0;
  EXPECT_EQ(stop_routine([&] { ph_restart::ph_readfile("status_ph", 0, 0, ierr); }), "none");
  EXPECT_EQ(cp::recover_code_read, 10);
  mp_pools::npool = 1;
}

// Data written for one k set is read after a single property of that set has changed, and undone
// before the next change, so the stop can name just that property.
TEST_F(PhRestart, ElectronPhononDataOfAnotherKSetIsRefused) {
  values v(11);
  v.fill(qpoint::xk_col), v.fill(ep::el_ph_mat_rec);
  modes::npert(1) = 3;
  ep::done_elph(1) = true;
  int ierr = 0;
  ph_restart::ph_writefile("el_phon", 1, 1, ierr);
  struct change {
    // The element named in the stop message.
    const char* what;
    std::function<void()> apply, undo;
  };
  // A full copy, so undo restores the coordinates exactly; subtracting the shift again could leave
  // a rounding difference.
  const farray<double, 2> xk = qpoint::xk_col;
  const std::vector<change> changes{
      {"NUMBER_OF_K",
       [] {
         // The array is resized together with the count, so the run stays consistent in itself and
         // differs from the file only. undo allocates it anew without the old values, which are
         // not compared afterwards.
         qpoint::nksqtot = 2;
         ep::el_ph_mat_rec = farray<cplx, 4>(nbnd, nbnd, 2, 3);
       },
       [] {
         qpoint::nksqtot = nksqtot;
         ep::el_ph_mat_rec = farray<cplx, 4>(nbnd, nbnd, nksqtot, 3);
       }},
      {"NUMBER_OF_BANDS",
       [] {
         band_set::nbnd = 3;
         ep::el_ph_mat_rec = farray<cplx, 4>(3, 3, nksqtot, 3);
       },
       [] {
         band_set::nbnd = nbnd;
         ep::el_ph_mat_rec = farray<cplx, 4>(nbnd, nbnd, nksqtot, 3);
       }},
      {"COORDINATES_XK", [] { qpoint::xk_col(2, 3) += 0.125; }, [&] { qpoint::xk_col = xk; }},
  };
  for (const change& c : changes) {
    c.apply();
    EXPECT_EQ(stop_routine([&] { ph_restart::ph_readfile("el_phon", 1, 1, ierr); }),
              std::string("read_el_phon: electron-phonon data of another k-point set: ") + c.what +
                  " differs from this run");
    c.undo();
  }
  ph_restart::ph_readfile("el_phon", 1, 1, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_TRUE(ep::done_elph(1));
}

// The rank-3 and rank-4 members on textual and binary units.
TEST_F(PhRestart, ComplexRank3And4ElementsRoundTripAndRefuseAnotherSize) {
  // The file belongs to one process. The others leave the test body here and meet process 0 again
  // at the barrier in TearDown.
  if (rank() != 0) return;
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "textual");
    const std::string name = dir + (binary ? "c34.bin" : "c34.xml");
    values v(5);
    farray<cplx, 3> a3(2, 3, 4);
    farray<cplx, 4> a4(2, 1, 3, 2);
    v.fill(a3), v.fill(a4);
    int u = 0;
    strata_free_unit(u);
    strata_open_write(u, name, {.binary = binary});
    // Exact digits on text: the free form writes 17 significant digits.
    strata_write_dat_complex2_3(u, "A3", a3.view(), {.fmt = binary ? "!" : "*"});
    strata_write_dat_complex2_4(u, "A4", a4.view(), {.fmt = binary ? "!" : "*"});
    strata_close_write(u);
    if (!binary) {
      std::ifstream f(name);
      const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // The size counts complex numbers, 2 * 3 * 4 = 24, not the 48 reals they consist of.
      EXPECT_NE(text.find("<A3 type=\"complex\" size=\"24\" fmt=\"*\">"), std::string::npos);
      EXPECT_EQ(text.find("kind="), std::string::npos);
    }
    farray<cplx, 3> b3(2, 3, 4);
    farray<cplx, 4> b4(2, 1, 3, 2);
    // Opened without saying whether the file is binary, so the same call serves both passes.
    strata_open_read(u, name);
    strata_scan_dat_complex2_3(u, "A3", b3.view());
    strata_scan_dat_complex2_4(u, "A4", b4.view());
    EXPECT_TRUE(same(a3, b3));
    EXPECT_TRUE(same(a4, b4));
    // Another number of elements is an error.
    farray<cplx, 3> c3(2, 3, 3);
    int ierr = 0;
    // A3 lies before A4, which has already been read, so the unit goes back to the start to find
    // it again.
    strata_rewind(u);
    // Passing ierr makes the mismatch come back as a positive status that the test can examine.
    strata_scan_dat_complex2_3(u, "A3", c3.view(), {.ierr = &ierr});
    EXPECT_GT(ierr, 0);
    strata_close_read(u);
  }
}

}  // namespace
