// The analyses of a step's states and density on the grid of the Si8-like cell (1 to 3
// processes): the spin contamination of orthonormal states built here (closed shell, one
// unpaired electron, down orbitals turned out of the up space by an angle: Slater estimate
// n sin^2 theta, fractional occupations, one spin); the Kohn-Sham state files against direct
// Fourier sums of the states at grid points, their charges, names and skipped indices; and the
// Makov-Payne analysis of Gaussian charges placed in the cube against the closed-form moments.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "datafile/xml_io_records.hpp"
#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/geometry/grid_packing.hpp"
#include "md/ortho/gram_schmidt.hpp"
#include "md/step/kohn_sham_states.hpp"
#include "md/step/makov_payne.hpp"
#include "md/step/spin_contamination.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "tests/md/md_electron_setup.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace mdel;
using sorvane::io_roles;
namespace fs = std::filesystem;

namespace {

double gamma_dot(const farray<cplx, 2>& c, int i, int j) {
  double t = 0.0;
  for (int g = 1; g <= gvecw::ngw; ++g) t += std::real(std::conj(c(g, i)) * c(g, j));
  t *= 2.0;
  if (gvect::first_nonzero_g == 2 && gvecw::ngw > 0) t -= std::real(std::conj(c(1, i)) * c(1, j));
  MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  return t;
}

// n orthonormal states (Gram-Schmidt of the smooth pseudo-random ones, real at G = 0).
farray<cplx, 2> orthonormal(int n) {
  const int ngw = gvecw::ngw;
  farray<cplx, 2> c(std::max(ngw, 1), std::max(n, 1));
  for (int j = 1; j <= n; ++j)
    for (int g = 1; g <= ngw; ++g)
      c(g, j) =
          coefficient(j, gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g), gvect::gg(g));
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) {
      const double p = gamma_dot(c, i, j);
      for (int g = 1; g <= ngw; ++g) c(g, j) -= p * c(g, i);
    }
    const double nrm = std::sqrt(gamma_dot(c, j, j));
    for (int g = 1; g <= ngw; ++g) c(g, j) /= nrm;
  }
  return c;
}

// The electron record of nup and ndw states with occupations f (one spin: ndw < 0, f 2).
void states(int nup, int ndw, double f_up = 1.0, double f_dw = 1.0) {
  set_states(nup, ndw);
  for (int j = 1; j <= eb::nbsp; ++j) eb::f(j) = j <= nup ? (ndw < 0 ? 2.0 : f_up) : f_dw;
  eb::nel_updwn = {nup, std::max(ndw, 0)};
}

// The spin densities sum f |psi|^2 / omega of the columns of each spin, on this process's planes.
farray<double, 2> densities(const farray<cplx, 2>& c) {
  const auto& d = fft_base::dffts;
  farray<double, 2> rho(std::max(d.nnr, 1), 2);
  std::vector<cplx> psi(std::max(d.nnr, 1));
  for (int j = 1; j <= eb::nbsp; ++j) {
    const int s = eb::ispin(j);
    c2psi(psi, d.nnr, std::span<const cplx>(&c(1, j), gvecw::ngw),
          std::span<const cplx>(&c(1, j), gvecw::ngw), gvecw::ngw, 1);
    invfft_x("Wave", psi, d);
    for (int r = 1; r <= d.nnr; ++r)
      rho(r, s) += eb::f(j) * psi[r - 1].real() * psi[r - 1].real() / cell_base::omega;
  }
  return rho;
}

farray<double, 2> no_bec() {
  farray<double, 2> b(std::max(uspp::nkb, 1), std::max(eb::nbspx, 1));
  return b;
}

