// The recover record of a response cycle and the resumption of a q point: each process writes
// its own record and reads it back bit for bit (dvscfin, drhoscfh, drhoscfs, dbecsum, int1 to
// int3, the effective charges); the stage codes and their stopped_in texts reach the status file;
// a write that fails half-way keeps the previous record; phq_recover adds the partial matrices
// found, marks their representations done and prints the line of each resumed code.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/recover_mod.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
using cplx = std::complex<double>;

namespace {

namespace cp = control_ph;

// nhm2 is the number of pairs i <= j of nhm projectors, 4 * 5 / 2 = 10, the packed first dimension
// of dbecsum.
constexpr int nat = 2, n3 = 3 * nat, nnr = 37, ndc = 2, npe = 3, nhm = 4,
              nhm2 = nhm * (nhm + 1) / 2;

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

// Spreads the values over some sixty decades, so a record that passed through text with a fixed
// number of digits or through single precision would not come back equal.
template <class T, int R>
void fill(farray<T, R>& a, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> d(-1, 1);
  std::uniform_int_distribution<int> e(-30, 30);
  auto real = [&] { return d(gen) * std::pow(10.0, e(gen)); };
  for (T& x : a) {
    if constexpr (std::is_same_v<T, cplx>)
      x = {real(), real()};
    else
      x = real();
  }
}

// Compares bytes and not values, which is stricter than ==: 0.0 and -0.0 count as different. Only
// the total size is compared, not the shape.
template <class T, int R>
bool same(const farray<T, R>& a, const farray<T, R>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Returns "routine: message" of a fatal stop, or "none" if f returned. It needs the throwing
// handler of the fixture.
std::string stop_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info.routine + ": " + e.info.message;
  }
  return "none";
}

// Sets up just enough global state for the recover and status routines to run without a ground
// state: small arrays, two representations and one q point. Each process gets its own file suffix,
// since the record is written per process.
class Recover : public testing::Test {
 protected:
  fatal_stop_handler previous;
  std::string dir;
  // Seeded by rank, 12345 on rank 0 and 20264 on rank 1, so the processes hold different data and
  // a process that read another's record would notice.
  std::mt19937_64 gen{12345u + 7919u * static_cast<unsigned>(rank())};
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    dir = "recover_np" + std::to_string(size()) + "/";
    if (rank() == 0) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    char suffix[16];
    // Six digits counting from 1, so rank 1 gets 000002.
    std::snprintf(suffix, sizeof suffix, "%06d", rank() + 1);
    io_files::proc_suffix = suffix;
    io_files::tmp_dir = fixed_text(dir, 256);
    io_files::prefix = fixed_text("si", 256);
    cp::phonon_dir = fixed_text(dir, ph_lengths::name);
    cp::current_iq = 1;
    cp::reduce_io = false;
    cp::trans = true, cp::zue = false, cp::zeu = false, cp::epsil = false;
    cp::recover = false, cp::low_directory_check = false;
    ramanm::lraman = ramanm::elop = false;
    freq_ph::fpol = false;
    el_phon::elph = false;
    ions_base::nat = nat;
    band_set::nbnd = 2;
    mp_pools::npool = 1;
    uspp::okvan = true;
    noncollin_module::noncolin = false;
    gvecs::smooth_differs = false;
    nlcc_ph::core_correction_present = true;
    qpoint::nksq = 2;
    qpoint::lgamma = false;
    units_ph::this_pcxpsi_is_on_file = farray<bool, 2>(2, 3);
    efield_mod::zstareu0 = farray<cplx, 2>(3, n3);
    efield_mod::zstarue0 = farray<cplx, 2>(n3, 3);
    efield_mod::zstarue0_rec = farray<cplx, 2>(n3, 3);
    phus::int1 = farray<cplx, 5>(nhm, nhm, 3, nat, ndc);
    phus::int2 = farray<cplx, 5>(nhm, nhm, 3, nat, nat);
    phus::int3 = farray<cplx, 5>(nhm, nhm, nat, ndc, npe);
    eqv::drhoscfs = farray<cplx, 3>(nnr, ndc, npe);
    dynmat::dyn = farray<cplx, 2>(n3, n3);
    dynmat::dyn_rec = farray<cplx, 2>(n3, n3);
    // Both flag arrays start at 0, the entry for the part outside the representations.
    partial::done_irr = farray<bool, 1>({0, n3});
    partial::comp_irr = farray<bool, 1>({0, n3});
    modes::nirr = 2;
    modes::npert = farray<int, 1>(n3);
    // Two threefold representations fill the n3 = 6 modes.
    modes::npert(1) = modes::npert(2) = 3;
    disp::comp_irr_iq = farray<bool, 2>({0, n3}, {1, 1});
  }
  void TearDown() override {
    // The flags and arrays are global, so what a later test should not find switched on or
    // allocated is undone here.
    set_fatal_stop_handler(previous);
    uspp::okvan = false;
    eqv::drhoscfs.deallocate();
    MPI_Barrier(MPI_COMM_WORLD);
  }
  // Rank 0 writes without a suffix and the others append theirs: si.recover on rank 0,
  // si.recover000002 on rank 1.
  std::string record_name() const {
    return dir + "si.recover" + (rank() == 0 ? std::string() : io_files::proc_suffix);
  }
};

