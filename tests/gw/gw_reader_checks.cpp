// The checks the GW readers and inputs make before they trust what they read: counts from a
// file against its size (a count beyond the file stops naming the file and the count before
// anything is allocated), the reals of bands.dat finite, those of the fit files, the
// quasi-particle file and "vgq" taken as they stand, a partner listed twice in the pair list
// taken as it stands, the real options of quasiprep, quasiel, excitor and head taken as they stand
// and the counts n_grid_fit and n_gauss within what a count holds; well-formed files read back; the
// two files of the contour route written and read back, a missing, damaged or short one refused, a
// header of three spin channels read as it stands.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_driver.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/excitor/bse_products.hpp"
#include "gw/grids/time_frequency_grids.hpp"
#include "gw/head/head_input.hpp"
#include "gw/polecurve/polecurve_program.hpp"
#include "gw/preparation/checked_reads.hpp"
#include "gw/preparation/go_wannier.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/qp/self_expansion.hpp"
#include "gw/quasiel/bands_file.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/quasi_particles.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/self_energy/contour_route.hpp"
#include "gw/self_energy/self_storage.hpp"
#include "platform/file_units.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

namespace fu = file_units;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// A fresh directory for the files of a case; tmp_dir and prefix point into it ("gc").
std::string scratch(const std::string& name) {
  const std::string d = "gw_reader_checks_" + name + "/";
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  io_files::tmp_dir = fixed_text(d, io_files::name_length);
  io_files::prefix = fixed_text("gc", io_files::name_length);
  return d;
}

// Sequential unformatted records.
struct records {
  std::vector<std::vector<std::uint8_t>> r;
  template <class T>
  records& add(std::vector<T> v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
    r.emplace_back(p, p + v.size() * sizeof(T));
    return *this;
  }
  void write(const std::string& path) const {
    fu::open(77, {.file = path, .status = "replace", .form = "unformatted"});
    for (const auto& x : r) {
      const std::span<const std::byte> b(reinterpret_cast<const std::byte*>(x.data()), x.size());
      const std::span<const std::byte> items[] = {b};
      fu::write_record(77, items);
    }
    fu::close(77);
  }
};

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct refusal {
  const char* name;
  std::function<void()> call;
  std::vector<std::string> words;  // in the message
};

void expect_refusals(const std::vector<refusal>& table) {
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    capture_unit6 out;
    const std::string msg = stop_of(r.call).message;
    for (const auto& w : r.words) EXPECT_NE(msg.find(w), std::string::npos) << msg;
    // A reader stopped on a unit of its own leaves it connected.
    for (int u = 1; u <= 99; ++u)
      if (u != 5 && u != 6 && fu::is_connected(u)) fu::close(u);
  }
}

const std::string bands_text =
    "       2\n       1\n"
    "    1 -10.00000 -10.50000 -10.40000 -11.00000\n"
    "    2  -8.00000  -8.50000  -8.40000  -9.00000\n";

}  // namespace

TEST(gw_reader_checks, sizes_products_and_finiteness) {
  using namespace checked_reads;
  EXPECT_EQ(bytes_of({3, 4}, 8), 96);
  EXPECT_EQ(bytes_of({0, 1LL << 40}, 8), 0);
  EXPECT_EQ(bytes_of({1LL << 31, 1LL << 31}, 8), -1);  // 2^65
  EXPECT_EQ(bytes_of({-1}, 8), -1);
  const std::string d = scratch("sizes");
  write_text(d + "f", std::string(100, 'x'));
  EXPECT_EQ(file_bytes(d + "f"), 100);
  EXPECT_EQ(beyond_file(d + "f", "numpw", 12, 96), "");
  const std::string m = beyond_file(d + "f", "numpw", 13, 104);
  EXPECT_NE(m.find("numpw 13 needs 104 bytes, the file holds 100"), std::string::npos) << m;
  EXPECT_NE(beyond_file(d + "f", "numpw", 1 << 30, -1).find("not a size"), std::string::npos);
  EXPECT_NE(beyond_file(d + "none", "n", 1, 8).find("cannot be told"), std::string::npos);
  const std::vector<double> v = {1.0, 2.0, not_a_number, 3.0};
  EXPECT_EQ(first_non_finite(v), 2);
  EXPECT_EQ(first_non_finite(std::span<const double>(v.data(), 2)), -1);
  const std::vector<std::complex<double>> c = {{1.0, 0.0}, {0.0, HUGE_VAL}};
  EXPECT_EQ(first_non_finite(c), 1);
  EXPECT_GT(memory_available(), 0);
}

