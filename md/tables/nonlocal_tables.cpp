/*
 * Prepares the nonlocal pseudopotential data: projectors beta on the wavefunction G vectors and
 * augmentation charges qgb on the small-box G vectors, with their cell derivatives in stress runs.
 * nlinit does the one-off work in a fixed order: indexes, array allocation, radial tables, dvan
 * and splines, then newnlinit. newnlinit maps the radial data to the current cell and volume,
 * either by interpolating the tables or by integrating at each modulus. Both routes share the same
 * radial integrators and, for the augmentation part, assemble_qgb. Results go to the shared arrays
 * of cp_uspp, uspp, betax and qgb_mod.
 */
#include "md/tables/nonlocal_tables.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "fft/fft_base.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/tables/core_charge.hpp"
#include "md/tables/cutoffs.hpp"
#include "md/tables/local_pseudo.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/sph_bes.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double fpi = 12.566370614359172;

const pseudo_types::pseudo_upf& upf_of(int is) { return uspp_param::upf(is); }
const radial_grids::radial_grid_type& grid_of(int is) { return read_pseudo_mod::rgrid(is); }

// Tests only that the records exist; the check that species are tabulated is made once, in nlinit.
void check_records(const char* routine) {
  if (!read_pseudo_mod::rgrid.allocated()) errore(routine, " rgrid not allocated ", 1);
  if (!uspp_param::upf.allocated()) errore(routine, " upf not allocated ", 1);
}

bool io_node() { return io_roles.image_io; }
int out() { return io_roles.out_unit; }

// Integral of f rab over points 1 .. n of the radial grid of species is (f is overwritten on a
// Herman-Skillman mesh, whose rule integrates in place).
double integrate(int is, int n, std::vector<double>& f, fview<const double, 1> rab) {
  // A species with no radial points contributes nothing, and the quadrature rules are not called
  // with an empty range.
  if (n < 1) return 0.0;
  double s = 0.0;
  if (uspp_param::hs_mesh(is))
    herman_skillman_int(n, fview<double, 1>(f.data(), n), rab, s);
  else
    simpson_swirl90(n, fview<double, 1>(f.data(), n), rab, s);
  return s;
}

// Size of a packed list of pairs iv <= jv, whose index is jv (jv - 1) / 2 + iv: 4 functions give
// 10 pairs, and pair (2, 3) is number 5.
int npairs(int n) { return n * (n + 1) / 2; }

// Linear interpolation in |G|^2 of column `col` of a table of mmx points at t table steps; an
// interval that reaches the table end gives 0.
double interpolate(const double* col, int mmx, double t) {
  // col[jj] belongs to |G|^2 = jj refg, so t = 2.25 gives 0.75 col[2] + 0.25 col[3]. Past the end
  // the result is a silent 0, which is why newnlinit checks the table length in stress runs.
  const int jj = static_cast<int>(t);
  if (jj < 0 || jj + 1 >= mmx) return 0.0;
  return col[jj + 1] * (t - jj) + col[jj] * (jj + 1 - t);
}

// The channel l (angular momentum l - 1) of combined harmonic index lp.
int channel_of(int lp, const char* routine) {
  // Finds the smallest l with lp <= l^2: lp 2 to 4 give channel 2 and lp 5 to 9 give channel 3.
  // The largest index handled is 49.
  if (lp == 1) return 1;
  for (int l = 2; l <= 7; ++l)
    if (lp <= l * l) return l;
  errore(routine, " not implemented ", lp);
  return 0;
}

// (-i)^(l - 1)
cplx minus_i_power(int l) {
  static const cplx p[4] = {{1.0, 0.0}, {0.0, -1.0}, {-1.0, 0.0}, {0.0, 1.0}};
  // The powers repeat with period 4; channel 3 gives (-i)^2 = -1.
  return p[(l - 1) % 4];
}

void print_qqq(int is) {
  if (!io_node()) return;
  const auto& u = upf_of(is);
  listio::writel(out());
  edit::writef(out(), "(20x,a)", std::string_view("    qqq "));
  for (int iv = 1; iv <= u.number_of_proj; ++iv) {
    std::vector<double> row;
    for (int jv = 1; jv <= u.number_of_proj; ++jv) row.push_back(u.qqq(iv, jv));
    edit::writef(out(), "(8f9.4)", row);
  }
  listio::writel(out());
}

void print_nlinit_line(int is) {
  if (!io_node()) return;
  listio::writel(out(), std::string_view(" nlinit  nh(is), ngb, is, kkbeta, lmaxq = "),
                 uspp_param::nh(is), smallbox_gvec::ngb, is, upf_of(is).kkbeta, upf_of(is).nqlc);
}

void verbose_line(std::string_view text) {
  if (control_flags::iverbosity > 2 && io_node()) listio::writel(out(), text);
}

// Real spherical harmonics of the n vectors g (3, n) with squares gg.
farray<double, 2> harmonics(int nylm, int n, fview<const double, 2> g, fview<const double, 1> gg) {
  // Extents are kept at 1 or more, so a process without G vectors still gets a valid array to
  // view.
  farray<double, 2> ylm(std::max(n, 1), std::max(nylm, 1));
  ylm.fill(0.0);
  if (n > 0 && nylm > 0) ylmr2(nylm, n, g, gg, ylm.view());
  return ylm;
}

// The harmonics of the small-box G vectors; a failed allocation stops with the caller's text.
farray<double, 2> box_harmonics(const char* routine, int nylm) {
  try {
    return harmonics(nylm, smallbox_gvec::ngb, smallbox_gvec::gxb.view(), smallbox_gvec::gb.view());
  } catch (const std::bad_alloc&) {
    errore(routine, " cannot allocate ylmb ", 1);
  }
  return {};
}

