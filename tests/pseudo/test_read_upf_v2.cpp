// The unified-format version-2 reader on files made by the test helper and on small hand-written
// files: every field as written, the defaults, the checks and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/file_units.hpp"
#include "pseudo/read_upf_v2.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/pseudo/upf_test_file.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;
using namespace sorvane::read_upf_v2_module;
using pseudo_types::pseudo_upf;
using radial_grids::radial_grid_type;
using upf_test::node;

namespace {

// Checks the version-2 reader by building a document tree in memory, editing it, writing it to
// disk and reading it back, so that expected values can be taken from the same tree. Control runs
// from read through write_file and read_file to read_upf_v2, all on one unit number. That unit and
// the toolkit's list of units outlive a read, so both are reset before the next one. The reader's
// own refusals arrive as exceptions through the fatal-stop handler, while an error raised inside
// the toolkit ends the process and needs a death test.
constexpr int unit = 21;
const std::string data_dir = std::string(SORVANE_TEST_DATA) + "/pseudo/";

// TearDown also runs when an ASSERT leaves a test early or a read has thrown, so no open unit or
// toolkit record reaches the next test. The returned record keeps the address of the grid given to
// read, so that grid must live as long as the record's pointer is used.
struct ReadUpfV2 : testing::Test {
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    file_units::close(unit);
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    set_fatal_stop_handler({});
  }
  // Writes the tree, opens it on the test unit and reads it.
  pseudo_upf read(const node& doc, radial_grid_type* grid, int* ierr = nullptr,
                  const std::string& file = "test.upf") {
    file_units::close(unit);  // a file is connected to one unit at a time
    upf_test::write_file(file, doc);
    return read_file(file, grid, ierr);
  }
  // With ierr null a file that is not version 2 is a fatal stop; with a pointer the outcome is
  // returned through it.
  pseudo_upf read_file(const std::string& file, radial_grid_type* grid, int* ierr = nullptr) {
    // A read stopped by a fatal error leaves the toolkit's record of the unit behind.
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    file_units::close(unit);
    // EXPECT and not ASSERT, because a googletest ASSERT returns without a value and cannot stand
    // in a function that returns a record.
    EXPECT_EQ(file_units::open(
                  unit, {.file = file, .status = "old", .action = "read", .form = "formatted"}),
              0);
    pseudo_upf u;
    // Emptied before the read, so that arrays the file does not supply are seen as unallocated and
    // the counts start from zero.
    pseudo_types::nullify_pseudo_upf(u);
    read_upf_v2(unit, u, grid, ierr);
    return u;
  }
};

// The whole message is compared, including the file name and numbers in it, so a change of wording
// in the reader must be carried over to these tests.
void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  try {
    f();
    ADD_FAILURE() << "no fatal stop, expected " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

// Values written with 16 significant digits come back to that precision.
template <class A>
void expect_values(const A& got, const std::vector<double>& want, const std::string& what) {
  // The sizes are settled first so that the loop cannot run past the end of got. A failing ASSERT
  // leaves this helper alone; the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  // An array of several dimensions is compared as one run in storage order: a 3 by 3 dij is
  // matched against nine values.
  const double* p = got.data();
  // The tolerance is relative, with a floor of 1e-300, so a wanted zero in effect has to come back
  // as zero.
  for (std::size_t k = 0; k < want.size(); ++k)
    ASSERT_NEAR(p[k], want[k], 1e-15 * std::abs(want[k]) + 1e-300) << what << " at " << k;
}
// Overload for a single column of a matrix. The view's size is converted before the comparison,
// which keeps signed and unsigned counts from being mixed.
void expect_values(fview<double, 1> got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(static_cast<std::size_t>(got.size()), want.size()) << what;
  for (std::size_t k = 0; k < want.size(); ++k)
    ASSERT_NEAR(got.data()[k], want[k], 1e-15 * std::abs(want[k]) + 1e-300) << what << " at " << k;
}

// The expected number is parsed from the text of the attribute itself, so it tracks any edit a
// test makes to the tree; text that is no number makes std::stod throw.
double real(const node& n, const std::string& a) { return std::stod(n.attr(a)); }
int integer(const node& n, const std::string& a) { return std::stoi(n.attr(a)); }

}  // namespace

