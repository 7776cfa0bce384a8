// The rotated response files of the star of q against a direct evaluation: the bare change of a
// local potential made of Gaussians on the atoms, v_t(k) = A_t exp(-w_t k^2), is known in closed
// form at any q,
//   dV_{a,k}(r) = sum_G -i (q+G)_k v_t(|q+G|) exp(-i 2 pi (q+G).tau_a) exp(i 2 pi G.r)
// (lattice-periodic part, displacement a, direction k). The file of the current q holds its
// projections on the patterns of q; every rotated file must equal the same evaluation at its Sq
// (and at -Sq, as conjugates, when -q is not in the star) projected on the patterns of its
// pattern file.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "phonon/output/dfile_autoname.hpp"
#include "phonon/output/dfile_star.hpp"
#include "phonon/output/io_pattern.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"
#include "tests/phonon/phonon_symmetry_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
using cplx = std::complex<double>;
using phsym::vec3;

namespace {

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

phsym::crystal zincblende() {
  phsym::crystal c = phsym::silicon();
  c.name = "zincblende";
  c.types = {1, 2};
  c.grid = {12, 12, 12};
  return c;
}
phsym::crystal silicon12() {
  phsym::crystal c = phsym::silicon();
  c.grid = {12, 12, 12};
  return c;
}

// Padded leading dimension, as the distributed grid has it.
void set_grid(const std::array<int, 3>& nr) {
  auto& d = fft_base::dfft_dense;
  d.nr1 = nr[0], d.nr2 = nr[1], d.nr3 = nr[2];
  d.nr1x = nr[0] + 1, d.nr2x = nr[1], d.nr3x = nr[2];
}
int npts() {
  const auto& d = fft_base::dfft_dense;
  return d.nr1x * d.nr2x * d.nr3x;
}

// dV(point, 3 (a - 1) + k) at q on the grid, by the sum over G (|q+G|^2 <= 45 in (2 pi/a)^2, a
// sphere, so the truncation has the crystal's symmetry; the terms left out are below 1e-19).
farray<cplx, 2> bare_dv(const vec3& q) {
  const auto& d = fft_base::dfft_dense;
  const int nat = ions_base::nat;
  const double tpi = 2.0 * std::numbers::pi;
  const std::array<double, 3> width{0.0, 1.0, 0.7}, amp{0.0, 1.0, -0.6};
  farray<cplx, 2> dv(npts(), 3 * nat);
  dv.fill(cplx{});
  const int nmax = 6;
  for (int n1 = -nmax; n1 <= nmax; ++n1)
    for (int n2 = -nmax; n2 <= nmax; ++n2)
      for (int n3 = -nmax; n3 <= nmax; ++n3) {
        vec3 k{};
        for (int i = 1; i <= 3; ++i)
          k[i - 1] = q[i - 1] + n1 * cell_base::bg(i, 1) + n2 * cell_base::bg(i, 2) +
                     n3 * cell_base::bg(i, 3);
        const double k2 = k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
        if (k2 > 45.0) continue;
        std::vector<cplx> coef(3 * nat);
        for (int na = 1; na <= nat; ++na) {
          const int t = ions_base::ityp(na);
          double kt = 0;
          for (int i = 1; i <= 3; ++i) kt += k[i - 1] * ions_base::tau(i, na);
          const cplx c = amp[t] * std::exp(-width[t] * k2) * std::polar(1.0, -tpi * kt);
          for (int j = 1; j <= 3; ++j) coef[3 * (na - 1) + j - 1] = cplx(0, -1) * k[j - 1] * c;
        }
        for (int i3 = 1; i3 <= d.nr3; ++i3)
          for (int i2 = 1; i2 <= d.nr2; ++i2)
            for (int i1 = 1; i1 <= d.nr1; ++i1) {
              const double gr = double(n1) * (i1 - 1) / d.nr1 + double(n2) * (i2 - 1) / d.nr2 +
                                double(n3) * (i3 - 1) / d.nr3;
              const cplx e = std::polar(1.0, tpi * gr);
              const int p = i1 + d.nr1x * (i2 - 1) + d.nr1x * d.nr2x * (i3 - 1);
              for (int m = 1; m <= 3 * nat; ++m) dv(p, m) += coef[m - 1] * e;
            }
      }
  return dv;
}

// Records m = sum_i u(i, m) dV(:, i).
farray<cplx, 2> projected(const farray<cplx, 2>& dv, fview<const cplx, 2> u) {
  const int n = static_cast<int>(dv.extent(2));
  farray<cplx, 2> r(npts(), n);
  r.fill(cplx{});
  for (int m = 1; m <= n; ++m)
    for (int i = 1; i <= n; ++i)
      for (int p = 1; p <= npts(); ++p) r(p, m) += u(i, m) * dv(p, i);
  return r;
}

struct star_case {
  phsym::crystal c;
  vec3 xq;
  std::string basis;
  int nq;                              // members of the star
  bool minus_q_missing;                // -q files expected
  bool claim_minus_q_missing = false;  // tell write_dfile_star that -q is missing anyway
};

class DfileStar : public testing::Test {
 protected:
  fatal_stop_handler previous;
  std::string dir;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    mp_bands::bgrp_comm = MPI_COMM_WORLD;  // the diagonalization of the pattern construction
    dir = fs::absolute("dfile_star_np" + std::to_string(size())).string() + "/";
    if (rank() == 0) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = dir;
    io_files::prefix = fixed_text("zb", io_files::prefix.size());
    spin_layout::nspin_mag = 1;
  }
  void TearDown() override { set_fatal_stop_handler(previous); }