// The cell derivative of beta for vector ig from B (radial transform) and D (its x j_l'
// counterpart), with c = 4 pi / sqrt(omega).
void dbeta_at(int ig, int iv, int is, int lm, double c, double b, double d, bool g_is_zero,
              fview<const double, 4> dylm) {
  // Reads cp_uspp::beta, so beta must already hold the values for the current cell. The argument d
  // comes in with c and the harmonic included, while b is the bare radial transform.
  const auto& ainv = cell_base::ainv;
  const double ylm_b = cp_uspp::beta(ig, iv, is);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      // The first term is the derivative of the 1/sqrt(omega) prefactor, hence the factor one
      // half; the second is the change of the harmonic with the direction of G.
      double v = -0.5 * ylm_b * ainv(j, i) - c * dylm(ig, lm, i, j) * b;
      // The change of |G| itself. It divides by gg, so it must be skipped at G = 0. Since d stems
      // from x j_l'(x), only the ratio of g components to gg enters and their units cancel.
      if (!g_is_zero) {
        double sj = 0.0;
        for (int k = 1; k <= 3; ++k) sj += gvect::g(k, ig) * ainv(j, k);
        v -= sj * d * gvect::g(i, ig) / gvect::gg(ig);
      }
      cp_uspp::dbeta(ig, iv, is, i, j) = v;
    }
}

// qgb, qq and with tpre dqgb from qradb (and its derivative table dqradb without the factor c).
void assemble_qgb(bool tpre, const farray<double, 4>& qradb, const farray<double, 4>* dqradb,
                  const farray<double, 2>& ylmb) {
  using namespace smallbox_gvec;
  // Only the first n_ultrasoft species are visited, which relies on the order enforced by
  // pseudopotential_indexes_x.
  const int nsp_us = uspp_param::n_ultrasoft, lmaxq = uspp_param::lmaxq;
  const double omegab = small_box::omegab;
  for (int is = 1; is <= nsp_us; ++is) {
    const int nh = uspp_param::nh(is);
    for (int iv = 1; iv <= nh; ++iv)
      for (int jv = iv; jv <= nh; ++jv) {
        const int ijv = jv * (jv - 1) / 2 + iv;
        // A view of one column of qgb, so that qvan2b writes the result in place.
        fview<cplx, 1> qg(&qgb_mod::qgb(1, ijv, is), ngb);
        qvan2b(ngb, iv, jv, is, ylmb.view(), qg, qradb.view());
        // Vector 1 of the box list is taken as G = 0, where the transform times the box volume is
        // the integral of the augmentation function. Only iv <= jv is computed, so the value is
        // mirrored.
        uspp::qq(iv, jv, is) = uspp::qq(jv, iv, is) = omegab * qgb_mod::qgb(1, ijv, is).real();
      }
  }
  if (!tpre) return;
  const int nbp = qradb.extent(2);
  farray<double, 4> dylmb(std::max(ngb, 1), lmaxq * lmaxq, 3, 3);
  dylmr2_(lmaxq * lmaxq, ngb, gxb.view(), gb.view(), cell_base::ainv.view(), dylmb.view());
  farray<double, 6> dqrad(std::max(ngb, 1), nbp, lmaxq, std::max(nsp_us, 1), 3, 3);
  dqrad.fill(0.0);
  const auto& ainv = cell_base::ainv;
  const double c = fpi / omegab;
  for (int is = 1; is <= nsp_us; ++is)
    for (int ijv = 1; ijv <= nbp; ++ijv)
      for (int l = 1; l <= upf_of(is).nqlc; ++l)
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) {
            // At G = 0 only the derivative of the 1/omegab prefactor remains. It is a full factor
            // here, against one half for beta, whose prefactor is 1/sqrt(omega).
            if (ngb >= 1) dqrad(1, ijv, l, is, i, j) = -qradb(1, ijv, l, is) * ainv(j, i);
            for (int ig = 2; ig <= ngb; ++ig) {
              double s = 0.0;
              for (int k = 1; k <= 3; ++k) s += gxb(k, ig) * ainv(j, k);
              // qradb already contains c but dqradb does not, so c appears in the second term
              // alone. Both callers keep to this convention.
              dqrad(ig, ijv, l, is, i, j) = -ainv(j, i) * qradb(ig, ijv, l, is) -
                                            c * (*dqradb)(ig, ijv, l, is) * gxb(i, ig) / gb(ig) * s;
            }
          }
  // dqvan2b returns one pair with the indices (ig, i, j), while dqgb has the pair and species
  // between ig and i, so the result has to be copied.
  farray<cplx, 3> buffer(std::max(ngb, 1), 3, 3);
  for (int is = 1; is <= nsp_us; ++is) {
    const int nh = uspp_param::nh(is);
    for (int iv = 1; iv <= nh; ++iv)
      for (int jv = iv; jv <= nh; ++jv) {
        const int ijv = jv * (jv - 1) / 2 + iv;
        dqvan2b(ngb, iv, jv, is, ylmb.view(), dylmb.view(), buffer.view(), dqrad.view(),
                qradb.view());
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j)
            for (int ig = 1; ig <= ngb; ++ig) qgb_mod::dqgb(ig, ijv, is, i, j) = buffer(ig, i, j);
      }
  }
}