// The widest check of a plain file: strings, counts, mesh, projectors and wavefunctions are
// compared with the tree, and parts that belong to other kinds of potential must stay unallocated.
TEST_F(ReadUpfV2, NormConservingSiliconEveryField) {
  upf_test::build_options o;
  o.core_correction = true;
  node doc = upf_test::make_upf(upf_test::silicon(), o);
  radial_grid_type grid;
  // Neither 0 nor 1, so the check below shows that the reader has set it.
  int ierr = -5;
  const pseudo_upf u = read(doc, &grid, &ierr);
  EXPECT_EQ(ierr, 0);
  const node& h = doc.at("PP_HEADER");

  // Text fields have a fixed width and are filled with blanks: "2.0.1" comes back followed by six
  // blanks.
  EXPECT_EQ(u.version, fixed_text("2.0.1", 11));
  EXPECT_EQ(u.generated, fixed_text(h.attr("generated"), 80));
  EXPECT_EQ(u.author, fixed_text("Sorvane tests", 80));
  EXPECT_EQ(u.date, fixed_text("2024-01-01", 80));
  // The ampersand is a markup character, so this also shows that it survives writing and reading.
  EXPECT_EQ(u.comment, fixed_text("for the reader tests & nothing else", 80));
  EXPECT_EQ(u.element, "Si");
  EXPECT_EQ(u.pseudo_type, fixed_text("NC", 20));
  EXPECT_EQ(u.relativistic, "scalar");
  EXPECT_FALSE(u.is_ultrasoft || u.is_paw || u.is_coulomb || u.has_so || u.has_wfc || u.has_gipaw ||
               u.paw_as_gipaw);
  EXPECT_TRUE(u.core_correction);
  EXPECT_EQ(u.functional, fixed_text("PZ", 25));
  EXPECT_EQ(u.z_valence, 4.0);
  EXPECT_EQ(u.total_psenergy, -7.5);
  EXPECT_EQ(u.wfc_cutoff, 30.0);
  EXPECT_EQ(u.rho_cutoff, 120.0);
  EXPECT_EQ(u.l_max, 1);
  EXPECT_EQ(u.l_max_rho, 2);
  EXPECT_EQ(u.l_local, -1);
  EXPECT_EQ(u.mesh_size, 1141);
  EXPECT_EQ(u.number_of_wfc, 2);
  EXPECT_EQ(u.number_of_proj, 3);

  // Mesh: the record's radii are the grid's own arrays.
  EXPECT_EQ(u.dx, 0.0125);
  EXPECT_EQ(u.xmin, -7.0);
  EXPECT_EQ(u.rmax, 100.0);
  EXPECT_EQ(u.zmesh, 14.0);
  expect_values(u.r, doc.at("PP_MESH/PP_R").values, "r");
  expect_values(u.rab, doc.at("PP_MESH/PP_RAB").values, "rab");
  EXPECT_EQ(u.grid, &grid);
  // Sharing matters in both directions: a change to the grid's radii shows in the record, and
  // releasing one holder leaves the other's storage alone.
  EXPECT_TRUE(u.r.shares(grid.r));
  EXPECT_TRUE(u.rab.shares(grid.rab));
  EXPECT_EQ(grid.mesh, 1141);
  EXPECT_EQ(grid.dx, 0.0125);
  EXPECT_EQ(grid.zmesh, 14.0);
  // The powers and roots of r are not compared with the file but with the radii, from which they
  // must follow.
  for (int i = 1; i <= grid.mesh; i += 113) {
    EXPECT_DOUBLE_EQ(grid.r2(i), u.r(i) * u.r(i));
    EXPECT_DOUBLE_EQ(grid.sqr(i), std::sqrt(u.r(i)));
    EXPECT_DOUBLE_EQ(grid.inv_r3(i), 1.0 / std::pow(u.r(i), 3));
  }

  expect_values(u.core_charge, doc.at("PP_NLCC").values, "core_charge");
  expect_values(u.vloc, doc.at("PP_LOCAL").values, "vloc");

  // The record's kkbeta is the largest cutoff index among the projectors, rebuilt here from the
  // attributes.
  int kkbeta = 0;
  for (int b = 1; b <= 3; ++b) {
    const node& bn = doc.at("PP_NONLOCAL/PP_BETA." + std::to_string(b));
    expect_values(u.beta.column(b), bn.values, "beta");
    EXPECT_EQ(u.beta_label(b), bn.attr("label"));
    EXPECT_EQ(u.lll(b), integer(bn, "angular_momentum"));
    EXPECT_EQ(u.cutoff_radius_index(b), integer(bn, "cutoff_radius_index"));
    EXPECT_EQ(u.rcut(b), real(bn, "cutoff_radius"));
    EXPECT_EQ(u.rcut_us(b), real(bn, "ultrasoft_cutoff_radius"));
    kkbeta = std::max(kkbeta, u.cutoff_radius_index(b));
  }
  EXPECT_EQ(u.beta_label(3), "1P");
  EXPECT_EQ(u.kkbeta, kkbeta);
  expect_values(u.dij, doc.at("PP_NONLOCAL/PP_DIJ").values, "dij");
  EXPECT_DOUBLE_EQ(u.dij(2, 2), 2.0 * 2.5888808);  // Ha to Ry
  // Augmentation charges exist for ultrasoft data; a norm-conserving record leaves the array
  // unallocated.
  EXPECT_FALSE(u.qqq.allocated());

  for (int w = 1; w <= 2; ++w) {
    const node& c = doc.at("PP_PSWFC/PP_CHI." + std::to_string(w));
    expect_values(u.chi.column(w), c.values, "chi");
    EXPECT_EQ(u.chi_label(w), c.attr("label"));
    // The first wavefunction is s and the second p, both with principal number 3.
    EXPECT_EQ(u.lchi(w), w - 1);
    EXPECT_EQ(u.nchi(w), 3);
    EXPECT_EQ(u.oc(w), 2.0);
    EXPECT_EQ(u.pseudo_energy(w), real(c, "pseudo_energy"));
    EXPECT_EQ(u.chi_rcut(w), real(c, "cutoff_radius"));
    EXPECT_EQ(u.chi_rcut_us(w), real(c, "ultrasoft_cutoff_radius"));
  }
  expect_values(u.rho_atom, doc.at("PP_RHOATOM").values, "rho_atom");
  EXPECT_FALSE(u.ae_wfc.allocated());
  EXPECT_FALSE(u.jjj.allocated());
  EXPECT_FALSE(u.paw.occupations.allocated());
  EXPECT_FALSE(u.core_orbital.allocated());
  // The unit stays open for the caller.
  EXPECT_TRUE(file_units::is_connected(unit));
}

TEST_F(ReadUpfV2, WithoutAGridTheRecordOwnsItsMesh) {
  // With a step of 0.05 in place of 0.0125 the silicon mesh has 285 points instead of 1141, enough
  // where the numerical quality of the mesh plays no part.
  node doc = upf_test::make_upf(upf_test::silicon(), {.dx = 0.05});
  const pseudo_upf u = read(doc, nullptr);
  EXPECT_EQ(u.grid, nullptr);
  expect_values(u.r, doc.at("PP_MESH/PP_R").values, "r");
  // The array is still allocated at full length, so callers can add it without asking for
  // core_correction.
  EXPECT_EQ(u.core_charge.size(), static_cast<std::size_t>(u.mesh_size));
  for (double c : u.core_charge) EXPECT_EQ(c, 0.0);  // no core correction: zeros
}

