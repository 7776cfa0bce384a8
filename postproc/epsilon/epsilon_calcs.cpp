// The dielectric function with loss and imaginary-frequency forms, the joint density of states
// and the full dielectric tensor of the dielectric tool.
//
// The intraband (Drude) term depends on the frequency only through 1/(w^2 + i G w): its weight,
// summed over bands and k points, is formed first and the term is added once per frequency.
// At w = 0 the term takes its limit where that is finite; where it is not, the written field
// holds the word "divergent" in place of a number.
#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <string>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/constants.hpp"
#include "numeric/smearing.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/epsilon/epsilon.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

constexpr double R2 = 185.11485290066284, R3 = 2518.6156602785554;
constexpr double pi = 3.141592653589793, sqrt_pi = 1.7724538509055159;
constexpr double two_over_pi = 0.6366197723675814;
constexpr double occ_min = 9.99999974737875e-05;        // single-precision 1e-4
constexpr double occ_diff_min = 0.0010000000474974513;  // single-precision 1e-3
constexpr char divergent[] = "      divergent";         // 15 columns, in place of a number

// Spin channel (1 or 2) of k point ik of the pool.
int channel_of(int ik) { return spin_layout::nspin == 2 ? spin_layout::kpoint_spin(ik) : 1; }

// A formatted text file of the working directory, written by the I/O process.
struct table_file {
  int unit = -1;
  table_file(const std::string& name, const std::string& header) {
    unit = find_free_unit();
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "replace";
    spec.form = "formatted";
    if (file_units::open(unit, spec) != 0) errore("epsilon", "cannot open " + name, 1);
    edit::writef(unit, "(a)", "  " + header);
  }
  ~table_file() { file_units::close(unit); }
  // One line: w and the values, each in 15 columns with 6 decimals, or the divergence flag.
  void row(double w, const double* v, const bool* flag, int n) {
    std::string line = edit::sformat("(f15.6)", w);
    for (int i = 0; i < n; ++i) line += flag[i] ? divergent : edit::sformat("(f15.6)", v[i]);
    edit::writef(unit, "(a)", line);
  }
};

// Allocates a, zeroed; a failed allocation stops the run with message.
template <class T, int R, class... B>
void allocate_or_stop(farray<T, R>& a, const char* message, B... bounds) {
  try {
    a.allocate(fbounds(bounds)...);
  } catch (const std::bad_alloc&) {
    errore("epsilon", message, 1);
  }
}

// The metallic intraband term needs a smearing width for its weights.
void check_intraband_width(bool metallic) {
  if (metallic && !(band_set::degauss > 0.0))
    errore("epsilon", "the intraband term of a metal needs a smearing width: degauss = 0", 1);
}

// Drude term -C / (w^2 + i G w) = -C / (w^2 + G^2) + i C G / (w (w^2 + G^2)) at w, with its
// limit at w = 0; re_div/im_div tell a part that has none.
void drude(double c, double gamma, double w, double& re, double& im, bool& re_div, bool& im_div) {
  re_div = im_div = false;
  if (w != 0.0) {
    re = -c / (w * w + gamma * gamma);
    im = c * gamma / (w * (w * w + gamma * gamma));
    return;
  }
  re = im = 0.0;
  if (c == 0.0) return;
  if (gamma > 0.0) {
    re = -c / (gamma * gamma);
    im_div = true;
  } else {
    re_div = true;
  }
}

}  // namespace