// Radial transforms of every pair and channel of the ultrasoft species at the moduli xg(1 .. n)
// into table(1 .. n, ...) and with tpre the x j' counterpart into dtable.
void qrad_transforms(int is, int n, const std::vector<double>& xg, farray<double, 4>& table,
                     farray<double, 4>* dtable) {
  // The loops over channel and modulus are outermost, so each Bessel function is evaluated once
  // and reused for all pairs. f is refilled before both integrals because integrate may overwrite
  // it.
  const auto& u = upf_of(is);
  const auto& grid = grid_of(is);
  const int kk = u.kkbeta, nb = u.number_of_proj, nqlc = u.nqlc;
  farray<double, 3> qrl(std::max(kk, 1), std::max(npairs(nb), 1), std::max(nqlc, 1));
  fill_qrl_x(is, qrl.view());
  std::vector<double> jl(std::max(kk, 1)), djl(std::max(kk, 1)), f(std::max(kk, 1));
  const fview<double, 1> jlv(jl.data(), kk), djlv(djl.data(), kk);
  for (int l = 1; l <= nqlc; ++l)
    for (int il = 1; il <= n; ++il) {
      const double x = xg[il - 1];
      sph_bes(kk, grid.r, x, l - 1, jlv);
      if (dtable) sph_dbes1(kk, grid.r, x, l - 1, jlv, djlv);
      for (int ijv = 1; ijv <= npairs(nb); ++ijv) {
        // No power of r is applied here, since qrl already contains the r^2 of the volume element.
        for (int ir = 1; ir <= kk; ++ir) f[ir - 1] = qrl(ir, ijv, l) * jl[ir - 1];
        table(il, ijv, l, is) = integrate(is, kk, f, grid.rab);
        if (dtable) {
          for (int ir = 1; ir <= kk; ++ir) f[ir - 1] = qrl(ir, ijv, l) * djl[ir - 1];
          (*dtable)(il, ijv, l, is) = integrate(is, kk, f, grid.rab);
        }
      }
    }
}

// Radial transforms of the projectors of species is at the moduli xg(1 .. n): one integral per
// radial function, copied to its 2l + 1 columns.
void beta_transforms(int is, int n, const std::vector<double>& xg, farray<double, 3>& table,
                     farray<double, 3>* dtable) {
  // Works at any list of moduli, so the same routine serves the table nodes and the exact G
  // vectors. Here l is the angular momentum itself, not a channel number counted from 1.
  const auto& u = upf_of(is);
  const auto& grid = grid_of(is);
  const int kk = u.kkbeta, nh = uspp_param::nh(is);
  std::vector<double> jl(std::max(kk, 1)), djl(std::max(kk, 1)), f(std::max(kk, 1));
  const fview<double, 1> jlv(jl.data(), kk), djlv(djl.data(), kk);
  for (int ib = 1; ib <= u.number_of_proj; ++ib) {
    const int l = u.lll(ib);
    for (int il = 1; il <= n; ++il) {
      const double x = xg[il - 1];
      sph_bes(kk, grid.r, x, l, jlv);
      // One factor r is enough because u.beta holds the radial function already multiplied by r.
      for (int ir = 1; ir <= kk; ++ir) f[ir - 1] = grid.r(ir) * jl[ir - 1] * u.beta(ir, ib);
      const double b = integrate(is, kk, f, grid.rab);
      double d = 0.0;
      if (dtable) {
        sph_dbes1(kk, grid.r, x, l, jlv, djlv);
        for (int ir = 1; ir <= kk; ++ir) f[ir - 1] = grid.r(ir) * djl[ir - 1] * u.beta(ir, ib);
        d = integrate(is, kk, f, grid.rab);
      }
      for (int iv = 1; iv <= nh; ++iv)
        if (uspp::indv(iv, is) == ib) {
          table(il, iv, is) = b;
          if (dtable) (*dtable)(il, iv, is) = d;
        }
    }
  }
}

}  // namespace

namespace betax {
void deallocate_betax() {
  betagx.deallocate();
  dbetagx.deallocate();
  qradx.deallocate();
  dqradx.deallocate();
}
}  // namespace betax

namespace qgb_mod {
void deallocate_qgb_mod() {
  qgb.deallocate();
  dqgb.deallocate();
}
}  // namespace qgb_mod

// Derives the projector counts and index maps from the records. The arrays and loops in the rest
// of the setup are sized by the results, so it has to run before any of them.
void pseudopotential_indexes_x() {
  using namespace uspp_param;
  const int nsp = ions_base::nsp;
  // Stays -1 if no species has projectors. Then (l_max_beta + 1)^2 is 0, and the beta routines
  // return before they touch any harmonic.
  l_max_beta = -1;
  uspp::nkb = 0;
  uspp::nkb_ultrasoft = 0;
  cp_uspp::kb_offset.deallocate();
  cp_uspp::kb_offset.allocate(std::max(nsp, 1));
  nh_max = 0;
  nbeta_max = 0;
  // Every table and projection loop of the program takes the ultrasoft species to be the first
  // n_ultrasoft: another order would index norm-conserving records as ultrasoft ones.
  for (int is = 2; is <= nsp; ++is)
    if (upf_of(is).is_ultrasoft && !upf_of(is - 1).is_ultrasoft)
      errore(" pseudopotential_indexes ",
             " ultrasoft species must be listed before the norm-conserving ones ", is);
  for (int is = 1; is <= nsp; ++is) {
    const auto& u = upf_of(is);
    nh(is) = 0;
    for (int ib = 1; ib <= u.number_of_proj; ++ib) {
      // Two s and two p functions give 1 + 1 + 3 + 3 = 8 projectors.
      nh(is) += 2 * u.lll(ib) + 1;
      l_max_beta = std::max(l_max_beta, u.lll(ib));
    }
    // Stored before the count grows, so it is the number of projectors of all preceding species.
    // With 2 atoms of 4 projectors and then 3 atoms of 1, the offsets are 0 and 8 and nkb ends as
    // 11.
    cp_uspp::kb_offset(is) = uspp::nkb;
    uspp::nkb += ions_base::na[is - 1] * nh(is);
    if (u.is_ultrasoft) uspp::nkb_ultrasoft += ions_base::na[is - 1] * nh(is);
    nh_max = std::max(nh_max, nh(is));
    nbeta_max = std::max(nbeta_max, u.number_of_proj);
  }
  if (l_max_beta > 3) errore(" pseudopotential_indexes ", " l > lmax ", l_max_beta);
  // The product of two projectors reaches angular momentum 2 l_max_beta, and channels count from
  // 1: d projectors need 5.
  lmaxq = 2 * l_max_beta + 1;
  // Changes the records themselves: channels that no pair of projectors can reach are dropped from
  // the later transforms.
  for (int is = 1; is <= nsp; ++is) upf(is).nqlc = std::min(upf(is).nqlc, lmaxq);
  uspp::nhtol.deallocate();
  uspp::indv.deallocate();
  uspp::nhtolm.deallocate();
  uspp::nhtol.allocate(std::max(nh_max, 1), std::max(nsp, 1));
  uspp::indv.allocate(std::max(nh_max, 1), std::max(nsp, 1));
  uspp::nhtolm.allocate(std::max(nh_max, 1), std::max(nsp, 1));
  uspp::nhtol.fill(0);
  uspp::indv.fill(0);
  uspp::nhtolm.fill(0);
  for (int is = 1; is <= nsp; ++is) {
    const auto& u = upf_of(is);
    int ih = 0;
    for (int ib = 1; ib <= u.number_of_proj; ++ib) {
      const int l = u.lll(ib);
      for (int m = 1; m <= 2 * l + 1; ++m) {
        ++ih;
        uspp::nhtol(ih, is) = l;
        // The combined index runs through all m of one l before the next: l = 0 gives 1, l = 1
        // gives 2 to 4 and l = 2 gives 5 to 9.
        uspp::nhtolm(ih, is) = l * l + m;
        uspp::indv(ih, is) = ib;
      }
    }
  }
}

