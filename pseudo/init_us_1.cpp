/*
 * Builds the per-species data of the non-local pseudopotential: projector maps, bare coefficients,
 * the augmentation table qrad with its integrals qq, and the projector table tab. Order matters in
 * init_us_1: projector_maps fills the indices first, and qrad must be complete before qvan2 is
 * used to get qq. The q points of both tables are shared out over the band group and summed, so
 * arrays are zeroed before they are filled. setqfnew evaluates the polynomial form of the
 * augmentation functions near the nucleus, and setdqf the derivative of such a form.
 */
#include "pseudo/init_us_1.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <string>
#include <vector>

#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/sph_bes.hpp"
#include "numeric/splinelib.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double fpi = 12.566370614359172;

// The tables are written in place: a missing or undersized array would be written out of
// bounds, so it stops the run instead.
template <class A>
void require(const A& a, std::initializer_list<long> extents, const char* name) {
  // A species without projectors needs arrays of no elements, which are never allocated.
  for (long e : extents)
    if (e == 0) return;
  // Extents are lower bounds, so an array larger than needed passes; the loop stops at the first
  // one that is too short.
  bool ok = a.allocated();
  int d = 1;
  for (long e : extents) {
    if (!ok) break;
    ok = a.extent(d) >= e;
    ++d;
  }
  if (!ok) errore("init_us_1", std::string(name) + " not allocated with its run sizes", 1);
}

// Coefficients between complex and real spherical harmonics. The row is m + 4, so 7 rows reach l =
// 3; column 1 is m = 0, and columns c and c + 1 belong to |m| = c/2. For c = 2, m = 1 and sgn =
// -1, so rows 3 and 5 hold -1/sqrt2 and 1/sqrt2 in column 2, and i/sqrt2 twice in column 3.
void fill_rot_ylm() {
  auto& rot = spin_orbit::rot_ylm;
  rot.allocate(7, 7);
  const double sqrt2 = std::sqrt(2.0);
  rot(4, 1) = 1.0;
  for (int c = 2; c <= 6; c += 2) {
    const int m = c / 2;
    const double sgn = (m % 2 == 0) ? 1.0 : -1.0;
    rot(4 - m, c) = sgn / sqrt2;
    rot(4 - m, c + 1) = cplx(0.0, -sgn / sqrt2);
    rot(4 + m, c) = 1.0 / sqrt2;
    rot(4 + m, c + 1) = cplx(0.0, 1.0 / sqrt2);
  }
}

// Spin-orbit coefficients of the beta functions of a fully relativistic species, the bare
// coefficients in the spin blocks, then fcoef kept only between beta functions of one projector.
void spin_orbit_coefficients(int nt) {
  using spin_orbit::fcoef;
  using spin_orbit::rot_ylm;
  using spin_orbit::sph_ind;
  using spin_orbit::spinor;
  const auto& upf = uspp_param::upf(nt);
  const int nh = uspp_param::nh(nt);
  for (int ih = 1; ih <= nh; ++ih) {
    const int li = uspp::nhtol(ih, nt);
    const double ji = uspp::nhtoj(ih, nt);
    // Position within the shell, 1 to 2l+1: for l = 1, nhtolm 2 to 4 become 1 to 3.
    const int mi = uspp::nhtolm(ih, nt) - li * li;
    for (int kh = 1; kh <= nh; ++kh) {
      const int lk = uspp::nhtol(kh, nt);
      const double jk = uspp::nhtoj(kh, nt);
      const int mk = uspp::nhtolm(kh, nt) - lk * lk;
      // j is a floating-point half-integer, hence the tolerance. Skipped pairs keep the zero that
      // init_us_1 put into fcoef.
      if (li != lk || std::abs(ji - jk) >= 1.0e-7) continue;
      for (int is1 = 1; is1 <= 2; ++is1) {
        for (int is2 = 1; is2 <= 2; ++is2) {
          cplx coeff = 0.0;
          // Runs over 2l+2 values, as many as j = l + 1/2 has states: for l = 1, m = -2 to 1 gives
          // four, and 2j+1 = 4.
          for (int m = -li - 1; m <= li; ++m) {
            // The shift by 4 turns the index from sph_ind into a row of rot_ylm, whose row 4 is m
            // = 0.
            const int m0 = sph_ind(li, ji, m, is1) + 4;
            const int m1 = sph_ind(lk, jk, m, is2) + 4;
            coeff += rot_ylm(m0, mi) * spinor(li, ji, m, is1) * std::conj(rot_ylm(m1, mk)) *
                     spinor(lk, jk, m, is2);
          }
          fcoef(ih, kh, is1, is2, nt) = coeff;
        }
      }
    }
  }
  for (int ih = 1; ih <= nh; ++ih) {
    for (int jh = 1; jh <= nh; ++jh) {
      const int vi = uspp::indv(ih, nt), vj = uspp::indv(jh, nt);
      for (int is1 = 1; is1 <= 2; ++is1) {
        for (int is2 = 1; is2 <= 2; ++is2) {
          // Numbers the spin blocks (1,1), (1,2), (2,1), (2,2) as 1 to 4.
          const int ijs = 2 * (is1 - 1) + is2;
          uspp::dvan_so(ih, jh, ijs, nt) = upf.dij(vi, vj) * fcoef(ih, jh, is1, is2, nt);
          // Must follow the line above: dvan_so needs fcoef also between different projectors of
          // the same l and j, while the qq_so sums in init_us_1 need it cleared there.
          if (vi != vj) fcoef(ih, jh, is1, is2, nt) = 0.0;
        }
      }
    }
  }
}

