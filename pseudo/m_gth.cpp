/*
 * Reads analytic pseudopotential files into a parameter table and evaluates the local potential,
 * the projector form factors and their derivatives from those few numbers. readgth has to run
 * first for a species: it appends the table entry and fills the species' record, and the four
 * evaluation routines then look the entry up by species index and stop if there is none. The local
 * routines take the cell volume as an argument, while the projector routines read it from
 * cell_base, so both must describe the same cell. The evaluators write only to the output array
 * they are given.
 */
#include "pseudo/m_gth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/elements.hpp"
#include "platform/file_units.hpp"
#include "pseudo/line_cursor.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/esm_settings.hpp"
#include "xc/funct.hpp"

namespace sorvane::m_gth {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double fpi = 4.0 * pi;
// Threshold for recognising the G = 0 shell, compared with gl as passed in, before the factor
// tpiba2 is applied.
constexpr double eps8 = 1.0e-8;

// The first entry of a species, or a fatal error.
const gth_parameters& find_entry(int itype, const char* routine, const char* message) {
  for (const auto& e : gth_p)
    if (e.itype == itype) return e;
  // The code is kept at 1 or more even for a zero or negative itype. The abort below covers the
  // path on which there is no entry to return a reference to.
  errore(routine, message, itype > 0 ? itype : 1);
  std::abort();
}

// The polynomial P(x) of the Gaussian part of the local potential, x = (rloc G)^2.
double local_poly(const std::array<double, 4>& c, double x) {
  // At x = 0 this is c1 + 3 c2 + 15 c3 + 105 c4, the same combination that vloc_gth writes out for
  // its G = 0 shell, so the two must change together.
  return c[0] + c[1] * (3.0 - x) + c[2] * (15.0 - 10.0 * x + x * x) +
         c[3] * (105.0 - 105.0 * x + 21.0 * x * x - x * x * x);
}

// What a form factor needs to know about one projector: l and i choose the polynomial, r sets its
// length scale.
struct projector {
  int l;
  int i;
  double r;
};

// Angular momentum, index and radius of projector ibeta, with the checks every form factor
// needs.
projector projector_of(const gth_parameters& p, int ibeta, const char* routine) {
  // The index is checked before it is used to read the arrays, and l before it indexes
  // max_proj_per_l. For instance l = 3 with i = 2 stops, because only one projector is supported
  // there. The switches on 10 l + i in the callers have a case for each pair that passes, so their
  // zero default is not reached.
  if (ibeta < 1 || ibeta > static_cast<int>(p.lll.size()))
    errore(routine, "projector index out of range", ibeta > 0 ? ibeta : 1);
  const int l = p.lll(ibeta);
  const int i = p.proj_index(ibeta);
  if (l < 0 || l > 3) errore(routine, "wrong l:", l > 0 ? l : 1);
  if (i < 1 || i > max_proj_per_l[l])
    errore(routine, "projector exceeds max. n. of projectors", i > 0 ? i : 1);
  return {l, i, p.r_proj(l)};
}

// 8 pi^(5/4) sqrt(2^(l+1) r^(2l+3) / omega): the factor common to a form factor and its
// derivative.
double ffnl_prefactor(int l, double r, const char* routine) {
  const double omega = cell_base::omega;
  // Written as a negated comparison so that a NaN volume is refused as well as a zero or negative
  // one.
  if (!(omega > 0.0)) errore(routine, "cell volume not set", 1);
  // The square root gives r^l r^(3/2), so the radius that goes with each q^l is already in here
  // and the cases in the callers carry only the bare power of q. For l = 0 it reduces to sqrt(2
  // r^3 / omega).
  return 33.46010718703679 * std::sqrt(std::pow(2.0, l + 1) * std::pow(r, 2 * l + 3) / omega);
}

// The rows of the starting-charge width table, by number of core electrons.
struct rc_row {
  // Exclusive upper bound. Rows are searched from the top and the first match wins, so the bounds
  // must stay in ascending order; the half-integer values keep whole core counts away from the
  // edges.
  double ncore_below;
  std::vector<double> rc;  // by number of valence electrons 1, 2, ...
  double fallback;         // for more valence electrons than the row lists
};
const std::vector<rc_row>& rc_table() {
  static const std::vector<rc_row> t = {
      {0.5, {0.6, 0.4, 0.3, 0.25}, 0.2},
      {2.5, {1.8, 1.4, 1.0, 0.7, 0.6, 0.5, 0.4, 0.35}, 0.3},
      {10.5, {2.0, 1.6, 1.25, 1.1, 1.0, 0.9, 0.8, 0.7, 0.7, 0.7}, 0.6},
      {12.5, {1.9, 1.5, 1.15, 1.0, 0.9, 0.8, 0.7, 0.6, 0.6, 0.6}, 0.5},
      {18.5, {2.0, 1.8, 1.5, 1.2, 1.0, 0.9, 0.85, 0.8, 0.75, 0.7, 0.65, 0.65}, 0.6},
      {28.5, {1.5, 1.25, 1.15, 1.05, 1.0, 0.95, 0.95, 0.9, 0.9, 0.85, 0.85, 0.8, 0.8, 0.75}, 0.7},
      {36.5, {2.0, 2.0, 1.6, 1.4, 1.25, 1.1, 1.0, 0.95, 0.9, 0.85, 0.8, 0.75}, 0.7},
      {1.0e300, {2.0, 2.0, 1.55, 1.25, 1.15, 1.1, 1.05, 1.0, 0.95, 0.9, 0.85, 0.85}, 0.8},
  };
  return t;
}

// Width of the Gaussian starting charge. A valence charge below 0.5 (nearest integer 0) takes
// the width for one electron.
double starting_charge_width(double ncore, double zion) {
  // Example: zatom = 14 and zion = 4 leave 10 core electrons, which selects the row below 10.5,
  // and nv = 4 takes its fourth width, 1.1. With zion = 14 the core is empty, the first row has
  // only four widths, and the fallback 0.2 is used.
  const long nv = std::max(1L, std::lround(zion));
  for (const auto& row : rc_table()) {
    if (ncore < row.ncore_below)
      return nv <= static_cast<long>(row.rc.size()) ? row.rc[nv - 1] : row.fallback;
  }
  // The last row's bound is so large that ordinary core counts have returned by now; this serves a
  // value such as NaN, which compares below nothing.
  return rc_table().back().fallback;
}

}  // namespace