TEST_F(ReadUpfV2, Defaults) {
  node doc = upf_test::make_upf(upf_test::silicon(), {.dx = 0.05});
  node& h = doc.at("PP_HEADER");
  for (const char* a : {"author", "has_wfc", "l_max_rho", "l_local", "generated", "is_coulomb",
                        "has_so", "total_psenergy", "wfc_cutoff"})
    h.erase(a);
  // The default of l_max_rho is twice l_max. The value 3 makes it 6, which cannot be confused with
  // the 2 that the unedited file carries.
  h.set("l_max", "3");
  // Without an index the projector is taken to reach the end of the mesh, which also lifts kkbeta
  // to mesh_size.
  doc.at("PP_NONLOCAL/PP_BETA.1").erase("label").erase("cutoff_radius_index");
  doc.at("PP_NONLOCAL/PP_BETA.1")
      .erase("ultrasoft_cutoff_radius")
      .set("norm_conserving_radius", "1.25");
  // The first projector falls back on norm_conserving_radius; this one has neither attribute and
  // gets 0.
  doc.at("PP_NONLOCAL/PP_BETA.2").erase("ultrasoft_cutoff_radius");
  node& chi = doc.at("PP_PSWFC/PP_CHI.1");
  chi.erase("label").erase("n").erase("pseudo_energy").erase("cutoff_radius");
  // These two sections are optional, and the read has to succeed without them.
  doc.remove("PP_INFO");
  doc.remove("PP_SEMILOCAL");
  const pseudo_upf u = read(doc, nullptr);
  EXPECT_EQ(u.author, fixed_text("anonymous", 80));
  EXPECT_EQ(u.generated, std::string(80, ' '));
  // has_wfc was erased, so it follows is_paw, which is false for this file.
  EXPECT_EQ(u.has_wfc, u.is_paw);
  EXPECT_EQ(u.l_max_rho, 6);
  EXPECT_EQ(u.l_local, 0);
  EXPECT_EQ(u.total_psenergy, 0.0);
  EXPECT_EQ(u.beta_label(1), "Xn");
  EXPECT_EQ(u.cutoff_radius_index(1), u.mesh_size);
  EXPECT_EQ(u.kkbeta, u.mesh_size);
  EXPECT_EQ(u.rcut_us(1), 1.25);  // from norm_conserving_radius
  EXPECT_EQ(u.rcut_us(2), 0.0);   // neither radius given
  EXPECT_EQ(u.chi_label(1), "Xn");
  EXPECT_EQ(u.nchi(1), -1);  // l - 1 for an s function
  EXPECT_EQ(u.pseudo_energy(1), 0.0);
  EXPECT_EQ(u.chi_rcut(1), 0.0);
  // The ultrasoft radius was left in the file, so it is read even though the plain cutoff radius
  // next to it is missing.
  EXPECT_GT(u.chi_rcut_us(1), 0.0);
}

TEST_F(ReadUpfV2, MeshElementOverridesTheHeaderSize) {
  node doc = upf_test::make_upf(upf_test::hydrogen(), {.dx = 0.05});
  const int mesh = integer(doc.at("PP_MESH"), "mesh");
  // A wrong size on purpose: the mesh attribute of PP_MESH must win, and the arrays must be sized
  // by it and not by 4000.
  doc.at("PP_HEADER").set("mesh_size", "4000");
  const pseudo_upf u = read(doc, nullptr);
  EXPECT_EQ(u.mesh_size, mesh);
  EXPECT_EQ(u.vloc.size(), static_cast<std::size_t>(mesh));
  EXPECT_EQ(u.chi.extent(1), mesh);
  EXPECT_EQ(u.rho_atom.size(), static_cast<std::size_t>(mesh));
}

TEST_F(ReadUpfV2, FunctionalLength) {
  node doc = upf_test::make_upf(upf_test::hydrogen(), {.dx = 0.05});
  // Twenty-five characters fill the field with no blank left. One more stops the read; the text is
  // not cut to fit.
  doc.at("PP_HEADER").set("functional", std::string(25, 'X'));
  EXPECT_EQ(read(doc, nullptr).functional, std::string(25, 'X'));
  doc.at("PP_HEADER").set("functional", std::string(26, 'X'));
  expect_fatal([&] { read(doc, nullptr); }, "read_upf_v2", "String defining DFT is too long", 26);
  // The text is read into a buffer of 256 characters, whose length the stop reports.
  doc.at("PP_HEADER").set("functional", std::string(300, 'X'));
  expect_fatal([&] { read(doc, nullptr); }, "read_upf_v2", "String defining DFT is too long", 256);
}

TEST_F(ReadUpfV2, Versions) {
  // The pairs of blanks inside the text belong to the message and have to match exactly.
  const std::string bug =
      "Ultrasoft pseudopotentials in UPF format v.2.0.0 are  affected by a bug compromising "
      "their quality. Please  regenerate pseudopotential file for Si";
  struct version_case {
    std::string version;
    bool ultrasoft, paw;
    std::string message;  // empty: read
  };
  // By weight 2.0.1 is 2000001 and is the highest accepted. 1.1001.0 gives 1000000 + 1001000 =
  // 2001000 and is refused, 1.1000.1 gives 2000001 and is read. The refusal of 2.0.0 concerns
  // ultrasoft data that is not PAW, so the same version passes as norm-conserving or PAW.
  for (const version_case& c : {
           version_case{"2.0.1", true, false, ""},
           version_case{"2.0.0", false, false, ""},
           version_case{"2.0.0", true, true, ""},
           version_case{"2.0.0", true, false, bug},
           version_case{"2.0.2", false, false, "Unknown UPF format version: 2.0.2"},
           version_case{"3.0.0", false, false, "Unknown UPF format version: 3.0.0"},
           // Versions weigh as major*10^6 + minor*10^3 + patch: 1.1001.0 is above 2.0.1, and
           // 1.1000.1 equals it.
           version_case{"1.1001.0", false, false, "Unknown UPF format version: 1.1001.0"},
           version_case{"1.1000.1", true, false, ""},
       }) {
    upf_test::build_options o;
    o.dx = 0.05;
    o.ultrasoft = c.ultrasoft;
    o.paw = c.paw;
    o.version = c.version;
    node doc = upf_test::make_upf(upf_test::silicon(), o);
    // Given in all cases because the PAW one cannot be read without it.
    radial_grid_type grid;
    if (c.message.empty()) {
      EXPECT_EQ(read(doc, &grid).version, fixed_text(c.version, 11));
    } else {
      expect_fatal([&] { read(doc, &grid); }, "read_upf_v2", c.message, 1);
    }
  }
  // The hand-written file of a newer version.
  expect_fatal([&] { read_file(data_dir + "newer_version.upf", nullptr); }, "read_upf_v2",
               "Unknown UPF format version: 2.1.0", 1);
}

