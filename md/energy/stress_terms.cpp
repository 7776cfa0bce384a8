// The stress pieces of swirl (see stress_terms.hpp).
#include "md/energy/stress_terms.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/geometry/grid_packing.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/tables/local_pseudo.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "md/tables/projection_rows.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

using cplx = cplx_st;
namespace eb = electrons_base;

// The single-precision threshold of the augmentation integrals.
constexpr double qq_small = 9.999999747378752e-06;

// The sum is done in place, so on return every rank of comm holds the same total in x. It is
// collective: each rank must call it with the same n, and n must fit an int. An empty array or a
// null communicator leaves x as it is.
void sum_over(double* x, std::size_t n, MPI_Comm comm) {
  if (n > 0 && comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, x, int(n), MPI_DOUBLE, MPI_SUM, comm);
}

// Only a lower bound is checked. Callers read or write the first six elements and ignore the rest
// of a longer span.
void need_six(std::span<const double> t, const char* routine) {
  if (t.size() < 6) errore(routine, "a six-component tensor is needed", 1);
}

}  // namespace

// Unpacks t into a full symmetric matrix and multiplies by the transpose of ainv. For t = (1, 0,
// 0, 0, 0, 0) only s[0][0] is set, so out(1, j) = ainv(j, 1) and the other rows are zero. out must
// not share storage with ainv, which is still read while out is written.
void strain_to_cell(std::span<const double> t, fview<const double, 2> ainv, fview<double, 2> out) {
  need_six(t, "strain_to_cell");
  double s[3][3];
  for (int m = 0; m < 6; ++m) {
    // The index tables are 1-based and s is 0-based, hence the -1. A diagonal component is simply
    // written twice with the same value, so it is not doubled.
    s[voigt_alpha[m] - 1][voigt_beta[m] - 1] = t[m];
    s[voigt_beta[m] - 1][voigt_alpha[m] - 1] = t[m];
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double v = 0.0;
      for (int k = 1; k <= 3; ++k) v += s[i - 1][k - 1] * ainv(j, k);
      out(i, j) = v;
    }
}

void pstress_conv(std::span<const double> t, fview<const double, 2> ainv, fview<double, 2> out) {
  need_six(t, "pstress_conv");
  // The sum works in place and t is const, so it runs on a local copy. The call is collective over
  // the band group.
  std::array<double, 6> s{};
  std::copy(t.begin(), t.begin() + 6, s.begin());
  if (mp_bands::nproc_bgrp > 1) sum_over(s.data(), 6, mp_bands::bgrp_comm);
  strain_to_cell(s, ainv, out);
}

// Builds the spin-summed charge and its strain derivative, then hands both to stress_local_x. At
// fixed electron number the density varies as 1/omega, so only the diagonal components 1, 4 and 6
// (xx, yy, zz) are non-zero.
void pseudo_stress_x(std::span<double> dps, double epseu, fview<const double, 2> gagb,
                     fview<const cplx, 2> sfac, fview<const cplx, 2> rhog, double omega) {
  const int ngm = gvect::ngm, nspin = int(rhog.extent(2));
  farray<cplx, 1> rhotmp(std::max(ngm, 1));
  farray<cplx, 2> drhot(std::max(ngm, 1), 6);
  for (int ig = 1; ig <= ngm; ++ig) {
    // The accumulation relies on a new farray starting at zero, and so do components 2, 3 and 5 of
    // drhot, which are never written here.
    for (int s = 1; s <= nspin; ++s) rhotmp(ig) += rhog(ig, s);
    for (int m : {1, 4, 6}) drhot(ig, m) = -rhotmp(ig);
  }
  stress_local_x(dps, epseu, gagb, sfac, std::as_const(rhotmp).view(), std::as_const(drhot).view(),
                 omega);
}