void eps_calc(const epsilon_grid_input& in) {
  grid_module::grid_build(in.nw, in.wmax, in.wmin);
  check_intraband_width(in.metallic);
  const int nbnd = band_set::nbnd, nks = kpoint_set::nks, nw = in.nw;
  const int nch = in.nspin == 2 ? 2 : 1;
  const auto& f = grid_module::focc;
  const auto& w = grid_module::wgrid;
  const double dw = grid_module::wgrid_step;
  const double gam = in.intersmear, gam_d = in.intrasmear;
  // Filters of the interband pairs: full and half thresholds of a spin-polarized run.
  const double f_full = nch == 2 ? 1.0 : 2.0;
  const double f_min = nch == 2 ? 4.999999873689376e-05 : occ_min;
  const double df_min = nch == 2 ? 0.0005000000237487257 : occ_diff_min;
  const double intra_factor = nch == 2 ? 0.5 : 1.0;

  farray<double, 3> dipole;
  farray<cplx, 3> dipole_aux;
  allocate_or_stop(dipole, "allocating dipole", 3, nbnd, nbnd);
  allocate_or_stop(dipole_aux, "allocating dipole_aux", 3, nbnd, nbnd);
  farray<double, 3> epsr, epsi, eels, ieps;
  for (auto* t : {&epsr, &epsi, &eels, &ieps}) allocate_or_stop(*t, "allocating eps", nw, 3, nch);
  farray<double, 2> drude_weight(3, nch);  // sum of M d / degauss of the intraband term
  farray<double, 1> w2(nw);
  for (int j = 1; j <= nw; ++j) w2(j) = w(j) * w(j);
  const double tpiba2 = cell_base::tpiba2, ef = scf_state::energy_terms.fermi;
  const double degauss = band_set::degauss;

  for (int ik = 1; ik <= nks; ++ik) {
    const int ch = channel_of(ik);
    dipole_calc(ik, dipole_aux.view(), in.metallic, in.nbndmin, in.nbndmax);
    for (int np = 1; np <= nbnd; ++np)
      for (int n = 1; n <= nbnd; ++n)
        for (int i = 1; i <= 3; ++i) dipole(i, n, np) = tpiba2 * std::norm(dipole_aux(i, n, np));
    for (int np = in.nbndmin; np <= in.nbndmax; ++np) {
      if (f(np, ik) >= f_full) continue;
      for (int n = in.nbndmin; n <= in.nbndmax; ++n) {
        if (n == np || f(n, ik) < f_min || std::abs(f(np, ik) - f(n, ik)) < df_min) continue;
        const double e = (band_set::et(np, ik) - band_set::et(n, ik)) * rytoev + in.shift;
        const double m[3] = {dipole(1, n, np), dipole(2, n, np), dipole(3, n, np)};
        const double a = R3 * f(n, ik), e2 = e * e;
        double* er[3] = {&epsr(1, 1, ch), &epsr(1, 2, ch), &epsr(1, 3, ch)};
        double* ei[3] = {&epsi(1, 1, ch), &epsi(1, 2, ch), &epsi(1, 3, ch)};
        for (int j = 1; j <= nw; ++j) {
          const double d = e2 - w2(j);
          const double s = a / ((d * d + gam * gam * w2(j)) * e);
          const double si = gam * w(j) * s, sr = d * s;
          for (int i = 0; i < 3; ++i) {
            ei[i][j - 1] += m[i] * si;
            er[i][j - 1] += m[i] * sr;
          }
        }
      }
    }
    if (in.metallic)
      for (int n = in.nbndmin; n <= in.nbndmax; ++n) {
        const double d = w0gauss((band_set::et(n, ik) - ef) / degauss, band_set::smearing_kind);
        for (int i = 1; i <= 3; ++i)
          drude_weight(i, ch) += intra_factor * dipole(i, n, n) * d / degauss;
      }
  }
  mp::mp_sum(epsr, mp_pools::pool_cross_comm);
  mp::mp_sum(epsi, mp_pools::pool_cross_comm);
  mp::mp_sum(drude_weight, mp_pools::pool_cross_comm);

  // Normalization, the intraband term, and the divergences at w = 0.
  const double c =
      (nch == 2 ? 402.1238596594935 : 201.06192982974676) / (kpoint_set::nkstot * cell_base::omega);
  farray<bool, 3> rdiv(nw, 3, nch), idiv(nw, 3, nch);
  farray<double, 2> wepsi_at_zero(3, nch);  // limit of w epsi at w = 0 (the sum rule's term)
  for (int ch = 1; ch <= nch; ++ch)
    for (int i = 1; i <= 3; ++i) {
      const double cw = R2 * drude_weight(i, ch);
      if (gam_d > 0.0) wepsi_at_zero(i, ch) = c * cw / gam_d;
      for (int j = 1; j <= nw; ++j) {
        double re = 0, im = 0;
        bool rd = false, id = false;
        if (in.metallic) drude(cw, gam_d, w(j), re, im, rd, id);
        epsr(j, i, ch) = 1.0 + c * (epsr(j, i, ch) + re);
        epsi(j, i, ch) = c * (epsi(j, i, ch) + im);
        rdiv(j, i, ch) = rd, idiv(j, i, ch) = id;
      }
    }
  // Loss and imaginary frequency of each channel; where epsr or epsi diverges the loss is 0.
  auto loss = [](double er, double ei, bool diverges) {
    if (diverges) return 0.0;
    const double d = er * er + ei * ei;
    return d > 0.0 ? ei / d : 0.0;
  };
  auto imaginary_axis = [&](const farray<double, 3>& ei, int i, int ch, int j) {
    double s = 0.0;
    for (int l = 2; l <= nw; ++l)
      if (w(l) != 0.0) s += w(l) * ei(l, i, ch) / (w2(l) + w2(j));
    return 1.0 + two_over_pi * dw * s;
  };
  for (int ch = 1; ch <= nch; ++ch)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= nw; ++j) {
        eels(j, i, ch) = loss(epsr(j, i, ch), epsi(j, i, ch), rdiv(j, i, ch) || idiv(j, i, ch));
        ieps(j, i, ch) = imaginary_axis(epsi, i, ch, j);
      }

  if (!io_roles.image_io) {
    grid_module::grid_destroy();
    return;
  }
  const int out = io_roles.out_unit;
  const std::string hr = "# energy grid [eV]     epsr_x  epsr_y  epsr_z";
  const std::string hi = "# energy grid [eV]     epsi_x  epsi_y  epsi_z";
  const std::string he = "# energy grid [eV]  eels components [arbitrary units]";
  const std::string hie = "# energy grid [eV]     ieps_x  ieps_y  ieps_z ";
  const bool none[3] = {false, false, false};
  if (nch == 1) {
    const char* label[3] = {"xx", "yy", "zz"};
    edit::writef(out, "(a)", "");
    for (int i = 1; i <= 3; ++i) {
      double s = 0.0;
      for (int j = 1; j <= nw; ++j) s += idiv(j, i, 1) ? wepsi_at_zero(i, 1) : w(j) * epsi(j, i, 1);
      s *= dw;
      const double wp = std::sqrt(std::max(0.0, 2.0 * s / pi));
      edit::writef(out, "(5x,'The bulk ',a,' plasmon frequency [eV] is: ',f15.9)", label[i - 1],
                   wp);
    }
    edit::writef(out, "(/,5x,'Writing output on file...')");
    table_file fr("epsr.dat", hr), fi("epsi.dat", hi), fe("eels.dat", he), fie("ieps.dat", hie);
    for (int j = 1; j <= nw; ++j) {
      double vr[3], vi[3], ve[3], vie[3];
      bool br[3], bi[3];
      for (int i = 0; i < 3; ++i) {
        vr[i] = epsr(j, i + 1, 1), vi[i] = epsi(j, i + 1, 1);
        ve[i] = eels(j, i + 1, 1), vie[i] = ieps(j, i + 1, 1);
        br[i] = rdiv(j, i + 1, 1), bi[i] = idiv(j, i + 1, 1);
      }
      fr.row(w(j), vr, br, 3);
      fi.row(w(j), vi, bi, 3);
      fe.row(w(j), ve, none, 3);
      fie.row(w(j), vie, none, 3);
    }
  } else {
    edit::writef(out, "(/,5x,'Writing output on file...')");
    table_file ur("uepsr.dat", hr), ui("uepsi.dat", hi), ue("ueels.dat", he), uie("uieps.dat", hie);
    table_file dr("depsr.dat", hr), di("depsi.dat", hi), de("deels.dat", he), die("dieps.dat", hie);
    table_file tr("epsr.dat", hr), ti("epsi.dat", hi), te("eels.dat", he), tie("ieps.dat", hie);
    table_file* files[2][4] = {{&ur, &ui, &ue, &uie}, {&dr, &di, &de, &die}};
    for (int j = 1; j <= nw; ++j) {
      double v[4][3];
      bool br[3], bi[3];
      for (int ch = 1; ch <= 2; ++ch) {
        for (int i = 0; i < 3; ++i) {
          v[0][i] = epsr(j, i + 1, ch), v[1][i] = epsi(j, i + 1, ch);
          v[2][i] = eels(j, i + 1, ch), v[3][i] = ieps(j, i + 1, ch);
          br[i] = rdiv(j, i + 1, ch), bi[i] = idiv(j, i + 1, ch);
        }
        files[ch - 1][0]->row(w(j), v[0], br, 3);
        files[ch - 1][1]->row(w(j), v[1], bi, 3);
        files[ch - 1][2]->row(w(j), v[2], none, 3);
        files[ch - 1][3]->row(w(j), v[3], none, 3);
      }
      // Totals: the susceptibilities of the channels add, and so do their loss functions.
      for (int i = 0; i < 3; ++i) {
        const int c1 = i + 1;
        v[0][i] = epsr(j, c1, 1) + epsr(j, c1, 2) - 1.0;
        v[1][i] = epsi(j, c1, 1) + epsi(j, c1, 2);
        v[2][i] = eels(j, c1, 1) + eels(j, c1, 2);
        v[3][i] = ieps(j, c1, 1) + ieps(j, c1, 2) - 1.0;
        br[i] = rdiv(j, c1, 1) || rdiv(j, c1, 2);
        bi[i] = idiv(j, c1, 1) || idiv(j, c1, 2);
      }
      tr.row(w(j), v[0], br, 3);
      ti.row(w(j), v[1], bi, 3);
      te.row(w(j), v[2], none, 3);
      tie.row(w(j), v[3], none, 3);
    }
  }
  grid_module::grid_destroy();
}

