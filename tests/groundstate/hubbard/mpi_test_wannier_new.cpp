// The Wannier-projection set-up on the band model (atoms of species 2, 1, 2; species 1 with
// an s and a p function, species 2 with two s functions and an unused d one: 8 atomic states):
// the index of every ingredient among the atomic states, the report, the energy window held
// in Ry, the potentials copied, the buffers opened as files; the stops of the check; the
// clean-up keeping the projection files and keeping "satwfc" only while DFT+U uses it.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <string>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hubbard/wannier_new.hpp"
#include "input/input_parameters.hpp"
#include "platform/file_units.hpp"
#include "pseudo/ldau.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/support/band_model.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace wn = sorvane::wannier_new;

namespace {

bool root() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r == 0;
}

// One ingredient (l, m, coefficient).
wn::ingredient ing(int l, int m, float c) { return {l, m, 0, c}; }

struct wannier_scope {
  explicit wannier_scope(int nwan) {
    bandtest::options o;
    o.model.comm = MPI_COMM_WORLD;
    o.nbnd = 6;
    bandtest::build(o);
    io_files::wfc_dir = fixed_text(bandtest::scratch_dir, io_files::name_length);
    ions_base::atm[0] = "Si ";
    ions_base::atm[1] = "H  ";
    wn::nwan = nwan;
    wn::use_energy_int = false;
    wn::wannier_ac_table.fill(wn::wannier_data{});
    input_parameters::constrain_pot.allocate(input_parameters::natx, 2);
    input_parameters::constrain_pot.fill(0.0);
  }
  ~wannier_scope() {
    wannier_clean();
    if (work_buffers::satwfc.opened) buffers::close_buffer(work_buffers::satwfc.unit, "delete");
    work_buffers::satwfc.opened = false;
    ldaU::lda_plus_u = false;
    band_set::one_atom_occupations = false;
    input_parameters::constrain_pot.deallocate();
    wn::nwan = 0;
    wn::use_energy_int = false;
    wn::wannier_ac_table.fill(wn::wannier_data{});
    bandtest::release();
  }
  wannier_scope(const wannier_scope&) = delete;
  wannier_scope& operator=(const wannier_scope&) = delete;
};

std::string buffer_file(const char* extension) {
  return bandtest::scratch_dir + "bands." + extension + io_files::proc_suffix;
}