void compute_dvan_x() {
  const int nsp = ions_base::nsp, nhm = std::max(uspp_param::nh_max, 1);
  cp_uspp::dvan.deallocate();
  cp_uspp::dvan.allocate(nhm, nhm, std::max(nsp, 1));
  cp_uspp::dvan.fill(0.0);
  for (int is = 1; is <= nsp; ++is) {
    const auto& u = upf_of(is);
    for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
      for (int jv = 1; jv <= uspp_param::nh(is); ++jv)
        if (uspp::nhtolm(iv, is) == uspp::nhtolm(jv, is))
          cp_uspp::dvan(iv, jv, is) = 0.5 * u.dij(uspp::indv(iv, is), uspp::indv(jv, is));
  }
}

void nlinit() {
  start_clock("nlinit");
  if (io_node())
    edit::writef(out(),
                 "( //,                  3X,'Pseudopotentials initialization',/,"
                 "                  3X,'-------------------------------' )");
  require_tabulated_species(" nlinit ");
  // Must precede the allocations below, which are sized by nh_max, and aainit, which needs
  // l_max_beta.
  pseudopotential_indexes_x();
  // Sets up the expansion of products of harmonics that qvan2b and dqvan2b read; the argument is
  // the number of angular momenta, not the highest one.
  uspp::aainit(uspp_param::l_max_beta + 1);
  const int nsp = std::max(ions_base::nsp, 1), nhm = std::max(uspp_param::nh_max, 1);
  const int npair = nhm * (nhm + 1) / 2, ngb = std::max(smallbox_gvec::ngb, 1),
            ngw = std::max(gvecw::ngw, 1);
  // Unlike the arrays below, these are not freed first, so deallocate_core has to come before a
  // second call of nlinit.
  core::allocate_core(fft_base::dfft_dense.nnr, gvect::ngm, smallbox_gvec::ngb, ions_base::nsp);
  cp_uspp::beta.deallocate();
  qgb_mod::qgb.deallocate();
  uspp::qq.deallocate();
  cp_uspp::beta.allocate(ngw, nhm, nsp);
  cp_uspp::beta.fill(0.0);
  qgb_mod::qgb.allocate(ngb, npair, nsp);
  qgb_mod::qgb.fill(cplx(0.0, 0.0));
  uspp::qq.allocate(nhm, nhm, nsp);
  uspp::qq.fill(0.0);
  // The derivative arrays exist only in stress runs, so code that uses dbeta or dqgb must depend
  // on the same flag.
  if (control_flags::stress_on) {
    qgb_mod::dqgb.deallocate();
    cp_uspp::dbeta.deallocate();
    qgb_mod::dqgb.allocate(ngb, npair, nsp, 3, 3);
    qgb_mod::dqgb.fill(cplx(0.0, 0.0));
    cp_uspp::dbeta.allocate(ngw, nhm, nsp, 3, 3);
    cp_uspp::dbeta.fill(0.0);
  }
  // Filled even when interpolation is off; in that case exact_qradb_x replaces the table if there
  // are ultrasoft species.
  compute_qradx_x(control_flags::stress_on);
  if (io_node()) {
    edit::writef(out(), "(//,3X,'Common initialization' )");
    for (int is = 1; is <= ions_base::nsp; ++is) {
      edit::writef(out(), "(/,3X,'Specie: ',I5)", is);
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        edit::writef(out(), "(2x,i2,'  indv= ',i2,'   ang. mom= ',i2)", iv, uspp::indv(iv, is),
                     uspp::nhtol(iv, is));
      listio::writel(out());
      edit::writef(out(), "(20x,a)", std::string_view("    dion "));
      const auto& u = upf_of(is);
      for (int ib = 1; ib <= u.number_of_proj; ++ib) {
        std::vector<double> row;
        for (int jb = 1; jb <= u.number_of_proj; ++jb) row.push_back(0.5 * u.dij(ib, jb));
        edit::writef(out(), "(8f9.4)", row);
      }
    }
  }
  compute_betagx_x(control_flags::stress_on);
  compute_dvan_x();
  // These tables have to exist before formf is called, which stops if the local ones are missing
  // while interpolation is on.
  if (cutoffs::interpolation_tables_on) {
    pseudopotential::build_pstab_x();
    pseudopotential::build_cctab_x();
  }
  newnlinit();
  stop_clock("nlinit");
}