void jdos_calc(const epsilon_grid_input& in) {
  grid_module::grid_build(in.nw, in.wmax, in.wmin);
  const int nbnd = band_set::nbnd, nks = kpoint_set::nks, nw = in.nw;
  const int nch = in.nspin == 2 ? 2 : 1;
  const auto& f = grid_module::focc;
  const auto& w = grid_module::wgrid;
  const double gam = in.intersmear;
  farray<double, 2> jdos;
  allocate_or_stop(jdos, nch == 1 ? "allocating jdos" : "allocating spin resolved jdos", nw, nch);
  farray<double, 1> norm(nch);
  const std::string st(trim_trailing(in.smeartype));
  const bool lorentz = st == "lorentz";
  if (!lorentz && st != "gauss") errore("epsilon", "invalid SMEARTYPE = " + st, 1);
  for (int ik = 1; ik <= nks; ++ik) {
    const int ch = channel_of(ik);
    double* t = &jdos(1, ch);
    for (int np = 1; np <= nbnd; ++np) {
      if (f(np, ik) >= 2.0) continue;
      for (int n = 1; n <= nbnd; ++n) {
        if (f(n, ik) < 0.0001) continue;
        const double e = (band_set::et(np, ik) - band_set::et(n, ik)) * rytoev + in.shift;
        if (e < 1e-10) continue;
        const double wt = f(n, ik) - f(np, ik);
        norm(ch) += wt;
        if (lorentz) {
          const double a = wt * gam / pi;
          for (int j = 1; j <= nw; ++j) {
            const double x = e - w(j);
            t[j - 1] += a / (x * x + gam * gam);
          }
        } else {
          const double a = wt / (gam * sqrt_pi), g2 = gam * gam;
          for (int j = 1; j <= nw; ++j) {
            const double x = e - w(j);
            t[j - 1] += a * std::exp(-x * x / g2);
          }
        }
      }
    }
  }
  // Every pool holds its own k points: the table and its weight are sums over the pools.
  mp::mp_sum(jdos, mp_pools::pool_cross_comm);
  mp::mp_sum(norm, mp_pools::pool_cross_comm);
  for (int ch = 1; ch <= nch; ++ch) {
    if (norm(ch) == 0.0)
      errore("epsilon",
             "no transition between occupied and empty states: the joint density of states has "
             "no weight",
             1);
    for (int j = 1; j <= nw; ++j) jdos(j, ch) /= norm(ch);
  }
  if (io_roles.image_io) {
    const int out = io_roles.out_unit;
    const char* text[3] = {"Integration over JDOS gives: ", "Integration over spin UP JDOS gives: ",
                           "Integration over spin DOWN JDOS gives: "};
    for (int ch = 1; ch <= nch; ++ch) {
      double s = 0.0;
      for (int j = 1; j <= nw; ++j) s += jdos(j, ch);
      s *= grid_module::wgrid_step;
      edit::writef(out, "(/,5x,a,f15.9,a)", text[nch == 1 ? 0 : ch], s, " instead of 1.0d0");
    }
    edit::writef(out, "(/,5x,'Writing output on file...')");
    table_file file("jdos.dat", nch == 1 ? "# energy grid [eV]     JDOS [1/eV] "
                                         : "# energy grid [eV]     UJDOS [1/eV]      DJDOS[1:eV]");
    const bool none[2] = {false, false};
    for (int j = 1; j <= nw; ++j) {
      const double v[2] = {jdos(j, 1), nch == 2 ? jdos(j, 2) : 0.0};
      file.row(w(j), v, none, nch);
    }
  }
  grid_module::grid_destroy();
}

