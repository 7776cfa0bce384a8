// MAGNETIZATION_INIT, EXCHANGE_CORRELATION, ESM and EXACT_EXCHANGE: round trips, the defaults of
// absent elements, the stops of a writer missing its variables, the kernel table copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "datafile/svxml_xc.hpp"
#include "platform/farray.hpp"
#include "tests/datafile/datafile_test_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::svxml_module;
using datafile_test::DataFileTest;
namespace fs = std::filesystem;

// The variable only gives this call a place to run: static initialization registers the
// environment before main reaches the tests. GoogleTest then owns the object and deletes it, so
// nothing here may free it.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

using Xc = DataFileTest;

// The writer must stop whenever a correction is switched on without the variables it needs.
// Several incomplete inputs go through the same open file, each expected to end in its own stop.
TEST_F(Xc, DftPlusUWithoutItsVariablesStops) {
  int ierr = 0;
  svxml_openfile(path("data-file.xml"), "write", ierr);
  // An ASSERT, not an EXPECT: all the later calls write to this file, so nothing after a failed
  // open would mean anything.
  ASSERT_EQ(ierr, 0);
  svxml_write_header("TARVEL", "1");
  farray<int, 1> l(2);
  farray<double, 1> uu(2);
  // Each entry turns DFT+U on and leaves out one of the four variables it needs: hubbard_lmax,
  // then nsp, then hubbard_l, then hubbard_u. A check dropped from the writer therefore fails
  // exactly one pass of the loop. The contents of l and uu play no part, only whether the views
  // are given.
  const svxml_xc_in missing[] = {
      {.dft = "PBE", .nsp = 2, .lda_plus_u = true, .hubbard_l = l.view(), .hubbard_u = uu.view()},
      {.dft = "PBE",
       .lda_plus_u = true,
       .hubbard_lmax = 2,
       .hubbard_l = l.view(),
       .hubbard_u = uu.view()},
      {.dft = "PBE", .nsp = 2, .lda_plus_u = true, .hubbard_lmax = 2, .hubbard_u = uu.view()},
      {.dft = "PBE", .nsp = 2, .lda_plus_u = true, .hubbard_lmax = 2, .hubbard_l = l.view()}};
  for (const auto& in : missing) {
    // stop_of hands the stop back as a value, so the loop goes on to the next entry. The message
    // is compared in full, including its leading blank.
    const auto s = stop_of([&] { svxml_write_xc(in); });
    EXPECT_EQ(s.routine, "write_xc");
    EXPECT_EQ(s.message, " variables for LDA+U not present");
    EXPECT_EQ(s.code, 1);
  }
  // The same idea for the other corrections. The first entry does give vdw_table_name; what it
  // lacks are the directories pseudo_dir and dirname, and the message still names the table. The
  // second has london_s6 but no london_rcut, the third ts_vdw without ts_vdw_isolated.
  const struct {
    svxml_xc_in in;
    const char* message;
  } others[] = {
      {{.dft = "vdw-df", .inlc = 1, .vdw_table_name = "k.dat"},
       " variable vdw_table_name not present"},
      {{.dft = "PBE", .llondon = true, .london_s6 = 0.75}, " variables for DFT+D not present"},
      {{.dft = "PBE", .ts_vdw = true}, " variables for TS not present"}};
  for (const auto& c : others) EXPECT_EQ(stop_of([&] { svxml_write_xc(c.in); }).message, c.message);
}