  // Crystal, symmetry and patterns of q into the shared state; the file of q on the I/O process.
  phsym::patterns prepare(const star_case& t) {
    set_grid(t.c.grid);
    phsym::q_setup r = phsym::prepare_q(t.c, t.xq);
    ions_base::nat = r.nat;
    ions_base::tau = r.tau;
    ions_base::ityp = r.ityp;
    ions_base::nsp = 2;
    ions_base::amass[0] = 28.0855, ions_base::amass[1] = 72.63;
    phsym::patterns p = phsym::make_patterns(r);
    if (rank() == 0) {
      farray<cplx, 2> rec = projected(bare_dv(t.xq), p.u.view());
      const int unit = find_free_unit();
      bool exists = false;
      io_files::diropn(unit, "drho", 2 * npts(), exists);
      for (int m = 1; m <= 3 * r.nat; ++m)
        io_files::davcio(fview<cplx, 1>(&rec(1, m), npts()), 2 * npts(), unit, m, +1);
      file_units::close(unit);
    }
    return p;
  }

  void rotate(dfile_star::open_star_descriptor& d, const vec3& xq, fview<const cplx, 2> u, int& nq,
              farray<double, 2>& sxq, int& imq, bool claim_minus_q_missing) {
    farray<int, 1> isq(48);
    star_q(xq, cell_base::at.view(), cell_base::bg.view(), symm_base::nsym, symm_base::s.view(),
           symm_base::inv_op.view(), nq, sxq.view(), isq.view(), imq, false);
    dfile_star::write_dfile_star(
        d, "drho", symm_base::nsym, xq, u, nq, sxq.view(), isq.view(), symm_base::s.view(),
        symm_base::s_cart.view(), symm_base::inv_op.view(), symm_base::atom_map.view(),
        ions_base::nsp, ions_base::ityp.view(), imq == 0 || claim_minus_q_missing, -1);
    MPI_Barrier(MPI_COMM_WORLD);
  }
};

// Largest |file record - direct evaluation| of the rotated file of qv, and whether its pattern
// file lists the patterns of the current q (conjugated for -q).
struct file_check {
  double err = 0, conj_err = 0;
  bool patterns_of_q = false;
  int nirr = 0;
  farray<int, 1> npert;
  farray<cplx, 2> u;
};

file_check check_file(const std::string& dir, const std::string& ext, const vec3& qv,
                      fview<const cplx, 2> uq, bool conj) {
  const int n = 3 * ions_base::nat;
  file_check out;
  const std::string dirname = dir + std::string(trim_trailing(io_files::prefix));
  const std::string name =
      dfile_autoname::dfile_name(qv, cell_base::at.view(), ext, dirname, false, -1, false);
  out.npert = farray<int, 1>(n);
  out.u = farray<cplx, 2>(n, n);
  std::array<double, 3> qp{};
  io_pattern(ions_base::nat, name, out.nirr, out.npert.view(), out.u.view(), qp, dir, -1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(qp[i], qv[i], 1e-12);
  double du = 0;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      du = std::max(du, std::abs(out.u(i, j) - (conj ? std::conj(uq(i, j)) : uq(i, j))));
  out.patterns_of_q = du < 1e-12;
  const farray<cplx, 2> direct = projected(bare_dv(qv), out.u.view());
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, name, 2 * npts(), exists, dir);
  EXPECT_TRUE(exists) << name;
  farray<cplx, 1> rec(npts());
  for (int m = 1; m <= n; ++m) {
    io_files::davcio(rec, 2 * npts(), unit, m, -1);
    for (int p = 1; p <= npts(); ++p) out.err = std::max(out.err, std::abs(rec(p) - direct(p, m)));
  }
  file_units::close(unit);
  return out;
}