// Works through the file strictly in order: title, charges, functional and angular momenta, local
// part, then one projector block per l. Each read leaves the cursor where the next one starts, so
// even values that are not kept have to be read.
void readgth(int unit, int nt, pseudo_types::pseudo_upf& upf) {
  const char* routine = "readgth";
  const int code = nt != 0 ? std::abs(nt) : 1;
  line_cursor c = make_line_cursor(unit);
  // A read error is this reader's own message; a file that ends early names the line.
  auto check = [&](int ios) {
    if (ios == file_units::ios_end) io_fatal(routine, c, ios);
    if (ios != 0) errore(routine, "pseudo file is empty or wrong", code);
  };

  // Lookups return the first entry of a species, so a second read for the same nt takes effect
  // only after deallocate_gth has emptied the table. The reference p stays valid because nothing
  // else is appended while this function runs.
  gth_p.emplace_back();
  gth_parameters& p = gth_p.back();
  p.itype = nt;

  upf.generated = fixed_text("Analytic separable form of Goedecker, Teter and Hutter", 80);
  upf.author = fixed_text("S. Goedecker, M. Teter, J. Hutter; C. Hartwigsen", 80);
  upf.comment = fixed_text("GTH analytical, separable", 80);
  upf.pseudo_type = fixed_text("NC", 20);
  upf.relativistic = fixed_text("scalar", 6);
  upf.is_ultrasoft = upf.is_coulomb = upf.core_correction = upf.has_so = upf.is_paw = false;
  upf.analytic_gth = true;
  upf.l_max_rho = upf.number_of_wfc = upf.nqf = upf.nqlc = 0;
  upf.total_psenergy = upf.wfc_cutoff = upf.rho_cutoff = 0.0;

  std::string title;
  if (next_line(c, title) != 0) errore(routine, "pseudo file is empty or wrong", code);

  double zatom = 0.0, zion = 0.0;
  int idum = 0;
  check(readl(c, zatom, zion, idum));
  upf.z_valence = zion;
  // The charge scales the starting density and the Coulomb tail and selects the Gaussian width, so
  // it must be positive before any of these is built.
  if (zion <= 0.0 || zion > 100.0) errore(routine, "Wrong zp ", code);
  // The element table right-aligns one-letter symbols; the record holds them left-aligned.
  const std::string symbol = atom_name(static_cast<int>(std::lround(zatom)));
  // For a blank symbol find_first_not_of returns npos; clamping it to the length makes substr
  // return an empty string instead of throwing.
  upf.element =
      fixed_text(symbol.substr(std::min(symbol.find_first_not_of(' '), symbol.size())), 2);

  // Logarithmic mesh out to 100 bohr and a Gaussian starting charge of zion electrons.
  const double xmin = -7.0, dx = 0.0125, rmax = 100.0;
  // Solves r(i) = rmax for i, truncates, and turns an even count into the next odd one. For zatom
  // = 1 the result is 929 and stays; for zatom = 14 it is 1140 and becomes 1141, whose last point
  // lies just past 100 bohr.
  int mesh = static_cast<int>((std::log(rmax * zatom) - xmin) / dx + 1.0);
  mesh = 2 * (mesh / 2) + 1;
  upf.mesh_size = mesh;
  upf.xmin = xmin;
  upf.dx = dx;
  upf.rmax = rmax;
  upf.zmesh = zatom;
  upf.r.allocate(mesh);
  upf.rab.allocate(mesh);
  upf.rho_atom.allocate(mesh);
  const double rc = starting_charge_width(zatom - zion, zion);
  // Normalises the Gaussian to zion electrons. The 4 pi is included because rho_atom holds 4 pi
  // r^2 times the density, so its plain radial integral is the charge.
  const double norm = zion * fpi / std::pow(2.0 * pi * rc * rc, 1.5);
  for (int i = 1; i <= mesh; ++i) {
    const double r = std::exp(xmin + (i - 1) * dx) / zatom;
    upf.r(i) = r;
    // rab is dr/di, the integration weight of the logarithmic mesh.
    upf.rab(i) = r * dx;
    upf.rho_atom(i) = norm * r * r * std::exp(-r * r / (2.0 * rc * rc));
  }

  int iform = 0, pspxc = 0, lmax = 0, lloc = 0;
  double rdum = 0.0;
  check(readl(c, iform, pspxc, lmax, lloc, idum, rdum));
  if (lmax > 4) errore(routine, "strange lmax", lmax - 1);
  // If the highest channel is the local one, the nonlocal part ends one lower: lmax = 2 with lloc
  // = 2 gives 1. The projector blocks below are still read up to lmax itself.
  upf.l_max = lloc == lmax ? lmax - 1 : lmax;
  upf.l_local = lloc;
  p.lloc = lloc;
  p.lmax = lmax;
  switch (pspxc) {
    case 1:
      upf.functional = fixed_text("PZ", 25);
      break;
    case 7:
      upf.functional = fixed_text("PW", 25);
      break;
    case 11:
      upf.functional = fixed_text("PBE", 25);
      break;
    case 18:
      upf.functional = fixed_text("BLYP", 25);
      break;
    default:
      errore(routine, "pspxc cod. cannot be understood", code);
  }
  // Acts on the functional setting held in funct, beyond this species' record, which is why an
  // unknown code has to stop above.
  funct::set_dft_from_name(upf.functional);

  // Local part: r_local and n, then c1..cn in the same read.
  double rloc = 0.0;
  int nloc = 0;
  check(readl(c, rloc, nloc));
  // local_coef holds four values; a count below 1 reads none and leaves them 0.
  if (nloc > 4)
    errore(routine,
           "wrong number of local coefficients (" + std::to_string(nloc) + ", at most 4) at " +
               where(c),
           code);
  farray<double, 1> cloc(nloc);
  // The count must be known before the array can be sized, so the line is first read for radius
  // and count alone, then backed up and read again with the coefficients. The projector blocks use
  // the same two passes.
  check(reread_last(c));
  check(readl(c, rloc, nloc, cloc));
  p.r_local = rloc;
  for (int i = 1; i <= nloc; ++i) p.local_coef[i - 1] = cloc(i);

  // This integer is read only to step past its line; lmax decides how many blocks follow.
  check(readl(c, idum));

  // Projector blocks, l = 0..lmax: the upper triangle of h, then (l >= 1) the unused k.
  std::vector<int> nl(std::max(lmax + 1, 0), 0);
  std::vector<std::array<std::array<double, 3>, 3>> h(nl.size());
  p.r_proj.allocate(fbounds(0, lmax));
  int nproj = 0;
  for (int l = 0; l <= lmax; ++l) {
    double rl = 0.0;
    int n = 0;
    check(readl(c, rl, n));
    // The coefficients of a channel fill at most a 3 x 3 block.
    if (n < 0 || n > 3)
      errore(routine,
             std::to_string(n) + " projectors for l = " + std::to_string(l) + " at " + where(c) +
                 ": at most 3",
             code);
    farray<double, 1> row(n);
    check(reread_last(c));
    check(readl(c, rl, n, row));
    for (int j = 1; j <= n; ++j) h[l][0][j - 1] = row(j);
    for (int i = 2; i <= n; ++i) {
      // Each row starts at its diagonal element and is one shorter than the row before. With n = 3
      // the reads hold h11 h12 h13, then h22 h23, then h33.
      farray<double, 1> rest(n - i + 1);
      check(readl(c, rest));
      for (int j = i; j <= n; ++j) h[l][i - 1][j - 1] = rest(j - i + 1);
    }
    // These rows must be consumed although their values are dropped; otherwise the next l would
    // take its radius and count from them. For n = 2 they are two reads, of 2 and 1 numbers.
    if (l >= 1) {
      for (int i = 1; i <= n; ++i) {
        farray<double, 1> k(n - i + 1);
        check(readl(c, k));
      }
    }
    nl[l] = n;
    nproj += n;
    p.r_proj(l) = rl;
  }

  upf.number_of_proj = nproj;
  upf.lll.allocate(nproj);
  upf.beta_label.allocate(nproj);
  upf.dij.allocate(nproj, nproj);
  upf.rcut.allocate(nproj);
  upf.rcut_us.allocate(nproj);
  p.lll.allocate(nproj);
  p.proj_index.allocate(nproj);
  int b0 = 0;  // projectors of the lower l
  for (int l = 0; l <= lmax; ++l) {
    for (int i = 1; i <= nl[l]; ++i) {
      // Projectors are numbered through all l in ascending order. Two for l = 0 and one for l = 1
      // give b = 1, 2, 3 with labels 1S, 2S, 1P; the digit counts within the l and is no principal
      // quantum number.
      const int b = b0 + i;
      upf.lll(b) = l;
      p.lll(b) = l;
      p.proj_index(b) = i;
      upf.beta_label(b) = std::to_string(i) + std::string(1, "SPDF"[l]);
      // h is in Hartree; the form factors are twice the Hartree projectors, so D = h/2 is Ry.
      for (int j = i; j <= nl[l]; ++j) {
        // b + j - i is projector j of the same l. Only the upper triangle of h was filled, so each
        // element is written to both sides of the diagonal.
        upf.dij(b, b + j - i) = 0.5 * h[l][i - 1][j - 1];
        upf.dij(b + j - i, b) = 0.5 * h[l][i - 1][j - 1];
      }
    }
    b0 += nl[l];
  }
}