// A NaN or an infinity in any energy column of "bands.dat" is read as it stands, the other
// columns as written; the well-formed file reads back.
TEST(gw_reader_checks, bands_file_reals_as_read) {
  const std::string d = scratch("bands");
  write_text(d + "ok", bands_text);
  quasiel::bands_table t;
  ASSERT_EQ(quasiel::read_bands_file(d + "ok", t), "");
  EXPECT_DOUBLE_EQ(t.at(2, 1).e_dft, -8.0);
  EXPECT_DOUBLE_EQ(t.at(2, 1).e_hf, -9.0);
  for (int c = 0; c < 4; ++c) {
    std::string text = bands_text;
    const std::size_t at = text.rfind('\n', text.size() - 2) + 1 + 5 + 10 * c;
    text.replace(at, 10, c == 2 ? "  Infinity" : "       NaN");
    write_text(d + "odd", text);
    ASSERT_EQ(quasiel::read_bands_file(d + "odd", t), "") << c;
    const quasiel::band_line& b = t.at(2, 1);
    const double got[] = {b.e_dft, b.e_gw_pert, b.e_gw, b.e_hf};
    const double written[] = {-8.0, -8.5, -8.4, -9.0};
    for (int k = 0; k < 4; ++k)
      if (k == c)
        EXPECT_TRUE(c == 2 ? std::isinf(got[k]) && got[k] > 0.0 : std::isnan(got[k])) << c;
      else
        EXPECT_DOUBLE_EQ(got[k], written[k]) << c << " " << k;
  }
}

// Counts of the work files beyond the bytes of their files: a stop naming the file and the
// count, before anything is sized by them; the same layouts with their data read back.
TEST(gw_reader_checks, counts_beyond_the_file) {
  const std::string d = scratch("counts");
  const quasiel::prepared_names p{d, "gc"};
  records().add(std::vector<int>{1 << 20}).write(d + "gc.vpot_no");
  records().add(std::vector<int>{1}).add(std::vector<int>{2000000000}).write(d + "gc.wannier");
  records()
      .add(std::vector<int>{2000000000})
      .add(std::vector<int>{1})
      .add(std::vector<int>{0})
      .write(d + "gc-quasi_particles");
  records()
      .add(std::vector<int>{100000})
      .add(std::vector<double>{0.1})
      .add(std::vector<int>{100000})
      .write(d + "gc.iwwbse1");
  records()
      .add(std::vector<int>{9999})
      .add(std::vector<int>{1})
      .add(std::vector<int>{1})
      .add(std::vector<int>{10})
      .add(std::vector<int>{2})
      .add(std::vector<int>{1})
      .add(std::vector<int>{-100000})
      .add(std::vector<int>{100000})
      .write(d + "gc-self_expansion");
  expect_refusals({
      {".vpot_no basis size",
       [&] {
         quasiel::v_pot v;
         quasiel::read_data_pw_v(v, p, false, 0, false);
       },
       {d + "gc.vpot_no", "numpw 1048576 needs 8796093022208 bytes, the file holds 12"}},
      {".wannier band count",
       [&] { (void)wannier_gw::read_wannier_file(d + "gc.wannier"); },
       {d + "gc.wannier", "nbnd 2000000000"}},
      {"quasi_particles state count",
       [&] {
         quasiel::input_options o;
         quasiel::quasi_particles qp;
         quasiel::read_quasi_particles(qp, o, false);
       },
       {d + "gc-quasi_particles", "state count 2000000000"}},
      {".iwwbse state count",
       [&] {
         bse::ii_mat t;
         bse::read_iimat(t, 1);
       },
       {d + "gc.iwwbse1", "state count 100000"}},
      {"self_expansion sizes",
       [&] {
         quasiel::self_expansion se;
         quasiel::initialize_self_expansion(se);
         quasiel::read_self_expansion(se);
       },
       {d + "gc-self_expansion", "max_i 9999 needs"}},
  });

  // Well-formed: a 2 x 2 V and a one-state, one-spin ".wannier" read back.
  records()
      .add(std::vector<int>{2})
      .add(std::vector<double>{1.0, 0.5})
      .add(std::vector<double>{0.5, 2.0})
      .write(d + "gc.vpot_no");
  quasiel::v_pot v;
  quasiel::read_data_pw_v(v, p, false, 0, false);
  ASSERT_EQ(v.numpw, 2);
  EXPECT_EQ(v.vmat(2, 1), 0.5);
  EXPECT_EQ(v.vmat(2, 2), 2.0);
  records()
      .add(std::vector<int>{1})
      .add(std::vector<int>{1})
      .add(std::vector<int>{1})
      .add(std::vector<double>{-0.5})
      .add(std::vector<double>{0.1})
      .add(std::vector<double>{0.2})
      .add(std::vector<double>{1.0, 0.0})
      .write(d + "gc.wannier");
  const auto w = wannier_gw::read_wannier_file(d + "gc.wannier");
  EXPECT_EQ(w.spins.at(0).energies.at(0), -0.5);
}

