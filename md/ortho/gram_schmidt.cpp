/*
 * Makes the states S-orthonormal one after another, coefficients and projections changing
 * together. Every band group walks the same global states in the same order: the holder of state i
 * shares it, each group works out the overlaps with the earlier states it holds, and sums across
 * the groups join the parts. The earlier states must be final before state i starts, since its
 * overlaps use their corrected coefficients and projections. The sums are collective, so a group
 * that does not hold the state still takes part with zeros.
 */
#include "md/ortho/gram_schmidt.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "md/tables/projection_rows.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

namespace eb = electrons_base;
using cplx = std::complex<double>;

// Pairs with |qq| at or below this bound add nothing to the augmentation product.
constexpr double qq_small = 9.999999747378752e-06;
// A new S-norm^2 below this fraction of the state's norm^2 before the subtraction marks a state
// that depends linearly on the earlier ones.
constexpr double dependent_fraction = 1.0e-20;

// Completes plane-wave sums, whose coefficients are spread over the processes of one band group; a
// lone process already has the total.
void sum_group(double* x, int n) {
  if (n > 0 && mp_bands::nproc_bgrp > 1)
    MPI_Allreduce(MPI_IN_PLACE, x, n, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
}
// Joins the parts of different band groups. An entry filled by one group and zero in the others
// comes out as a plain copy on all of them.
void sum_cross(double* x, int n) {
  if (n > 0 && mp_bands::nbgrp > 1)
    MPI_Allreduce(MPI_IN_PLACE, x, n, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_cross_comm);
}

// sum over the ultrasoft species, pairs above the threshold and atoms of qq x(row iv) y(row jv).
template <class X, class Y>
double augmented_product(X x, Y y) {
  double s = 0.0;
  for (int sp = 1; sp <= uspp_param::n_ultrasoft; ++sp) {
    const int nh = uspp_param::nh(sp), na = ions_base::na[sp - 1];
    for (int iv = 1; iv <= nh; ++iv)
      for (int jv = 1; jv <= nh; ++jv) {
        const double q = uspp::qq(iv, jv, sp);
        if (!(std::abs(q) > qq_small)) continue;
        for (int a = 1; a <= na; ++a)
          s += q * x(cp_uspp::proj_row(sp, iv, a)) * y(cp_uspp::proj_row(sp, jv, a));
      }
  }
  return s;
}

}  // namespace