// Beta-function maps, pair numbering, atom offsets and bare coefficients of every species.
void projector_maps(bool lspinorb) {
  const int ntyp = ions_base::nsp;
  // Runs on over species and then atoms, so projectors are ordered by type, not by atom number.
  // With atoms 1 and 3 of a type with nh = 4 and atom 2 of the next type, the offsets are 0, 4
  // and, for atom 2, 8.
  int counter = 0;
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    const int nh = uspp_param::nh(nt);
    int ih = 0;
    for (int nb = 1; nb <= upf.number_of_proj; ++nb) {
      const int l = upf.lll(nb);
      // A projector of angular momentum l expands into 2l+1 functions, so projectors with l = 0,
      // 0, 1 give 5 functions, with nhtolm 1, 1, 2, 3, 4.
      for (int m = 1; m <= 2 * l + 1; ++m) {
        ++ih;
        // Tested before the maps are written, so a wrong nh cannot lead to writes past the
        // species' functions.
        if (ih > nh) errore("init_us_1", "more beta functions than counted", nt);
        uspp::nhtol(ih, nt) = l;
        uspp::nhtolm(ih, nt) = l * l + m;
        uspp::indv(ih, nt) = nb;
        if (upf.has_so) uspp::nhtoj(ih, nt) = upf.jjj(nb);
      }
    }
    if (ih != nh) errore("init_us_1", "fewer beta functions than counted", nt);
    // Pairs beyond this species' nh keep -1, which no real pair number equals.
    for (int j = 1; j <= uspp_param::nh_max; ++j)
      for (int i = 1; i <= uspp_param::nh_max; ++i) uspp::ijtoh(i, j, nt) = -1;
    // Numbers the upper triangle row by row: for nh = 3, (1,1), (1,2), (1,3), (2,2), (2,3), (3,3)
    // are 1 to 6. The radial pairs in augmentation_table are numbered by columns instead, so the
    // two indices are not interchangeable.
    int ijv = 0;
    for (int i = 1; i <= nh; ++i) {
      for (int j = i; j <= nh; ++j) {
        ++ijv;
        uspp::ijtoh(i, j, nt) = ijv;
        uspp::ijtoh(j, i, nt) = ijv;
      }
    }
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      uspp::indv_ijkb0(na) = counter;
      counter += nh;
    }
    if (lspinorb && upf.has_so) {
      spin_orbit_coefficients(nt);
      // This species already has its dvan_so; the loop below would overwrite parts of it with the
      // spin-independent form.
      continue;
    }
    for (int i = 1; i <= nh; ++i) {
      for (int j = 1; j <= nh; ++j) {
        // The bare coefficients couple only functions of equal l and m. The other elements keep
        // the zero set in init_us_1.
        if (uspp::nhtol(i, nt) != uspp::nhtol(j, nt) || uspp::nhtolm(i, nt) != uspp::nhtolm(j, nt))
          continue;
        const double d = upf.dij(uspp::indv(i, nt), uspp::indv(j, nt));
        if (lspinorb) {
          // A species without spin-orbit data does not mix spins, so only the diagonal blocks, 1
          // and 4, are filled.
          uspp::dvan_so(i, j, 1, nt) = d;
          uspp::dvan_so(i, j, 4, nt) = d;
        } else {
          uspp::dvan(i, j, nt) = d;
        }
      }
    }
  }
}