TEST(SpinContamination, OrthonormalStatesAgainstClosedForms) {
  erun r({{"Si_gth_tab.upf"}, {2}, 1, 1});
  ASSERT_EQ(fft_base::dffts.nr1, fft_base::dfft_dense.nr1);
  const farray<cplx, 2> phi = orthonormal(10);
  const int ngw = gvecw::ngw;
  struct spin_case {
    std::string name;
    int nup, ndw;
    double theta;  // down state i = cos theta phi_i + sin theta phi_(5 + i)
    double slater, becke, expected;
  };
  const double t = 0.3, s2 = std::sin(t) * std::sin(t);
  const std::vector<spin_case> table = {
      {"closed shell", 4, 4, 0.0, 0.0, 0.0, 0.0},
      {"one unpaired electron", 5, 4, 0.0, 0.75, 0.75, 0.75},
      {"two unpaired electrons", 5, 3, 0.0, 2.0, 2.0, 2.0},
      {"turned down orbitals", 4, 4, t, 4.0 * s2, -1.0, 0.0},
  };
  for (const auto& tc : table) {
    states(tc.nup, tc.ndw);
    farray<cplx, 2> c(std::max(ngw, 1), eb::nbspx);
    for (int i = 1; i <= tc.nup; ++i)
      for (int g = 1; g <= ngw; ++g) c(g, i) = phi(g, i);
    for (int i = 1; i <= tc.ndw; ++i)
      for (int g = 1; g <= ngw; ++g)
        c(g, tc.nup + i) = std::cos(tc.theta) * phi(g, i) + std::sin(tc.theta) * phi(g, 5 + i);
    const farray<double, 2> rho = densities(c);
    const auto v = spin_contamination(c.view(), no_bec().view(), rho.view());
    EXPECT_FALSE(v.fractional) << tc.name;
    EXPECT_NEAR(v.slater, tc.slater, 1e-10) << tc.name;
    EXPECT_NEAR(v.expected, tc.expected, 1e-12) << tc.name;
    // Becke: expected + ndw - the integral of min(rho_up, rho_down), which is ndw when the down
    // orbitals lie in the up space (rho_up >= rho_down everywhere).
    if (tc.becke >= 0.0) {
      EXPECT_NEAR(v.becke, tc.becke, 1e-9) << tc.name;
    }
  }

  // The printed line of the one unpaired electron.
  states(5, 4);
  farray<cplx, 2> c(std::max(ngw, 1), eb::nbspx);
  for (int i = 1; i <= 5; ++i)
    for (int g = 1; g <= ngw; ++g) c(g, i) = phi(g, i);
  for (int i = 1; i <= 4; ++i)
    for (int g = 1; g <= ngw; ++g) c(g, 5 + i) = phi(g, i);
  farray<double, 2> rho = densities(c);
  {
    capture_unit6 out;
    spinsq(c.view(), no_bec().view(), rho.view());
    if (io_roles.image_io) {
      EXPECT_NE(out.text().find("\n Spin contamination: s(s+1)= 0.75 (Slater)  0.75 (Becke)  "
                                "0.75 (expected)\n"),
                std::string::npos)
          << out.text();
    }
  }
  // Occupations 0.5 in the down channel: the Becke line only.
  states(5, 4, 1.0, 0.5);
  rho = densities(c);
  {
    capture_unit6 out;
    spinsq(c.view(), no_bec().view(), rho.view());
    const std::string text = out.text();
    if (io_roles.image_io) {
      EXPECT_NE(text.find(" Spin contamination: s(s+1)="), std::string::npos);
      EXPECT_NE(text.find(" (Becke) "), std::string::npos);
      EXPECT_EQ(text.find("(Slater)"), std::string::npos) << text;
    }
    // 5 up and 2 down electrons: S = 3/2.
    EXPECT_NEAR(spin_contamination(c.view(), no_bec().view(), rho.view()).expected, 3.75, 1e-12);
  }
  // One spin: nothing.
  states(5, -1);
  {
    capture_unit6 out;
    spinsq(c.view(), no_bec().view(), rho.view());
    EXPECT_EQ(out.text(), "");
  }
}