// The partner list is taken as it stands: a partner listed twice for one state as well as a set
// ascending with zeros after it.
TEST(gw_reader_checks, pair_list_read_as_it_stands) {
  const std::string d = scratch("partners");
  const auto table = [&](std::vector<int> a, std::vector<int> b) {
    records()
        .add(std::vector<int>{3})
        .add(std::vector<double>{0.1})
        .add(std::vector<int>{3})
        .add(std::vector<int>{1, 2, 3})
        .add(std::move(a))
        .add(std::move(b))
        .write(d + "gc.iwwbse1");
  };
  // A partner listed twice is read as it stands.
  table({2, 2, 0}, {3, 0, 0});
  {
    bse::ii_mat t;
    bse::read_iimat(t, 1);
    EXPECT_EQ(bse::listed_pairs(t), 6);
    EXPECT_EQ(t.partner_list(2, 2), 2);
  }
  table({1, 0, 0}, {2, 3, 0});
  bse::ii_mat t;
  bse::read_iimat(t, 1);
  EXPECT_EQ(bse::listed_pairs(t), 6);
  EXPECT_EQ(t.partner_list(2, 3), 3);
}

// polecurve: a NaN or an infinity in the data column of a fit file is read as it stands, like
// the values of the other columns; so is a NaN energy of "quasi_particles".
// A fit file whose header no fit writes (three spin channels, the whole_s word 2, an empty row
// range) is read as it stands; negative counts stop.
TEST(gw_reader_checks, fit_header_read_as_it_stands) {
  const std::string d = scratch("fit_header");
  const auto header = [](std::vector<int> h) {
    records r;
    for (int x : h) r.add(std::vector<int>{x});
    return r;
  };
  records r = header({1, 1, 1, 0, 3, 2, 2, 1});
  r.add(std::vector<double>{0.5, 0.0, 1.5, 0.0, 2.5, 0.0});
  for (int k = 0; k < 5; ++k) r.add(std::vector<double>{});
  r.write(d + "gc-self_expansion");
  quasiel::self_expansion se;
  quasiel::initialize_self_expansion(se);
  quasiel::read_self_expansion(se);
  EXPECT_EQ(se.nspin, 3);
  EXPECT_TRUE(se.whole_s);
  EXPECT_EQ(se.a_0(1, 3), std::complex<double>(2.5, 0.0));
  header({1, 1, 1, -1, 1, 0, 0, 0}).write(d + "gc-self_expansion");
  expect_refusals({{"negative count",
                    [] {
                      quasiel::self_expansion x;
                      quasiel::initialize_self_expansion(x);
                      quasiel::read_self_expansion(x);
                    },
                    {"a header that no fit has", "n_multipoles -1"}}});
}