void gram_bgrp(fview<const cplx, 2> betae, fview<double, 2> bec, int nkbx, fview<cplx, 2> c,
               int ngwx) {
  start_clock("gram");
  const int ngw = gvecw::ngw, nbspx = eb::nbspx, nus = uspp::nkb_ultrasoft;
  const bool g0 = gvect::first_nonzero_g == 2;
  // csc(1..nbspx) and, after it, the norm^2 of the state before the subtraction.
  std::vector<double> csc(std::size_t(nbspx) + 1), csc2(static_cast<std::size_t>(nbspx));
  std::vector<cplx> ctmp(std::size_t(std::max(ngwx, 1))), cp_tmp(ctmp.size());
  std::vector<double> bec_tmp(std::size_t(std::max(nkbx, 1)));
  auto dot = [&](const cplx* a, const cplx* b) {
    double s = 0.0;
    for (int g = 0; g < ngw; ++g) s += a[g].real() * b[g].real() + a[g].imag() * b[g].imag();
    s *= 2.0;
    // The sum runs over half of the G vectors, so it is doubled, and G=0, which is its own
    // partner, is taken back once: a = b = (1, 0.5) gives 2 * 1.25 - 1 = 1.5.
    if (g0 && ngw > 0) s -= a[0].real() * b[0].real() + a[0].imag() * b[0].imag();
    return s;
  };
  for (int s = 1; s <= eb::nspin; ++s) {
    const int ist = eb::first_updwn[s - 1], nss = eb::nupdwn[s - 1];
    const int first_local = eb::first_updwn_bgrp[s - 1];
    for (int i = ist; i < ist + nss; ++i) {
      const int li = eb::ibgrp_g2l(i);
      // 1. State i on every band group.
      std::fill(cp_tmp.begin(), cp_tmp.end(), cplx(0.0));
      std::fill(csc.begin(), csc.end(), 0.0);
      if (li > 0) std::copy(&c(1, li), &c(1, li) + ngwx, cp_tmp.begin());
      sum_cross(reinterpret_cast<double*>(cp_tmp.data()), 2 * ngwx);
      // 2. Plane-wave overlaps with the earlier states held here.
      for (int k = ist; k < i; ++k) {
        const int lk = eb::ibgrp_g2l(k);
        if (lk > 0 && eb::ispin(k) == eb::ispin(i))
          csc[std::size_t(k - 1)] = dot(&c(1, lk), cp_tmp.data());
      }
      if (li > 0) csc[std::size_t(nbspx)] = dot(cp_tmp.data(), cp_tmp.data());
      // 3. The projections of state i on the ultrasoft projectors.
      if (li > 0 && nus > 0)
        for (int r = 1; r <= nus; ++r) bec(r, li) = dot(&c(1, li), &betae(1, r));
      // 4.
      sum_group(csc.data(), nbspx + 1);
      sum_cross(csc.data(), nbspx + 1);
      if (li > 0) sum_group(&bec(1, li), nus);
      // 5.
      std::fill(bec_tmp.begin(), bec_tmp.end(), 0.0);
      if (li > 0) std::copy(&bec(1, li), &bec(1, li) + nkbx, bec_tmp.begin());
      sum_cross(bec_tmp.data(), nkbx);
      // 6. Augmentation overlaps: csc(k) = <c_k|S|c_i>.
      std::fill(csc2.begin(), csc2.end(), 0.0);
      for (int k = ist; k < i; ++k) {
        const int lk = eb::ibgrp_g2l(k);
        if (lk > 0 && eb::ispin(k) == eb::ispin(i))
          csc2[std::size_t(k - 1)] =
              augmented_product([&](int r) { return bec_tmp[std::size_t(r - 1)]; },
                                [&](int r) { return bec(r, lk); });
      }
      sum_cross(csc2.data(), nbspx);
      for (int k = 0; k < nbspx; ++k) csc[std::size_t(k)] += csc2[std::size_t(k)];
      // 7. Compacted overlaps; the projections corrected.
      std::fill(bec_tmp.begin(), bec_tmp.end(), 0.0);
      int nk = 0;
      for (int k = ist; k < i; ++k) {
        const int lk = eb::ibgrp_g2l(k);
        if (lk <= 0) continue;
        const double v = csc[std::size_t(k - 1)];
        // Packing in place works since nk is at most k - 1 here, so no unread overlap is
        // overwritten. If states 2 and 4 are held, their overlaps end up in slots 0 and 1.
        csc[std::size_t(nk++)] = v;
        for (int r = 1; r <= nkbx; ++r) bec_tmp[std::size_t(r - 1)] -= v * bec(r, lk);
      }
      sum_cross(bec_tmp.data(), nkbx);
      if (li > 0)
        for (int r = 1; r <= nkbx; ++r) bec(r, li) += bec_tmp[std::size_t(r - 1)];
      // 8. The new coefficients.
      std::fill(ctmp.begin(), ctmp.end(), cplx(0.0));
      if (li > 0) std::copy(&c(1, li), &c(1, li) + ngwx, ctmp.begin());
      // The packed overlaps pair with nk adjacent columns from first_local, so the held states of
      // a spin must sit there in global order. The overlaps are real, which lets complex columns
      // be treated as 2 ngw reals.
      if (nk > 0 && ngw > 0)
        cblas_dgemv(CblasColMajor, CblasNoTrans, 2 * ngw, nk, -1.0,
                    reinterpret_cast<const double*>(&c(1, first_local)), 2 * ngwx, csc.data(), 1,
                    1.0, reinterpret_cast<double*>(ctmp.data()), 1);
      // The holder contributes the state minus its own share and the other groups just minus
      // theirs, so the sum is the state with all earlier ones removed.
      sum_cross(reinterpret_cast<double*>(ctmp.data()), 2 * ngwx);
      // 9. The S-norm.
      if (li > 0) {
        std::copy(ctmp.begin(), ctmp.begin() + ngwx, &c(1, li));
        double anorm = dot(&c(1, li), &c(1, li));
        sum_group(&anorm, 1);
        // bec already carries the subtraction of step 7, so this part needs neither new
        // projections nor a sum over the band group.
        anorm +=
            augmented_product([&](int r) { return bec(r, li); }, [&](int r) { return bec(r, li); });
        const double before = csc[std::size_t(nbspx)];
        // Both tests are negated so that a NaN norm stops the run as well.
        if (!(anorm > dependent_fraction * before) || !(anorm > 0.0))
          errore(
              " gram ",
              " linearly dependent states: the S-norm of state " + std::to_string(i) + " vanishes ",
              i);
        const double inv = 1.0 / std::sqrt(anorm);
        cblas_dscal(2 * ngw, inv, reinterpret_cast<double*>(&c(1, li)), 1);
        cblas_dscal(nkbx, inv, &bec(1, li), 1);
      }
    }
  }
  stop_clock("gram");
}

}  // namespace sorvane