// Ultrasoft species: the overlaps carry the qq terms of the projections. Up and down hold the
// same S-orthonormal orbitals: Slater 0 with the projections, not without them.
TEST(SpinContamination, UltrasoftOverlapsCarryTheAugmentation) {
  erun r({{"Si_us_gauss_tab.upf", "C_gth_tab.upf"}, {2, 1}, 1, 1});
  const int ngw = gvecw::ngw, n = 4;
  states(n, -1);
  farray<cplx, 2> up = make_states();
  farray<double, 2> bec_up(std::max(uspp::nkb, 1), std::max(eb::nbspx, 1));
  calbec_bgrp_x(1, ions_base::nsp, cp_main_variables::eigr.view(), up.view(), bec_up.view());
  gram_bgrp(r.vkb.view(), bec_up.view(), std::max(uspp::nkb, 1), up.view(), ngw);
  states(n, n);
  farray<cplx, 2> c(std::max(ngw, 1), eb::nbspx);
  for (int i = 1; i <= n; ++i)
    for (int g = 1; g <= ngw; ++g) c(g, i) = c(g, n + i) = up(g, i);
  farray<double, 2> bec(std::max(uspp::nkb, 1), eb::nbspx);
  calbec_bgrp_x(1, ions_base::nsp, cp_main_variables::eigr.view(), c.view(), bec.view());
  const farray<double, 2> rho = densities(c);
  ASSERT_GT(uspp::nkb_ultrasoft, 0);
  EXPECT_NEAR(spin_contamination(c.view(), bec.view(), rho.view()).slater, 0.0, 1e-9);
  // Without the augmentation the plane-wave overlaps alone are not the unit matrix.
  EXPECT_GT(std::abs(spin_contamination(c.view(), no_bec().view(), rho.view()).slater), 1e-3);
}

// psi(r) at grid point (i1, i2, i3) from every coefficient of the sphere.
double direct_psi(const sphere& s, int i1, int i2, int i3) {
  const auto& d = fft_base::dffts;
  double v = 0.0;
  for (const auto& [m, c] : s) {
    const double ph = 2.0 * pi *
                      (m[0] * double(i1 - 1) / d.nr1 + m[1] * double(i2 - 1) / d.nr2 +
                       m[2] * double(i3 - 1) / d.nr3);
    v += std::real(c * cplx(std::cos(ph), std::sin(ph)));
  }
  return v;
}

// The working directory of a block of the test.
struct in_directory {
  fs::path back;
  explicit in_directory(const std::string& d) : back(fs::current_path()) { fs::current_path(d); }
  ~in_directory() { fs::current_path(back); }
};