// Goes through the three kinds of record, unconverged, converged and reduced, and for each one
// writes, clears the targets, reads and compares.
TEST_F(Recover, RecordRoundTripsBitForBitOnEveryProcess) {
  // The representation has npe perturbations in a larger array: only those are saved.
  farray<cplx, 3> dvscfin(nnr, ndc, npe + 2), drhoscfh(nnr, ndc, npe + 2);
  farray<cplx, 4> dbecsum(nhm2, nat, ndc, npe + 1);
  fill(dvscfin, gen), fill(drhoscfh, gen), fill(dbecsum, gen), fill(eqv::drhoscfs, gen);
  fill(phus::int1, gen), fill(phus::int2, gen), fill(phus::int3, gen);
  fill(efield_mod::zstareu0, gen), fill(efield_mod::zstarue0, gen);
  for (bool& b : units_ph::this_pcxpsi_is_on_file)
    b = std::uniform_int_distribution<int>(0, 1)(gen);
  // The module arrays are cleared before each read, so the reference has to be a copy.
  const auto pcx = units_ph::this_pcxpsi_is_on_file;
  const auto zeu0 = efield_mod::zstareu0, zue0 = efield_mod::zstarue0;
  const auto i1 = phus::int1, i2 = phus::int2, i3 = phus::int3;
  const auto ds = eqv::drhoscfs;
  // A value without a short decimal form and different on each rank, so rounding on the way to
  // disk or a mixed-up file shows in the byte comparison.
  const double dr2 = 3.0e-13 * (rank() + 1) + 1.0 / 3.0;

  struct rec_case {
    bool convt;
    bool reduce_io;
    int iter_expected;
  };
  // The iteration number returns as 7 only for a cycle that is neither converged nor run with
  // reduce_io; in the other two cases the reader reports 0.
  for (const rec_case c :
       {rec_case{false, false, 7}, rec_case{true, false, 0}, rec_case{false, true, 0}}) {
    SCOPED_TRACE(testing::Message() << "converged " << c.convt << " reduce_io " << c.reduce_io);
    cp::reduce_io = c.reduce_io;
    // Set to a code other than 0 so that the check after write_rec proves that it is reset.
    cp::recover_code = 10;
    eqv::drhoscfs = ds;  // the reader of the previous case cleared it
    recover_mod::write_rec("solve_lint", 1, dr2, 7, c.convt, npe, dvscfin.view(), drhoscfh.view(),
                           dbecsum.view());
    EXPECT_EQ(cp::recover_code, 0);
    EXPECT_TRUE(fs::exists(record_name()));
    EXPECT_FALSE(
        fs::exists(dir + "si.recover.tmp" + (rank() == 0 ? std::string() : io_files::proc_suffix)));
    // Everything read back into cleared arrays.
    farray<cplx, 3> dv(nnr, ndc, npe + 2), dvs(nnr, ndc, npe + 2), rh(nnr, ndc, npe + 2);
    farray<cplx, 4> db(nhm2, nat, ndc, npe + 1);
    phus::int1.fill(cplx{}), phus::int2.fill(cplx{}), phus::int3.fill(cplx{});
    eqv::drhoscfs.fill(cplx{});
    efield_mod::zstareu0.fill(cplx{}), efield_mod::zstarue0.fill(cplx{});
    units_ph::this_pcxpsi_is_on_file.fill(false);
    cp::recover_file_found = true;
    // The flags start at the opposite of what the reader should leave, so a reader that did not
    // set them fails.
    cp::scf_converged = !c.convt;
    double dr2_read = 0;
    // A value that no case expects, so an iteration number that was never assigned is caught.
    int iter0 = -1;
    recover_mod::read_rec(dr2_read, iter0, npe, dv.view(), dvs.view(), rh.view(), db.view());
    EXPECT_EQ(std::memcmp(&dr2_read, &dr2, sizeof dr2), 0);
    EXPECT_EQ(iter0, c.iter_expected);
    EXPECT_EQ(cp::scf_converged, c.convt);
    EXPECT_FALSE(cp::recover_file_found);
    // The perturbation is the last and slowest index, so the npe saved ones are the leading block
    // of the array: 37 * 2 * 3 = 222 numbers, which one comparison covers.
    const long first = static_cast<long>(nnr) * ndc * npe;
    EXPECT_EQ(std::memcmp(dv.data(), dvscfin.data(), first * sizeof(cplx)), 0);
    EXPECT_EQ(dv(1, 1, npe + 1), cplx{}) << "a perturbation beyond npe was read";
    // Only a converged record carries drhoscfh and drhoscfs; otherwise rh must stay as it was
    // before the read.
    if (c.convt) {
      EXPECT_EQ(std::memcmp(rh.data(), drhoscfh.data(), first * sizeof(cplx)), 0);
      EXPECT_TRUE(same(eqv::drhoscfs, ds));
    } else {
      EXPECT_EQ(rh(1, 1, 1), cplx{});
    }
    EXPECT_EQ(std::memcmp(db.data(), dbecsum.data(), long(nhm2) * nat * ndc * npe * sizeof(cplx)),
              0);
    EXPECT_TRUE(same(phus::int1, i1));
    EXPECT_TRUE(same(phus::int2, i2));
    EXPECT_TRUE(same(phus::int3, i3));
    EXPECT_TRUE(same(efield_mod::zstareu0, zeu0));
    EXPECT_TRUE(same(efield_mod::zstarue0, zue0));
    EXPECT_TRUE(same(units_ph::this_pcxpsi_is_on_file, pcx));
  }
  // Every process has its own file, with its own values.
  int files = fs::exists(record_name()) ? 1 : 0, total = 0;
  // The names differ by rank, so the sum equals the number of processes only if each found its own
  // file.
  MPI_Allreduce(&files, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(total, size());
  recover_mod::clean_recover();
  EXPECT_FALSE(fs::exists(record_name()));
}

// Replacing a record must not destroy it before the new one is complete, or a crash while writing
// would lose the restart point.
TEST_F(Recover, AFailedWriteKeepsThePreviousRecord) {
  farray<cplx, 3> dvscfin(nnr, ndc, npe);
  fill(dvscfin, gen);
  recover_mod::write_rec("solve_lint", 1, 0.5, 3, false, npe, dvscfin.view());
  // The next record cannot be written: its temporary name is taken by a directory.
  const std::string temp = dir + "si.recover.tmp" + (rank() == 0 ? "" : io_files::proc_suffix);
  // A file cannot be opened for writing where a directory stands, which makes the write fail
  // without depending on permissions or disk space.
  fs::create_directories(temp);
  farray<cplx, 3> other(nnr, ndc, npe);
  fill(other, gen);
  EXPECT_NE(stop_message([&] {
              recover_mod::write_rec("solve_lint", 1, 0.25, 4, false, npe, other.view());
            }),
            "none");
  // Freed again, because the write further down needs this name.
  fs::remove_all(temp);
  farray<cplx, 3> dv(nnr, ndc, npe), dvs(nnr, ndc, npe);
  double dr2 = 0;
  int iter0 = 0;
  recover_mod::read_rec(dr2, iter0, npe, dv.view(), dvs.view());
  // The values of the first write, 0.5 and iteration 3, not the 0.25 and 4 of the failed one.
  EXPECT_EQ(dr2, 0.5);
  EXPECT_EQ(iter0, 3);
  EXPECT_TRUE(same(dv, dvscfin));
  // A truncated record is fatal on read, not silently short.
  recover_mod::write_rec("solve_lint", 1, 0.5, 3, false, npe, dvscfin.view());
  // Half the bytes leave a valid beginning, so the error can only come from running out of data.
  fs::resize_file(record_name(), fs::file_size(record_name()) / 2);
  EXPECT_NE(stop_message([&] { recover_mod::read_rec(dr2, iter0, npe, dv.view(), dvs.view()); }),
            "none");
  // The stop in the middle of the read can leave the unit connected, and a later open should not
  // find it in use.
  if (file_units::is_connected(99)) file_units::close(99);
}

// The code and its text get into the status file in two ways: write_rec does it for the stages
// that save a record, and the others set stopped_in and write the file themselves. Both must read
// back alike.
TEST_F(Recover, StageCodesReachTheStatusFile) {
  farray<cplx, 3> dvscfin(nnr, ndc, npe);
  struct stage {
    int code;
    const char* where;
    bool by_write_rec;
  };
  const stage stages[] = {
      {-1000, "only_init", false}, {-50, "init_rep..", false}, {-40, "phq_setup.", false},
      {-20, "solve_e...", true},   {-10, "solve_e2..", true},  {2, "after_diel", false},
      {10, "solve_lint", true},    {20, "done_drhod", true},   {30, "dynmatrix.", false}};
  // Representation 1 is marked done and its matrix filled before the stages run, so that the
  // done_drhod stage has something to save.
  partial::done_irr(1) = true;
  fill(dynmat::dyn_rec, gen);
  for (const stage& s : stages) {
    SCOPED_TRACE(s.where);
    cp::recover_code = s.code;
    if (s.by_write_rec) {
      recover_mod::write_rec(s.where, 1, 0.0, 1, false, npe, dvscfin.view());
      EXPECT_EQ(cp::recover_code, 0);
    } else {
      // stopped_in is a fixed-length text, so shorter names such as "only_init" are brought to the
      // same length before they are stored or compared.
      cp::stopped_in = fixed_text(s.where, ph_lengths::stopped_in);
      int ierr = 0;
      ph_restart::ph_writefile("status_ph", 1, 0, ierr);
    }
    cp::stopped_in = fixed_text("", ph_lengths::stopped_in);
    // A number that is not among the stage codes, so a matching code afterwards must have come
    // from the file.
    cp::recover_code_read = 12345;
    int ierr = 0;
    ph_restart::ph_readfile("status_ph", 1, 0, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(cp::recover_code_read, s.code);
    EXPECT_EQ(cp::stopped_in, fixed_text(s.where, ph_lengths::stopped_in));
  }
  // "done_drhod" saved the partial matrix of the representation.
  EXPECT_TRUE(fs::exists(ph_restart::restart_file_name("data_dyn", 1, 1)));
}

// Leaves a partial matrix on disk as an interrupted run would, then calls phq_recover once for
// each stage code and compares the matrix, the flags and the printed lines.
TEST_F(Recover, ResumedQPointAddsWhatIsDoneAndSaysWhere) {
  // Representation 1 was finished by an earlier run; 0 and 2 were not.
  for (int irr = 0; irr <= n3; ++irr) disp::comp_irr_iq(irr, 1) = irr <= 2;
  for (int irr = 0; irr <= n3; ++irr) partial::comp_irr(irr) = irr <= 2;
  partial::done_irr.fill(false);
  // True only while the file is written. It is cleared again below, so that phq_recover has to set
  // it from what it finds.
  partial::done_irr(1) = true;
  std::mt19937_64 common(99);  // the file holds the values of the I/O process
  fill(dynmat::dyn_rec, common);
  // Kept as the reference, because dyn_rec is cleared after the file is written and must be filled
  // again from disk.
  const auto saved = dynmat::dyn_rec;
  int ierr = 0;
  ph_restart::ph_writefile("data_dyn", 1, 1, ierr);
  partial::done_irr(1) = false;
  dynmat::dyn_rec.fill(cplx{});

  const std::string report = dir + "report" + std::to_string(rank()) + ".txt";
  // The program's output goes to a file of its own for each process during the calls, and the old
  // unit is restored at the end.
  const int keep_out = io_roles.out_unit;
  file_units::open_spec spec;
  spec.file = report;
  spec.status = "replace";
  spec.form = "formatted";
  ASSERT_EQ(file_units::open(81, spec), file_units::ios_ok);
  io_roles.out_unit = 81;
  struct resumed {
    int code;
    const char* line;
  };
  const resumed codes[] = {{-40, "     Modes are read from file "},
                           {-20, "     Restart in Electric Field calculation"},
                           {-10, "     Restart in Raman calculation"},
                           {2, "     Restart after Electric Field calculation"},
                           {10, "     Restart in Phonon calculation"},
                           {20, "     Restart in Phonon calculation"},
                           {30, "     Restart after Phonon calculation"},
                           {-1000, ""}};
  cp::recover = true;
  std::vector<std::string> expected;
  for (const resumed& r : codes) {
    cp::recover_code_read = r.code;
    // Starts from a value other than zero: dyn can equal the saved matrix afterwards only if
    // phq_recover clears it before adding what it reads.
    dynmat::dyn.fill(cplx{1.0, 1.0});
    phq_recover();
    EXPECT_TRUE(same(dynmat::dyn, saved)) << "code " << r.code;
    EXPECT_TRUE(partial::done_irr(1));
    EXPECT_FALSE(partial::done_irr(2));
    // Entries 0 and 2 are asked for but not done, so one finished representation is not enough.
    EXPECT_FALSE(cp::q_all_done);
    // The code -1000 has an empty line here and must print nothing.
    if (*r.line) expected.push_back(r.line);
  }
  // With representations 0 and 2 no longer asked for, the q point is complete.
  partial::comp_irr(0) = partial::comp_irr(2) = false;
  // The last code read is still -1000, so this call adds no line to the report and the expected
  // list stays valid.
  phq_recover();
  EXPECT_TRUE(cp::q_all_done);
  // Without recover nothing is read, but the flag is still computed.
  cp::recover = false;
  // Representation 1 is still asked for, and with its mark removed the q point is incomplete
  // again.
  partial::done_irr.fill(false);
  phq_recover();
  EXPECT_FALSE(cp::q_all_done);
  // Closed before it is read back, so that everything printed has reached the file.
  file_units::close(81);
  io_roles.out_unit = keep_out;

  if (io_roles.out_unit == keep_out) {
    std::ifstream in(report);
    std::vector<std::string> lines;
    // Blank lines around the messages are dropped; the remaining lines must match in text, leading
    // spaces and order.
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) lines.push_back(l);
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