TEST_F(ReadUpfV2, HandWrittenFile) {
  const pseudo_upf u = read_file(data_dir + "tiny_nc.upf", nullptr);
  // One-letter symbols are padded to two characters.
  EXPECT_EQ(u.element, "B ");
  EXPECT_EQ(u.mesh_size, 5);
  // The third of five points, at exp(-1) / 5 with 5 the nuclear charge of boron.
  EXPECT_NEAR(u.r(3), std::exp(-1.0) / 5.0, 1e-15);
  EXPECT_EQ(u.cutoff_radius_index(1), 4);
  EXPECT_EQ(u.kkbeta, 4);
  EXPECT_EQ(u.dij(1, 1), 1.5);
  // A comment absent from the file leaves the field blank.
  EXPECT_EQ(u.comment, std::string(80, ' '));
  EXPECT_EQ(u.chi_label(1), "2S");
}

TEST_F(ReadUpfV2, IndicesOutsideTheRecordAreRefusedNamingTheFile) {
  struct bad_case {
    std::string file, what;
  };
  // The hand-written mesh has 5 points, so index 9 is out of range. The allowed range starts at 0,
  // which stands for an empty projector.
  for (const bad_case& c : {
           bad_case{"bad_cutoff_index.upf", "cutoff_radius_index 9 of projector 1 outside 0..5"},
           bad_case{"bad_angular_momentum.upf", "projector 1 has angular momentum -1"},
       }) {
    const std::string path = data_dir + c.file;
    // The stop has to name the path as it was opened, so that a user with several potentials knows
    // which one to look at.
    expect_fatal([&] { read_file(path, nullptr); }, "read_upf_v2", "file " + path + ": " + c.what,
                 1);
  }

  // Made from generated files: counts and indices that would carry reads out of the arrays.
  struct edit_case {
    // Changes one attribute of a tree that is otherwise valid, so the stop can be put down to that
    // edit.
    std::function<void(node&)> edit;
    std::string what;
  };
  for (const edit_case& c : {
           edit_case{[](node& d) { d.at("PP_HEADER").set("number_of_proj", "-1"); },
                     "number_of_proj -1 below 0"},
           edit_case{[](node& d) { d.at("PP_HEADER").set("number_of_wfc", "-2"); },
                     "number_of_wfc -2 below 0"},
           edit_case{[](node& d) { d.at("PP_MESH").set("mesh", "0"); }, "mesh size 0 below 1"},
           edit_case{
               [](node& d) { d.at("PP_NONLOCAL/PP_AUGMENTATION").set("cutoff_r_index", "100000"); },
               "cutoff_r_index 100000 outside 0..285"},
           edit_case{[](node& d) { d.at("PP_HEADER").set("l_max", "0"); },
                     "projector 3 has angular momentum 1 above l_max 0"},
           edit_case{[](node& d) { d.at("PP_PSWFC/PP_CHI.2").set("l", "-1"); },
                     "wavefunction 2 has angular momentum -1"},
           edit_case{[](node& d) { d.at("PP_HEADER").set("has_wfc", "F"); },
                     "PAW data without the full partial waves (has_wfc)"},
       }) {
    // PAW data with augmentation per l contains all the sections that the edits reach into; a
    // plain file would have no PP_AUGMENTATION to change.
    upf_test::build_options o;
    o.dx = 0.05;
    o.ultrasoft = o.paw = o.q_with_l = true;
    node doc = upf_test::make_upf(upf_test::silicon(), o);
    // The expected message above quotes 0..285, so the mesh size is pinned here before it is
    // relied on.
    ASSERT_EQ(integer(doc.at("PP_MESH"), "mesh"), 285);
    c.edit(doc);
    radial_grid_type grid;
    expect_fatal([&] { read(doc, &grid, nullptr, "edited.upf"); }, "read_upf_v2",
                 "file edited.upf: " + c.what, 1);
  }
}

