/*
 * Turns the Davidson eigenpairs into physical output. For each wanted state interpret_eign
 * normalises the right and left vectors, overwrites left_res and right_res with their X and Y
 * combinations, projects these on the occupied-virtual pairs and derives dipole strengths; after
 * the last state the I/O process writes the eigenvalue list and the broadened spectrum from the
 * stored strengths. The vector work runs on all processes, while text and files come from the I/O
 * process alone. dft_spectrum is a separate path that tabulates the bare Kohn-Sham transitions and
 * ends the run.
 */
#include "tdresponse/echoeig/lr_dav_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "platform/edit_format.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "tdresponse/echoeig/lr_dav_routines.hpp"
#include "tdresponse/echoeig/lr_dav_variables.hpp"
#include "tdresponse/library/lr_charg_resp.hpp"
#include "tdresponse/library/lr_dot.hpp"
#include "tdresponse/library/lr_stop.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
namespace ds = lr_dav_state;
using cplx = std::complex<double>;

// The strength of a transition of dipole element m along one direction: 2 m^2 / (3 pi), with
// 3 pi taken as the double-precision product 3 x 3.14159265 (9.424777950000001).
constexpr double three_pi = 3.0 * 3.14159265;

void say(std::string_view format, const auto&... args) {
  if (io_roles.run_io) edit::writef(io_roles.out_unit, format, args...);
}

// Returns a view of the k-th vector set inside a, not a copy: writing through it changes a.
fview<cplx, 3> col(farray<cplx, 4>& a, int k) {
  const auto& e = a.shape().ext;
  return fview<cplx, 3>(&a(1, 1, 1, k), e[0], e[1], e[2]);
}
fview<const cplx, 3> ccol(farray<cplx, 4>& a, int k) {
  const auto& e = a.shape().ext;
  return fview<const cplx, 3>(&a(1, 1, 1, k), e[0], e[1], e[2]);
}
void scale(fview<cplx, 3> x, double s) {
  for (long i = 0; i < static_cast<long>(x.size()); ++i) x.data()[i] *= s;
}

// With nbnd = 10 and p_nbnd_occ = 3 the analysed occupied bands are 8, 9 and 10, the top ones by
// index.
int first_occ() { return band_set::nbnd - ls::p_nbnd_occ + 1; }

std::string eigen_name(std::string_view mode, std::string_view full, std::string_view quasi) {
  return std::string(trim_trailing(io_files::prefix)) + std::string(mode == "END" ? full : quasi);
}

std::FILE* open_text(const std::string& name, const char* routine) {
  std::FILE* f = std::fopen(name.c_str(), "w");
  if (!f) errore(routine, "cannot open " + name, 1);
  return f;
}

void file_header(std::FILE* f) {
  std::fprintf(f, "#  Energy(Ry)%10stotal%13sX%13sY%13sZ\n", "", "", "", "");
}

// Five reals of width 20 in exponent form with 8 decimals, as the eigenvalue file holds them.
void file_row(std::FILE* f, const double (&v)[5]) {
  std::string line;
  for (double x : v) line += edit::sformat("(e20.8)", x);
  std::fprintf(f, "%s\n", line.c_str());
}

void r_table(const char* title) {
  const int nbnd = band_set::nbnd;
  say("(/,/,5x,a)", title);
  say("(5x,a)", "occ con" + std::string(8, ' ') + "R-x" + std::string(14, ' ') + "R-y" +
                    std::string(14, ' ') + "R-z");
  for (int v = nbnd - ls::p_nbnd_occ + 1; v <= nbnd; ++v)
    for (int c = 1; c <= ls::p_nbnd_virt; ++c)
      say("(5x,i3,1x,i3,3x,3(e16.8,2x))", v, c, ls::r(v, c, 1).real(), ls::r(v, c, 2).real(),
          ls::r(v, c, 3).real());
}

}  // namespace