// qrad of one ultrasoft species over this process's q points (not yet scaled or summed).
void augmentation_table(int nt, int startq, int lastq, std::vector<double>& qtab,
                        std::vector<double>& besr_v, std::vector<double>& aux_v) {
  using interpolation_tables::dq;
  using interpolation_tables::qrad;
  const auto& upf = uspp_param::upf(nt);
  const auto& grid = read_pseudo_mod::rgrid(nt);
  const int kk = upf.kkbeta;
  const int nbeta = upf.number_of_proj;
  // Reuses one buffer for all species: a column per radial pair, rewritten for each L.
  fview<double, 2> qt(qtab.data(), std::max(kk, 1), nbeta * (nbeta + 1) / 2);
  fview<double, 1> besr(besr_v.data(), kk), aux(aux_v.data(), kk);
  const fview<const double, 1> r = grid.r, rab = grid.rab;
  const bool by_l = upf.q_with_l || upf.is_paw;
  for (int L = 0; L < upf.nqlc; ++L) {
    // Pairs allowed for this L, with their radial functions.
    std::vector<int> pairs;
    for (int nb = 1; nb <= nbeta; ++nb) {
      for (int mb = nb; mb <= nbeta; ++mb) {
        const int lnb = upf.lll(nb), lmb = upf.lll(mb);
        // Triangle rule and parity: l = 1 with l = 1 allows L = 0 and 2, while l = 0 with l = 2
        // allows only L = 2. Elements of qrad for forbidden pairs stay zero.
        if (L < std::abs(lnb - lmb) || L > lnb + lmb || (lnb + lmb + L) % 2 != 0) continue;
        // Upper triangle by columns, as the stored functions are indexed: nb = 2, mb = 3 gives
        // 3*2/2 + 2 = 5.
        const int ijv = mb * (mb - 1) / 2 + nb;
        pairs.push_back(ijv);
        fview<double, 1> q = qt.column(ijv);
        if (!by_l) {
          for (int ir = 1; ir <= kk; ++ir) q(ir) = upf.qfunc(ir, ijv);
          // Inside rinner the stored function is replaced by its polynomial form.
          if (upf.rinner.size() >= static_cast<std::size_t>(L + 1) && upf.rinner(L + 1) > 0.0) {
            // Counts the leading points below the inner radius, relying on an increasing grid;
            // setqfnew overwrites only those.
            int inner = 0;
            while (inner < kk && r(inner + 1) < upf.rinner(L + 1)) ++inner;
            std::vector<double> coef(static_cast<std::size_t>(std::max(upf.nqf, 1)), 0.0);
            for (int i = 1; i <= upf.nqf; ++i) coef[i - 1] = upf.qfcoef(i, L + 1, nb, mb);
            // The argument 2 brings a factor r*r into the polynomial; the integrand below
            // multiplies in no power of r of its own.
            setqfnew(upf.nqf, fview<const double, 1>(coef.data(), upf.nqf), inner, r, L, 2, q);
          }
        } else {
          if (L > upf.qfunc_by_l.ubound(3))
            errore("init_us_1", "augmentation functions missing for some L", L);
          for (int ir = 1; ir <= kk; ++ir) q(ir) = upf.qfunc_by_l(ir, ijv, L);
        }
      }
    }
    if (pairs.empty()) continue;
    for (int iq = startq; iq <= lastq; ++iq) {
      // Here dq counts in units of tpiba, whereas the projector table in init_us_1 uses (iq - 1) *
      // dq directly. The same iq therefore stands for different q in the two tables.
      const double q = (iq - 1) * dq * cell_base::tpiba;
      // The Bessel function depends on L and q alone, so it is computed once and shared by the
      // collected pairs.
      sph_bes(kk, r, q, L, besr);
      for (int ijv : pairs) {
        for (int ir = 1; ir <= kk; ++ir) aux(ir) = besr(ir) * qt(ir, ijv);
        double v = 0.0;
        simpson(kk, aux, rab, v);
        qrad(iq, ijv, L + 1, nt) = v;
      }
    }
  }
}

}  // namespace