// Tabulates the bare radial transforms without harmonics or volume factor, so the table stays
// valid when the cell changes, as long as it is long enough.
void compute_betagx_x(bool tpre) {
  const char* routine = " compute_betagx_x ";
  start_clock("betagx");
  check_records(routine);
  const int mmx = cutoffs::mmx, nsp = ions_base::nsp;
  const int nhm = std::max(uspp_param::nh_max, 1);
  betax::betagx.deallocate();
  betax::dbetagx.deallocate();
  betax::betagx.allocate(mmx, nhm, std::max(nsp, 1));
  betax::betagx.fill(0.0);
  if (tpre) {
    betax::dbetagx.allocate(mmx, nhm, std::max(nsp, 1));
    betax::dbetagx.fill(0.0);
  }
  std::vector<double> xg(mmx);
  // Nodes are uniform in |G|^2, so a lookup needs no square root: node 5 with refg 0.05 is |G| =
  // sqrt(0.2) = 0.447 bohr^-1.
  for (int il = 1; il <= mmx; ++il) xg[il - 1] = std::sqrt((il - 1) * cutoffs::refg);
  for (int is = 1; is <= nsp; ++is)
    beta_transforms(is, mmx, xg, betax::betagx, tpre ? &betax::dbetagx : nullptr);
  stop_clock("betagx");
}

// Collects the augmentation functions of all pairs on the radial mesh, split by channel, with r^2
// included. Channels that a pair cannot reach stay zero.
void fill_qrl_x(int is, fview<double, 3> qrl) {
  check_records(" fill_qrl_x ");
  const auto& u = upf_of(is);
  const auto& grid = grid_of(is);
  const int kk = u.kkbeta;
  if (qrl.extent(1) < kk) errore("fill_qrl", "bad 1st dimension for array qrl", 1);
  qrl.fill(0.0);
  for (int iv = 1; iv <= u.number_of_proj; ++iv)
    for (int jv = iv; jv <= u.number_of_proj; ++jv) {
      const int ijv = jv * (jv - 1) / 2 + iv;
      if (ijv > qrl.extent(2)) errore("fill_qrl", "bad 2nd dimension for array qrl", 2);
      const int l1 = u.lll(iv), l2 = u.lll(jv);
      // The triangle rule for two angular momenta, shifted to channels counted from 1: l1 = 1 and
      // l2 = 2 fill channels 2, 3 and 4.
      const int lmin = std::abs(l1 - l2) + 1, lmax = l1 + l2 + 1;
      if (lmax > qrl.extent(3)) {
        if (io_node()) listio::writel(out(), std::string_view(" lmin, lmax = "), lmin, lmax);
        errore("fill_qrl", "bad 3rd dimension for array qrl", 3);
      }
      for (int l = lmin; l <= lmax; ++l) {
        const int ll = l - 1;
        for (int ir = 1; ir <= kk; ++ir) {
          const double r = grid.r(ir);
          // Three sources for the same quantity: a function stored per angular momentum, the
          // common tabulated function outside the inner radius, or a polynomial inside it.
          if (u.q_with_l) {
            qrl(ir, ijv, l) = u.qfunc_by_l(ir, ijv, ll);
          } else if (r >= u.rinner(l)) {
            qrl(ir, ijv, l) = u.qfunc(ir, ijv);
          } else {
            double s = 0.0;
            // Even powers only: three coefficients multiply 1, r^2 and r^4. The r^(ll + 2) applied
            // below adds the small-r behaviour of the channel and the r^2 weight.
            for (int i = 1; i <= u.nqf; ++i) s += u.qfcoef(i, l, iv, jv) * std::pow(r, 2 * (i - 1));
            qrl(ir, ijv, l) = std::pow(r, ll + 2) * s;
          }
        }
      }
    }
}

// Tabulates the Q transforms on the same |G|^2 nodes as the projectors. The arrays have room for
// all species, but only the ultrasoft ones are filled and the rest stay zero.
void compute_qradx_x(bool tpre) {
  const char* routine = " compute_qradx_x ";
  start_clock("qradx");
  check_records(routine);
  const int mmx = cutoffs::mmx, nsp = std::max(ions_base::nsp, 1);
  const int nbp = std::max(npairs(uspp_param::nbeta_max), 1),
            lmaxq = std::max(uspp_param::lmaxq, 1);
  betax::qradx.deallocate();
  betax::dqradx.deallocate();
  betax::qradx.allocate(mmx, nbp, lmaxq, nsp);
  betax::qradx.fill(0.0);
  if (tpre) {
    betax::dqradx.allocate(mmx, nbp, lmaxq, nsp);
    betax::dqradx.fill(0.0);
  }
  std::vector<double> xg(mmx);
  for (int il = 1; il <= mmx; ++il) xg[il - 1] = std::sqrt((il - 1) * cutoffs::refg);
  for (int is = 1; is <= uspp_param::n_ultrasoft; ++is) {
    print_nlinit_line(is);
    qrad_transforms(is, mmx, xg, betax::qradx, tpre ? &betax::dqradx : nullptr);
    print_qqq(is);
  }
  stop_clock("qradx");
}