double dav_calc_chi(std::string_view flag, int k, int d) {
  const auto dd = fview<const cplx, 3>(&ls::d0psi(1, 1, 1, d), ls::d0psi.shape().ext[0],
                                       ls::d0psi.shape().ext[1], ls::d0psi.shape().ext[2]);
  if (!flag.empty() && flag[0] == 'X') return lr_us::lr_dot_us(dd, ccol(ds::left_res, k)).real();
  if (!flag.empty() && flag[0] == 'Y') return lr_us::lr_dot_us(dd, ccol(ds::right_res, k)).real();
  errore("dav_calc_chi", "the flag must be X or Y", 1);
  return 0.0;
}

double func_broadening(double x) {
  return ls::broadening / (x * x + ls::broadening * ls::broadening);
}

void lr_calc_fxy(int k) {
  const int npw = kpoint_set::ngk(1);
  // norm_F(k) has to be stored already, and left_res and right_res must hold X and Y;
  // interpret_eign sees to both before the call. The square root is taken because fx and fy enter
  // the later sums squared, which are thus measured in units of norm_F(k).
  const double n = std::sqrt(ds::norm_F(k));
  for (int v = first_occ(); v <= band_set::nbnd; ++v)
    for (int c = 1; c <= ls::p_nbnd_virt; ++c) {
      const fview<const cplx, 1> vc(&ls::evc0_virt(1, c, 1), ls::evc0_virt.shape().ext[0]);
      const fview<const cplx, 1> x(&ds::left_res(1, v, 1, k), ds::left_res.shape().ext[0]);
      const fview<const cplx, 1> y(&ds::right_res(1, v, 1, k), ds::right_res.shape().ext[0]);
      ds::fx(v, c) = gamma_product(x, vc, npw) / n;
      ds::fy(v, c) = gamma_product(y, vc, npw) / n;
    }
}

void print_principle_components() {
  say("(/,5x,a)", "First we print out only the principle components.");
  say("(/,5x,a,/)", "occ" + std::string(5, ' ') + "virt" + std::string(7, ' ') + "FX" +
                        std::string(14, ' ') + "FY");
  for (int v = first_occ(); v <= band_set::nbnd; ++v)
    for (int c = 1; c <= ls::p_nbnd_virt; ++c) {
      const double x = ds::fx(v, c).real(), y = ds::fy(v, c).real();
      // The weight counts both components: a pair with fx = 0.1 and fy = 0 is printed (0.01 lies
      // just above the limit), one with 0.09 and 0 is not (0.0081).
      if (x * x + y * y > 0.009999999776482582) say("(3x,2i5,5x,f10.5,5x,f10.5)", v, c, x, y);
    }
}