TEST(gw_reader_checks, fit_files_reals_finite) {
  const std::string d = scratch("fit");
  const auto fit = [&](const std::string& name, int bad_line, const char* bad, int column) {
    std::string text;
    for (int j = -1; j <= 1; ++j) {
      char line[80];
      std::snprintf(line, sizeof line, "%14.8f%14.8f%14.8f%14.8f\n", 0.5 * j, -0.1 * j,
                    -0.1 * j + 0.01, -0.1 * j);
      std::string l = line;
      if (j + 2 == bad_line)
        l.replace(14 * column, 14, std::string(14 - std::strlen(bad), ' ') + bad);
      text += l;
    }
    write_text(d + "gc-" + name + "00001", text);
  };
  quasiel::input_options o;
  o.max_i = 2;
  o.i_min = 1;
  o.i_max = 1;
  quasiel::times_freqs tf;
  tf.grid_fit = 1;
  tf.n_grid_fit = 1;
  quasiel::polecurve_data pd;
  pd.order = {1, 2};
  const auto read = [&] {
    quasiel::self_storage ss;
    quasiel::initialize_self_storage(ss);
    quasiel::read_polecurve_sigma(o, tf, pd, ss);
    const std::complex<double> v = ss.diag_freq_fit(1, 3, 1);
    quasiel::free_memory_self_storage(ss);
    return v;
  };
  // NaN in the fitted columns (1, 2, 4): read as before.
  fit("re_on_im", 2, "NaN", 1);
  fit("im_on_im", 3, "NaN", 3);
  EXPECT_NEAR(read().real(), -0.09, 1e-12);
  fit("re_on_im", 3, "NaN", 2);
  fit("im_on_im", 3, "Infinity", 2);
  EXPECT_TRUE(std::isnan(read().real()));
  EXPECT_TRUE(std::isinf(read().imag()));

  const auto cx = [](std::vector<double> v) {
    std::vector<double> r;
    for (double x : v) r.push_back(x), r.push_back(0.0);
    return r;
  };
  records q;
  q.add(std::vector<int>{1}).add(std::vector<int>{1}).add(std::vector<int>{0});
  for (int k = 0; k < 8; ++k)
    (k >= 3 && k <= 6) ? q.add(cx({k == 5 ? not_a_number : 0.5})) : q.add(std::vector<double>{0.5});
  q.write(d + "gc-quasi_particles");
  {
    // the record is read as it is, a NaN included
    capture_unit6 out;
    quasiel::input_options o;
    quasiel::quasi_particles qp;
    quasiel::read_quasi_particles(qp, o, false);
    EXPECT_TRUE(std::isnan((*qp.e_gw)(1, 1).real()));
  }
}

// excitor's "vgq": record 1 read as it is, a NaN on a plane wave included.
TEST(gw_reader_checks, coulomb_kernel_read_as_it_stands) {
  const std::string d = scratch("vgq");
  const int npwx = kpoint_basis::npwx;
  const std::string suffix = io_files::proc_suffix;
  io_files::proc_suffix = "1";  // as the start of a run sets it on its first process
  kpoint_basis::npwx = 3;
  bse::vg_q = farray<double, 1>(3);
  for (const double bad : {0.0, not_a_number}) {
    {
      fu::open(78, {.file = d + "gc.vgq1", .status = "replace", .access = "stream"});
      const double v[3] = {1.0, bad, 2.0};
      fu::write_stream(78, std::as_bytes(std::span<const double>(v, 3)));
      fu::close(78);
    }
    // record 1 is taken as it is, a NaN included
    bse::read_vgq();
    EXPECT_EQ(bse::vg_q(3), 2.0);
    EXPECT_EQ(std::isnan(bse::vg_q(2)), std::isnan(bad));
  }
  kpoint_basis::npwx = npwx;
  io_files::proc_suffix = suffix;
}

