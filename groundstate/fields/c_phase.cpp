// Berry-phase polarization of an insulator along one reciprocal direction from the occupied
// bands of a band run on the k-point strings of kp_strings, with its report.
#include "groundstate/fields/c_phase.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/fields/bp_augmentation.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double twopi = 2.0 * std::numbers::pi;
// C/m^2 per e/bohr^2: the elementary charge over the square of the bohr.
constexpr double cm2_per_ebohr2 = elementary_charge_c / (bohr_radius_m * bohr_radius_m);

int nint(double x) { return static_cast<int>(std::lround(x)); }  // halves away from zero
double reduce(double x, int modulus) {
  return modulus == 1 ? x - nint(x) : x - 2.0 * nint(x / 2.0);
}

// The dot product of v (Cartesian, units of 2 pi / alat, three consecutive doubles) with direct
// lattice vector i gives the i-th Miller index. Rounding removes numerical noise but also hides a
// v that is not a lattice vector, so a caller that cannot be sure must compare the G vector it
// finds with v.
int miller_of(const double* v, int i) {
  const auto& at = cell_base::at;
  return nint(v[0] * at(1, i) + v[1] * at(2, i) + v[2] * at(3, i));
}

const char* note_format =
    "(8X,'Note: (mod 1) means that the phases (angles ranging from'  /,8X,'-pi to pi) have been "
    "mapped to the interval [-1/2,+1/2) by', /,8X,'dividing by 2*pi; (mod 2) refers to the "
    "interval [-1,+1)', /)";

}  // namespace