// All the optional parts are switched on in one section, so this also shows that they can stand
// side by side in one file and be read back in a single call.
TEST_F(Xc, EverythingRoundTripsAndTheKernelTableIsCopied) {
  farray<int, 1> l(2);
  farray<double, 1> uu(2), j0(2), alpha(2), beta(2);
  farray<double, 2> j(3, 2);
  // farray indices start at 1. For a given i the arrays hold different values, so data written
  // under the wrong element would show: for i = 2, l is 3, uu 0.5, j0 1.0, alpha -0.25, beta
  // 0.125, and j(3, 2) is 2.03.
  for (int i = 1; i <= 2; ++i) {
    l(i) = i + 1;
    uu(i) = 0.25 * i;
    j0(i) = 0.5 * i;
    alpha(i) = -0.125 * i;
    beta(i) = 0.0625 * i;
    for (int k = 1; k <= 3; ++k) j(k, i) = 0.01 * k + i;
  }
  fs::create_directories(path("kernels"));
  // run.save holds the data file and is also the dirname given to the writer, so the copied table
  // is expected beside data-file.xml.
  fs::create_directories(path("run.save"));
  // The three blanks that end the first line are deliberate: the copy is expected without them,
  // which a byte-for-byte copy would not give.
  datafile_test::write_text(path("kernels/vdW_kernel_table"), "  1 2 3   \nline two\n");
  write_file("run.save/data-file.xml", [&] {
    svxml_write_header("TARVEL", "1");
    // The functional name is padded with blanks here and must come back as plain "PBE".
    svxml_write_xc({.dft = "PBE                 ",
                    .nsp = 2,
                    .lda_plus_u = true,
                    .lda_plus_u_kind = 1,
                    .u_projection = "ortho-atomic",
                    .hubbard_lmax = 3,
                    .hubbard_l = l.view(),
                    .hubbard_u = uu.view(),
                    .hubbard_j = j.view(),
                    .hubbard_j0 = j0.view(),
                    .hubbard_beta = beta.view(),
                    .hubbard_alpha = alpha.view(),
                    .inlc = 2,
                    .vdw_table_name = "vdW_kernel_table",
                    .pseudo_dir = path("kernels"),
                    .llondon_acfdt = true,
                    .dirname = path("run.save"),
                    .llondon = true,
                    .london_s6 = 0.75,
                    .london_rcut = 200.0,
                    .lxdm = true,
                    .ts_vdw = true,
                    .ts_vdw_isolated = true});
  });
  EXPECT_EQ(datafile_test::slurp(path("run.save/vdW_kernel_table")), "  1 2 3\nline two\n");
  read_file("run.save/data-file.xml", [&] {
    std::string dft, proj, kernel;
    // Every flag starts false and was written as true, so a flag the reader skips fails the joint
    // check below.
    bool ldau = false, acfdt = false, d2 = false, xdm = false, ts = false, iso = false;
    int kind = 0, lmax = 0, nsp = 0, inlc = 0;
    farray<int, 1> rl(2);
    farray<double, 1> ru(2), rj0(2), ralpha(2), rbeta(2);
    farray<double, 2> rj(3, 2);
    double s6 = 0, rcut = 0;
    // Starts at 1 so that the 0 asserted after the call has to come from the reader.
    int ierr = 1;
    // Results arrive through pointers and views to these locals. The flag written as llondon_acfdt
    // comes back through the member named acfdt.
    svxml_read_xc({.dft = &dft,
                   .lda_plus_u = &ldau,
                   .lda_plus_u_kind = &kind,
                   .u_projection = &proj,
                   .hubbard_lmax = &lmax,
                   .hubbard_l = rl.view(),
                   .nsp = &nsp,
                   .hubbard_u = ru.view(),
                   .hubbard_j = rj.view(),
                   .hubbard_j0 = rj0.view(),
                   .hubbard_alpha = ralpha.view(),
                   .hubbard_beta = rbeta.view(),
                   .inlc = &inlc,
                   .vdw_table_name = &kernel,
                   .acfdt = &acfdt,
                   .llondon = &d2,
                   .london_s6 = &s6,
                   .london_rcut = &rcut,
                   .lxdm = &xdm,
                   .ts_vdw = &ts,
                   .ts_vdw_isolated = &iso},
                  ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(dft, "PBE");
    EXPECT_TRUE(ldau && acfdt && d2 && xdm && ts && iso);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(proj, "ortho-atomic");
    EXPECT_EQ(lmax, 3);
    EXPECT_EQ(nsp, 2);
    EXPECT_EQ(inlc, 2);
    EXPECT_EQ(kernel, "vdW_kernel_table");
    EXPECT_DOUBLE_EQ(s6, 0.75);
    EXPECT_DOUBLE_EQ(rcut, 200.0);
    for (int i = 1; i <= 2; ++i) {
      EXPECT_EQ(rl(i), l(i));
      EXPECT_DOUBLE_EQ(ru(i), uu(i));
      EXPECT_DOUBLE_EQ(rj0(i), j0(i));
      EXPECT_DOUBLE_EQ(ralpha(i), alpha(i));  // alpha and beta are not swapped on the way
      EXPECT_DOUBLE_EQ(rbeta(i), beta(i));
      // Checks all of the 3 by 2 array, so exchanged rows and columns would be noticed: j(2, 1) is
      // 1.02 while j(1, 2) is 2.01.
      for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(rj(k, i), j(k, i));
    }
  });
}

// Two files: one with DFT+U off, searched as text, and one with only the required DFT+U variables,
// read back for the optional ones.
TEST_F(Xc, AbsentElementsGiveTheirDefaults) {
  farray<int, 1> l(1);
  farray<double, 1> uu(1);
  l = 2;
  uu = 0.5;
  // DFT+U off: nothing of it is written even with the arrays given.
  write_file("off.xml", [&] {
    svxml_write_header("T", "1");
    svxml_write_xc({.dft = "LDA",
                    .nsp = 1,
                    .hubbard_lmax = 2,
                    .hubbard_l = l.view(),
                    .hubbard_u = uu.view(),
                    .inlc = 0});
  });
  // A search for the bare word catches any element with HUBBARD in its name, not just one of them.
  EXPECT_EQ(datafile_test::slurp(path("off.xml")).find("HUBBARD"), std::string::npos);
  write_file("on.xml", [&] {
    svxml_write_header("T", "1");
    // Only nsp, hubbard_lmax, hubbard_l and hubbard_u accompany the flag. This is the smallest
    // input that passes the checks of the first test.
    svxml_write_xc({.dft = "LDA",
                    .nsp = 1,
                    .lda_plus_u = true,
                    .hubbard_lmax = 2,
                    .hubbard_l = l.view(),
                    .hubbard_u = uu.view()});
  });
  read_file("on.xml", [] {
    std::string proj, kernel = "x";
    // The starting values differ from the expected defaults (9 against 0 here, true against false
    // for d2, 7.0 against 0.0 for j0), so the reader must assign the default and not merely leave
    // the variable alone.
    int kind = 9, inlc = 9;
    bool d2 = true;
    farray<double, 1> j0(1);
    j0 = 7.0;
    int ierr = 1;
    svxml_read_xc({.lda_plus_u_kind = &kind,
                   .u_projection = &proj,
                   .hubbard_j0 = j0.view(),
                   .inlc = &inlc,
                   .vdw_table_name = &kernel,
                   .llondon = &d2},
                  ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(proj, "atomic");
    EXPECT_EQ(j0(1), 0.0);
    EXPECT_EQ(inlc, 0);
    EXPECT_EQ(kernel, "");
    EXPECT_FALSE(d2);
  });
}

// The kernel table is copied from its directory, with or without a final slash; a table that
// cannot be copied is left out silently and the section is written all the same, also one whose
// source path is longer than 256 characters.
TEST_F(Xc, KernelDirectoryWithOrWithoutSlashAndAFailedCopyIsSilent) {
  fs::create_directories(path("k"));
  datafile_test::write_text(path("k/table"), "t\n");
  for (const std::string kdir : {path("k"), path("k") + "/"}) {
    // Emptied on each pass; otherwise the table copied for the first spelling of the directory
    // would satisfy the check for the second.
    fs::remove_all(path("out"));
    fs::create_directories(path("out"));
    write_file("out/data-file.xml", [&] {
      svxml_write_header("T", "1");
      svxml_write_xc({.dft = "vdw-df",
                      .inlc = 1,
                      .vdw_table_name = "table",
                      .pseudo_dir = kdir,
                      .dirname = path("out")});
    });
    EXPECT_EQ(datafile_test::slurp(path("out/table")), "t\n") << kdir;
  }
  // Capturing starts here and covers both writes that follow, so the two checks for empty text
  // mean that neither failed copy printed anything.
  capture_unit6 cap;
  write_file("data-file.xml", [&] {
    svxml_write_header("T", "1");
    svxml_write_xc({.dft = "vdw-df",
                    .inlc = 1,
                    .vdw_table_name = "absent",
                    .pseudo_dir = path("k"),
                    .dirname = dir.string()});
  });
  EXPECT_EQ(cap.text(), "");
  // dirname is the test directory itself, so this is where a copy, even an empty one, would have
  // appeared.
  EXPECT_FALSE(fs::exists(path("absent")));
  EXPECT_NE(datafile_test::slurp(path("data-file.xml")).find("VDW_KERNEL_NAME"), std::string::npos);
  // A source path beyond 256 characters is cut there: no copy, and no stop either.
  const std::string far = path("k") + "/" + std::string(260, 'x');
  // The next write uses the same name. With the old file gone, the VDW_KERNEL_NAME found at the
  // end can only come from that write.
  fs::remove(path("data-file.xml"));
  write_file("data-file.xml", [&] {
    svxml_write_header("T", "1");
    // The 260 x's alone exceed 256 characters, so the cut falls before the table name. That
    // directory is never created either; what is tested is that an overlong path neither stops the
    // writer nor loses the section.
    svxml_write_xc({.dft = "vdw-df",
                    .inlc = 1,
                    .vdw_table_name = "table",
                    .pseudo_dir = far,
                    .dirname = dir.string()});
  });
  EXPECT_EQ(cap.text(), "");
  EXPECT_FALSE(fs::exists(path("table")));
  EXPECT_NE(datafile_test::slurp(path("data-file.xml")).find("VDW_KERNEL_NAME"), std::string::npos);
}

using Magnetization = DataFileTest;

// Follows constraint kind 3 through the text of the file and then through the reader, including
// which arrays the reader must leave untouched.
TEST_F(Magnetization, FixedMagnetizationWithTwoFermiEnergies) {
  farray<double, 1> start(2), a1(2), a2(2), b(3);
  farray<double, 2> mcons(3, 2);
  for (int i = 1; i <= 2; ++i) start(i) = 0.5 * i, a1(i) = 10.0 * i, a2(i) = -20.0 * i;
  // Gives the columns (1.5, 2.5, 3.5) and (2, 3, 4), so the first vector cannot be mistaken for
  // the second.
  for (int i = 1; i <= 2; ++i)
    for (int k = 1; k <= 3; ++k) mcons(k, i) = k + 0.5 * i;
  b = 0.0;
  write_file("data-file.xml", [&] {
    svxml_write_header("T", "1");
    svxml_write_magnetization({.starting_magnetization = start.view(),
                               .angle1 = a1.view(),
                               .angle2 = a2.view(),
                               .nsp = 2,
                               .two_fermi_energies = true,
                               .i_cons = 3,
                               .mcons = mcons.view(),
                               .bfield = b.view(),
                               .ef_up = 0.25,
                               .ef_dw = 0.125,
                               .nelup = 5,
                               .neldw = 3,
                               .lambda = 0.75,
                               .energy_units = "Hartree"});
  });
  const std::string text = datafile_test::slurp(path("data-file.xml"));
  // The kind is part of the element name, hence the suffix 3; an element of kind 1 must not appear
  // beside it.
  EXPECT_NE(text.find("<FIXED_MAGNETIZATION_3"), std::string::npos);
  EXPECT_EQ(text.find("CONSTRANT_1"), std::string::npos);
  read_file("data-file.xml", [&] {
    farray<double, 1> rs(2), r1(2), r2(2), rb(3);
    farray<double, 2> rm(3, 2);
    // No element of mcons or bfield is -1, so a -1 that survives the read proves the reader did
    // not store there. For bfield, written as 0.0, a zero start would hide this.
    rm = -1.0;
    rb = -1.0;
    int nsp = 0, kind = 0;
    bool two = false, found = false;
    double efu = 0, efd = 0, nu = 0, nd = 0, lam = 0;
    std::string units;
    int ierr = 1;
    svxml_read_magnetization({.starting_magnetization = rs.view(),
                              .angle1 = r1.view(),
                              .angle2 = r2.view(),
                              .nsp = &nsp,
                              .two_fermi_energies = &two,
                              .i_cons = &kind,
                              .mcons = rm.view(),
                              .bfield = rb.view(),
                              .ef_up = &efu,
                              .ef_dw = &efd,
                              .nelup = &nu,
                              .neldw = &nd,
                              .lambda = &lam,
                              .energy_units = &units,
                              .found = &found},
                             ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_TRUE(found && two);
    EXPECT_EQ(nsp, 2);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(units, "Hartree");
    EXPECT_DOUBLE_EQ(efu, 0.25);
    EXPECT_DOUBLE_EQ(efd, 0.125);
    EXPECT_DOUBLE_EQ(nu, 5);
    EXPECT_DOUBLE_EQ(nd, 3);
    EXPECT_DOUBLE_EQ(lam, 0.75);
    for (int i = 1; i <= 2; ++i) {
      EXPECT_DOUBLE_EQ(rs(i), start(i));
      EXPECT_DOUBLE_EQ(r1(i), a1(i));
      EXPECT_DOUBLE_EQ(r2(i), a2(i));
    }
    for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(rm(k, 1), mcons(k, 1));
    EXPECT_EQ(rm(1, 2), -1.0);  // only the first vector is read for kind 3
    EXPECT_EQ(rb(1), -1.0);
  });
}

// Covers an input without a constraint, then a file that holds a header and no magnetization
// section.
TEST_F(Magnetization, KindZeroAndAMissingSection) {
  farray<double, 1> start(1), a(1);
  start = 0.0;
  a = 0.0;
  write_file("k0.xml", [&] {
    svxml_write_header("T", "1");
    // i_cons is not given, but lambda is. The 5 must not reach the file, and the reader must then
    // return 0.0, neither the 5 nor the 9 it starts from.
    svxml_write_magnetization({.starting_magnetization = start.view(),
                               .angle1 = a.view(),
                               .angle2 = a.view(),
                               .nsp = 1,
                               .lambda = 5});
  });
  const std::string text = datafile_test::slurp(path("k0.xml"));
  // The names are searched without a kind suffix, so an element of any kind would be found.
  for (const char* absent : {"CONSTRANT", "FIXED_MAGNETIZATION", "MAGNETIC_FIELD", "LAMBDA"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  read_file("k0.xml", [] {
    double lam = 9;
    int ierr = 1;
    svxml_read_magnetization({.lambda = &lam}, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(lam, 0.0);
    // Not there a second time: the section has been passed.
  });
  write_file("none.xml", [] { svxml_write_header("T", "1"); });
  read_file("none.xml", [] {
    bool found = true;
    int nsp = 4, ierr = 0;
    // A caller that passes found learns of the missing section through it, and nsp keeps its 4.
    svxml_read_magnetization({.nsp = &nsp, .found = &found}, ierr);
    EXPECT_FALSE(found);
    EXPECT_EQ(nsp, 4);
    // Without found, the same absence is reported as ierr = 1; nsp is again left as it was.
    svxml_read_magnetization({.nsp = &nsp}, ierr);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(nsp, 4);
  });
}

using EsmExx = DataFileTest;

// ESM and EXACT_EXCHANGE are read in the order they were written. A hand-made file then lacks two
// exchange elements and the whole ESM section.
TEST_F(EsmExx, RoundTripsDefaultsAndAMissingEsm) {
  svxml_exx_values x{.x_gamma_extrapolation = true,
                     .nqx1 = 2,
                     .nqx2 = 3,
                     .nqx3 = 4,
                     .exxdiv_treatment = std::string(90, 'g'),
                     .yukawa = 0.5,
                     .ecutvcut = 1.5,
                     .exx_fraction = 0.25,
                     .screening_parameter = 0.106,
                     .gau_parameter = 0.15,
                     .exx_is_active = true,
                     .ecutfock = 40};
  write_file("data-file.xml", [&] {
    svxml_write_header("T", "1");
    svxml_write_esm(4, 0.01, 0.5, -1.5, "pe1");
    svxml_write_exx(x);
  });
  read_file("data-file.xml", [&] {
    int nfit = 0;
    double e = 0, w = 0, a = 0;
    std::string bc;
    int ierr = 1;
    svxml_read_esm({.esm_nfit = &nfit, .esm_efield = &e, .esm_w = &w, .esm_a = &a, .esm_bc = &bc},
                   ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(nfit, 4);
    EXPECT_DOUBLE_EQ(e, 0.01);
    EXPECT_DOUBLE_EQ(w, 0.5);
    EXPECT_DOUBLE_EQ(a, -1.5);
    EXPECT_EQ(bc, "pe1");
    // A fresh object, so the checks below cannot be met by the values still held in x.
    svxml_exx_values r;
    bool found = false;
    svxml_read_exx(&r, found, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(r.exxdiv_treatment, std::string(80, 'g'));  // cut at 80
    EXPECT_EQ(r.nqx3, 4);
    EXPECT_TRUE(r.x_gamma_extrapolation && r.exx_is_active);
    EXPECT_DOUBLE_EQ(r.screening_parameter, 0.106);
    EXPECT_DOUBLE_EQ(r.gau_parameter, 0.15);
    EXPECT_DOUBLE_EQ(r.ecutfock, 40);
  });
  // A section without gau_parameter and ecutfock, and no ESM.
  std::string exx = "<EXACT_EXCHANGE>\n";
  const char* ints[] = {"nqx1", "nqx2", "nqx3"};
  // The section is built as text because it has to lack elements. Each entry follows the layout of
  // the other elements here: type and size attributes, then the value on a line of its own.
  exx += "<x_gamma_extrapolation type=\"logical\" size=\"1\">\n F\n</x_gamma_extrapolation>\n";
  for (const char* n : ints)
    exx += std::string("<") + n + " type=\"integer\" size=\"1\">\n 1\n</" + n + ">\n";
  // len must match the text that follows: 4 for "none".
  exx += "<exxdiv_treatment type=\"character\" size=\"1\" len=\"4\">\nnone\n</exxdiv_treatment>\n";
  for (const char* n : {"yukawa", "ecutvcut", "exx_fraction", "screening_parameter"})
    exx += std::string("<") + n + " type=\"real\" size=\"1\">\n 2.5E-01\n</" + n + ">\n";
  exx += "<exx_is_active type=\"logical\" size=\"1\">\n F\n</exx_is_active>\n</EXACT_EXCHANGE>\n";
  datafile_test::write_text(
      path("h.xml"),
      datafile_test::toolkit_head + datafile_test::header_of("1.4.0") + exx + "</Root>\n");
  read_file("h.xml", [] {
    // The two absent elements get different defaults, 0.0 for gau_parameter and -1.0 for ecutfock,
    // and neither absence sets ierr. They are compared exactly, with no rounding allowed for.
    svxml_exx_values r;
    bool found = false;
    int ierr = 1;
    svxml_read_exx(&r, found, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(r.gau_parameter, 0.0);
    EXPECT_EQ(r.ecutfock, -1.0);
    EXPECT_EQ(r.exxdiv_treatment, "none");
    int nfit = 3;
    // A missing ESM section gives a negative ierr, unlike the 1 of a missing magnetization
    // section, so callers can't treat the two codes alike. The output keeps its earlier value, 3.
    svxml_read_esm({.esm_nfit = &nfit}, ierr);
    EXPECT_LT(ierr, 0);
    EXPECT_EQ(nfit, 3);
  });
}

}  // namespace