// The counterpart of the refusals above: a negative number of projectors stops the read, but a
// negative nqf or orbital count means none, and an index of 0 means an empty range. The counts are
// kept as written and not corrected to zero.
TEST_F(ReadUpfV2, NegativeCountsAndZeroCutoffIndicesAreReadAsTheyStand) {
  upf_test::build_options o;
  o.dx = 0.05;
  o.ultrasoft = o.paw = o.q_with_l = o.gipaw = true;
  o.nqf = 2;
  node doc = upf_test::make_upf(upf_test::silicon(), o);
  node& aug = doc.at("PP_NONLOCAL/PP_AUGMENTATION");
  aug.set("nqf", "-1");
  aug.set("cutoff_r_index", "0");
  doc.at("PP_NONLOCAL/PP_BETA.1").set("cutoff_radius_index", "0");
  doc.at("PP_GIPAW/PP_GIPAW_CORE_ORBITALS").set("number_of_core_orbitals", "-1");
  doc.at("PP_GIPAW/PP_GIPAW_ORBITALS").set("number_of_valence_orbitals", "-2");
  radial_grid_type grid;
  const pseudo_upf u = read(doc, &grid);
  // No coefficients: rinner all zero, one zero coefficient.
  EXPECT_EQ(u.nqf, -1);
  for (double r : u.rinner) EXPECT_EQ(r, 0.0);
  // The array is allocated with a single element even though there are no coefficients, so its
  // first element can be addressed.
  ASSERT_EQ(u.qfcoef.size(), 1u);
  EXPECT_EQ(u.qfcoef(1, 1, 1, 1), 0.0);
  // An empty projector range and an empty augmentation sphere.
  EXPECT_EQ(u.cutoff_radius_index(1), 0);
  EXPECT_EQ(u.paw.cutoff_r_index, 0);
  // The first projector and the sphere both have index 0 and add nothing to the maximum, which the
  // other two projectors decide.
  EXPECT_EQ(u.kkbeta, std::max(u.cutoff_radius_index(2), u.cutoff_radius_index(3)));
  // With the sphere ending at index 0, all mesh points lie beyond it, so the functions given in
  // the file are zeroed throughout.
  for (double q : u.qfunc_by_l) ASSERT_EQ(q, 0.0);
  // Empty GIPAW channel arrays, nothing read.
  EXPECT_EQ(u.number_of_core_orbitals, -1);
  // The negative count must not reach the allocation as an extent; the array is empty.
  EXPECT_EQ(u.core_orbital.size(), 0u);
  EXPECT_EQ(u.number_of_valence_orbitals, -2);
  EXPECT_EQ(u.gipaw_wfs_ae.size(), 0u);
  EXPECT_EQ(u.valence_orbital_l.size(), 0u);
}

TEST_F(ReadUpfV2, NotAVersion2File) {
  // A text file of another format, and a toolkit document whose root is not "UPF".
  std::FILE* f = std::fopen("plain.txt", "w");
  std::fputs("GTH parameters\n 14 4 0\n", f);
  std::fclose(f);
  node other = upf_test::container("PSEUDO");
  other.add(upf_test::empty("PP_HEADER"));
  upf_test::write_file("other_root.xml", other);
  // Three ways of not being version 2: an older tagged layout, plain text, and well-formed markup
  // with the wrong root.
  for (const std::string& path :
       {data_dir + "tagged_blocks.upf", std::string("plain.txt"), std::string("other_root.xml")}) {
    file_units::close(unit);
    ASSERT_EQ(file_units::open(
                  unit, {.file = path, .status = "old", .action = "read", .form = "formatted"}),
              0);
    pseudo_upf u;
    pseudo_types::nullify_pseudo_upf(u);
    // A marker that must survive, showing that a refused read does not write into the record.
    u.element = "Zz";
    int ierr = 0;
    // Called directly and not through read, because the record and the unit are examined after the
    // refusal.
    read_upf_v2(unit, u, nullptr, &ierr);
    EXPECT_EQ(ierr, 1) << path;
    EXPECT_EQ(u.element, "Zz");  // untouched
    EXPECT_EQ(u.version, std::string(11, ' '));
    EXPECT_FALSE(u.r.allocated());
    // The unit is open and can be read again from the start.
    ASSERT_TRUE(file_units::is_connected(unit));
    // The caller may go on to try another format on the same unit, so it must be open and able to
    // return to its first line.
    ASSERT_EQ(file_units::rewind(unit), 0);
    std::string line;
    EXPECT_EQ(file_units::read_line(unit, line), 0);
    // An error left in the toolkit's pool could surface in a later, unrelated read.
    EXPECT_EQ(strata_error_pool_pending(), 0);  // nothing left pending in the toolkit

    // Without an error code the same file is fatal.
    ASSERT_EQ(file_units::rewind(unit), 0);
    // The rewind before this call matters: the earlier attempt and the line just read have moved
    // the position.
    expect_fatal([&] { read_upf_v2(unit, u, nullptr); }, "read_upf_v2", "Cannot open UPF file.", 1);
  }
}

TEST_F(ReadUpfV2, CoulombPotential) {
  upf_test::build_options o;
  o.dx = 0.05;
  o.coulomb = true;
  o.gipaw = true;
  node doc = upf_test::make_upf(upf_test::hydrogen(), o);
  // A stray non-local part is not looked at.
  doc.add(upf_test::container("PP_NONLOCAL")).add(upf_test::data("PP_BETA.1", {1.0}));
  // The header claims two projectors, yet the record must report none, since a Coulomb potential
  // has no non-local part.
  doc.at("PP_HEADER").set("number_of_proj", "2");
  const pseudo_upf u = read(doc, nullptr);
  EXPECT_TRUE(u.is_coulomb);
  EXPECT_EQ(u.number_of_proj, 0);
  EXPECT_FALSE(u.vloc.allocated());
  EXPECT_EQ(u.kkbeta, 0);
  EXPECT_EQ(u.nqf, 0);
  EXPECT_EQ(u.nqlc, 0);
  // The value -1 marks a record without augmentation, and the counts next to it are zero.
  EXPECT_EQ(u.augmentation_epsilon, -1.0);
  EXPECT_EQ(u.beta.extent(2), 1);  // placeholders
  EXPECT_EQ(u.qfcoef.size(), 1u);
  // The valence channel of a Coulomb potential is a single 1S with both radii 1.0 and zero waves
  // and potentials; the two core orbitals are counted apart from it.
  ASSERT_EQ(u.number_of_valence_orbitals, 1);
  EXPECT_EQ(u.valence_orbital_label(1), "1S");
  EXPECT_EQ(u.valence_orbital_l(1), 0);
  EXPECT_EQ(u.valence_orbital_rcut(1), 1.0);
  EXPECT_EQ(u.valence_orbital_rcut_us(1), 1.0);
  for (double v : u.gipaw_wfs_ae) EXPECT_EQ(v, 0.0);
  for (double v : u.gipaw_vlocal_ps) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(u.number_of_core_orbitals, 2);
}