// The Hartree term acts on the total charge, electrons plus Gaussian ions, so both rhot and drhot
// are completed with the ionic part before stress_hartree_x is called.
void stress_har_x(std::span<double> dh, double eh, fview<const cplx, 2> sfac,
                  fview<const cplx, 2> rhog, fview<const double, 2> gagb, double omega) {
  const int ngm = gvect::ngm, ngms = gvecs::ngms, nspin = int(rhog.extent(2));
  farray<cplx, 1> rhot(std::max(ngm, 1));
  farray<cplx, 2> drhot(std::max(ngm, 1), 6);
  for (int ig = 1; ig <= ngm; ++ig) {
    // e holds the electrons alone. drhot takes -e here, before the ions enter rhot, because
    // add_drhoph_x supplies the whole ionic derivative, including its own -rho on the diagonal.
    // Using the final rhot for drhot would count that part twice.
    cplx e{};
    for (int s = 1; s <= nspin; ++s) e += rhog(ig, s);
    rhot(ig) = e;
    for (int m : {1, 4, 6}) drhot(ig, m) = -e;
  }
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ig = 1; ig <= std::min(ngms, ngm); ++ig)
      rhot(ig) += sfac(ig, is) * local_pseudo::rhops(ig, is);
  // This adds to drhot, so it must come after the electron part is set and before the Hartree sum
  // reads it.
  add_drhoph_x(drhot.view(), sfac, gagb);
  stress_hartree_x(dh, eh, sfac, std::as_const(rhot).view(), std::as_const(drhot).view(), gagb,
                   omega);
}

// Every process of the band group has to call this, not just the one that prints, because each of
// the eight matrices needs its own reduction.
void stress_debug(int unit, std::span<const double> dekin, std::span<const double> dh,
                  std::span<const double> dsr, std::span<const double> dps,
                  std::span<const double> denl, std::span<const double> dxc,
                  fview<const double, 2> box) {
  for (const auto t : {dekin, dh, dsr, dps, denl, dxc}) need_six(t, "stress_debug");
  // S summed over the band group, times box.
  auto summed = [&](std::array<double, 6> t) {
    // t is the lambda's own copy, so the caller's arrays keep their per-process shares.
    if (mp_bands::nproc_bgrp > 1) sum_over(t.data(), 6, mp_bands::bgrp_comm);
    double sm[3][3];
    for (int m = 0; m < 6; ++m) {
      sm[voigt_alpha[m] - 1][voigt_beta[m] - 1] = t[m];
      sm[voigt_beta[m] - 1][voigt_alpha[m] - 1] = t[m];
    }
    farray<double, 2> out(3, 3);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        for (int k = 1; k <= 3; ++k) out(i, j) += sm[i - 1][k - 1] * box(k, j);
    return out;
  };
  std::array<double, 6> kin{}, h{}, sr{}, ps{}, nl{}, xc{}, elec{}, all{};
  for (int m = 0; m < 6; ++m) {
    kin[m] = dekin[m];
    h[m] = dh[m];
    sr[m] = dsr[m];
    ps[m] = dps[m];
    nl[m] = denl[m];
    xc[m] = dxc[m];
    elec[m] = dh[m] + dsr[m];
    all[m] = dekin[m] + dh[m] + dsr[m] + dps[m] + denl[m] + dxc[m];
  }
  // The reductions run in this fixed order on all processes and must stay ahead of the return
  // below. The order also has to match titles, since the two arrays are paired by index.
  const farray<double, 2> pieces[8] = {summed(all), summed(kin), summed(elec), summed(h),
                                       summed(sr),  summed(ps),  summed(nl),   summed(xc)};
  if (!io_roles.image_io) return;
  const char* titles[8] = {
      "derivative of e(tot)", "derivative of e(kin)", "derivative of e(electrostatic)",
      "derivative of e(h)",   "derivative of e(sr)",  "derivative of e(ps)",
      "derivative of e(nl)",  "derivative of e(xc)"};
  for (int k = 0; k < 8; ++k) {
    listio::writel(unit, titles[k]);
    print_stress_matrix(unit, pieces[k].view());
  }
}