// The real options of quasiel, excitor and head pass as they are (quasiprep's: its own input
// test). The counts that size arrays are refused beyond what a count holds.
TEST(gw_reader_checks, input_reals_and_counts) {
  scratch("inputs");
  quasiel::input_options ok;
  ok.omega = 20.0;
  ok.n = 10;
  ok.n_fit = 10;
  ok.n_grid_fit = 10;
  ok.max_i = 4;
  quasiel::check_quasiel_options(ok);
  {
    // quasiel's reals reach the stages as they are read.
    quasiel::input_options o = ok;
    o.fit_thres = not_a_number;
    o.scissor(2) = HUGE_VAL;
    EXPECT_NO_THROW(quasiel::check_quasiel_options(o));
  }
  {
    // So do excitor's.
    bse::bse_input in;
    in.spectra_broad = not_a_number;
    in.truncation_radius = HUGE_VAL;
    EXPECT_NO_THROW(bse::check_bse_input(in));
  }
  const auto quasiel_with = [&](std::function<void(quasiel::input_options&)> f) {
    return [=] {
      quasiel::input_options o = ok;
      f(o);
      quasiel::check_quasiel_options(o);
    };
  };
  head::keys = head::head_keys{};
  head::keys.l_head = true;
  head::keys.n_gauss = 10;
  head::keys.omega_gauss = 20.0;
  head::keys.grid_type = 3;
  head::keys.nsteps_lanczos = 10;
  head::check_head_keys();
  const head::head_keys head_ok = head::keys;
  const auto head_with = [&](std::function<void(head::head_keys&)> f) {
    return [=] {
      head::keys = head_ok;
      f(head::keys);
      head::check_head_keys();
    };
  };
  {
    // Counts the memory may not hold, and head's non-finite reals, reach the stages as they are.
    EXPECT_NO_THROW(quasiel_with([](auto& o) { o.n_grid_fit = 1000000000; })());
    EXPECT_NO_THROW(head_with([](auto& k) { k.omega_gauss = not_a_number; })());
    EXPECT_NO_THROW(head_with([](auto& k) { k.scissor[1] = not_a_number; })());
    EXPECT_NO_THROW(head_with([](auto& k) { k.nsteps_lanczos = 2000000000; })());
  }
  expect_refusals({
      {"quasiel n_grid_fit beyond a count",
       quasiel_with([](auto& o) { o.n_grid_fit = 2000000000; }),
       {"n_grid_fit 2000000000"}},
      {"head n_gauss", head_with([](auto& k) { k.n_gauss = 2000000000; }), {"n_gauss 2000000000"}},
      {"head grid 5",
       head_with([](auto& k) {
         k.grid_type = 5;
         k.second_grid_n = 700000000;
         k.second_grid_i = 1;
       }),
       {"n_gauss 10", "more frequencies"}},
  });
  head::keys = head::head_keys{};
}