TEST_F(ReadUpfV2, NoProjectorsSkipsTheNonLocalPart) {
  node doc = upf_test::make_upf(upf_test::hydrogen(), {.dx = 0.05});
  // Confirms that the builder made no such section, so the one added below is the one the reader
  // has to pass over.
  ASSERT_EQ(doc.find("PP_NONLOCAL"), nullptr);
  // Present but unreadable: it is not looked at.
  doc.add(upf_test::container("PP_NONLOCAL")).add(upf_test::empty("PP_BETA.1"));
  const pseudo_upf u = read(doc, nullptr);
  EXPECT_EQ(u.number_of_proj, 0);
  EXPECT_EQ(u.kkbeta, 0);
  EXPECT_EQ(u.augmentation_epsilon, -1.0);
  // The local potential is still read here, unlike in the Coulomb case.
  EXPECT_TRUE(u.vloc.allocated());
}

TEST_F(ReadUpfV2, UltrasoftAugmentation) {
  upf_test::build_options o;
  o.dx = 0.05;
  o.ultrasoft = true;
  node doc = upf_test::make_upf(upf_test::silicon(), o);
  // A missing pair is no error: its column must be zero and the other columns must not move up.
  doc.at("PP_NONLOCAL/PP_AUGMENTATION").remove("PP_QIJ.1.2");
  radial_grid_type grid;
  const pseudo_upf u = read(doc, &grid);
  EXPECT_TRUE(u.is_ultrasoft);
  EXPECT_FALSE(u.q_with_l);
  EXPECT_EQ(u.nqf, 0);
  // L runs over 0, 1 and 2, which is 2 * l_max + 1 = 3 values for l_max = 1.
  EXPECT_EQ(u.nqlc, 3);
  EXPECT_EQ(u.augmentation_epsilon, 1e-12);
  expect_values(u.qqq, doc.at("PP_NONLOCAL/PP_AUGMENTATION/PP_Q").values, "qqq");
  // Pairs are stored once for i <= j, so three projectors give 3 * 4 / 2 = 6 columns.
  EXPECT_EQ(u.qfunc.extent(2), 6);
  for (int i = 1; i <= 3; ++i) {
    for (int j = i; j <= 3; ++j) {
      // Packed index of the pair: (1, 2) goes to column 2, (1, 3) to column 4 and (3, 3) to column
      // 6.
      const int ij = j * (j - 1) / 2 + i;
      const node* q = doc.find("PP_NONLOCAL/PP_AUGMENTATION/PP_QIJ." + std::to_string(i) + "." +
                               std::to_string(j));
      if (q) {
        expect_values(u.qfunc.column(ij), q->values, "qfunc");
      } else {
        for (int r = 1; r <= u.mesh_size; ++r) EXPECT_EQ(u.qfunc(r, ij), 0.0);
      }
    }
  }
  // One radius per L is allocated even without coefficients, and all are zero.
  EXPECT_EQ(u.rinner.size(), 3u);
  for (double r : u.rinner) EXPECT_EQ(r, 0.0);
  ASSERT_EQ(u.qfcoef.size(), 1u);
  EXPECT_EQ(u.qfcoef(1, 1, 1, 1), 0.0);

  o.nqf = 2;
  doc = upf_test::make_upf(upf_test::silicon(), o);
  const pseudo_upf v = read(doc, &grid);
  // With two coefficients the placeholder gives way to the real array, whose first extent is nqf
  // and whose second is nqlc.
  EXPECT_EQ(v.qfcoef.extent(1), 2);
  EXPECT_EQ(v.qfcoef.extent(2), 3);
  expect_values(v.qfcoef, doc.at("PP_NONLOCAL/PP_AUGMENTATION/PP_QFCOEF").values, "qfcoef");
  expect_values(v.rinner, doc.at("PP_NONLOCAL/PP_AUGMENTATION/PP_RINNER").values, "rinner");
}