// stress must not be the same storage as dedh: row i of dedh is read again for each j, after
// stress(i, 1) has already been written.
void compute_stress_x(fview<double, 2> stress, fview<const double, 2> dedh,
                      fview<const double, 2> h, double omega) {
  // Written as a negated comparison so that a NaN volume is rejected together with zero and
  // negative ones.
  if (!(omega > 0.0)) errore("compute_stress_x", "the cell volume must be positive", 1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      stress(i, j) =
          -(1.0 / omega) * (dedh(i, 1) * h(j, 1) + dedh(i, 2) * h(j, 2) + dedh(i, 3) * h(j, 3));
}

// Accumulates |c|^2 g_alpha g_beta band by band in units of tpiba2, then scales by occupation and
// by the common factor -2. The first six elements of dekin are overwritten, not added to.
void stress_kin_x(std::span<double> dekin, fview<const cplx, 2> c, fview<const double, 1> f) {
  need_six(dekin, "stress_kin_x");
  std::fill(dekin.begin(), dekin.begin() + 6, 0.0);
  // g0 is 2 on the process whose first vector is G = 0 and 1 elsewhere, so the loops skip that
  // vector.
  const int ngw = gvecw::ngw, g0 = gvect::first_nonzero_g, nb = eb::nbsp_bgrp;
  if (c.extent(2) < nb || f.size() < static_cast<std::size_t>(nb))
    errore("stress_kin_x", "fewer states than the band group", 1);
  const double tpiba2 = cell_base::tpiba2;
  std::vector<double> a(std::size_t(std::max(ngw, 1)), 1.0);
  // ef stays zero when q2sigma is not positive, which avoids the division and leaves all weights
  // at 1.
  const double ef =
      gvecw::q2sigma > 0.0 ? 2.0 * gvecw::qcutz / (gvecw::q2sigma * 1.7724538509055159) : 0.0;
  if (ef > 0.0)
    for (int ig = g0; ig <= ngw; ++ig) {
      // x is zero where the kinetic energy argument equals ecfixed. The weight peaks there at 1 +
      // ef and falls back towards 1 on both sides; at x = 1 it is about 1 + 0.37 ef.
      const double x = (tpiba2 * gvect::gg(ig) - gvecw::ecfixed) / gvecw::q2sigma;
      a[ig - 1] = 1.0 + ef * std::exp(-x * x);
    }
  for (int b = 1; b <= nb; ++b) {
    std::array<double, 6> k{};
    for (int ig = g0; ig <= ngw; ++ig) {
      // std::norm is the squared modulus, not its root.
      const double w = a[ig - 1] * std::norm(c(ig, b));
      for (int m = 0; m < 6; ++m)
        k[m] += w * gvect::g(voigt_alpha[m], ig) * gvect::g(voigt_beta[m], ig);
    }
    for (int m = 0; m < 6; ++m) dekin[m] += f(b) * k[m] * tpiba2;
  }
  // The sign and the 2 come from the strain derivative of |G|^2, which is -2 G_alpha G_beta.
  for (int m = 0; m < 6; ++m) dekin[m] *= -2.0;
}

// The component is the first index here, while drhot has it second. tpiba2 is already included, so
// users of gagb must not apply it again.
void compute_gagb_x(fview<double, 2> gagb, fview<const double, 2> g, int n, double tpiba2) {
  for (int ig = 1; ig <= n; ++ig)
    for (int m = 0; m < 6; ++m)
      gagb(m + 1, ig) = g(voigt_alpha[m], ig) * g(voigt_beta[m], ig) * tpiba2;
}

// An ionic Gaussian responds to strain in two ways. Its 1/omega prefactor gives -rho on the
// diagonal, and its width factor, through |G|^2, gives a gagb term in all six components. The
// result is added, so drhot must be initialised by the caller.
void add_drhoph_x(fview<cplx, 2> drhot, fview<const cplx, 2> sfac, fview<const double, 2> gagb) {
  const int ngms = gvecs::ngms, nsp = ions_base::nsp;
  const auto& rhops = local_pseudo::rhops;
  for (int m : {1, 4, 6})
    for (int is = 1; is <= nsp; ++is)
      for (int ig = 1; ig <= ngms; ++ig) drhot(ig, m) -= sfac(ig, is) * rhops(ig, is);
  for (int ig = 1; ig <= ngms; ++ig) {
    cplx p{};
    for (int is = 1; is <= nsp; ++is) {
      const double rc = ions_base::rcmax[is - 1];
      // For rc = 2 one species contributes 4 rhops sfac, which the factor -0.5 turns into -2 rhops
      // sfac. Subtracting gagb times that adds 2 gagb rhops sfac to drhot.
      p += rc * rc * rhops(ig, is) * sfac(ig, is);
    }
    p *= -0.5;
    for (int m = 1; m <= 6; ++m) drhot(ig, m) -= gagb(m, ig) * p;
  }
}

// Applies the product rule to potential times charge: one term has the potential with the strained
// charge, the other the strained potential with the charge. dps is overwritten with this process's
// share.
void stress_local_x(std::span<double> dps, double /*epseu*/, fview<const double, 2> gagb,
                    fview<const cplx, 2> sfac, fview<const cplx, 1> rhotmp,
                    fview<const cplx, 2> drhot, double omega) {
  need_six(dps, "stress_local_x");
  const int ngms = gvecs::ngms, nsp = ions_base::nsp, gs = gvect::first_nonzero_g;
  std::array<cplx, 6> d{};
  for (int ig = gs; ig <= ngms; ++ig) {
    cplx v{}, w{};
    for (int is = 1; is <= nsp; ++is) {
      // v is the local potential of all species at this G vector, and w the matching sum of dvps,
      // which is used as a derivative with respect to |G|^2.
      v += local_pseudo::vps(ig, is) * sfac(ig, is);
      w += local_pseudo::dvps(ig, is) * sfac(ig, is);
    }
    for (int m = 1; m <= 6; ++m) {
      // The 2 counts G and -G together, since one of each pair is stored. In the next line it is
      // multiplied by the 2 of d|G|^2 = -2 gagb, giving 4 and the minus sign.
      d[m - 1] += v * 2.0 * std::conj(drhot(ig, m));
      d[m - 1] -= gagb(m, ig) * w * 4.0 * std::conj(rhotmp(ig));
    }
  }
  // G = 0 has no partner, so it enters once, without the factor 2. Its gagb is zero, which removes
  // the dvps term. Only the process that holds G = 0 has gs == 2.
  if (gs == 2 && ngms >= 1) {
    cplx v0{};
    for (int is = 1; is <= nsp; ++is) v0 += local_pseudo::vps(1, is) * sfac(1, is);
    for (int m = 1; m <= 6; ++m) d[m - 1] += v0 * std::conj(drhot(1, m));
  }
  for (int m = 0; m < 6; ++m) dps[m] = omega * d[m].real();
}

// Differentiates |rho|^2 / |G|^2 times the volume. The change of 1/|G|^2 gives the u * u term, the
// change of the charge gives the drhot term, and the change of the volume gives eh on the
// diagonal.
void stress_hartree_x(std::span<double> dh, double eh, fview<const cplx, 2> /*sfac*/,
                      fview<const cplx, 1> rhot, fview<const cplx, 2> drhot,
                      fview<const double, 2> gagb, double omega) {
  need_six(dh, "stress_hartree_x");
  const int ngm = gvect::ngm, gs = gvect::first_nonzero_g;
  const double tpiba2 = cell_base::tpiba2;
  std::array<cplx, 6> d{};
  // G = 0 has to be left out because u would divide by zero.
  for (int ig = gs; ig <= ngm; ++ig) {
    const double u = 1.0 / (gvect::gg(ig) * tpiba2);
    const double r2 = std::norm(rhot(ig));
    for (int m = 1; m <= 6; ++m)
      d[m - 1] += gagb(m, ig) * r2 * u * u + u * rhot(ig) * std::conj(drhot(ig, m));
  }
  constexpr double eightpi = 25.132741228718345;
  for (int m = 0; m < 6; ++m) dh[m] = eightpi * omega * d[m].real();
  // eh is already the full energy, so only one rank may add it; otherwise the later band-group sum
  // would count it once per process. Indices 0, 3 and 5 are xx, yy and zz.
  if (mp_bands::bgrp_rank == 0) {
    dh[0] += eh;
    dh[3] += eh;
    dh[5] += eh;
  }
}

// Gathers the projections for the local block of columns, forms the 3 x 3 matrix F atom by atom
// with one matrix product each, sums it over the band group and adds F h^T / omega to stress.
// Processes without a block of multipliers skip the products but still take part in both sums.
void nlfh_x(fview<double, 2> stress, fview<const double, 2> bec_bgrp, fview<const double, 4> dbec,
            fview<const double, 3> lambda, std::span<const la_descriptor> descla) {
  const int nspin = eb::nspin, nkb = int(bec_bgrp.extent(1));
  if (int(descla.size()) < nspin) errore("nlfh_x", "a layout for every spin is needed", nspin);
  // B is the common block size of all spins and also the stride of dbec's second index, where row
  // r of spin s sits at (s - 1) * B + r. Starting from 1 keeps the array extents valid.
  int B = 1;
  bool any_active = false;
  for (int s = 0; s < nspin; ++s) {
    B = std::max(B, descla[std::size_t(s)].nrcx);
    any_active = any_active || descla[std::size_t(s)].active > 0;
  }
  farray<double, 3> bec(std::max(nkb, 1), B, nspin);
  for (int s = 1; s <= nspin; ++s) {
    const la_descriptor& d = descla[std::size_t(s - 1)];
    if (d.active <= 0) continue;
    const int off = eb::first_updwn[s - 1] - 1;
    for (int c = 1; c <= d.nc; ++c) {
      // Converts a block column to a global state and then to a local band. With a spin starting
      // at state 5 and first_col = 3, column 1 is state 4 + 3 + 1 - 1 = 7. A result below 1 means
      // that this band group does not hold the state, and the column stays zero.
      const int b = eb::ibgrp_g2l(off + d.first_col + c - 1);
      if (b >= 1)
        for (int r = 1; r <= nkb; ++r) bec(r, c, s) = bec_bgrp(r, b);
    }
  }
  // Each state's column is filled only where it is held, so the sum over band groups completes
  // bec. The call stays outside the active test because all members must join it.
  if (mp_bands::nbgrp > 1) sum_over(bec.data(), bec.size(), mp_bands::bgrp_cross_comm);
  // Inactive processes never read dbec or lambda, so undersized arrays are accepted there.
  if (any_active && (dbec.extent(1) < nkb || dbec.extent(2) < long(nspin) * B ||
                     lambda.extent(1) < B || lambda.extent(3) < nspin))
    errore("nlfh_x", "dbec or lambda smaller than the blocks of the multipliers", 1);

  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<double, 2> x, y, t;
  if (any_active) {
    x.allocate(nhm, B);
    y.allocate(B, nhm);
    t.allocate(B, B);
  }
  double F[3][3] = {};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int is = 1; is <= uspp_param::n_ultrasoft; ++is) {
        const int nh = uspp_param::nh(is);
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
          for (int s = 1; s <= nspin; ++s) {
            const la_descriptor& d = descla[std::size_t(s - 1)];
            if (d.active <= 0 || nh < 1) continue;
            // x is accumulated over jv and must restart from zero for each atom and spin.
            x.fill(0.0);
            y.fill(0.0);
            for (int iv = 1; iv <= nh; ++iv)
              for (int jv = 1; jv <= nh; ++jv) {
                const double q = uspp::qq(iv, jv, is);
                // Negligible augmentation integrals are skipped, which saves a column loop for
                // each of them.
                if (!(std::abs(q) > qq_small)) continue;
                const int pj = cp_uspp::proj_row(is, jv, ia);
                for (int c = 1; c <= d.nc; ++c) x(iv, c) += q * bec(pj, c, s);
              }
            for (int iv = 1; iv <= nh; ++iv) {
              const int pi = cp_uspp::proj_row(is, iv, ia);
              for (int r = 1; r <= d.nr; ++r) y(r, iv) = dbec(pi, (s - 1) * B + r, i, j);
            }
            if (d.nr < 1 || d.nc < 1) continue;
            // Computes t = y x, that is, the sum over projectors iv of dbec times (qq bec). The
            // leading dimensions are the allocated B and nhm, not the current nr and nh.
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, d.nr, d.nc, nh, 1.0, y.data(), B,
                        x.data(), nhm, 0.0, t.data(), B);
            double sum = 0.0;
            for (int c = 1; c <= d.nc; ++c)
              for (int r = 1; r <= d.nr; ++r) sum += 2.0 * t(r, c) * lambda(r, c, s);
            F[i - 1][j - 1] += sum;
          }
      }
  // Reached by inactive processes too, with F zero. F is one contiguous block of nine doubles.
  sum_over(&F[0][0], 9, mp_bands::bgrp_comm);
  // F is stored row-major here: F[i][j] is dE/dh(i, j).
  const auto& h = cell_base::h;
  const double omega = cell_base::omega;
  double add[3][3] = {};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double v = 0.0;
      for (int k = 1; k <= 3; ++k) v += F[i - 1][k - 1] * h(j, k);
      add[i - 1][j - 1] = v / omega;
      stress(i, j) += add[i - 1][j - 1];
    }
  if (control_flags::iverbosity > 1 && io_roles.image_io) {
    const int u = io_roles.out_unit;
    listio::writel(u);
    listio::writel(u, "constraints contribution to stress");
    farray<double, 2> m(3, 3), k(3, 3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        // The first printed matrix is -F, the second the added stress; au_gpa * 10 converts the
        // latter to kbar.
        m(i, j) = -F[i - 1][j - 1];
        k(i, j) = add[i - 1][j - 1] * au_gpa * 10.0;
      }
    print_stress_matrix(u, m.view());
    print_stress_matrix(u, k.view());
  }
}