TEST(WannierInit, IngredientsNumberedAsTheAtomicStates) {
  wannier_scope scope(3);
  ASSERT_EQ(band_set::natomwfc, 8);
  // An sp hybrid on atom 2 (its s is state 3, its p states 4..6); the same function again;
  // a function on atom 3 with an s component (atom 3 has two s shells: the last one is meant)
  // and a d component that no atomic state has.
  wn::wannier_data a;
  a.iatom = 2;
  a.ning = 2;
  a.bands_from = 1.0f;
  a.bands_to = 4.0f;
  a.ing[0] = ing(0, 1, 0.5f);
  a.ing[1] = ing(1, 3, -0.8660254f);
  wn::wannier_ac_table(1, 1) = a;
  wn::wannier_ac_table(2, 1) = a;
  wn::wannier_data b;
  b.iatom = 3;
  b.ning = 2;
  b.bands_from = 2.0f;
  b.bands_to = 6.0f;
  b.ing[0] = ing(0, 1, 1.0f);
  b.ing[1] = ing(2, 1, 1.0f);  // the d function has a negative occupation: no atomic state
  wn::wannier_ac_table(3, 1) = b;
  input_parameters::constrain_pot(2, 1) = 0.25;
  std::string text;
  {
    capture_unit6 out;
    wannier_init(false);
    text = out.text();
  }
  const auto& w = wn::wan_in;
  EXPECT_EQ(w(1, 1).ing[0].iatomwfc, 3);
  EXPECT_EQ(w(1, 1).ing[1].iatomwfc, 6);
  EXPECT_EQ(w(2, 1).ing[0].iatomwfc, 3);
  EXPECT_EQ(w(2, 1).ing[1].iatomwfc, 6);
  EXPECT_EQ(w(3, 1).ing[0].iatomwfc, 8);  // of two s shells, the last
  EXPECT_EQ(w(3, 1).ing[1].iatomwfc, 0);
  EXPECT_EQ(wn::wan_pot(2, 1), 0.25);
  EXPECT_EQ(wn::wan_pot(1, 1), 0.0);
  EXPECT_EQ(wn::coef.extent(1), 8);
  EXPECT_EQ(wn::band_proj.extent(2), band_set::nbnd);
  if (root()) {
    EXPECT_NE(text.find("     Spin 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("       Wannier #  1 centered on atom Si  (position  0.55000 0.40000 "
                        "0.30000 )\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("         Bands for generation: from   1 to   4\n"), std::string::npos);
    EXPECT_NE(text.find("         Trial wavefunction ingredients:\n"), std::string::npos);
    EXPECT_NE(text.find("          -.8660253882 of l=1, m=3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("       Wannier #  3 centered on atom H  "), std::string::npos);
  }
  // The buffers are files whatever the run's level; "satwfc" is opened since the run had not.
  EXPECT_TRUE(std::filesystem::exists(buffer_file("wproj")));
  EXPECT_TRUE(std::filesystem::exists(buffer_file("wwf")));
  EXPECT_TRUE(work_buffers::satwfc.opened);
  EXPECT_EQ(wn::wwf.nword, long(kpoint_basis::npwx) * 3);
  EXPECT_EQ(wn::wproj.nword, long(band_set::nbnd) * 3);
  EXPECT_TRUE(basis::swfcatom.allocated());
  // A second set-up while the first is alive is refused.
  const fatal_stop_info again = stop_of([] { wannier_init(true); });
  EXPECT_EQ(again.routine, "wannier_init");
}

TEST(WannierInit, EnergyWindowHeldInRydberg) {
  wannier_scope scope(1);
  wn::use_energy_int = true;
  wn::wannier_data a;
  a.iatom = 1;
  a.ning = 1;
  a.bands_from = 0.0f;
  a.bands_to = 13.605691930242388f;
  a.ing[0] = ing(0, 1, 1.0f);
  wn::wannier_ac_table(1, 1) = a;
  std::string text;
  {
    capture_unit6 out;
    wannier_init(false);
    text = out.text();
  }
  EXPECT_EQ(wn::wan_in(1, 1).bands_from, 0.0f);
  EXPECT_FLOAT_EQ(wn::wan_in(1, 1).bands_to, 1.0f);
  EXPECT_EQ(wn::wan_in(1, 1).ing[0].iatomwfc, 2);  // of two s shells, the last
  if (root()) {
    EXPECT_NE(text.find("         Bands for generation: from 0.000 to 1.000\n"), std::string::npos)
        << text;
  }
}

TEST(WannierInit, WithoutTheCheckTheDescriptionsStayAsRead) {
  wannier_scope scope(1);
  wn::use_energy_int = true;
  wn::wannier_data a;  // atom 0: only the check would refuse it
  a.bands_to = 13.6f;
  wn::wannier_ac_table(1, 1) = a;
  wannier_init(true);
  EXPECT_EQ(wn::wan_in(1, 1).bands_to, 13.6f);
}

struct stop_case {
  const char* name;
  void (*prepare)();
  const char* message;
  int code;
};

TEST(WannierCheck, Stops) {
  const stop_case cases[] = {
      {"more functions than bands", [] { wn::nwan = 8; }, "too few bands", 2},
      {"gamma only", [] { control_flags::gamma_only = true; },
       "gamma_only calculation not implemented", 1},
      {"pools", [] { kpoint_set::nkstot = kpoint_set::nks + 1; }, "not implemented 1", 1},
      {"atom out of range", [] { wn::wannier_ac_table(2, 1).iatom = 4; },
       "wrong atom of a Wannier function", 2},
      {"atomic count", [] { band_set::natomwfc = 9; }, "wrong # of atomic wfcs?", 1},
      // Without ingredients no state is numbered: the count stays 0.
      {"no functions", [] { wn::nwan = 0; }, "wrong # of atomic wfcs?", 1},
      {"l above 3",
       [] {
         auto& upf = uspp_param::upf(2);
         upf.lchi(2) = 4;
         upf.oc(2) = 1.0;
         band_set::natomwfc += 2 * 9;
       },
       "l > 3 not yet implemented", 1},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.name);
    wannier_scope scope(2);
    for (int iwan = 1; iwan <= 8; ++iwan) {
      wn::wannier_ac_table(iwan, 1).iatom = 1;
      wn::wannier_ac_table(iwan, 1).ning = 1;
      wn::wannier_ac_table(iwan, 1).ing[0] = ing(0, 1, 1.0f);
    }
    c.prepare();
    const int nks = kpoint_set::nks;
    fatal_stop_info info;
    {
      capture_unit6 out;
      info = stop_of([] { wannier_init(false); });
    }
    EXPECT_EQ(info.routine, "wannier_check");
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.code, c.code);
    control_flags::gamma_only = false;
    kpoint_set::nks = nks;
    kpoint_set::nkstot = nks;
  }
}

TEST(WannierClean, KeepsTheProjectionFilesAndSatwfcWhileDftUUsesIt) {
  for (const bool hubbard : {true, false}) {
    SCOPED_TRACE(hubbard ? "DFT+U" : "plain");
    wannier_scope scope(1);
    wn::wannier_ac_table(1, 1).iatom = 1;
    wannier_init(true);
    ldaU::lda_plus_u = hubbard;
    wannier_clean();
    EXPECT_FALSE(wn::wan_in.allocated());
    EXPECT_FALSE(wn::coef.allocated());
    EXPECT_FALSE(basis::swfcatom.allocated());
    EXPECT_TRUE(std::filesystem::exists(buffer_file("wproj")));
    EXPECT_TRUE(std::filesystem::exists(buffer_file("wwf")));
    EXPECT_FALSE(file_units::is_connected(wn::wproj.unit));
    EXPECT_EQ(work_buffers::satwfc.opened, hubbard);
    EXPECT_EQ(file_units::is_connected(work_buffers::satwfc.unit), hubbard);
    EXPECT_EQ(std::filesystem::exists(buffer_file("satwfc")), hubbard);
  }
}

}  // namespace