void offdiag_calc(const epsilon_grid_input& in) {
  grid_module::grid_build(in.nw, in.wmax, in.wmin);
  check_intraband_width(in.metallic);
  const int nbnd = band_set::nbnd, nks = kpoint_set::nks, nw = in.nw;
  const auto& f = grid_module::focc;
  const auto& w = grid_module::wgrid;
  const double gam = in.intersmear, gam_d = in.intrasmear;
  const double tpiba2 = cell_base::tpiba2, ef = scf_state::energy_terms.fermi;
  const double degauss = band_set::degauss;
  // A full state counts 2 in both layouts: the k points of both spins are summed into one
  // tensor, each with its own electron.
  const double occ_scale = in.nspin == 2 ? 2.0 : 1.0;
  farray<cplx, 4> dipoletot;
  farray<cplx, 3> dipole_aux;
  farray<cplx, 2> epstot;  // component (a, b) in column a + 3 (b - 1)
  allocate_or_stop(dipoletot, "allocating dipoletot", 3, 3, nbnd, nbnd);
  allocate_or_stop(dipole_aux, "allocating dipole_aux", 3, nbnd, nbnd);
  allocate_or_stop(epstot, "allocating epstot", nw, 9);
  farray<double, 1> drude_weight(9);
  farray<cplx, 1> z(nw);
  for (int ik = 1; ik <= nks; ++ik) {
    dipole_calc(ik, dipole_aux.view(), in.metallic, in.nbndmin, in.nbndmax);
    for (int np = 1; np <= nbnd; ++np)
      for (int n = 1; n <= nbnd; ++n)
        for (int b = 1; b <= 3; ++b)
          for (int a = 1; a <= 3; ++a)
            dipoletot(a, b, n, np) =
                tpiba2 * dipole_aux(a, n, np) * std::conj(dipole_aux(b, n, np));
    for (int np = 1; np <= nbnd; ++np) {
      if (f(np, ik) >= 2.0) continue;
      for (int n = 1; n <= nbnd; ++n) {
        if (f(n, ik) < occ_min || std::abs(f(np, ik) - f(n, ik)) < occ_min) continue;
        const double e = (band_set::et(np, ik) - band_set::et(n, ik)) * rytoev + in.shift;
        const double a = R3 * occ_scale * f(n, ik);
        for (int j = 1; j <= nw; ++j) z(j) = a / (e * cplx(e * e - w(j) * w(j), -gam * w(j)));
        for (int ab = 0; ab < 9; ++ab) {
          const cplx m = dipoletot(ab % 3 + 1, ab / 3 + 1, n, np);
          if (m == 0.0) continue;
          cplx* t = &epstot(1, ab + 1);
          for (int j = 1; j <= nw; ++j) t[j - 1] += m * z(j);
        }
      }
    }
    if (in.metallic)
      for (int n = 1; n <= nbnd; ++n) {
        if (f(n, ik) < occ_min || f(n, ik) >= 2.0) continue;
        // x / (1 + x)^2, x = exp((e - ef)/degauss), from exp(-|e - ef|/degauss): no overflow.
        const double y = std::exp(-std::abs(band_set::et(n, ik) - ef) / degauss);
        const double wt = y / ((1.0 + y) * (1.0 + y) * degauss);
        for (int ab = 0; ab < 9; ++ab)
          drude_weight(ab + 1) += wt * dipoletot(ab % 3 + 1, ab / 3 + 1, n, n).real();
      }
  }
  mp::mp_sum(epstot, mp_pools::pool_cross_comm);
  mp::mp_sum(drude_weight, mp_pools::pool_cross_comm);
  const double c = 201.06192982974676 / (kpoint_set::nkstot * cell_base::omega);
  farray<bool, 2> rdiv(nw, 9), idiv(nw, 9);
  double cmax = 0.0;
  for (int ab = 1; ab <= 9; ++ab) cmax = std::max(cmax, std::abs(drude_weight(ab)));
  for (int ab = 1; ab <= 9; ++ab) {
    // At w = 0, where the term has no finite value, a weight at rounding level (an off-diagonal
    // weight that symmetry makes 0) counts as 0 and gives no divergence.
    const double cw = R2 * drude_weight(ab);
    const double cw0 = std::abs(drude_weight(ab)) <= 1e-12 * cmax ? 0.0 : cw;
    const bool diagonal = ab == 1 || ab == 5 || ab == 9;
    for (int j = 1; j <= nw; ++j) {
      double re = 0, im = 0;
      bool rd = false, id = false;
      if (in.metallic) drude(w(j) == 0.0 ? cw0 : cw, gam_d, w(j), re, im, rd, id);
      epstot(j, ab) = c * (epstot(j, ab) + cplx(re, im));
      if (diagonal) epstot(j, ab) += 1.0;
      rdiv(j, ab) = rd, idiv(j, ab) = id;
    }
  }
  if (io_roles.image_io) {
    edit::writef(io_roles.out_unit, "(/,5x,'Writing output on file...')");
    const char* xyz = "xyz";
    // Files in the order xx, xy, xz, yx, ...: the first letter is the first index.
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        const int ab = a + 3 * (b - 1);
        table_file file(std::string("eps") + xyz[a - 1] + xyz[b - 1] + ".dat",
                        "# energy grid [eV]     epsr     epsi");
        for (int j = 1; j <= nw; ++j) {
          const double v[2] = {epstot(j, ab).real(), epstot(j, ab).imag()};
          const bool fl[2] = {rdiv(j, ab), idiv(j, ab)};
          file.row(w(j), v, fl, 2);
        }
      }
  }
  grid_module::grid_destroy();
}

}  // namespace sorvane