TEST(KohnShamStates, FilesOfTheRequestedStates) {
  erun r({{"Si_gth_tab.upf"}, {2}, 1, 1});
  const auto& d = fft_base::dffts;
  const std::string dir = "ks_states_np" + std::to_string(mp_bands::nproc_bgrp) + "/";
  if (io_roles.image_io) fs::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  // The files go to the working directory, not to the scratch directory (which does not exist).
  const std::string saved_dir = io_files::tmp_dir;
  io_files::tmp_dir = fixed_text("ks_states_scratch_absent/", io_files::tmp_dir.size());

  // Two spins of 4 states: states 1 and 3 of spin 1, state 2 of spin 2 (column iupdwn(2) + 1).
  states(4, 4);
  const farray<cplx, 2> c = orthonormal(8);
  namespace ks = kohn_sham_states;
  farray<int, 2> idx(2, 2);
  idx(1, 1) = 1, idx(2, 1) = 3, idx(1, 2) = 2;
  const std::vector<int> counts{2, 1};
  ks::ks_states_init(2, counts, idx.view());
  ASSERT_TRUE(ks::tksout);
  const std::vector<int> iupdwn{1, 5};
  std::string text;
  {
    capture_unit6 out;
    {
      const in_directory here(dir);
      ks::print_all_states(c.view(), iupdwn);
    }
    text = out.text();
  }
  struct file_case {
    std::string name;
    int column;
  };
  for (const file_case& fc :
       {file_case{"KS_UP_1", 1}, file_case{"KS_UP_3", 3}, file_case{"KS_DW_2", 6}}) {
    if (io_roles.image_io) {
      EXPECT_TRUE(fs::exists(dir + fc.name + ".dat")) << fc.name;
      const std::string line = "   " + fc.name + std::string(15 - fc.name.size(), ' ') +
                               " integrated charge :        1.00000\n";
      EXPECT_NE(text.find(line), std::string::npos) << fc.name << "\n" << text;
    }
    // The file against |psi|^2 of direct sums at points of this process's planes.
    farray<double, 1> rho(std::max(d.nnr, 1));
    xml_io_base::read_rho_xml(dir + fc.name, d.nr1, d.nr2, d.nr3, d.nr1x, d.nr2x,
                              d.plane_offset.span(), d.npp.span(), rho.view());
    const sphere s = full_sphere(&c(1, fc.column));
    double worst = 0.0, total = 0.0;
    const int off = d.plane_offset(d.my_rank + 1);
    for (int k = 1; k <= d.my_npp; ++k)
      for (int i2 = 1; i2 <= d.nr2; i2 += 5)
        for (int i1 = 1; i1 <= d.nr1; i1 += 7) {
          const double p = direct_psi(s, i1, i2, off + k);
          worst = std::max(worst,
                           std::abs(rho(i1 + (i2 - 1) * d.nr1x + (k - 1) * d.plane_size) - p * p));
        }
    for (int k = 1; k <= d.my_npp; ++k)
      for (int i2 = 1; i2 <= d.nr2; ++i2)
        for (int i1 = 1; i1 <= d.nr1; ++i1)
          total += rho(i1 + (i2 - 1) * d.nr1x + (k - 1) * d.plane_size);
    MPI_Allreduce(MPI_IN_PLACE, &total, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
    EXPECT_LT(group_max(worst), 1e-10) << fc.name;
    EXPECT_NEAR(total / (double(d.nr1) * d.nr2 * d.nr3), 1.0, 1e-10) << fc.name;
  }
  if (io_roles.image_io) {
    EXPECT_FALSE(fs::exists(dir + "KS_UP_2.dat"));
    EXPECT_FALSE(fs::exists(dir + "KS_DW_1.dat"));
    EXPECT_FALSE(fs::exists("KS_UP_1.dat"));  // nothing in the working directory
  }

  // One spin of 30 states, indices 5 and 40: KS_5 only.
  MPI_Barrier(MPI_COMM_WORLD);
  if (io_roles.image_io) fs::remove_all(dir), fs::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  states(30, -1);
  const farray<cplx, 2> c30 = orthonormal(30);
  farray<int, 2> one(2, 1);
  one(1, 1) = 5, one(2, 1) = 40;
  const std::vector<int> n1{2};
  ks::ks_states_init(1, n1, one.view());
  {
    capture_unit6 out;
    {
      const in_directory here(dir);
      ks::print_all_states(c30.view(), std::vector<int>{1, 31});
    }
    text = out.text();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (io_roles.image_io) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"KS_5.dat"});
    EXPECT_NE(text.find("   KS_5            integrated charge :        1.00000\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("KS_40"), std::string::npos);
  }
  // No request: nothing is kept and nothing written.
  ks::ks_states_init(1, std::vector<int>{0}, one.view());
  EXPECT_FALSE(ks::tksout);
  EXPECT_FALSE(ks::n_ksout.allocated());
  {
    capture_unit6 out;
    {
      const in_directory here(dir);
      ks::print_all_states(c30.view(), std::vector<int>{1, 31});
    }
    EXPECT_EQ(out.text(), "");
  }
  ks::ks_states_closeup();
  io_files::tmp_dir = saved_dir;
  MPI_Barrier(MPI_COMM_WORLD);
  if (io_roles.image_io) fs::remove_all(dir);
}

// A normalised Gaussian of charge q and width s at centre c (bohr), summed over the images.
double gaussian(const std::array<double, 3>& r, const std::array<double, 3>& c, double q,
                double s) {
  const double L = cell_base::alat;
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    double x = r[k] - c[k];
    x -= L * std::round(x / L);
    d2 += x * x;
  }
  return q * std::exp(-d2 / (2 * s * s)) / std::pow(2 * pi * s * s, 1.5);
}