TEST_F(ReadUpfV2, PawWithAugmentationPerL) {
  upf_test::build_options o;
  o.dx = 0.05;
  o.ultrasoft = o.paw = o.q_with_l = true;
  node doc = upf_test::make_upf(upf_test::silicon(), o);
  // Removes one l of one pair; the other l values of that pair must still be read.
  doc.at("PP_NONLOCAL/PP_AUGMENTATION").remove("PP_QIJL.1.3.1");
  doc.at("PP_HEADER").erase("has_wfc");  // a PAW file has the partial waves by default
  radial_grid_type grid;
  const pseudo_upf u = read(doc, &grid);
  EXPECT_TRUE(u.has_wfc);
  const node& aug = doc.at("PP_NONLOCAL/PP_AUGMENTATION");
  const int k = integer(aug, "cutoff_r_index");
  const int mesh = u.mesh_size;
  // The sphere has to end before the mesh does, otherwise the checks for zeros beyond it would
  // test nothing.
  ASSERT_LT(k, mesh);
  EXPECT_EQ(u.paw.cutoff_r_index, k);
  EXPECT_EQ(u.paw.cutoff_r, real(aug, "cutoff_r"));
  EXPECT_EQ(u.paw.shape, fixed_text("PSQ", 12));
  EXPECT_EQ(u.paw.l_max_aug, 2);
  // kkbeta has to cover the augmentation sphere as well as the projectors.
  EXPECT_GE(u.kkbeta, k);
  EXPECT_EQ(u.paw_data_format, 2);
  EXPECT_EQ(u.paw.core_energy, -12.25);
  expect_values(u.paw.multipoles, aug.at("PP_MULTIPOLES").values, "multipoles");
  // The third index is the angular momentum itself and starts at 0, unlike the projector indices.
  EXPECT_EQ(u.paw.multipoles.lbound(3), 0);
  expect_values(u.paw.occupations, doc.at("PP_PAW/PP_OCCUPATIONS").values, "occupations");
  expect_values(u.paw.ae_nlcc, doc.at("PP_PAW/PP_AE_NLCC").values, "ae_nlcc");
  expect_values(u.paw.ae_vloc, doc.at("PP_PAW/PP_AE_VLOC").values, "ae_vloc");

  // Per-l functions: as written inside the sphere, zero beyond it and where absent.
  EXPECT_EQ(u.qfunc_by_l.lbound(3), 0);
  EXPECT_EQ(u.qfunc_by_l.ubound(3), 2);
  for (int i = 1; i <= 3; ++i) {
    for (int j = i; j <= 3; ++j) {
      const int ij = j * (j - 1) / 2 + i;
      for (int l = 0; l <= 2; ++l) {
        const node* q = aug.find("PP_QIJL." + std::to_string(i) + "." + std::to_string(j) + "." +
                                 std::to_string(l));
        for (int r = 1; r <= mesh; ++r) {
          // Beyond the sphere the file may hold other numbers, but the record must hold zero. A
          // wanted zero makes the tolerance zero too, so it is an exact check.
          const double want = q && r <= k ? q->values[r - 1] : 0.0;
          ASSERT_NEAR(u.qfunc_by_l(r, ij, l), want, 1e-15 * std::abs(want)) << ij << " " << l;
        }
      }
    }
  }

  // Products of the partial waves: symmetric, zero beyond the sphere.
  for (int i = 1; i <= 3; ++i) {
    const auto& ae = doc.at("PP_FULL_WFC/PP_AEWFC." + std::to_string(i)).values;
    expect_values(u.ae_wfc.column(i), ae, "ae_wfc");
    for (int j = 1; j <= 3; ++j) {
      const auto& aj = doc.at("PP_FULL_WFC/PP_AEWFC." + std::to_string(j)).values;
      const auto& pi = doc.at("PP_FULL_WFC/PP_PSWFC." + std::to_string(i)).values;
      const auto& pj = doc.at("PP_FULL_WFC/PP_PSWFC." + std::to_string(j)).values;
      for (int r = 1; r <= mesh; r += 7) {
        // Point r of the record is element r - 1 of the file's vector; the product of the two
        // waves is cut off after point k.
        EXPECT_NEAR(u.paw.ae_products(r, i, j), r <= k ? ae[r - 1] * aj[r - 1] : 0.0, 1e-14);
        EXPECT_NEAR(u.paw.ps_products(r, i, j), r <= k ? pi[r - 1] * pj[r - 1] : 0.0, 1e-14);
        // Exact equality, as the two orders must hold the same number and not merely close ones.
        EXPECT_EQ(u.paw.ae_products(r, i, j), u.paw.ae_products(r, j, i));
      }
    }
  }
  EXPECT_FALSE(u.paw.ae_products_rel.allocated());

  // A PAW file needs a grid.
  expect_fatal([&] { read(doc, nullptr); }, "read_upf_v2", "PAW requires a radial_grid_type.", 1);
  // The format check has its own routine name in the stop, and a grid is given so that the missing
  // grid is not what stops the read.
  doc.at("PP_PAW").set("paw_data_format", "1");
  expect_fatal([&] { read(doc, &grid); }, "read_upf_v2::paw", "Unknown format of PAW data.", 1);
}

TEST_F(ReadUpfV2, SpinOrbit) {
  upf_test::build_options o;
  o.dx = 0.05;
  o.spin_orbit = true;
  o.ultrasoft = o.paw = true;
  node doc = upf_test::make_upf(upf_test::silicon(), o);
  // PP_RELBETA gives the angular momentum, whatever PP_BETA said.
  doc.at("PP_NONLOCAL/PP_BETA.2").set("angular_momentum", "1");
  radial_grid_type grid;
  pseudo_upf u = read(doc, &grid);
  EXPECT_TRUE(u.has_so);
  EXPECT_EQ(u.relativistic, "full  ");
  EXPECT_EQ(u.lll(2), 0);
  // The third projector has l = 1 and j = l + 1/2 = 1.5.
  EXPECT_EQ(u.jjj(3), 1.5);
  EXPECT_EQ(u.jchi(2), 1.5);
  EXPECT_EQ(u.nn(1), 3);
  const int k = u.paw.cutoff_r_index;
  for (int i = 1; i <= 3; ++i) {
    const auto& rel_i = doc.at("PP_FULL_WFC/PP_AEWFC_REL." + std::to_string(i)).values;
    expect_values(u.paw.ae_wfc_rel.column(i), rel_i, "ae_wfc_rel");
    // Half of the pairs suffice here; reading (j, i) for one product and (i, j) for the other
    // covers both orders.
    for (int j = 1; j <= i; ++j) {
      const auto& rel_j = doc.at("PP_FULL_WFC/PP_AEWFC_REL." + std::to_string(j)).values;
      const auto& ae_i = doc.at("PP_FULL_WFC/PP_AEWFC." + std::to_string(i)).values;
      const auto& ae_j = doc.at("PP_FULL_WFC/PP_AEWFC." + std::to_string(j)).values;
      for (int r = 1; r <= k; r += 5) {
        EXPECT_NEAR(u.paw.ae_products_rel(r, j, i), rel_i[r - 1] * rel_j[r - 1], 1e-15);
        // With spin-orbit the all-electron product is the sum of the large and the small component
        // products, and the small part is also kept by itself.
        EXPECT_NEAR(u.paw.ae_products(r, i, j),
                    ae_i[r - 1] * ae_j[r - 1] + rel_i[r - 1] * rel_j[r - 1], 1e-14);
      }
    }
  }

  // Without PP_AEWFC_REL.2 the small components are all zero, the first one read included.
  doc.at("PP_FULL_WFC").remove("PP_AEWFC_REL.2");
  // A second read into the same record and grid, so arrays filled by the first read must not show
  // through.
  u = read(doc, &grid);
  for (double v : u.paw.ae_wfc_rel) ASSERT_EQ(v, 0.0);
  for (double v : u.paw.ae_products_rel) ASSERT_EQ(v, 0.0);
  const auto& ae1 = doc.at("PP_FULL_WFC/PP_AEWFC.1").values;
  // With no small component the product falls back to the plain square; element 2 of the vector is
  // mesh point 3.
  EXPECT_NEAR(u.paw.ae_products(3, 1, 1), ae1[2] * ae1[2], 1e-15);
}