// Multiplies the tabulated radial part by the harmonic and by 4 pi / sqrt(omega) for the current
// cell. The phase (-i)^l is not included, as beta is a real array.
void interpolate_beta_x(bool tpre) {
  const int ngw = gvecw::ngw, mmx = cutoffs::mmx,
            nylm = (uspp_param::l_max_beta + 1) * (uspp_param::l_max_beta + 1);
  if (nylm < 1) return;
  const farray<double, 2> ylm = harmonics(nylm, ngw, gvect::g.view(), gvect::gg.view());
  const double c = fpi / std::sqrt(cell_base::omega);
  // Converts gg to table steps: tpiba 0.6 and refg 0.05 give 7.2, so gg = 3 lands at t = 21.6,
  // between the nodes 21 and 22 steps from the start.
  const double scale = cell_base::tpiba * cell_base::tpiba / cutoffs::refg;
  const int g0 = gvect::first_nonzero_g;
  for (int is = 1; is <= ions_base::nsp; ++is) {
    verbose_line("  beta  ");
    for (int iv = 1; iv <= uspp_param::nh(is); ++iv) {
      const int lm = uspp::nhtolm(iv, is);
      const double* col = &betax::betagx(1, iv, is);
      for (int ig = g0; ig <= ngw; ++ig)
        cp_uspp::beta(ig, iv, is) = c * ylm(ig, lm) * interpolate(col, mmx, gvect::gg(ig) * scale);
      // Where this process holds G = 0, that vector takes the first node directly.
      if (g0 == 2 && ngw >= 1) cp_uspp::beta(1, iv, is) = c * ylm(1, lm) * col[0];
    }
  }
  if (!tpre) return;
  farray<double, 4> dylm(std::max(ngw, 1), nylm, 3, 3);
  dylmr2_(nylm, ngw, gvect::g.view(), gvect::gg.view(), cell_base::ainv.view(), dylm.view());
  // A separate pass after beta is complete, because dbeta_at reads the finished beta values.
  for (int is = 1; is <= ions_base::nsp; ++is) {
    verbose_line("  dbeta  ");
    for (int iv = 1; iv <= uspp_param::nh(is); ++iv) {
      const int lm = uspp::nhtolm(iv, is);
      const double* col = &betax::betagx(1, iv, is);
      const double* dcol = &betax::dbetagx(1, iv, is);
      // Written as if vector 1 were G = 0. On a process where it is not, g0 is 1 and the loop
      // below overwrites the entry.
      if (ngw >= 1) dbeta_at(1, iv, is, lm, c, col[0], 0.0, true, dylm.view());
      for (int ig = g0; ig <= ngw; ++ig) {
        const double t = gvect::gg(ig) * scale;
        dbeta_at(ig, iv, is, lm, c, interpolate(col, mmx, t),
                 c * ylm(ig, lm) * interpolate(dcol, mmx, t), false, dylm.view());
      }
    }
  }
}

// Interpolates the Q tables at the small-box G vectors and hands them to assemble_qgb. The table
// is the same for any box; tpibab and omegab bring in the current one.
void interpolate_qradb_x(bool tpre) {
  using namespace smallbox_gvec;
  const int nsp_us = uspp_param::n_ultrasoft, lmaxq = std::max(uspp_param::lmaxq, 1),
            mmx = cutoffs::mmx;
  const int nbp = std::max(npairs(uspp_param::nbeta_max), 1);
  farray<double, 4> qradb;
  try {
    qradb.allocate(std::max(ngb, 1), nbp, lmaxq, std::max(nsp_us, 1));
  } catch (const std::bad_alloc&) {
    errore(" interpolate_qradb ", " cannot allocate qradb ", 1);
  }
  qradb.fill(0.0);
  const farray<double, 2> ylmb = box_harmonics(" interpolate_qradb ", lmaxq * lmaxq);
  const double c = fpi / small_box::omegab;
  const double scale = small_box::tpibab * small_box::tpibab / cutoffs::refg;
  farray<double, 4> dqradb;
  if (tpre) {
    dqradb.allocate(std::max(ngb, 1), nbp, lmaxq, std::max(nsp_us, 1));
    dqradb.fill(0.0);
  }
  for (int is = 1; is <= nsp_us; ++is) {
    verbose_line("  qradb  ");
    // Runs over the pairs and channels the species really has; the remaining entries keep the
    // zeros of the fill, and assemble_qgb may loop over them.
    for (int ijv = 1; ijv <= npairs(upf_of(is).number_of_proj); ++ijv)
      for (int l = 1; l <= upf_of(is).nqlc; ++l) {
        const double* col = &betax::qradx(1, ijv, l, is);
        if (ngb >= 1) qradb(1, ijv, l, is) = c * col[0];
        // Starts at 2 because box vector 1 is taken as G = 0 on every process, unlike the
        // distributed list, which needs first_nonzero_g.
        for (int ig = 2; ig <= ngb; ++ig)
          qradb(ig, ijv, l, is) = c * interpolate(col, mmx, gb(ig) * scale);
        if (tpre) {
          const double* dcol = &betax::dqradx(1, ijv, l, is);
          // Stored without c, as assemble_qgb expects.
          if (ngb >= 1) dqradb(1, ijv, l, is) = dcol[0];
          for (int ig = 2; ig <= ngb; ++ig)
            dqradb(ig, ijv, l, is) = interpolate(dcol, mmx, gb(ig) * scale);
        }
      }
  }
  assemble_qgb(tpre, qradb, tpre ? &dqradb : nullptr, ylmb);
}