void interpret_eign(std::string_view mode) {
  const bool end = mode == "END";
  const int ne = ls::num_eign, n = ds::num_basis;
  if (end) {
    say("(/,7x,a)", std::string(64, '='));
    say("(/,7x,a,i5,a)", "Davidson diagonalization has finished in", ds::dav_iter, " steps.");
    say("(10x,a,i5)", "the number of current basis is", ds::num_basis);
    say("(10x,a,i5)", "the number of total basis built is", ds::num_basis_tot);
    say("(/,7x,a)", "Now print out information of eigenstates");
  } else {
    say("(/,7x,a,i5,a)", "Quasi convergence(10*residue_conv_thr) has been arrived in", ds::dav_iter,
        " steps.");
  }
  if (!ds::r_done) {
    lr_calc_r();
    ds::r_done = true;
  }
  if (!lr_allocated(ds::norm_F)) lr_allocate(ds::norm_F, "norm_F", std::max(ne, 1));
  if (end) r_table("K-S Oscillator strengths");

  for (int k = 1; k <= ne; ++k) {
    // k is the rank among the wanted states, j the position of that state in the subspace
    // solution: tr_energy, right_M and left_M are read with j, the full-length vectors and the
    // strengths with k.
    const int j = ds::eign_value_order(k);
    if (io_roles.run_io) {
      if (end)
        say("(/,7x,a,i5,1x,a,5x,f12.8)", "! The", k,
            "-th eigen state. The transition energy is: ", ds::tr_energy(j));
      double omr = 0.0, oml = 0.0;
      // omr becomes l^T C r and oml becomes r^T D l, with r and l the subspace vectors in column j
      // of right_M and left_M.
      for (int a = 1; a <= n; ++a) {
        double ca = 0.0, da = 0.0;
        for (int b = 1; b <= n; ++b) {
          ca += ds::M_C(a, b).real() * ds::right_M(b, j);
          da += ds::M_D(a, b).real() * ds::left_M(b, j);
        }
        omr += ca * ds::left_M(a, j);
        oml += da * ds::right_M(a, j);
      }
      const double w2 = ds::tr_energy(j) * ds::tr_energy(j);
      // For a consistent eigenpair the product of the two estimates equals the squared transition
      // energy; a mismatch only prints a warning and the analysis goes on.
      if (std::abs(oml * omr - w2) > 1.000000013351432e-10) {
        say("(/,5x,a)", "Warning !!! : The interpretation of the eigenstates may have problems.");
        say("(10x,a,f20.12,10x,a,f20.12)", "omegal*omegar = ", oml * omr, "omega^2 = ", w2);
      }
      // A negative estimate gives a NaN, which runs into the printed and written values.
      ds::omegar(k) = std::sqrt(omr);
      ds::omegal(k) = std::sqrt(oml);
    }
    // Only the I/O process computed the two factors, so the others have to receive them before
    // scaling their own share of the vectors; these collective calls must stay outside the run_io
    // block.
    mp::mp_barrier(mp_world::run_comm);
    mp::mp_bcast(ds::omegar, io_roles.run_io_rank, mp_world::run_comm);
    mp::mp_bcast(ds::omegal, io_roles.run_io_rank, mp_world::run_comm);
    if (ds::omegar(k) == 0.0 || ds::omegal(k) == 0.0)
      errore("interpret_eign", "an eigenpair of zero energy cannot be normalised", k);
    auto R = col(ds::right_full, k), L = col(ds::left_full, k);
    scale(R, 1.0 / ds::omegar(k));
    scale(L, 1.0 / ds::omegal(k));
    // Both vectors are divided by nrm, so 2 Re<R|L> shrinks by nrm squared and ends up with
    // magnitude 1. If it is 4 beforehand, nrm is 2 and the new value is 4 / 4 = 1.
    const double nrm = std::sqrt(
        std::abs(2.0 * lr_us::lr_dot_us(ccol(ds::right_full, k), ccol(ds::left_full, k)).real()));
    if (nrm == 0.0) errore("interpret_eign", "left and right eigenvectors are orthogonal", k);
    scale(R, 1.0 / nrm);
    scale(L, 1.0 / nrm);
    // left_res and right_res receive X = (R + L) / sqrt(2) and Y = (R - L) / sqrt(2); what they
    // held before is lost. dav_calc_chi and lr_calc_fxy read them, so both must run after the loop
    // below.
    auto X = col(ds::left_res, k), Y = col(ds::right_res, k);
    const double h = 1.0 / std::sqrt(2.0);
    for (long i = 0; i < static_cast<long>(X.size()); ++i) {
      X.data()[i] = (R.data()[i] + L.data()[i]) * h;
      Y.data()[i] = (R.data()[i] - L.data()[i]) * h;
    }
    const double x2 = lr_us::lr_dot_us(ccol(ds::left_res, k), ccol(ds::left_res, k)).real();
    const double y2 = lr_us::lr_dot_us(ccol(ds::right_res, k), ccol(ds::right_res, k)).real();
    // Expanding X and Y gives <X|X> - <Y|Y> = 2 Re<R|L>, the quantity scaled above, so apart from
    // rounding its magnitude is 1. With x2 = 1.02 and y2 = 0.02 the shares printed below are 1.02
    // and -0.02, which add up to 1.
    ds::norm_F(k) = x2 - y2;
    if (end) {
      say("(/,5x,a)", "The two digitals below indicate the importance of doing beyong TDA: ");
      say("(/,5x,a,2x,f12.5,a,4x,a,2x,f12.5)", "Components: X", x2 / ds::norm_F(k), ";", "Y",
          -y2 / ds::norm_F(k));
    }
    double sx = 0.0, sy = 0.0;
    bool any = false;
    lr_calc_fxy(k);
    for (int v = first_occ(); v <= band_set::nbnd; ++v)
      for (int c = 1; c <= ls::p_nbnd_virt; ++c) {
        sx += (ds::fx(v, c) * ds::fx(v, c)).real();
        sy -= (ds::fy(v, c) * ds::fy(v, c)).real();
        any = true;
      }
    // The pair sums are reported with a positive total: if the Y part outweighs the X part, both
    // signs are turned together, which leaves their ratio alone.
    if (any && sx + sy < 0.0) {
      sx = -sx;
      sy = -sy;
    }
    if (end) {
      say("(/,5x,a)", "In the occ-virt project subspace the total Fxy is:");
      say("(/,5x,a,2x,f12.5,a,4x,a,2x,f12.5,4x,a,2x,f12.5,2x,a,f12.5)", "X", sx, ";", "Y", sy,
          "total", sx + sy, "/ ", ds::norm_F(k));
    }
    double total = 0.0;
    for (int d = 1; d <= 3; ++d) {
      // X and Y are added before squaring, so their interference counts. A dipole product m = 1
      // gives 2 / 9.42477795 = 0.2122 for that direction.
      const double m = dav_calc_chi("X", k, d) + dav_calc_chi("Y", k, d);
      ds::chi_dav(d, k) = 2.0 * m * m / three_pi;
      total += ds::chi_dav(d, k);
    }
    ds::total_chi(k) = total;
    if (end) {
      say("(/,5x,a,5x,a,10x,a,15x,a,15x,a)", "The Chi_i_i is", "Total", "1", "2", "3");
      say("(/,20x,4(e15.8,3x))", ds::total_chi(k), ds::chi_dav(1, k), ds::chi_dav(2, k),
          ds::chi_dav(3, k));
      say("(/,5x,a)", "Now is the components analysis of this transition.");
      print_principle_components();
      say("(/,5x,a)", "Now for all the calculated particle and hole pairs : ");
      say("(/,5x,a,/)", "occ" + std::string(5, ' ') + "virt" + std::string(7, ' ') + "FX" +
                            std::string(14, ' ') + "FY");
      for (int v = first_occ(); v <= band_set::nbnd; ++v)
        for (int c = 1; c <= ls::p_nbnd_virt; ++c)
          say("(3x,2i5,5x,e15.8,5x,e15.8)", v, c, ds::fx(v, c).real(), ds::fy(v, c).real());
      say("(/,7x,a,/)", std::string(14, '*'));
    }
  }
  if (io_roles.run_io) {
    write_eigenvalues(mode);
    write_spectrum(mode);
  }
}