// The expectation values and the pole fit of W: written and read back value for value, and
// refused when missing, with a header no run writes, with counts beyond the file, or with a
// record of the wrong length.
TEST(gw_reader_checks, contour_files_round_trip_and_refusals) {
  namespace ct = quasiel::contour;
  const std::string d = scratch("contour");
  ct::w_expectation we;
  we.n = 2, we.max_i = 2, we.i_min = 1, we.i_max = 2, we.nspin = 1;
  we.freq_nodes.allocate(2);
  we.w_exp.allocate(2, 2, 2, 1);
  for (int k = 1; k <= 2; ++k) we.freq_nodes(k) = {0.0, 0.5 * k};
  for (long x = 0; x < we.w_exp.size(); ++x) we.w_exp.data()[x] = {0.25 * x, -1.0 / (x + 1)};
  ct::w_poles wp;
  wp.max_i = 2, wp.i_min = 1, wp.i_max = 2, wp.nspin = 1, wp.n_multipoles = 1;
  wp.a_0.allocate(2, 2, 1);
  wp.a.allocate(1, 2, 2, 1);
  wp.b.allocate(1, 2, 2, 1);
  for (long x = 0; x < 4; ++x) {
    wp.a_0.data()[x] = {1.0 + x, 0.5};
    wp.a.data()[x] = {-0.1 * x, 0.2};
    wp.b.data()[x] = {0.3, -0.01 * (x + 1)};
  }
  const auto read_we = [] {
    ct::w_expectation r;
    ct::read_w_expectation(r);
    return r;
  };
  const auto read_wp = [] {
    ct::w_poles r;
    ct::read_w_poles(r);
    return r;
  };
  expect_refusals(
      {{"no expectation file", [&] { (void)read_we(); }, {"cannot read", "gc-wexpectation"}},
       {"no pole file", [&] { (void)read_wp(); }, {"cannot read", "gc-wpoles"}}});
  ct::write_w_expectation(we);
  ct::write_w_poles(wp);
  const ct::w_expectation e = read_we();
  ASSERT_EQ(e.n, 2);
  ASSERT_EQ(e.nspin, 1);
  EXPECT_EQ(e.freq_nodes(2), std::complex<double>(0.0, 1.0));
  for (long x = 0; x < we.w_exp.size(); ++x) EXPECT_EQ(e.w_exp.data()[x], we.w_exp.data()[x]);
  const ct::w_poles p = read_wp();
  ASSERT_EQ(p.n_multipoles, 1);
  EXPECT_EQ(p.i_max, 2);
  for (long x = 0; x < 4; ++x) {
    EXPECT_EQ(p.a_0.data()[x], wp.a_0.data()[x]);
    EXPECT_EQ(p.a.data()[x], wp.a.data()[x]);
    EXPECT_EQ(p.b.data()[x], wp.b.data()[x]);
  }

  const auto header = [](std::vector<int> h) {
    records r;
    for (int x : h) r.add(std::vector<int>{x});
    return r;
  };
  header({2, 2, 1, 2, -1}).write(d + "gc-wexpectation");
  header({1000, 1, 1, 1, 1}).write(d + "gc-wpoles");
  expect_refusals({{"expectation header", [&] { (void)read_we(); }, {"no run writes", "nspin -1"}},
                   {"pole counts", [&] { (void)read_wp(); }, {"gc-wpoles", "max_i 1000 needs"}}});
  // A header of three spin channels is read as it stands, with the records it announces.
  {
    records three = header({1, 1, 1, 1, 3});
    three.add(std::vector<double>{0.0, 0.5});
    for (int s = 1; s <= 3; ++s) three.add(std::vector<double>{0.25 * s, 0.0});
    three.write(d + "gc-wexpectation");
    const ct::w_expectation e3 = read_we();
    EXPECT_EQ(e3.nspin, 3);
    EXPECT_EQ(e3.w_exp(1, 1, 1, 3), std::complex<double>(0.75, 0.0));
  }
  // The right header and sizes, but a last record short by one complex value.
  records ok = header({1, 1, 1, 1, 1});
  ok.add(std::vector<double>{1.0, 0.0}).add(std::vector<double>(2, 0.0));
  ok.add(std::vector<double>(2, 0.0)).write(d + "gc-wpoles");
  EXPECT_EQ(read_wp().b(1, 1, 1, 1), std::complex<double>(0.0, 0.0));
  header({1, 1, 1, 1, 1})
      .add(std::vector<double>{1.0, 0.0})
      .add(std::vector<double>(2, 0.0))
      .add(std::vector<double>(4, 0.0))
      .write(d + "gc-wpoles");
  expect_refusals(
      {{"pole record length", [&] { (void)read_wp(); }, {"error reading", "gc-wpoles"}}});
}