// Sums qfcoef(i) r^(2i-2) by repeated multiplication with r*r, then multiplies by r^(l+n). With l
// = 1, n = 2, coefficients 3 and 0.5 and r = 2, the sum is 3 + 0.5*4 = 5 and rho = 5*8 = 40.
// Points beyond mesh are left as they were.
void setqfnew(int nqf, fview<const double, 1> qfcoef, int mesh, fview<const double, 1> r, int l,
              int n, fview<double, 1> rho) {
  for (int ir = 1; ir <= mesh; ++ir) {
    const double rr = r(ir) * r(ir);
    double s = 0.0, p = 1.0;
    for (int i = 1; i <= nqf; ++i) {
      s += qfcoef(i) * p;
      p *= rr;
    }
    rho(ir) = s * std::pow(r(ir), l + n);
  }
}

// Derivative, term by term, of the form setqfnew gives with n = 0. For l = 0 the first term is
// constant, so the loop starts at i = 2; including it would form 0 times r^-1, which is not a
// number at r = 0. The i = 2 term is then 2 qfcoef(2) r.
void setdqf(int nqf, fview<const double, 1> qfcoef, int mesh, fview<const double, 1> r, int l,
            fview<double, 1> drho) {
  if (mesh < 1) return;
  for (int ir = 1; ir <= mesh; ++ir) drho(ir) = 0.0;
  for (int i = std::max(1, 2 - l); i <= nqf; ++i)
    for (int ir = 1; ir <= mesh; ++ir)
      drho(ir) += (l + 2 * i - 2) * qfcoef(i) * std::pow(r(ir), l + 2 * i - 3);
}