// Computes in Hartree without the volume and converts everything in one last loop, so each term
// added before that loop must be in those units. Only the first shell is tested for G = 0, hence a
// zero shell must come first in gl; a list without one starts the general formula at shell 1.
void vloc_gth(int itype, double zion, double tpiba2, int ngl, fview<const double, 1> gl,
              double omega, fview<double, 1> vloc) {
  const auto& p = find_entry(itype, "vloc_gth", "cannot map itype in some gth param. set");
  const double rloc = p.r_local;
  const auto& c = p.local_coef;
  // With a slab boundary of the screening medium the table holds the short-range part only.
  const std::string_view bc = trim_trailing(esm::esm_bc);
  const bool open = esm::esm_on && bc != "pbc";
  int igl0 = 1;
  if (ngl >= 1 && gl(1) < eps8) {
    // G = 0: the limit without the divergent -zion/G^2 term.
    vloc(1) = 2.0 * pi * zion * rloc * rloc + std::pow(2.0 * pi, 1.5) * rloc * rloc * rloc *
                                                  (c[0] + 3.0 * c[1] + 15.0 * c[2] + 105.0 * c[3]);
    // The compensating term 4 pi zion exp(-G^2/4)/G^2 tends to 4 pi zion/G^2 - pi zion. Its
    // divergence cancels that of the Coulomb term and this constant is what remains.
    if (open) vloc(1) -= pi * zion;
    igl0 = 2;
  }
  for (int igl = igl0; igl <= ngl; ++igl) {
    const double g2 = gl(igl) * tpiba2;
    const double x = rloc * rloc * g2;
    const double e = std::exp(-0.5 * x);
    vloc(igl) = fpi * e * (std::sqrt(pi / 2.0) * rloc * rloc * rloc * local_poly(c, x) - zion / g2);
    // The long-range -zion erf(r)/r belongs to the screening medium's own potential.
    if (open) vloc(igl) += fpi * zion * std::exp(-0.25 * g2) / g2;
  }
  for (int igl = 1; igl <= ngl; ++igl) vloc(igl) *= 2.0 / omega;  // Hartree to Rydberg, per cell
}