TEST_F(ReadUpfV2, Gipaw) {
  upf_test::build_options o;
  o.dx = 0.05;
  o.gipaw = true;
  node doc = upf_test::make_upf(upf_test::silicon(), o);
  // Without its own ultrasoft radius the second orbital takes its plain cutoff radius, while the
  // first keeps both, 2.7 and 3.2.
  doc.at("PP_GIPAW/PP_GIPAW_ORBITALS/PP_GIPAW_ORBITAL.2").erase("ultrasoft_cutoff_radius");
  const pseudo_upf u = read(doc, nullptr);
  EXPECT_EQ(u.gipaw_data_format, 2);
  ASSERT_EQ(u.number_of_core_orbitals, 2);
  EXPECT_EQ(u.core_orbital_label(2), "2S");
  EXPECT_EQ(u.core_orbital_n(2), 2.0);
  EXPECT_EQ(u.core_orbital_l(1), 0.0);
  expect_values(u.core_orbital.column(1),
                doc.at("PP_GIPAW/PP_GIPAW_CORE_ORBITALS/PP_GIPAW_CORE_ORBITAL.1").values, "core");
  ASSERT_EQ(u.number_of_valence_orbitals, 2);
  EXPECT_EQ(u.valence_orbital_label(2), "3P");
  EXPECT_EQ(u.valence_orbital_l(2), 1);
  EXPECT_EQ(u.valence_orbital_rcut(1), 2.7);
  EXPECT_EQ(u.valence_orbital_rcut_us(1), 3.2);
  EXPECT_EQ(u.valence_orbital_rcut_us(2), u.valence_orbital_rcut(2));  // the default
  const std::string orb = "PP_GIPAW/PP_GIPAW_ORBITALS/PP_GIPAW_ORBITAL.2/";
  expect_values(u.gipaw_wfs_ae.column(2), doc.at(orb + "PP_GIPAW_WFS_AE").values, "wfs_ae");
  expect_values(u.gipaw_wfs_ps.column(2), doc.at(orb + "PP_GIPAW_WFS_PS").values, "wfs_ps");
  expect_values(u.gipaw_vlocal_ae, doc.at("PP_GIPAW/PP_GIPAW_VLOCAL/PP_GIPAW_VLOCAL_AE").values,
                "vlocal_ae");
  expect_values(u.gipaw_vlocal_ps, doc.at("PP_GIPAW/PP_GIPAW_VLOCAL/PP_GIPAW_VLOCAL_PS").values,
                "vlocal_ps");

  // An unknown format version is a notice; reading goes on.
  doc.at("PP_GIPAW").set("gipaw_data_format", "1");
  EXPECT_EQ(read(doc, nullptr).number_of_valence_orbitals, 2);
}

TEST_F(ReadUpfV2, GipawFromPawData) {
  upf_test::build_options o;
  o.dx = 0.05;
  o.ultrasoft = o.paw = o.gipaw = o.paw_as_gipaw = true;
  node doc = upf_test::make_upf(upf_test::silicon(), o);
  // The file has no orbitals of its own, so the channels checked below must come from the PAW
  // data.
  ASSERT_EQ(doc.find("PP_GIPAW/PP_GIPAW_ORBITALS"), nullptr);
  radial_grid_type grid;
  const pseudo_upf u = read(doc, &grid);
  ASSERT_EQ(u.number_of_valence_orbitals, 3);
  // One channel per projector: labels, momenta and radii come from the projectors, the waves from
  // the partial waves.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(u.valence_orbital_label(i), u.beta_label(i));
    EXPECT_EQ(u.valence_orbital_l(i), u.lll(i));
    EXPECT_EQ(u.valence_orbital_rcut(i), u.rcut(i));
    EXPECT_EQ(u.valence_orbital_rcut_us(i), u.rcut_us(i));
    for (int r = 1; r <= u.mesh_size; ++r) {
      ASSERT_EQ(u.gipaw_wfs_ae(r, i), u.ae_wfc(r, i));
      ASSERT_EQ(u.gipaw_wfs_ps(r, i), u.ps_wfc(r, i));
    }
  }
  for (int r = 1; r <= u.mesh_size; ++r) {
    ASSERT_EQ(u.gipaw_vlocal_ae(r), u.paw.ae_vloc(r));
    // The pseudo potential is the record's local one, whereas the all-electron one comes from the
    // PAW data.
    ASSERT_EQ(u.gipaw_vlocal_ps(r), u.vloc(r));
  }
  // Without PAW data there is nothing to take the channels from.
  o.paw = false;
  node nc = upf_test::make_upf(upf_test::silicon(), o);
  // The flag is still set in the header, so the reader has to refuse and not copy from arrays that
  // were never filled.
  expect_fatal([&] { read(nc, &grid, nullptr, "nc.upf"); }, "read_upf_v2",
               "file nc.upf: paw_as_gipaw without PAW data and a local potential", 1);
}

// The toolkit reports a missing element by ending the process with code 1, which no exception
// handler in the test can catch, so the read runs in a child process. The fixture is not needed,
// as the unit and the toolkit's records end with that child.
TEST(ReadUpfV2Death, MissingRequiredElementIsTheToolkitsError) {
  // In this style the child runs the test again from its start, so the file is written there as
  // well before it is opened.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  node doc = upf_test::make_upf(upf_test::hydrogen(), {.dx = 0.05});
  doc.remove("PP_RHOATOM");
  upf_test::write_file("no_rho.upf", doc);
  EXPECT_EXIT(
      {
        file_units::open(
            unit, {.file = "no_rho.upf", .status = "old", .action = "read", .form = "formatted"});
        pseudo_upf u;
        pseudo_types::nullify_pseudo_upf(u);
        read_upf_v2(unit, u, nullptr);
      },
      testing::ExitedWithCode(1), "UNRECOVERABLE ERROR");
}