TEST(MakovPayne, GaussianChargesAgainstTheirMoments) {
  erun r({{"Si_gth_tab.upf"}, {2}, 1, 1});
  namespace ib = ions_base;
  const auto& d = fft_base::dfft_dense;
  const double L = cell_base::alat;
  // Two ions of valence 4 and 1.9 (the charges are truncated: 1.9 counts as 1).
  ib::zv[0] = 4.0;
  ib::zv[1] = 1.9;
  ib::nsp = 2;
  ib::na[0] = 1;
  ib::na[1] = 1;
  ib::nat = 2;
  ib::ityp = farray<int, 1>(2);
  ib::ityp(1) = 1, ib::ityp(2) = 2;
  ib::ind_srt = farray<int, 1>(2);
  ib::ind_srt(1) = 1, ib::ind_srt(2) = 2;
  farray<double, 2> tau0(3, 2);
  const std::array<double, 3> a{4.6, 5.3, 5.0}, b{6.1, 4.9, 5.4};
  for (int k = 1; k <= 3; ++k) tau0(k, 1) = a[k - 1], tau0(k, 2) = b[k - 1];
  std::array<double, 3> r0{};
  for (int k = 0; k < 3; ++k) r0[k] = (4.0 * a[k] + 1.0 * b[k]) / 5.0;
  // Electrons: 3 near the first ion, 0.7 near the second (a cation of charge 1.3), the width
  // resolved by the grid.
  const double s = 0.6;
  const std::array<double, 3> ca{4.8, 5.2, 5.1}, cb{5.4, 5.0, 5.2};
  const double qa = 3.0, qb = 0.7;
  for (int nspin : {1, 2}) {
    eb::nspin = nspin;
    farray<double, 2> rho(std::max(d.nnr, 1), nspin);
    const int off = d.plane_offset(d.my_rank + 1);
    for (int k = 1; k <= d.my_npp; ++k)
      for (int j = 1; j <= d.nr2; ++j)
        for (int i = 1; i <= d.nr1; ++i) {
          const std::array<double, 3> p{L * (i - 1) / d.nr1, L * (j - 1) / d.nr2,
                                        L * (off + k - 1) / d.nr3};
          const long ir = i + long(j - 1) * d.nr1x + long(k - 1) * d.plane_size;
          const double ga = gaussian(p, ca, qa, s), gb = gaussian(p, cb, qb, s);
          if (nspin == 1)
            rho(ir, 1) = ga + gb;
          else
            rho(ir, 1) = ga, rho(ir, 2) = gb;
        }
    cell_base::ibrav = 1;
    const makov_payne_values v = makov_payne_analysis(rho.view(), tau0.view());
    if (!io_roles.image_io) continue;
    EXPECT_NEAR(v.electrons, qa + qb, 1e-8);
    EXPECT_NEAR(v.charge, 5.0 - qa - qb, 1e-8);
    double q_el = 0.0, q_ion = 0.0, dip2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(v.r0[k], r0[k], 1e-12) << k;
      const double de = qa * (ca[k] - r0[k]) + qb * (cb[k] - r0[k]);
      const double di = 4.0 * (a[k] - r0[k]) + 1.0 * (b[k] - r0[k]);
      EXPECT_NEAR(v.d_el[k], de, 1e-8) << k;
      EXPECT_NEAR(v.d_ion[k], 0.0, 1e-12) << k;
      EXPECT_NEAR(v.d_tot[k], di - de, 1e-8) << k;
      q_el += qa * std::pow(ca[k] - r0[k], 2) + qb * std::pow(cb[k] - r0[k], 2);
      q_ion += 4.0 * std::pow(a[k] - r0[k], 2) + 1.0 * std::pow(b[k] - r0[k], 2);
      dip2 += std::pow(di - de, 2);
    }
    q_el += 3.0 * s * s * (qa + qb);
    EXPECT_NEAR(v.q_el, q_el, 1e-7);
    EXPECT_NEAR(v.q_ion, q_ion, 1e-12);
    const double q = 5.0 - qa - qb;
    EXPECT_NEAR(v.e1, 2.8373 * q * q / (2 * L), 1e-10);
    EXPECT_NEAR(v.e2, (q * (q_ion - q_el) - dip2) * 2.0 * pi / 3.0 / (L * L * L), 1e-9);
  }
  // The report, and the warning of another lattice.
  eb::nspin = 1;
  farray<double, 2> rho(std::max(d.nnr, 1), 1);
  rho.fill(4.5 / cell_base::omega);
  {
    capture_unit6 out;
    makov_payne(-10.0, rho.view(), tau0.view());
    const std::string text = out.text();
    if (io_roles.image_io) {
      EXPECT_NE(text.find("\n     *********    MAKOV-PAYNE CORRECTION    *********\n"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("\n     charge density inside the Wigner-Seitz cell:    4.50000000 el."),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("     corrected Total energy = "), std::string::npos);
    }
  }
  cell_base::ibrav = 0;
  {
    capture_unit6 out;
    makov_payne(-10.0, rho.view(), tau0.view());
    const std::string text = out.text();
    if (io_roles.image_io) {
      EXPECT_EQ(text, "  WARNING Makov-Payne implemented in swirl only when ibrav=1 \n");
    }
  }
  cell_base::ibrav = 1;
}

}  // namespace