void write_eigenvalues(std::string_view mode) {
  say("(5x,a)", "Now generate the eigenvalues list...");
  std::FILE* f = open_text(eigen_name(mode, ".eigen", ".eigen-quasi-conv"), "write_eigenvalues");
  file_header(f);
  for (int k = 1; k <= ls::num_eign; ++k) {
    // The energies still need eign_value_order, whereas total_chi and chi_dav were stored by k and
    // are already in the wanted order.
    const double row[5] = {ds::tr_energy(ds::eign_value_order(k)), ds::total_chi(k),
                           ds::chi_dav(1, k), ds::chi_dav(2, k), ds::chi_dav(3, k)};
    file_row(f, row);
  }
  std::fclose(f);
}

void write_spectrum(std::string_view mode) {
  say("(5x,a)", "Now generate the spectrum plot file...");
  std::FILE* f = open_text(eigen_name(mode, ".plot", ".plot-quasi-conv"), "write_spectrum");
  file_header(f);
  std::fprintf(f, "#  Broadening is: %s\n",
               edit::sformat("(5x,f10.7,5x,a)", ls::broadening, "Ry").c_str());
  // The cast truncates, and the + 1.0 counts the starting point: from 0 to 1 in steps of 0.25
  // there are 5 points.
  const long npoints = static_cast<long>((ls::finish - ls::start) / ls::step + 1.0);
  double e = ls::start;
  for (long i = 1; i <= npoints; ++i) {
    if (i > 1) e += ls::step;
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    for (int k = 1; k <= ls::num_eign; ++k) {
      const double l = func_broadening(e - ds::tr_energy(ds::eign_value_order(k)));
      sum[0] += l * ds::total_chi(k);
      for (int d = 1; d <= 3; ++d) sum[d] += l * ds::chi_dav(d, k);
    }
    // Each broadened sum is multiplied by the energy of the grid point, so the strength columns
    // vanish at e = 0.
    const double row[5] = {e, e * sum[0], e * sum[1], e * sum[2], e * sum[3]};
    file_row(f, row);
  }
  std::fclose(f);
}