void init_us_1() {
  start_clock("init_us_1");
  using interpolation_tables::dq;
  using interpolation_tables::qrad;
  using interpolation_tables::tab;
  using interpolation_tables::tab_d2y;
  const int ntyp = ions_base::nsp;
  const int nh_max = uspp_param::nh_max;
  const int nbeta_max = uspp_param::nbeta_max;
  const int lmaxq = uspp_param::lmaxq;
  const int nqx = interpolation_tables::nqx;
  const int nqxq = interpolation_tables::nqxq;
  const bool lspinorb = noncollin_module::lspinorb;
  const double omega = cell_base::omega;
  const MPI_Comm comm = mp_bands::bgrp_comm;
  auto& upf = uspp_param::upf;

  require(upf, {ntyp}, "upf");
  require(uspp::indv, {nh_max, ntyp}, "indv");
  require(uspp::nhtol, {nh_max, ntyp}, "nhtol");
  require(uspp::nhtolm, {nh_max, ntyp}, "nhtolm");
  require(uspp::nhtoj, {nh_max, ntyp}, "nhtoj");
  require(uspp::ijtoh, {nh_max, nh_max, ntyp}, "ijtoh");
  if (ions_base::nat > 0) require(uspp::indv_ijkb0, {ions_base::nat}, "indv_ijkb0");
  require(uspp::qq, {nh_max, nh_max, ntyp}, "qq");
  if (lspinorb) {
    require(uspp::dvan_so, {nh_max, nh_max, 4, ntyp}, "dvan_so");
    require(uspp::qq_so, {nh_max, nh_max, 4, ntyp}, "qq_so");
    require(spin_orbit::fcoef, {nh_max, nh_max, 2, 2, ntyp}, "fcoef");
  } else {
    require(uspp::dvan, {nh_max, nh_max, ntyp}, "dvan");
  }
  require(tab, {nqx, nbeta_max, ntyp}, "tab");
  if (interpolation_tables::spline_ps) require(tab_d2y, {nqx, nbeta_max, ntyp}, "tab_d2y");
  if (lmaxq > 0) require(qrad, {nqxq, nbeta_max * (nbeta_max + 1) / 2, lmaxq, ntyp}, "qrad");

  // 1. Work space.
  int kkmax = 1;
  bool okpaw = false;
  for (int nt = 1; nt <= ntyp; ++nt) {
    kkmax = std::max(kkmax, upf(nt).kkbeta);
    okpaw = okpaw || upf(nt).is_paw;
  }
  // Sized for the longest kkbeta and the largest number of radial pairs, so the species loops need
  // no further allocation. The cast comes first so that the product is not formed in int.
  std::vector<double> qtab(static_cast<std::size_t>(kkmax) * nbeta_max * (nbeta_max + 1) / 2);
  std::vector<double> besr(kkmax), aux(kkmax);

  // 2-3.
  uspp::ap.fill(0.0);
  if (lmaxq > 0) qrad.fill(0.0);
  // Changes the species record itself: nqlc is held within 0 to lmaxq, so that L + 1 in
  // augmentation_table stays inside the third extent of qrad.
  for (int nt = 1; nt <= ntyp; ++nt) upf(nt).nqlc = std::max(0, std::min(upf(nt).nqlc, lmaxq));

  // 4.
  if (lspinorb) {
    // Has to precede projector_maps, which reads rot_ylm and relies on the zeros set here for the
    // pairs it skips.
    fill_rot_ylm();
    spin_orbit::fcoef.fill(0.0);
    uspp::dvan_so.fill(0.0);
    uspp::qq_so.fill(0.0);
  } else {
    uspp::dvan.fill(0.0);
  }
  uspp::qq.fill(0.0);

  // 5.
  projector_maps(lspinorb);

  // 6.
  if (uspp::okvan || okpaw) uspp::aainit(uspp_param::l_max_beta + 1);

  // 7. Augmentation table.
  if (lmaxq > 0) {
    int startq = 1, lastq = 0;
    divide(comm, nqxq, startq, lastq);
    for (int nt = 1; nt <= ntyp; ++nt) {
      if (!upf(nt).is_ultrasoft) continue;
      augmentation_table(nt, startq, lastq, qtab, besr, aux);
      auto block = qrad.view().column(nt);
      // Points of other processes are still zero here, so scaling before the sum gives the same as
      // scaling after it.
      for (double& v : block) v *= fpi / omega;
      mp::mp_sum(block, comm);
    }
  }

  // 8-9. Integrals of the augmentation functions, from the process holding G = 0.
  if (lmaxq > 0 && gvect::ngm > 0 && gvect::gg(1) <= 1.0e-8) {
    const int nylm = lmaxq * lmaxq;
    farray<double, 2> g0(3, 1), ylmk0(1, nylm);
    farray<double, 1> gg0(1), qmod(1);
    farray<cplx, 1> qgm(1);
    // At G = 0 a single vector of zeros is enough for the harmonics that qvan2 needs.
    ylmr2(nylm, 1, g0.view(), gg0.view(), ylmk0.view());
    for (int nt = 1; nt <= ntyp; ++nt) {
      if (!upf(nt).is_ultrasoft) continue;
      const int nh = uspp_param::nh(nt);
      if (lspinorb && upf(nt).has_so) {
        using spin_orbit::fcoef;
        for (int ih = 1; ih <= nh; ++ih) {
          // All ordered pairs are visited, not just jh >= ih, because the two fcoef factors below
          // treat ih and jh differently.
          for (int jh = 1; jh <= nh; ++jh) {
            qvan2(1, ih, jh, nt, qmod.view(), qgm.view(), ylmk0.view());
            uspp::qq(ih, jh, nt) = omega * qgm(1).real();
            for (int kh = 1; kh <= nh; ++kh)
              for (int lh = 1; lh <= nh; ++lh)
                for (int is1 = 1; is1 <= 2; ++is1)
                  for (int is2 = 1; is2 <= 2; ++is2)
                    for (int is = 1; is <= 2; ++is)
                      uspp::qq_so(kh, lh, 2 * (is1 - 1) + is2, nt) += uspp::qq(ih, jh, nt) *
                                                                      fcoef(kh, ih, is1, is, nt) *
                                                                      fcoef(jh, lh, is, is2, nt);
          }
        }
      } else {
        for (int ih = 1; ih <= nh; ++ih) {
          for (int jh = ih; jh <= nh; ++jh) {
            qvan2(1, ih, jh, nt, qmod.view(), qgm.view(), ylmk0.view());
            // The Fourier component at G = 0 is the cell average, so multiplying by the volume
            // gives the integral.
            const double v = omega * qgm(1).real();
            uspp::qq(ih, jh, nt) = v;
            uspp::qq(jh, ih, nt) = v;
            if (lspinorb) {
              for (int ijs : {1, 4}) {
                uspp::qq_so(ih, jh, ijs, nt) = v;
                uspp::qq_so(jh, ih, ijs, nt) = v;
              }
            }
          }
        }
      }
    }
  }
  // Outside the G = 0 block, so every process joins the sums; those that do not hold G = 0
  // contribute zeros.
  if (lspinorb) mp::mp_sum(uspp::qq_so, comm);
  mp::mp_sum(uspp::qq, comm);

  // 10. Projector table.
  {
    int startq = 1, lastq = 0;
    divide(comm, nqx, startq, lastq);
    tab.fill(0.0);
    const double pref = fpi / std::sqrt(omega);
    for (int nt = 1; nt <= ntyp; ++nt) {
      // Species with analytic projectors get no table, and their columns stay zero.
      if (upf(nt).analytic_gth) continue;
      const auto& grid = read_pseudo_mod::rgrid(nt);
      const fview<const double, 1> r = grid.r, rab = grid.rab;
      const int kk = upf(nt).kkbeta;
      // Takes over the work arrays of the augmentation table, whose contents are no longer needed.
      fview<double, 1> b(besr.data(), kk), a(aux.data(), kk);
      for (int nb = 1; nb <= upf(nt).number_of_proj; ++nb) {
        const int l = upf(nt).lll(nb);
        for (int iq = startq; iq <= lastq; ++iq) {
          sph_bes(kk, r, (iq - 1) * dq, l, b);
          for (int ir = 1; ir <= kk; ++ir) a(ir) = upf(nt).beta(ir, nb) * b(ir) * r(ir);
          double v = 0.0;
          simpson(kk, a, rab, v);
          tab(iq, nb, nt) = v * pref;
        }
      }
    }
    mp::mp_sum(tab, comm);
  }

  // 11. Spline second derivatives of the whole table.
  if (interpolation_tables::spline_ps && nqx >= 2) {
    std::vector<double> xdata(nqx);
    // The same q grid as the projector table above, without tpiba.
    for (int iq = 1; iq <= nqx; ++iq) xdata[iq - 1] = (iq - 1) * dq;
    for (int nt = 1; nt <= ntyp; ++nt) {
      for (int nb = 1; nb <= upf(nt).number_of_proj; ++nb) {
        // Slope over the first interval, handed to the spline for the start of the table: values
        // 1.00 and 0.98 with dq = 0.01 give -2. It reads two points, hence the condition nqx >= 2.
        const double d1 = (tab(2, nb, nt) - tab(1, nb, nt)) / dq;
        // Needs the summed table, since a process's own share covers only part of the q points.
        // The result is then the same everywhere without a further sum.
        splinelib::spline(xdata, splinelib::in_vec(&tab(1, nb, nt), nqx), 0.0, d1,
                          splinelib::out_vec(&tab_d2y(1, nb, nt), nqx));
      }
    }
  }
  stop_clock("init_us_1");
}

}  // namespace sorvane