void dvloc_gth(int itype, double zion, double tpiba2, int ngl, fview<const double, 1> gl,
               double omega, fview<double, 1> dvloc) {
  const auto& p = find_entry(itype, "dvloc_gth", "cannot map itype in some gtp param. set");
  const double rloc = p.r_local;
  const auto& c = p.local_coef;
  int igl0 = 1;
  if (ngl >= 1 && gl(1) < eps8) {
    // The general formula divides by powers of g, so this shell cannot go through it.
    dvloc(1) = 0.0;
    igl0 = 2;
  }
  const double r2 = rloc * rloc, r4 = r2 * r2, r6 = r4 * r2;
  for (int igl = igl0; igl <= ngl; ++igl) {
    const double g = std::sqrt(gl(igl) * tpiba2);
    const double x = r2 * g * g;
    const double e = std::exp(-0.5 * x);
    // The first term comes from differentiating the Gaussian, the other three from local_poly. A
    // change to that polynomial needs the matching change here.
    const double poly = -local_poly(c, x) * g * r2 + 4.0 * r4 * g * g * g * (c[2] + 21.0 * c[3]) -
                        6.0 * c[3] * r6 * std::pow(g, 5) -
                        2.0 * g * r2 * (c[1] + 10.0 * c[2] + 105.0 * c[3]);
    // The derivative with respect to G^2 is 1/(2g) times the one with respect to g. That half
    // cancels the factor 2 from Hartree to Rydberg, which leaves 4 pi/omega and a single 1/g.
    dvloc(igl) = (fpi / omega) * (e / g) *
                 (std::sqrt(pi / 2.0) * r2 * rloc * poly + (x + 2.0) * zion / (g * g * g));
  }
}