// For each string the overlap matrices between the occupied bands of successive k points are
// built, and the phase of the product of their determinants is the string phase. The weighted
// string phases give the electronic part, the charges and positions of the ions give the ionic
// part, and both are carried in units of 2 pi with the modulus up to which they are defined. The
// sum times the lattice vector gdir gives the polarization. The bands are read from the
// wavefunction buffer, and the global evc and vkb serve as work space, so their contents change.
void c_phase() {
  const char* routine = "c_phase";
  namespace kps = kpoint_set;
  namespace bs = berry_settings;
  start_clock("c_phase");
  const int out = io_roles.out_unit;
  edit::writef(out, "(/,/,/,15X,50('='))");
  edit::writef(out, "(28X,'POLARIZATION CALCULATION')");
  edit::writef(out, "(25X,'!!! NOT THOROUGHLY TESTED !!!')");
  edit::writef(out, "(15X,50('-'),/)");
  // The determinant below runs over a set of bands that are either fully occupied or left out, so
  // smeared occupations have no place in it.
  if (band_set::degauss > 0.0) errore(routine, "Polarization only for insulators", 1);

  const int gdir = bs::gdir, nppstr = bs::nppstr, nks = kps::nks;
  const int nbnd = band_set::nbnd, npol = noncollin_module::npol;
  const int npwx = kpoint_basis::npwx, ngm = gvect::ngm, ngm_g = gvect::ngm_g;
  const int nkb = uspp::nkb, nat = ions_base::nat;
  const bool okvan = uspp::okvan;
  const int spin_channels = spin_layout::lsda ? 2 : 1;
  const auto& xk = kps::xk;
  const auto& g = gvect::g;
  if (gdir < 1 || gdir > 3) errore(routine, "gdir different from 1, 2, or 3", 1);
  // The k list must be whole strings of nppstr consecutive points. With 24 points, nppstr = 6 and
  // two spin channels there are nstring = 4 strings, nkort = 2 for each spin, the strings of the
  // first spin coming first.
  if (nppstr < 2 || nks < nppstr || nks % nppstr != 0) errore(routine, "Wrong k-strings?", 1);
  const int nstring = nks / nppstr, nkort = nstring / spin_channels;

  // Local index of each local G vector by its Miller indices.
  const auto& dense = fft_base::dfft_dense;
  const int nr1 = dense.nr1, nr2 = dense.nr2, nr3 = dense.nr3;
  farray<int, 3> g_index_map(fbounds(-nr1, nr1), fbounds(-nr2, nr2), fbounds(-nr3, nr3));
  // Zero means that no local G vector has these indices. The closing bond relies on that value to
  // detect a failed translation, so the fill has to come before the entries are set.
  g_index_map.fill(0);
  for (int ig = 1; ig <= ngm; ++ig)
    g_index_map(miller_of(&g(1, ig), 1), miller_of(&g(1, ig), 2), miller_of(&g(1, ig), 3)) = ig;

  // Geometry of the strings.
  double dk[3], gpar[3];
  // The first string defines the step dk and the total span gpar for the whole run; the other
  // strings are compared with dk below. That single dk is what allows one set of atomic phases and
  // one augmentation table to serve all bonds.
  for (int c = 0; c < 3; ++c) {
    dk[c] = xk(c + 1, 2) - xk(c + 1, 1);
    gpar[c] = xk(c + 1, nppstr) - xk(c + 1, 1);
  }
  const double dkmod = std::sqrt(dk[0] * dk[0] + dk[1] * dk[1] + dk[2] * dk[2]);
  const double gparmod = std::sqrt(gpar[0] * gpar[0] + gpar[1] * gpar[1] + gpar[2] * gpar[2]);
  const double tpiba = cell_base::tpiba;
  // An evenly spaced straight string has |gpar| = (nppstr - 1) |dk|, for example six steps for
  // seven points. The comparison is made in 1/bohr.
  if (std::abs(tpiba * dkmod - tpiba * gparmod / (nppstr - 1)) > 1e-6)
    errore(routine, "Wrong k-strings?", 1);
  // Besides the equal steps, the weights must agree along a string, because the string weight is
  // read from its last point alone.
  for (int s = 1; s <= nstring; ++s)
    for (int j = 2; j <= nppstr; ++j) {
      const int k = (s - 1) * nppstr + j;
      for (int c = 1; c <= 3; ++c)
        if (std::abs(xk(c, k) - xk(c, k - 1) - dk[c - 1]) > 1e-6)
          errore(routine, "Wrong k-strings?", 1);
      if (std::abs(kps::wk(k) - kps::wk(k - 1)) > 1e-6)
        errore(routine, "Wrong k-strings weights?", 1);
    }

  // String weights, normalized within each spin.
  std::vector<double> wstring(nstring + 1, 0.0);
  for (int is = 1; is <= spin_channels; ++is) {
    double sum = 0.0;
    for (int s = (is - 1) * nkort + 1; s <= is * nkort; ++s)
      sum += wstring[s] = kps::wk(s * nppstr);
    // After this the weights of each spin channel sum to 1, so the averages below need no further
    // division.
    for (int s = (is - 1) * nkort + 1; s <= is * nkort; ++s) wstring[s] /= sum;
  }

  // Phase factors of the atoms at dk, and the augmentation terms at dk.
  std::vector<cplx> dk_phase(nat + 1);
  // This is exp(-i 2 pi dk.tau). With dk in 2 pi / alat and tau in alat the dot product is a
  // number of turns: 0.25 gives -i. It multiplies the augmentation term of the atom in each bond.
  for (int na = 1; na <= nat; ++na) {
    const auto& tau = ions_base::tau;
    const double arg = twopi * (dk[0] * tau(1, na) + dk[1] * tau(2, na) + dk[2] * tau(3, na));
    dk_phase[na] = cplx(std::cos(arg), -std::sin(arg));
  }
  const int nh_max = std::max(uspp_param::nh_max, 1);
  farray<cplx, 3> q_dk(nh_max, nh_max, std::max(ions_base::nsp, 1));
  q_dk.fill(0.0);
  if (okvan) {
    const int lmaxq = uspp_param::lmaxq, nb = std::max(uspp_param::nbeta_max, 1);
    farray<double, 4> qrad_dk(nb, nb, std::max(lmaxq, 1), ions_base::nsp);
    qrad_dk.fill(0.0);
    // The table wants the length in 1/bohr, hence the factor tpiba, while the harmonics below take
    // dk in units of 2 pi / alat, since they depend on its direction.
    calc_btq(dkmod * tpiba, qrad_dk.view(), 0);
    farray<double, 2> dkv(3, 1), ylm_dk(1, std::max(lmaxq * lmaxq, 1));
    farray<double, 1> dk2(1);
    for (int c = 1; c <= 3; ++c) dkv(c, 1) = dk[c - 1];
    dk2(1) = dkmod * dkmod;
    ylmr2(lmaxq * lmaxq, 1, dkv.view(), dk2.view(), ylm_dk.view());
    farray<double, 1> ylk(std::max(lmaxq * lmaxq, 1));
    for (int lm = 1; lm <= lmaxq * lmaxq; ++lm) ylk(lm) = ylm_dk(1, lm);
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      if (!uspp_param::upf(nt).is_ultrasoft) continue;
      // The term is symmetric in the two projectors, so the upper triangle is evaluated and copied
      // to the lower one. The factor omega cancels the 1 / omega contained in the radial table.
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        for (int jh = ih; jh <= uspp_param::nh(nt); ++jh) {
          cplx qg;
          qvan3(ih, jh, nt, qg, ylk.view(), qrad_dk.view());
          q_dk(ih, jh, nt) = q_dk(jh, ih, nt) = cell_base::omega * qg;
        }
    }
  }
  // With spin-orbit the augmentation couples the spinor components through the projectors'
  // spin-orbit coefficients: block 2 (s - 1) + s' joins component s of the current point with
  // component s' of the partner.
  const bool lspinorb = noncollin_module::lspinorb;
  farray<cplx, 4> q_dk_so;
  // Without spin-orbit this table stays unallocated, and the sum over projectors then reads q_dk
  // instead. The transform needs q_dk complete for all species, so it follows the loop above.
  if (okvan && lspinorb) {
    q_dk_so.allocate(nh_max, nh_max, 4, std::max(ions_base::nsp, 1));
    spin_orbit::transform_qq_so(q_dk.view(), q_dk_so.view(), true);
  }

  weights();

  // Work arrays: the bands of the current point (psi) and of its partner (evc), both spread on
  // the local G list, the overlap matrix and the projections.
  auto& evc = wavefunctions_module::evc;
  const long nword = work_buffers::wfc.nword;
  const int unit = work_buffers::wfc.unit;
  // psi takes the leading dimension of evc, so that a buffer record of nword numbers falls into
  // the same rows and columns in either array.
  const long ldpsi = evc.extent(1);
  farray<cplx, 2> psi(ldpsi, nbnd);
  // The spread columns hold one spinor component after the other: component 2 starts at row ngm +
  // 1, whereas in psi and evc it starts at row npwx + 1.
  const long ldg = static_cast<long>(ngm) * npol;
  farray<cplx, 2> cur(std::max(ldg, 1L), nbnd), par(std::max(ldg, 1L), nbnd);
  farray<cplx, 2> mat(nbnd, nbnd);
  std::vector<lapack_int> ipiv(nbnd);
  farray<int, 1> map_g(std::max(npwx, 1));
  // The local path looks up the shifted G vector in this process's own list, which works if G and
  // G - gpar live on the same process. In the other case the coefficients travel through an array
  // over the global G list.
  const bool local_path = mp_bands::nproc_bgrp == 1 || gdir == 3;
  farray<cplx, 1> aux_g;
  if (!local_path && bp::mapgm_global.extent(1) != ngm_g)
    errore(routine, "the global G maps of bp_global_map are not built", 1);
  if (!local_path) aux_g.allocate(static_cast<long>(ngm_g) * npol);
  // Projections (projector, spinor component, band) of the current point and of its partner.
  farray<cplx, 3> bec0, bec1;
  if (okvan) {
    bec0.allocate(std::max(nkb, 1), npol, nbnd);
    bec1.allocate(std::max(nkb, 1), npol, nbnd);
  }
  // Reads the bands of point ik and, if bec is given, rebuilds the global vkb at that point and
  // projects the bands on it. After a call vkb therefore belongs to the last point loaded. For
  // npol = 1 the component dimension has extent 1, so the same memory can be viewed as a two-index
  // array.
  auto load = [&](int ik, farray<cplx, 2>& into, farray<cplx, 3>* bec) {
    buffers::get_buffer(std::span<cplx>(into.data(), static_cast<std::size_t>(nword)), nword, unit,
                        ik);
    if (bec != nullptr) {
      init_us_2(kps::ngk(ik), kps::igk_k.column(ik), std::span<const double, 3>(&xk(1, ik), 3),
                uspp::vkb.view());
      if (npol == 2)
        becmod::calbec(kps::ngk(ik), uspp::vkb.view(), into.view(), bec->view(), nbnd);
      else
        becmod::calbec(kps::ngk(ik), uspp::vkb.view(), into.view(),
                       fview<cplx, 2>(bec->data(), bec->extent(1), nbnd), nbnd);
    }
  };
  // Band columns of a point spread on the local G list at the positions pos(ig).
  auto spread = [&](const farray<cplx, 2>& from, int ik, const std::vector<bool>& occ,
                    farray<cplx, 2>& to, auto pos) {
    // Clearing the target first matters twice: G vectors outside the sphere of this point must
    // contribute nothing to the overlap, and the columns of unoccupied bands must stay zero for
    // the determinant.
    to.fill(0.0);
    for (int nb = 1; nb <= nbnd; ++nb) {
      if (!occ[nb]) continue;
      for (int ig = 1; ig <= kps::ngk(ik); ++ig) {
        const int p = pos(ig);
        to(p, nb) = from(ig, nb);
        if (npol == 2) to(ngm + p, nb) = from(npwx + ig, nb);
      }
    }
  };

  std::vector<double> phase(nstring + 1, 0.0);
  std::vector<cplx> cphase(nstring + 1);
  double phase_up = 0.0, phase_dw = 0.0;
  for (int is = 1; is <= spin_channels; ++is) {
    const int k0 = nks * (is - 1) / 2 + 1;
    std::vector<bool> occ(nbnd + 1, false);
    // The occupied set is read at the first k point of the spin channel and used for all its
    // strings. For 24 points k0 is 1 for the first spin and 13 for the second.
    for (int nb = 1; nb <= nbnd; ++nb) occ[nb] = band_set::wg(nb, k0) > 1e-6;
    for (int s = (is - 1) * nkort + 1; s <= is * nkort; ++s) {
      cplx zeta = 1.0;
      // Each pass handles the bond from point j - 1 to point j. The last point is not read; the
      // first one, shifted by gpar, takes its place, so that the arbitrary phases of the band
      // vectors cancel around the loop. With nppstr = 4 the second string uses the bonds 5-6, 6-7
      // and 7-5, and point 8 is left out.
      for (int j = 2; j <= nppstr; ++j) {
        const int k = (s - 1) * nppstr + j - 1;
        const bool closing = j == nppstr;
        const int kpar = closing ? (s - 1) * nppstr + 1 : k + 1;
        load(k, psi, okvan ? &bec0 : nullptr);
        load(kpar, evc, okvan ? &bec1 : nullptr);
        const int npw1 = kps::ngk(kpar);
        if (closing && local_path) {
          for (int ig = 1; ig <= npw1; ++ig) {
            const int gi = kps::igk_k(ig, kpar);
            double gtr[3];
            // The bands at k + gpar have at G - gpar the coefficient that the bands at k have at
            // G, so each plane wave of the first point moves by -gpar.
            for (int c = 0; c < 3; ++c) gtr[c] = g(c + 1, gi) - gpar[c];
            if (gtr[0] * gtr[0] + gtr[1] * gtr[1] + gtr[2] * gtr[2] > gvect::gcutm) {
              listio::writel(6, " |gtr| > gcutm  for gtr=", gtr[0], gtr[1], gtr[2]);
              errore(routine, "wrong gtr", 1);
            }
            const int m1 = miller_of(gtr, 1), m2 = miller_of(gtr, 2), m3 = miller_of(gtr, 3);
            // The index map covers -nr to nr in each direction, so indices outside must be caught
            // before the lookup; they count as not found.
            const bool inside = std::abs(m1) <= nr1 && std::abs(m2) <= nr2 && std::abs(m3) <= nr3;
            const int ng = inside ? g_index_map(m1, m2, m3) : 0;
            bool bad = ng == 0;
            // The Miller indices were rounded, so a gpar that is not a lattice vector could still
            // land on an existing G. Comparing the components exposes this. The test on bad keeps
            // g from being read at index 0.
            for (int c = 0; c < 3 && !bad; ++c) bad = std::abs(g(c + 1, ng) - gtr[c]) > 1e-6;
            if (bad) {
              // No G vector of the set for this index: its components print as zeros.
              const double gng[3] = {ng > 0 ? g(1, ng) : 0.0, ng > 0 ? g(2, ng) : 0.0,
                                     ng > 0 ? g(3, ng) : 0.0};
              listio::writel(6, " error: translated G=", gtr[0], gtr[1], gtr[2],
                             " with crystal coordinates", m1, m2, m3, " corresponds to ng=", ng,
                             " but G(ng)=", gng[0], gng[1], gng[2]);
              listio::writel(6, " probably because G_par is NOT", " a reciprocal lattice vector ");
              listio::writel(6, " Possible choices as smallest ", " G_par:");
              for (int i = 1; i <= std::min(50, ngm); ++i)
                listio::writel(6, " i=", i, "   G=", g(1, i), g(2, i), g(3, i));
              errore(routine, "wrong g", 1);
            }
            map_g(ig) = ng;
          }
        }
        // The partner's bands on the local G list.
        if (!closing) {
          spread(evc, kpar, occ, par, [&](int ig) { return kps::igk_k(ig, kpar); });
        } else if (local_path) {
          spread(evc, kpar, occ, par, [&](int ig) { return map_g(ig); });
        } else {
          par.fill(0.0);
          for (int nb = 1; nb <= nbnd; ++nb) {
            if (!occ[nb]) continue;
            // One band at a time passes through the global array: each process writes its own
            // coefficients at their shifted global positions, the sum over the band group
            // completes the band, and each process then picks the entries of its local G list. The
            // array must be cleared for each band, or the previous one would be summed in again.
            aux_g.fill(0.0);
            for (int ig = 1; ig <= npw1; ++ig) {
              const int to = bp::mapgm_global(gvect::ig_l2g(kps::igk_k(ig, kpar)), gdir);
              if (to == 0) errore(routine, "wrong gtr", 1);
              aux_g(to) = evc(ig, nb);
              if (npol == 2) aux_g(ngm_g + to) = evc(npwx + ig, nb);
            }
            mp::mp_sum(aux_g, mp_bands::bgrp_comm);
            for (int ig = 1; ig <= ngm; ++ig) {
              par(ig, nb) = aux_g(gvect::ig_l2g(ig));
              if (npol == 2) par(ngm + ig, nb) = aux_g(ngm_g + gvect::ig_l2g(ig));
            }
          }
        }
        spread(psi, k, occ, cur, [&](int ig) { return kps::igk_k(ig, k); });
        // mat = cur^H par over the local G list, summed over the band group.
        const cplx one = 1.0, zero = 0.0;
        if (ldg > 0)
          cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nbnd,
                      static_cast<int>(ldg), &one, cur.data(), static_cast<int>(cur.extent(1)),
                      par.data(), static_cast<int>(par.extent(1)), &zero, mat.data(), nbnd);
        else
          mat.fill(0.0);
        // A process without G vectors contributes a zero matrix but still has to join this sum,
        // since it is collective over the band group.
        mp::mp_sum(mat, mp_bands::bgrp_comm);
        // Rows and columns of unoccupied bands are zero here. A 1 on their diagonal makes the
        // determinant that of the occupied block: with three bands of which two are occupied it is
        // the 2 x 2 determinant times 1.
        for (int nb = 1; nb <= nbnd; ++nb)
          if (!occ[nb]) mat(nb, nb) = 1.0;
        // The augmentation is added after the sum over the band group, which would otherwise sum
        // this term over the processes as well. It skips unoccupied bands, so their unit rows and
        // columns remain intact.
        if (okvan) {
          for (int na = 1; na <= nat; ++na) {
            const int nt = ions_base::ityp(na);
            if (!uspp_param::upf(nt).is_ultrasoft) continue;
            const int off = uspp::indv_ijkb0(na), nh = uspp_param::nh(nt);
            for (int nb = 1; nb <= nbnd; ++nb) {
              if (!occ[nb]) continue;
              for (int mb = 1; mb <= nbnd; ++mb) {
                if (!occ[mb]) continue;
                cplx sum = 0.0;
                for (int ih = 1; ih <= nh; ++ih)
                  for (int jh = 1; jh <= nh; ++jh)
                    if (lspinorb) {
                      // Inside this block is and js are spinor components, and is hides the spin
                      // channel of the outer loop. The pair is = 2, js = 1 reads block 3.
                      for (int is = 1; is <= 2; ++is)
                        for (int js = 1; js <= 2; ++js)
                          sum += std::conj(bec0(off + ih, is, mb)) * bec1(off + jh, js, nb) *
                                 q_dk_so(ih, jh, 2 * (is - 1) + js, nt);
                    } else {
                      // Collinear, or spinors without spin-orbit: the augmentation is diagonal
                      // in the spinor components.
                      cplx pp = 0.0;
                      for (int is = 1; is <= npol; ++is)
                        pp += std::conj(bec0(off + ih, is, mb)) * bec1(off + jh, is, nb);
                      sum += pp * q_dk(ih, jh, nt);
                    }
                mat(mb, nb) += sum * dk_phase[na];
              }
            }
          }
        }
        const lapack_int info = LAPACKE_zgetrf_work(
            LAPACK_COL_MAJOR, nbnd, nbnd, reinterpret_cast<lapack_complex_double*>(mat.data()),
            nbnd, ipiv.data());
        // The call is made in the successful case too, with the code 0. A positive info means an
        // exactly zero pivot, hence a singular overlap, and a negative one an illegal argument;
        // both stop the run through the absolute value.
        errore(routine, "error in factorization", std::abs(static_cast<int>(info)));
        cplx det = 1.0;
        // The determinant is the product of the diagonal of U, since L has a unit diagonal, and
        // each row exchange flips its sign. The pivots count from 1: for two bands, pivots 2, 2
        // mean one exchange and a factor -1.
        for (int i = 1; i <= nbnd; ++i) {
          det *= mat(i, i);
          if (ipiv[i - 1] != i) det = -det;
        }
        zeta *= det;
      }
      phase[s] = std::arg(zeta);
      // The modulus of zeta is dropped, so that a string enters the average with its k-point
      // weight and not with the size of its overlaps.
      cphase[s] = cplx(std::cos(phase[s]), std::sin(phase[s]));
    }
    // Every string phase on the branch nearest to the weighted average direction.
    cplx avg = 0.0;
    for (int s = (is - 1) * nkort + 1; s <= is * nkort; ++s) avg += wstring[s] * cphase[s];
    const double theta0 = std::atan2(avg.imag(), avg.real());
    double total = 0.0;
    for (int s = (is - 1) * nkort + 1; s <= is * nkort; ++s) {
      // Averaging raw angles would fail near the cut at pi. Two strings of weight 1/2 with phases
      // 3.1 and -3.1 have a naive mean of 0; here avg points along pi, the phases become 3.1 and
      // 3.183, and their mean is pi.
      phase[s] = theta0 + std::arg(cphase[s] / avg);
      total += wstring[s] * phase[s];
    }
    if (is == 1)
      phase_up = total;
    else
      phase_dw = total;
  }
  const int nspin = spin_layout::nspin;
  // Without spin polarization both spins fill the same bands and share one phase. For nspin = 4
  // the spinor bands already hold all electrons, so the second term is zero.
  if (nspin == 1) phase_dw = phase_up;
  if (nspin == 4) phase_dw = 0.0;
  const double pdl_up = phase_up / twopi, pdl_dw = phase_dw / twopi;
  // A string phase is defined up to 1 in units of 2 pi. With nspin = 1 the two equal spin phases
  // jump together, so their sum is defined modulo 2.
  int mod_elec = nspin == 1 ? 2 : 1;
  const double pdl_elec = reduce(pdl_up + pdl_dw, mod_elec);

  // Ionic phase.
  std::vector<double> pdl_ion(nat + 1);
  std::vector<int> mod_ion(nat + 1);
  bool any_odd = false;
  double pdl_ion_tot = 0.0;
  for (int na = 1; na <= nat; ++na) {
    const double z = ions_base::zv[ions_base::ityp(na) - 1];
    // Moving an atom by a lattice vector changes its phase by an integer multiple of its charge,
    // which is even for an even charge. With gpar.tau = 0.3, a charge of 4 gives 1.2, reduced to
    // -0.8 (mod 2), and a charge of 3 gives 0.9, reduced to -0.1 (mod 1).
    mod_ion[na] = nint(z) % 2 != 0 ? 1 : 2;
    any_odd = any_odd || mod_ion[na] == 1;
    const auto& tau = ions_base::tau;
    pdl_ion[na] = reduce(z * (tau(1, na) * gpar[0] + tau(2, na) * gpar[1] + tau(3, na) * gpar[2]),
                         mod_ion[na]);
    pdl_ion_tot += pdl_ion[na];
  }
  // One ion with modulus 1 is enough to lower the modulus of the whole sum to 1.
  const int mod_ion_tot = any_odd ? 1 : 2;
  pdl_ion_tot = reduce(pdl_ion_tot, mod_ion_tot);
  // The sum is not reduced again, so it may exceed half the modulus: 0.4 + 0.4 stays 0.8 (mod 1).
  const double pdl_tot = pdl_ion_tot + pdl_elec;
  const int mod_tot = any_odd ? 1 : (nspin == 1 ? 2 : 1);
  bp::berry_phase_total = pdl_tot;
  // These phases are in radians and start at index 1, with element 0 unused, while the total above
  // is in units of 2 pi.
  bp::string_phases = phase;

  // Polarization.
  double a[3], amod = 0.0;
  for (int c = 0; c < 3; ++c) {
    a[c] = cell_base::at(c + 1, gdir);
    amod += a[c] * a[c];
  }
  amod = std::sqrt(amod);
  const double rmod = amod * cell_base::alat;
  // One unit of phase corresponds to one electron charge moved by the full lattice vector: a total
  // of 0.25 with a vector of 10 bohr gives 2.5 e bohr, defined modulo 10 when mod_tot is 1.
  const double pola = pdl_tot * rmod, mod_pola = mod_tot * rmod;
  const double pola_b = pola / cell_base::omega, mod_b = mod_pola / cell_base::omega;

  // Report.
  edit::writef(out, "(/,21X,'K-POINTS STRINGS USED IN CALCULATIONS')");
  edit::writef(out, "(21X,37('~'),/)");
  edit::writef(out, "(7X,'G-vector along string (2 pi/a):',3F9.5)", gpar[0], gpar[1], gpar[2]);
  edit::writef(out, "(7X,'Modulus of the vector (1/bohr):',F9.5)", tpiba * gparmod);
  edit::writef(out, "(7X,'Number of k-points per string:',I4)", nppstr);
  edit::writef(out, "(7X,'Number of different strings  :',I4)", nkort);
  edit::writef(out, "(2/,31X,'IONIC POLARIZATION')");
  edit::writef(out, "(31X,18('~'),/)");
  edit::writef(out, note_format);
  edit::writef(out, "(2X,76('='))");
  edit::writef(out, "(4X,'Ion',4X,'Species',4X,'Charge',14X,  'Position',16X,'Phase')");
  edit::writef(out, "(2X,76('-'))");
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    // Padding before the cut guarantees exactly two characters, so the table columns stay aligned
    // for one-letter species.
    const std::string label = (ions_base::atm[nt - 1] + "  ").substr(0, 2);
    const auto& tau = ions_base::tau;
    edit::writef(out, "(3X,I3,8X,A2,F12.3,5X,3F8.4,F12.5,' (mod ',I1,')')", na, label,
                 ions_base::zv[nt - 1], tau(1, na), tau(2, na), tau(3, na), pdl_ion[na],
                 mod_ion[na]);
  }
  edit::writef(out, "(2X,76('-'))");
  edit::writef(out, "(47X,'IONIC PHASE: ',F9.5,' (mod ',I1,')')", pdl_ion_tot, mod_ion_tot);
  edit::writef(out, "(2X,76('='))");
  edit::writef(out, "(2/,28X,'ELECTRONIC POLARIZATION')");
  edit::writef(out, "(28X,23('~'),/)");
  edit::writef(out, note_format);
  edit::writef(out, "(2X,76('='))");
  edit::writef(out,
               "(3X,'Spin',4X,'String',5X,'Weight',6X,   'First k-point in string',9X,'Phase')");
  edit::writef(out, "(2X,76('-'))");
  auto string_line = [&](const char* fmt, int s) {
    const int k = (s - 1) * nppstr + 1;
    edit::writef(out, fmt, s, wstring[s], xk(1, k), xk(2, k), xk(3, k), phase[s] / twopi, 1);
  };
  for (int s = 1; s <= nstring / spin_channels; ++s)
    string_line("(3X,' up ',3X,I5,F14.6,4X,3(F8.4),F12.5,' (mod ',I1,')')", s);
  edit::writef(out, "(2X,76('-'))");
  // With a single spin channel the same strings are listed a second time as the down spin. With
  // two channels the second half of the strings belongs to it.
  if (spin_channels == 1)
    for (int s = 1; s <= nstring; ++s)
      string_line("(3X,'down',3X,I5,F14.6,4X,3(F8.4),F12.5,' (mod ',I1,')')", s);
  else
    for (int s = nstring / 2 + 1; s <= nstring; ++s)
      string_line("(3X,'down',3X,I4,F15.6,4X,3(F8.4),F12.5,' (mod ',I1,')')", s);
  edit::writef(out, "(2X,76('-'))");
  if (!noncollin_module::noncolin) {
    edit::writef(out, "(40X,'Average phase (up): ',F9.5,' (mod ',I1,')')", pdl_up, 1);
    edit::writef(out, "(38X,'Average phase (down): ',F9.5,' (mod ',I1,')')", pdl_dw, 1);
    edit::writef(out, "(42X,'ELECTRONIC PHASE: ',F9.5,' (mod ',I1,')')", pdl_elec, mod_elec);
  } else {
    edit::writef(out, "(42X,'Average phase   : ',F9.5,' (mod ',I1,')')", pdl_up, 1);
  }
  edit::writef(out, "(2X,76('='))");
  edit::writef(out, "(2/,31X,'SUMMARY OF PHASES')");
  edit::writef(out, "(31X,17('~'),/)");
  edit::writef(out, "(26X,'Ionic Phase:',F9.5,' (mod ',I1,')')", pdl_ion_tot, mod_ion_tot);
  edit::writef(out, "(21X,'Electronic Phase:',F9.5,' (mod ',I1,')')", pdl_elec, mod_elec);
  edit::writef(out, "(26X,'TOTAL PHASE:',F9.5,' (mod ',I1,')')", pdl_tot, mod_tot);
  edit::writef(out, "(2/,29X,'VALUES OF POLARIZATION')");
  edit::writef(out, "(29X,22('~'),/)");
  edit::writef(out,
               "(    8X,'The calculation of phases done along the direction of vector ',I1,    "
               "/,8X,'of the reciprocal lattice gives the following contribution to',    "
               "/,8X,'the polarization vector (in different units, and being Omega',    "
               "/,8X,'the volume of the unit cell):')",
               gdir);
  edit::writef(out, "(/,11X,'P = ',F11.7,'  (mod ',F11.7,')  (e/Omega).bohr')", pola, mod_pola);
  edit::writef(out, "(/,11X,'P = ',F11.7,'  (mod ',F11.7,')  e/bohr^2')", pola_b, mod_b);
  edit::writef(out, "(/,11X,'P = ',F11.7,'  (mod ',F11.7,')  C/m^2')", pola_b * cm2_per_ebohr2,
               mod_b * cm2_per_ebohr2);
  edit::writef(out,
               "(/,8X,'The polarization direction is:  ( ',   F7.5,' , ',F7.5,' , ',F7.5,' )')",
               a[0] / amod, a[1] / amod, a[2] / amod);
  edit::writef(out, "(/,/,15X,50('=')/,/)");
  stop_clock("c_phase");
}

}  // namespace sorvane