void print_stress_matrix(int unit, fview<const double, 2> m) {
  // The values are passed row by row to match the three output lines.
  edit::writef(unit,
               "(1x,f12.5,1x,f12.5,1x,f12.5/1x,f12.5,1x,f12.5,1x,f12.5/1x,f12.5,1x,f12.5,1x,f12."
               "5//)",
               m(1, 1), m(1, 2), m(1, 3), m(2, 1), m(2, 2), m(2, 3), m(3, 1), m(3, 2), m(3, 3));
}

// Sets the volume part of the derivative first, then adds the augmentation part. For each of the
// nine cell components the box contributions of all atoms are gathered on the dense grid v, read
// off in real space, and transformed once to G space.
void drhov(fview<const int, 2> irb, fview<const cplx, 2> eigrb, fview<const double, 3> rhovan,
           fview<const double, 5> drhovan, fview<const cplx, 2> rhog, fview<const double, 2> rhor,
           fview<cplx, 4> drhog, fview<double, 4> drhor) {
  const auto& dense = fft_base::dfft_dense;
  const int nspin = int(rhor.extent(2)), ngm = gvect::ngm, nnr = dense.nnr;
  if (drhor.extent(1) < nnr || drhor.extent(2) < nspin || drhog.extent(1) < ngm ||
      drhog.extent(2) < nspin || drhor.extent(3) < 3 || drhog.extent(4) < 3)
    errore("drhov", "drhor or drhog smaller than the grid, G vectors and spins", 1);
  const auto& ainv = cell_base::ainv;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int s = 1; s <= nspin; ++s) {
        // -ainv(j, i) is the derivative of ln(1/omega) with respect to h(i, j). These assignments
        // overwrite drhor and drhog, so they must precede the additions below.
        const double a = -ainv(j, i);
        for (int r = 1; r <= nnr; ++r) drhor(r, s, i, j) = a * rhor(r, s);
        for (int ig = 1; ig <= ngm; ++ig) drhog(ig, s, i, j) = a * rhog(ig, s);
      }
  const int nsp_us = uspp_param::n_ultrasoft;
  if (nsp_us == 0) return;
  const auto& box = smallbox_grid_dim::dfftb;
  const int ngb = smallbox_gvec::ngb;
  std::vector<cplx> v(std::size_t(std::max(nnr, 1)));
  std::vector<cplx> qgbt(std::size_t(std::max(ngb, 1)) * 2), qv(std::size_t(std::max(box.nnr, 1)));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      std::fill(v.begin(), v.end(), cplx(0.0));
      int isa = 0;
      for (int is = 1; is <= nsp_us; ++is) {
        const int nh = uspp_param::nh(is);
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
          // The atom index advances before the test, so atoms whose box has no planes on this
          // process still count and later atoms keep their right index.
          ++isa;
          if (box.box_nplanes(isa) <= 0) continue;
          for (int s = 1; s <= nspin; ++s) {
            cplx* q = qgbt.data() + std::size_t(s - 1) * ngb;
            std::fill(q, q + ngb, cplx(0.0));
            for (int iv = 1; iv <= nh; ++iv)
              for (int jv = iv; jv <= nh; ++jv) {
                // Packed index of a pair with iv <= jv: (1,1) is 1, (1,2) is 2, (2,2) is 3, and
                // (2,3) gives 2 * 3 / 2 + 2 = 5. An off-diagonal pair stands for both orders,
                // hence the weight 2.
                const int ijv = (jv - 1) * jv / 2 + iv;
                const double two = iv == jv ? 1.0 : 2.0;
                // The two weights are the halves of the product rule: rhovan goes with the
                // derivative of the augmentation function, drhovan with the function itself.
                const double wr = two * rhovan(ijv, isa, s);
                const double wd = two * drhovan(ijv, isa, s, i, j);
                for (int ig = 1; ig <= ngb; ++ig)
                  q[ig - 1] +=
                      wr * qgb_mod::dqgb(ig, ijv, is, i, j) + wd * qgb_mod::qgb(ig, ijv, is);
              }
          }
          box_phased_coefficients(qv, eigrb, isa, qgbt, nspin);
          invfft_b("Box", qv, box, isa);
          if (nspin == 1)
            box2grid(irb.column(isa), 1, qv, v);
          else
            box2grid2(irb.column(isa), qv, v);
        }
      }
      // The real-space part must be read before the transform below, which overwrites v. With two
      // spins, the real part of v carries the first and the imaginary part the second.
      for (int r = 1; r <= nnr; ++r) {
        drhor(r, 1, i, j) += v[r - 1].real();
        if (nspin == 2) drhor(r, 2, i, j) += v[r - 1].imag();
      }
      fwfft_x("Dense", v, dense);
      for (int ig = 1; ig <= ngm; ++ig) {
        const cplx a = v[gvect::nl(ig) - 1];
        if (nspin == 1) {
          drhog(ig, 1, i, j) += a;
        } else {
          // Separates two real fields transformed as one complex array. With a at G and b at -G,
          // the first is (a + conj b) / 2 and the second (a - conj b) / 2i. For a = b = 1 + i, fp
          // = 2 + 2i and fm = 0, so both come out as 1.
          const cplx b = v[gvect::nlm(ig) - 1], fp = a + b, fm = a - b;
          drhog(ig, 1, i, j) += 0.5 * cplx(fp.real(), fm.imag());
          drhog(ig, 2, i, j) += 0.5 * cplx(fp.imag(), -fm.real());
        }
      }
    }
}

}  // namespace sorvane