void mk_ffnl_gth(int itype, int ibeta, int nq, fview<const double, 1> q, fview<double, 1> vq) {
  const char* routine = "mk_ffnl_gth";
  const auto& p = find_entry(itype, routine, "cannot map itype in some gtp param. set");
  const auto [l, i, r] = projector_of(p, ibeta, routine);
  const double pref = ffnl_prefactor(l, r, routine);
  for (int iq = 1; iq <= nq; ++iq) {
    const double qq = q(iq);
    const double w = r * r * qq * qq;
    const double e = std::exp(-0.5 * w);
    double f = 0.0;
    // The key joins l and i, so 12 is the second projector of l = 1. At q = 0 the l = 0 cases stay
    // finite and the higher ones vanish through their power of q.
    switch (10 * l + i) {
      case 1:
        f = e;
        break;
      case 2:
        f = 2.0 / std::sqrt(15.0) * (3.0 - w) * e;
        break;
      case 3:
        f = 4.0 / (3.0 * std::sqrt(105.0)) * (15.0 - 10.0 * w + w * w) * e;
        break;
      case 11:
        f = 1.0 / std::sqrt(3.0) * qq * e;
        break;
      case 12:
        f = 2.0 / std::sqrt(105.0) * qq * (5.0 - w) * e;
        break;
      case 13:
        f = 4.0 / (3.0 * std::sqrt(1155.0)) * qq * (35.0 - 14.0 * w + w * w) * e;
        break;
      case 21:
        f = 1.0 / std::sqrt(15.0) * qq * qq * e;
        break;
      case 22:
        f = 2.0 / (3.0 * std::sqrt(105.0)) * qq * qq * (7.0 - w) * e;
        break;
      case 31:
        // Normalised like the others: 1/sqrt((2l+1)!!) with 7!! = 105.
        f = 1.0 / std::sqrt(105.0) * qq * qq * qq * e;
        break;
    }
    vq(iq) = pref * f;
  }
}