// Records of the file of -q minus the conjugates of the records of q.
double conjugate_error(const std::string& dir, const std::string& ext, const vec3& q) {
  const int n = 3 * ions_base::nat;
  const std::string dirname = dir + std::string(trim_trailing(io_files::prefix));
  const vec3 mq{-q[0], -q[1], -q[2]};
  double err = 0;
  const std::string a =
      dfile_autoname::dfile_name(q, cell_base::at.view(), ext, dirname, false, -1, false);
  const std::string b =
      dfile_autoname::dfile_name(mq, cell_base::at.view(), ext, dirname, false, -1, false);
  const int ua = find_free_unit();
  bool exists = false;
  io_files::diropn(ua, a, 2 * npts(), exists, dir);
  const int ub = find_free_unit();
  io_files::diropn(ub, b, 2 * npts(), exists, dir);
  farray<cplx, 1> ra(npts()), rb(npts());
  for (int m = 1; m <= n; ++m) {
    io_files::davcio(ra, 2 * npts(), ua, m, -1);
    io_files::davcio(rb, 2 * npts(), ub, m, -1);
    for (int p = 1; p <= npts(); ++p) err = std::max(err, std::abs(rb(p) - std::conj(ra(p))));
  }
  file_units::close(ua);
  file_units::close(ub);
  return err;
}

int index_lines(const std::string& file) {
  std::ifstream in(file);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) ++n;
  return n;
}

}  // namespace

// Silicon at X (star of 3, -q in it) and at a general point (star of 24), zincblende at a point of
// the Lambda line (star of 4 without -q: four more files, the conjugates), in both bases, and at
// Gamma (one file, never a -q one, even when told that -q is missing).
TEST_F(DfileStar, RotatedFilesEqualTheDirectEvaluation) {
  const std::vector<star_case> cases{
      {silicon12(), {1, 0, 0}, "modes", 3, false},
      {silicon12(), {0.25, 0.5, 0}, "modes", 24, false},
      {zincblende(), {0.25, 0.25, 0.25}, "modes", 4, true},
      {zincblende(), {0.25, 0.25, 0.25}, "cartesian", 4, true},
      {zincblende(), {0, 0, 0}, "modes", 1, false},
      {zincblende(), {0, 0, 0}, "modes", 1, false, true},  // Gamma: never a -q file
  };
  int icase = 0;
  for (const star_case& t : cases) {
    ++icase;
    SCOPED_TRACE(t.c.name + " q = (" + std::to_string(t.xq[0]) + ", " + std::to_string(t.xq[1]) +
                 ", " + std::to_string(t.xq[2]) + ") " + t.basis);
    phsym::patterns p = prepare(t);
    dfile_star::open_star_descriptor d;
    d.open = true;
    d.pat = true;
    d.dir = fixed_text(dir + "star" + std::to_string(icase), 256);
    d.basis = fixed_text(t.basis, 10);
    d.ext = fixed_text("drho", 256);
    int nq = 0, imq = 0;
    farray<double, 2> sxq(3, 48);
    std::string report;
    {
      capture_unit6 out;
      rotate(d, t.xq, p.u.view(), nq, sxq, imq, t.claim_minus_q_missing);
      report = out.text();
    }
    ASSERT_EQ(nq, t.nq);
    ASSERT_EQ(imq == 0, t.minus_q_missing);
    EXPECT_EQ(std::string(trim_trailing(d.ext)), "auto:drho");  // the record keeps the prefix
    if (rank() != 0) continue;
    // One line per file written.
    const std::regex line(
        R"(       Writing drho for q = \((( +-?\d\.\d{6}){3})\) on file "drho\.[-0-9o_]+"\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(report.begin(), report.end(), line),
                            std::sregex_iterator()),
              t.minus_q_missing ? 2 * nq : nq)
        << report;
    const std::string sdir = std::string(trim_trailing(d.dir)) + "/";
    EXPECT_EQ(index_lines(sdir + "zb.drho.dfile_dir"), t.minus_q_missing ? 2 * nq : nq);
    const int n = 3 * ions_base::nat;
    farray<cplx, 2> ident(n, n);
    ident.fill(cplx{});
    for (int i = 1; i <= n; ++i) ident(i, i) = 1.0;
    const fview<const cplx, 2> uq = t.basis == "modes" ? p.u.view() : ident.view();
    for (int iq = 1; iq <= nq; ++iq) {
      const vec3 q{sxq(1, iq), sxq(2, iq), sxq(3, iq)};
      const file_check f = check_file(sdir, "auto:drho", q, uq, false);
      EXPECT_LT(f.err, 1e-10) << "member " << iq;
      // The patterns of the rotated files are those of the current q.
      EXPECT_TRUE(f.patterns_of_q) << "member " << iq;
      if (t.basis == "cartesian") {
        EXPECT_EQ(f.nirr, n);
        for (int i = 1; i <= n; ++i) EXPECT_EQ(f.npert(i), 1);
      }
      if (t.minus_q_missing) {
        const vec3 mq{-q[0], -q[1], -q[2]};
        const file_check g = check_file(sdir, "auto:drho", mq, uq, true);
        EXPECT_LT(g.err, 1e-10) << "-member " << iq;
        EXPECT_TRUE(g.patterns_of_q) << "-member " << iq;
        EXPECT_LT(conjugate_error(sdir, "auto:drho", q), 1e-14) << "member " << iq;
      }
    }
  }
}