void dft_spectrum() {
  say("(/,/,5x,a,/)", "Calculating the KS spectrum ...");
  const int nbnd = band_set::nbnd, nv = ls::nbnd_total - nbnd;
  // Both counts are cut to the bands that exist before anything is built from them; the loops and
  // the index arithmetic below rely on the reduced values.
  ls::p_nbnd_occ = std::min(ls::p_nbnd_occ, nbnd);
  ls::p_nbnd_virt = std::min(ls::p_nbnd_virt, nv);
  lr_dav_cvcouple();
  lr_calc_r();
  if (io_roles.run_io) {
    r_table("K-S Oscillator strengths");
    std::FILE* f =
        open_text(std::string(trim_trailing(io_files::prefix)) + "-dft.eigen", "dft_spectrum");
    file_header(f);
    say("(5x,a)", "The peaks of KS spectrum and their strength are:");
    say("(a)", "#" + std::string(5, ' ') + "occ" + std::string(5, ' ') + "virt" +
                   std::string(5, ' ') + "Energy(Ry)" + std::string(10, ' ') + "total" +
                   std::string(13, ' ') + "X" + std::string(13, ' ') + "Y" + std::string(13, ' ') +
                   "Z");
    const int pv = ls::p_nbnd_virt;
    for (int p = 1; p <= ls::p_nbnd_occ * pv; ++p) {
      const int i = ds::energy_dif_order(p);
      // Pairs are numbered with the virtual index running fastest. For nbnd = 4, p_nbnd_occ = 2
      // and pv = 3, number i = 5 gives v = 3 + 4 / 3 = 4 and c = 4 % 3 + 1 = 2.
      const int v = nbnd - ls::p_nbnd_occ + 1 + (i - 1) / pv, c = (i - 1) % pv + 1;
      double fd[3], total = 0.0;
      for (int d = 1; d <= 3; ++d) {
        fd[d - 1] = 2.0 * ls::r(v, c, d).real() * ls::r(v, c, d).real() / three_pi;
        total += fd[d - 1];
      }
      const double row[5] = {ds::energy_dif(i), total, fd[0], fd[1], fd[2]};
      file_row(f, row);
      say("(2i5,5(e15.5))", v, c, row[0], row[1], row[2], row[3], row[4]);
    }
    std::fclose(f);
  }
  clean_pw(false);
  say("(5x,a)", "Finished KS spectrum calculation...");
  stop_clock("lr_dav_main");
  print_clock_lr();
  stop_lr(false);
}

}  // namespace sorvane