// Takes squared moduli in units of tpiba2, unlike mk_ffnl_gth, which takes the moduli themselves
// in bohr^-1.
void mk_dffnl_gth(int itype, int ibeta, int nq, fview<const double, 1> q2, fview<double, 1> dvq) {
  const char* routine = "mk_dffnl_gth";
  const auto& p = find_entry(itype, routine, "cannot map itype in some gtp param. set");
  const auto [l, i, r] = projector_of(p, ibeta, routine);
  const double pref = ffnl_prefactor(l, r, routine);
  const double tpiba = cell_base::tpiba;
  for (int iq = 1; iq <= nq; ++iq) {
    const double qq = std::sqrt(q2(iq)) * tpiba;
    const double w = r * r * qq * qq;
    const double e = std::exp(-0.5 * w);
    double df = 0.0;
    // Each case is the product rule applied to its counterpart in mk_ffnl_gth, with q dw/dq = 2w
    // and q de/dq = -w e. For key 12, q (5 - w) e gives (5 - w) - 2w - w (5 - w) = 5 - 8w + w^2.
    // No case divides by q, so q = 0 needs no special branch.
    switch (10 * l + i) {
      case 1:
        df = -r * r * qq * e;
        break;
      case 2:
        df = 2.0 / std::sqrt(15.0) * r * r * qq * (w - 5.0) * e;
        break;
      case 3:
        df = 4.0 / (3.0 * std::sqrt(105.0)) * r * r * qq * (-35.0 + 14.0 * w - w * w) * e;
        break;
      case 11:
        df = 1.0 / std::sqrt(3.0) * (1.0 - w) * e;
        break;
      case 12:
        df = 2.0 / std::sqrt(105.0) * (5.0 - 8.0 * w + w * w) * e;
        break;
      case 13:
        df = 4.0 / (3.0 * std::sqrt(1155.0)) * (35.0 - 77.0 * w + 19.0 * w * w - w * w * w) * e;
        break;
      case 21:
        df = 1.0 / std::sqrt(15.0) * qq * (2.0 - w) * e;
        break;
      case 22:
        df = 2.0 / (3.0 * std::sqrt(105.0)) * qq * (14.0 - 11.0 * w + w * w) * e;
        break;
      case 31:
        df = 1.0 / std::sqrt(105.0) * qq * qq * (3.0 - w) * e;
        break;
    }
    dvq(iq) = pref * df;
  }
}

// After this the evaluators stop with an error until readgth has filled the table again.
void deallocate_gth() { gth_p.clear(); }

}  // namespace sorvane::m_gth