// The identity alone, a blank directory and an unknown basis stop; a closed record does nothing.
TEST_F(DfileStar, Failures) {
  const star_case t{zincblende(), {0.25, 0.25, 0.25}, "modes", 4, true};
  phsym::patterns p = prepare(t);
  farray<double, 2> sxq(3, 48);
  farray<int, 1> isq(48);
  isq.fill(1);
  for (int i = 1; i <= 3; ++i) sxq(i, 1) = t.xq[i - 1];
  auto call = [&](dfile_star::open_star_descriptor& d, int nsym) {
    dfile_star::write_dfile_star(d, "drho", nsym, t.xq, p.u.view(), 1, sxq.view(), isq.view(),
                                 symm_base::s.view(), symm_base::s_cart.view(),
                                 symm_base::inv_op.view(), symm_base::atom_map.view(),
                                 ions_base::nsp, ions_base::ityp.view(), true, -1);
  };
  dfile_star::open_star_descriptor d;
  d.open = true;
  d.dir = fixed_text(dir + "fail", 256);
  d.ext = fixed_text("drho", 256);
  const fatal_stop_info one = stop_of([&] { call(d, 1); });
  EXPECT_EQ(one.routine, "write_dfile_star");
  EXPECT_EQ(one.message, "this subroutine produces random garbage without symmetry!");
  EXPECT_EQ(one.code, 1);

  dfile_star::open_star_descriptor blank = d;
  blank.dir = fixed_text("", 256);
  const fatal_stop_info nodir = stop_of([&] { call(blank, symm_base::nsym); });
  EXPECT_EQ(nodir.routine, "dfile_star");
  EXPECT_EQ(nodir.message, "directory not specified");

  dfile_star::open_star_descriptor basis = d;
  basis.basis = fixed_text("atoms", 10);
  const fatal_stop_info b = stop_of([&] { call(basis, symm_base::nsym); });
  EXPECT_EQ(b.routine, "dfile_star");
  EXPECT_EQ(b.message, "basis can only be \"modes\" or \"cartesian\"");
  EXPECT_EQ(b.code, 3);

  dfile_star::open_star_descriptor closed = d;
  closed.open = false;
  call(closed, 1);  // not open: returns before any check
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    EXPECT_FALSE(fs::exists(dir + "fail/zb.drho.dfile_dir"));
  }

  // Without the response file of q, its first read stops, naming the file.
  if (rank() == 0)
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().filename().string().rfind("zb.drho", 0) == 0)
        fs::remove(e.path());
  MPI_Barrier(MPI_COMM_WORLD);
  // The other processes return once the patterns are made.
  if (rank() != 0) {
    call(d, symm_base::nsym);
  } else {
    const fatal_stop_info missing = stop_of([&] { call(d, symm_base::nsym); });
    EXPECT_EQ(missing.routine, "davcio");
    EXPECT_NE(missing.message.find("error while reading from file"), std::string::npos)
        << missing.message;
    EXPECT_NE(missing.message.find("zb.drho"), std::string::npos) << missing.message;
  }
}