// Integrates at the modulus of each G vector instead of interpolating, so it has no table error or
// table end, but the cost grows with ngw and is paid again whenever the cell changes.
void exact_beta_x(bool tpre) {
  check_records(" exact_beta_x ");
  const int ngw = gvecw::ngw, nsp = ions_base::nsp;
  const int nylm = (uspp_param::l_max_beta + 1) * (uspp_param::l_max_beta + 1);
  if (nylm < 1) return;
  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<double, 3> b(std::max(ngw, 1), nhm, std::max(nsp, 1)), d;
  b.fill(0.0);
  if (tpre) {
    d.allocate(std::max(ngw, 1), nhm, std::max(nsp, 1));
    d.fill(0.0);
  }
  std::vector<double> xg(ngw);
  for (int ig = 1; ig <= ngw; ++ig) xg[ig - 1] = cell_base::tpiba * std::sqrt(gvect::gg(ig));
  for (int is = 1; is <= nsp; ++is) beta_transforms(is, ngw, xg, b, tpre ? &d : nullptr);
  const farray<double, 2> ylm = harmonics(nylm, ngw, gvect::g.view(), gvect::gg.view());
  const double c = fpi / std::sqrt(cell_base::omega);
  for (int is = 1; is <= nsp; ++is) {
    verbose_line("  beta  ");
    for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
      for (int ig = 1; ig <= ngw; ++ig)
        cp_uspp::beta(ig, iv, is) = c * ylm(ig, uspp::nhtolm(iv, is)) * b(ig, iv, is);
  }
  if (!tpre) return;
  farray<double, 4> dylm(std::max(ngw, 1), nylm, 3, 3);
  dylmr2_(nylm, ngw, gvect::g.view(), gvect::gg.view(), cell_base::ainv.view(), dylm.view());
  for (int is = 1; is <= nsp; ++is) {
    verbose_line("  dbeta  ");
    for (int iv = 1; iv <= uspp_param::nh(is); ++iv) {
      const int lm = uspp::nhtolm(iv, is);
      for (int ig = 1; ig <= ngw; ++ig) {
        // Tests the vector itself rather than first_nonzero_g, so G = 0 is recognised wherever it
        // stands in the list.
        const bool zero = gvect::gg(ig) < 1e-12;
        dbeta_at(ig, iv, is, lm, c, b(ig, iv, is), c * ylm(ig, lm) * d(ig, iv, is), zero,
                 dylm.view());
      }
    }
  }
}

void exact_qradb_x(bool tpre) {
  using namespace smallbox_gvec;
  check_records(" exact_qradb_x ");
  const int nsp_us = uspp_param::n_ultrasoft;
  // Without ultrasoft species qgb and qq keep the zeros set in nlinit.
  if (nsp_us == 0) return;
  const int lmaxq = std::max(uspp_param::lmaxq, 1), nsp = std::max(ions_base::nsp, 1);
  const int nbp = std::max(npairs(uspp_param::nbeta_max), 1);
  // Here the first index of qradx becomes the box G vector instead of the table node.
  // compute_qradx_x must refill the array before it can be interpolated again.
  betax::qradx.deallocate();
  betax::dqradx.deallocate();
  betax::qradx.allocate(std::max(ngb, 1), nbp, lmaxq, nsp);
  betax::qradx.fill(0.0);
  if (tpre) {
    betax::dqradx.allocate(std::max(ngb, 1), nbp, lmaxq, nsp);
    betax::dqradx.fill(0.0);
  }
  std::vector<double> xg(ngb);
  for (int ig = 1; ig <= ngb; ++ig) xg[ig - 1] = small_box::tpibab * std::sqrt(gb(ig));
  for (int is = 1; is <= nsp_us; ++is) {
    print_nlinit_line(is);
    qrad_transforms(is, ngb, xg, betax::qradx, tpre ? &betax::dqradx : nullptr);
    print_qqq(is);
  }
  const farray<double, 2> ylmb = box_harmonics(" exact_qradb ", lmaxq * lmaxq);
  const double c = fpi / small_box::omegab;
  farray<double, 4> qradb(std::max(ngb, 1), nbp, lmaxq, std::max(nsp_us, 1));
  qradb.fill(0.0);
  for (int is = 1; is <= nsp_us; ++is) {
    verbose_line("  qradb  ");
    // The scaled copy leaves dqradx without c, so both routes pass the same kind of arguments to
    // assemble_qgb.
    for (int ijv = 1; ijv <= nbp; ++ijv)
      for (int l = 1; l <= lmaxq; ++l)
        for (int ig = 1; ig <= ngb; ++ig) qradb(ig, ijv, l, is) = c * betax::qradx(ig, ijv, l, is);
  }
  assemble_qgb(tpre, qradb, tpre ? &betax::dqradx : nullptr, ylmb);
}

// Builds the transform of one augmentation function by expanding the product of the two projector
// harmonics in single harmonics. Each term takes the radial transform of its channel, the phase
// (-i)^l and the coefficient ap.
void qvan2b(int ngy, int iv, int jv, int is, fview<const double, 2> ylm, fview<cplx, 1> qg,
            fview<const double, 4> qradb) {
  const int ivs = uspp::indv(iv, is), jvs = uspp::indv(jv, is);
  // Packed index of the radial functions, not of the projectors; max and min make it independent
  // of the order of iv and jv.
  const int ijvs = std::max(ivs, jvs) * (std::max(ivs, jvs) - 1) / 2 + std::min(ivs, jvs);
  const int ivl = uspp::nhtolm(iv, is), jvl = uspp::nhtolm(jv, is);
  if (ivl > uspp::nlx || jvl > uspp::nlx)
    errore(" qvan2b ", " wrong dimensions", std::max(ivl, jvl));
  for (int ig = 1; ig <= ngy; ++ig) qg(ig) = 0.0;
  const int lmaxq = uspp_param::lmaxq;
  // Only harmonics with a listed coefficient are visited. For an s and a p projector one remains,
  // in channel 2, with phase -i.
  for (int i = 1; i <= uspp::lm_count(ivl, jvl); ++i) {
    const int lp = uspp::lm_list(ivl, jvl, i);
    if (lp > lmaxq * lmaxq) errore(" qvan2b ", " lp out of bounds ", lp);
    const int l = channel_of(lp, " qvan2b ");
    const cplx sig = minus_i_power(l) * uspp::ap(lp, ivl, jvl);
    for (int ig = 1; ig <= ngy; ++ig) qg(ig) += sig * ylm(ig, lp) * qradb(ig, ijvs, l, is);
  }
}

// The product rule applied to the sum in qvan2b. The harmonic derivative is subtracted because
// dylmr2_ returns it without the minus sign, while dqrad already carries its own.
void dqvan2b(int ngy, int iv, int jv, int is, fview<const double, 2> ylm,
             fview<const double, 4> dylm, fview<cplx, 3> dqg, fview<const double, 6> dqrad,
             fview<const double, 4> qradb) {
  const int ivs = uspp::indv(iv, is), jvs = uspp::indv(jv, is);
  const int ijvs = std::max(ivs, jvs) * (std::max(ivs, jvs) - 1) / 2 + std::min(ivs, jvs);
  const int ivl = uspp::nhtolm(iv, is), jvl = uspp::nhtolm(jv, is);
  if (ivl > uspp::nlx || jvl > uspp::nlx)
    errore(" qvan2 ", " wrong dimensions (2)", std::max(ivl, jvl));
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i)
      for (int ig = 1; ig <= ngy; ++ig) dqg(ig, i, j) = 0.0;
  const int lmaxq = uspp_param::lmaxq;
  for (int n = 1; n <= uspp::lm_count(ivl, jvl); ++n) {
    const int lp = uspp::lm_list(ivl, jvl, n);
    if (lp > lmaxq * lmaxq) errore(" dqvan2b ", " lp out of bounds ", lp);
    const int l = channel_of(lp, " qvan2b ");
    const cplx sig = minus_i_power(l) * uspp::ap(lp, ivl, jvl);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        for (int ig = 1; ig <= ngy; ++ig)
          dqg(ig, i, j) += sig * (ylm(ig, lp) * dqrad(ig, ijvs, l, is, i, j) -
                                  dylm(ig, lp, i, j) * qradb(ig, ijvs, l, is));
  }
}

// Turns the gradient of the harmonics with respect to G into a derivative with respect to the
// cell. All three Cartesian components are collected first, since each element (i, j) sums over
// them with ainv.
void dylmr2_(int nylm, int ngy, fview<const double, 2> g, fview<const double, 1> gg,
             fview<const double, 2> ainv, fview<double, 4> dylm) {
  if (ngy < 1 || nylm < 1) return;
  farray<double, 3> work(ngy, nylm, 3);
  farray<double, 2> d(ngy, nylm);
  for (int ipol = 1; ipol <= 3; ++ipol) {
    dylmr2(nylm, ngy, g, gg, d.view(), ipol);
    for (int lm = 1; lm <= nylm; ++lm)
      for (int ig = 1; ig <= ngy; ++ig) work(ig, lm, ipol) = d(ig, lm);
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int lm = 1; lm <= nylm; ++lm)
        for (int ig = 1; ig <= ngy; ++ig) {
          double s = 0.0;
          for (int k = 1; k <= 3; ++k) s += work(ig, lm, k) * ainv(j, k);
          dylm(ig, lm, i, j) = g(i, ig) * s;
        }
}

// Finds the largest |G|^2 on the dense grid and in the small box, measured in table steps, and
// tells whether the tables are too short for it. Collective over the band group.
bool check_tables_x(double& gmax) {
  // A process without G vectors keeps this lowest value, so it cannot win the maximum.
  double m = -std::numeric_limits<double>::max();
  for (int ig = 1; ig <= gvect::ngm; ++ig) m = std::max(m, gvect::gg(ig));
  gmax = gvect::ngm > 0 ? m * cell_base::tpiba2 / cutoffs::refg : m;
  if (smallbox_gvec::gb.allocated() && smallbox_gvec::ngb > 0) {
    double mb = smallbox_gvec::gb(1);
    for (int ig = 1; ig <= smallbox_gvec::ngb; ++ig) mb = std::max(mb, smallbox_gvec::gb(ig));
    const double g2 = small_box::tpibab * mb * small_box::tpibab / cutoffs::refg;
    if (gmax < g2 || std::isnan(gmax)) gmax = g2;
  }
  // Without the common maximum, processes could disagree about rebuilding and end with tables of
  // different length.
  mp::mp_max(gmax, mp_bands::bgrp_comm);
  // interpolate needs nodes jj and jj + 1 inside the table, and this test keeps one more in
  // reserve: with mmx 2880, gmax 2877.4 passes and 2878.1 asks for a rebuild.
  return static_cast<long>(gmax) + 2 >= cutoffs::mmx;
}

// Recomputes what depends on the cell. nlinit calls it at the end of the setup; by itself it
// relies on the indexes, arrays and tables that nlinit has made.
void newnlinit() {
  start_clock("newnlinit");
  const bool tpre = control_flags::stress_on;
  if (cutoffs::interpolation_tables_on) {
    double gmax = 0.0;
    // The length is checked in stress runs only; without stress the tables keep the size from the
    // input.
    if (tpre && check_tables_x(gmax)) {
      if (io_node())
        listio::writel(out(),
                       std::string_view("newnliinit: recomputing the pseudopotentials tables"));
      // gmax counts steps, so multiplying by refg gives back |G|^2 and the new length is the
      // factor times gmax: 3000 steps give 6000 points with a moving cell. This must come first
      // because the four builders below all read mmx.
      cutoffs::set_interpolation_table_size(cutoffs::mmx, cutoffs::refg, gmax * cutoffs::refg);
      compute_qradx_x(tpre);
      compute_betagx_x(tpre);
      pseudopotential::build_pstab_x();
      pseudopotential::build_cctab_x();
    }
    interpolate_beta_x(tpre);
    interpolate_qradb_x(tpre);
  } else {
    exact_beta_x(tpre);
    exact_qradb_x(tpre);
  }
  // Runs last, when the tables have their final length.
  core_charge_ftr(tpre);
  stop_clock("newnlinit");
}

}  // namespace sorvane
