/*
 * Computes a Hubbard correction: it projects the bands on atomic functions, forms occupation
 * matrices from the projections, and derives an energy, a band term and forces. ldau_init0 and
 * then ldau_init must run before new_ns, which does the work of a step. In it hubbard_layout fixes
 * the position of the functions of each atom, atomic_wfc_hub and s_wfc build the functions and S
 * times them, and the penalty module adds its share through the same arrays. The matrices stay in
 * ns, where step_penalty and write_ns read them.
 */
#include "md/corrections/hubbard_u.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "linalg/distools.hpp"
#include "linalg/dspev_module.hpp"
#include "md/corrections/hubbard_penalty.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "md/tables/projection_rows.hpp"
#include "numeric/elements.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/sph_bes.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "platform/io_item.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::ldau_cp {

namespace {

namespace ib = ions_base;
namespace eb = electrons_base;
constexpr double ev_per_hartree = 27.211383860484776;

void sum_bgrp(double* x, long n) {
  if (n > 0 && mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, x, int(n), MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
}

// The wavefunction (1-based) of species is whose list position is the Hubbard offset: the last
// one with the species' Hubbard_l; 0 when there is none.
int hubbard_function(int is) {
  const auto& up = uspp_param::upf(is);
  int nb = 0;
  for (int n = 1; n <= up.number_of_wfc; ++n)
    if (up.lchi(n) == Hubbard_l[is - 1]) nb = n;
  return nb;
}

// out(m, n) = alpha a^T b + beta out over the 2 ngw reals of the complex columns of a and b.
void real_tn(int m, int n, int ngw, double alpha, const cplx* a, int lda, const cplx* b, int ldb,
             double beta, double* out, int ldo) {
  if (m <= 0 || n <= 0) return;
  // Without local plane waves the share of this process is zero, yet beta must still be applied,
  // since the callers go on to sum out over the band group.
  if (ngw <= 0) {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) out[i + std::size_t(j) * ldo] *= beta;
    return;
  }
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, n, 2 * ngw, alpha,
              reinterpret_cast<const double*>(a), 2 * lda, reinterpret_cast<const double*>(b),
              2 * ldb, beta, out, ldo);
}

// proj(j, i) = <a_j | b_i> in the Gamma product (2 Re sum, the G = 0 term once), summed over the
// band group.
void gamma_products(int m, int n, fview<const cplx, 2> a, fview<const cplx, 2> b,
                    fview<double, 2> proj) {
  const int ngw = gvecw::ngw;
  real_tn(m, n, ngw, 2.0, a.data(), int(a.extent(1)), b.data(), int(b.extent(1)), 0.0, proj.data(),
          int(proj.extent(1)));
  // The factor 2 stands for G and -G together, but G = 0 has no partner, so one of its two counts
  // is taken off. Index 1 holds G = 0 just on the process where first_nonzero_g is 2; the
  // coefficients there are taken as real.
  if (gvect::first_nonzero_g == 2 && ngw >= 1)
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= m; ++j) proj(j, i) -= a(1, j).real() * b(1, i).real();
  sum_bgrp(proj.data(), long(proj.extent(1)) * n);
}

// Eigenvalues (ascending) and eigenvectors of ns(1..n, 1..n, iat, s).
void diagonalise(int n, int iat, int s, std::vector<double>& w, std::vector<double>& z) {
  // Packs the triangle i >= j, 15 values for n = 5, and so relies on new_ns having mirrored ns.
  // Eigenvector k fills elements (k - 1) n to k n - 1 of z.
  std::vector<double> ap(static_cast<std::size_t>(n * (n + 1) / 2));
  int k = 0;
  for (int j = 1; j <= n; ++j)
    for (int i = j; i <= n; ++i) ap[std::size_t(k++)] = ns(i, j, iat, s);
  w.assign(std::size_t(n), 0.0);
  z.assign(std::size_t(n * n), 0.0);
  dspev_module::dspev_drv('V', 'L', n, ap.data(), w.data(), z.data(), n);
}

// The derivatives d<S phi_j | psi_i> / d tau(ipol) of atom ia of species is, bands nb_s..nb_e.
void dprojdtau(fview<const cplx, 2> hub_wfc, fview<const double, 2> hub_wfc_bec,
               fview<const cplx, 2> band_spsi, fview<const double, 2> band_bec,
               fview<const double, 3> band_dbec, fview<const double, 3> hub_wfc_dbec, int ia,
               int is, int ipol, int offset, int nb_s, int nb_e, int mykey,
               fview<double, 2> dproj) {
  const int ngw = gvecw::ngw, nbsp = eb::nbsp, count = atomic_wfc_count;
  for (std::size_t k = 0; k < dproj.size(); ++k) dproj.data()[k] = 0.0;
  if (Hubbard_U[is - 1] != 0.0) {
    const int n = 2 * Hubbard_l[is - 1] + 1;
    farray<cplx, 2> dwfc(std::max(ngw, 1), n);
    // First part: the atom's own functions shift with it, and their factor exp(-i G tau) brings
    // down -i G. S is applied to the bands instead of to each derivative, as <S dphi | psi> =
    // <dphi | S psi>.
    const double tpiba = cell_base::tpiba;
    for (int m = 1; m <= n; ++m)
      for (int G = 1; G <= ngw; ++G)
        dwfc(G, m) = cplx(0.0, -tpiba * gvect::g(ipol, G)) * hub_wfc(G, offset + m);
    farray<double, 2> dproj0(n, std::max(nbsp, 1));
    // No G = 0 correction is needed here, unlike in gamma_products: the factor G makes that term
    // vanish.
    real_tn(n, nbsp, ngw, 2.0, dwfc.data(), int(dwfc.extent(1)), band_spsi.data(),
            int(band_spsi.extent(1)), 0.0, dproj0.data(), n);
    // This sum is collective over the band group, so it must stay ahead of the return taken by
    // processes with a nonzero mykey.
    sum_bgrp(dproj0.data(), long(n) * nbsp);
    for (int i = nb_s; i <= nb_e; ++i)
      for (int m = 1; m <= n; ++m) dproj(offset + m, i - nb_s + 1) = dproj0(m, i);
  }
  // The overlap moves with the projectors of the atom.
  if (is > uspp_param::n_ultrasoft || mykey != 0) return;
  const int nh = uspp_param::nh(is);
  // A and B contract qq with the projections of the atomic functions and with their derivatives.
  // Doing it once outside the band loop leaves a sum over jv alone per band. The product rule then
  // gives B times the band projection plus A times its derivative, for all functions in the list,
  // because the projectors of this atom can overlap with functions of other atoms too.
  farray<double, 2> A(count, nh), B(count, nh);
  for (int jv = 1; jv <= nh; ++jv)
    for (int j = 1; j <= count; ++j) {
      double a = 0.0, b = 0.0;
      for (int iv = 1; iv <= nh; ++iv) {
        const int k = cp_uspp::proj_row(is, iv, ia);
        a += hub_wfc_bec(k, j) * uspp::qq(iv, jv, is);
        b += hub_wfc_dbec(k, j, ipol) * uspp::qq(iv, jv, is);
      }
      A(j, jv) = a;
      B(j, jv) = b;
    }
  for (int i = nb_s; i <= nb_e; ++i)
    for (int jv = 1; jv <= nh; ++jv) {
      const int k = cp_uspp::proj_row(is, jv, ia);
      const double bb = band_bec(k, i), bd = band_dbec(k, i, ipol);
      for (int j = 1; j <= count; ++j) dproj(j, i - nb_s + 1) += B(j, jv) * bb + A(j, jv) * bd;
    }
}

}  // namespace

// U = 0 marks a species without a Hubbard term throughout, so species with no input value drop
// out. An input of 4.0 is stored as 4.0 / 27.2114 = 0.147.
void ldau_init0(int ntyp, bool lda_plus_u_in, std::span<const double> hubbard_u_in) {
  lda_plus_u = lda_plus_u_in;
  Hubbard_U.fill(0.0);
  Hubbard_l.fill(0);
  for (int is = 1; is <= std::min(ntyp, 10); ++is)
    if (std::size_t(is) <= hubbard_u_in.size())
      Hubbard_U[is - 1] = hubbard_u_in[std::size_t(is - 1)] / ev_per_hartree;
}

void ldau_init() {
  if (!lda_plus_u) return;
  const int nsp = ib::nsp, nat = ib::nat, nspin = eb::nspin;
  vupsi.deallocate();
  vupsi.allocate(std::max(gvecw::ngw, 1), std::max(eb::nbspx, 1));
  forceh.deallocate();
  forceh.allocate(3, std::max(nat, 1));
  hubbard_lmax = -1;
  const bool io = io_roles.image_io;
  for (int is = 1; is <= nsp; ++is) {
    if (Hubbard_U[is - 1] == 0.0) continue;
    Hubbard_l[is - 1] = set_hubbard_l(uspp_param::upf(is).element);
    hubbard_lmax = std::max(hubbard_lmax, Hubbard_l[is - 1]);
    if (io)
      listio::writel(io_roles.out_unit, " HUBBARD L FOR TYPE ", ib::atm[is - 1].substr(0, 3),
                     " IS ", Hubbard_l[is - 1]);
  }
  if (io) listio::writel(io_roles.out_unit, " MAXIMUM HUBBARD L IS ", hubbard_lmax);
  if (hubbard_lmax == -1) errore("setup", "lda_plus_u calculation but Hubbard_l not set", 1);
  // Sized for the largest l, 5 for l = 2; an atom with a smaller l uses the leading block.
  ns_dim = 2 * hubbard_lmax + 1;
  ns.deallocate();
  ns.allocate(ns_dim, ns_dim, std::max(nat, 1), nspin);
}

// Lists all atomic functions atom by atom and records how many precede the Hubbard block. With
// functions l = 0, 1, 2 and Hubbard l = 2, the first atom gets offset 1 + 3 = 4, fills positions 5
// to 9, and the second atom gets 9 + 4 = 13. The offset is 0-based, so function m sits at offset +
// m.
int hubbard_layout(farray<int, 2>& hub_offset) {
  const int nsp = ib::nsp;
  hub_offset.deallocate();
  hub_offset.allocate(std::max(nsp, 1), std::max(ib::nat, 1));
  hub_offset = -1;
  int count = 0;
  for (int is = 1; is <= nsp; ++is) {
    const auto& up = uspp_param::upf(is);
    const int nb = hubbard_function(is);
    if (Hubbard_U[is - 1] != 0.0 && nb == 0)
      errore("atomic_wfc",
             "no atomic wavefunction with the Hubbard l for species " + ib::atm[is - 1], is);
    for (int ia = 1; ia <= ib::na[is - 1]; ++ia)
      for (int n = 1; n <= up.number_of_wfc; ++n) {
        if (n == nb) hub_offset(is, ia) = count;
        count += 2 * up.lchi(n) + 1;
      }
  }
  return count;
}

// S adds to wfc the projectors weighted by qq and by becwfc, so becwfc has to be the projections
// of this same wfc. With no ultrasoft species S is the identity and the copy is the result.
void s_wfc(int n, fview<const double, 2> becwfc, fview<const cplx, 2> vkb, fview<const cplx, 2> wfc,
           fview<cplx, 2> swfc) {
  const int ngw = gvecw::ngw, nkb = uspp::nkb;
  for (int j = 1; j <= n; ++j)
    for (int G = 1; G <= ngw; ++G) swfc(G, j) = wfc(G, j);
  if (uspp_param::n_ultrasoft < 1 || nkb < 1 || n < 1) return;
  farray<double, 2> qtemp(nkb, n);
  for (int is = 1; is <= uspp_param::n_ultrasoft; ++is) {
    const int nh = uspp_param::nh(is);
    for (int iv = 1; iv <= nh; ++iv)
      for (int jv = 1; jv <= nh; ++jv) {
        const double q = uspp::qq(iv, jv, is);
        if (std::abs(q) <= 9.999999747378752e-06) continue;
        for (int ia = 1; ia <= ib::na[is - 1]; ++ia) {
          const int ri = cp_uspp::proj_row(is, iv, ia), rj = cp_uspp::proj_row(is, jv, ia);
          for (int k = 1; k <= n; ++k) qtemp(ri, k) += q * becwfc(rj, k);
        }
      }
  }
  if (ngw < 1) return;
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * ngw, n, nkb, 1.0,
              reinterpret_cast<const double*>(vkb.data()), 2 * int(vkb.extent(1)), qtemp.data(),
              nkb, 1.0, reinterpret_cast<double*>(swfc.data()), 2 * int(swfc.extent(1)));
}

void atomic_wfc_hub(const farray<int, 2>& hub_offset, fview<const cplx, 2> eigr, int count,
                    fview<cplx, 2> hub_wfc) {
  const int ngw = gvecw::ngw, nsp = ib::nsp;
  for (int is = 1; is <= nsp; ++is)
    if (!uspp_param::upf(is).r.allocated() || !uspp_param::upf(is).rab.allocated())
      errore(" atomic_wfc_hub ", " rgrid not allocated ", 1);
  // Functions of another l keep this zero, but they hold their places so that count and the
  // offsets agree with hubbard_layout.
  for (int j = 1; j <= count; ++j)
    for (int G = 1; G <= ngw; ++G) hub_wfc(G, j) = cplx{};
  int lmax_wfc = -1;
  for (int is = 1; is <= nsp; ++is) {
    const auto& up = uspp_param::upf(is);
    for (int n = 1; n <= up.number_of_wfc; ++n) lmax_wfc = std::max(lmax_wfc, up.lchi(n));
  }
  if (lmax_wfc < 0 || ngw < 1) return;
  // Harmonics of degree l occupy columns l * l + 1 to (l + 1)^2: for l = 2 these are 5 to 9, which
  // is where l * l + m points below.
  const int nylm = (lmax_wfc + 1) * (lmax_wfc + 1);
  farray<double, 2> gw(3, ngw), ylm(ngw, nylm);
  farray<double, 1> ggw(ngw);
  for (int G = 1; G <= ngw; ++G) {
    for (int k = 1; k <= 3; ++k) gw(k, G) = gvect::g(k, G);
    ggw(G) = gvect::gg(G);
  }
  ylmr2(nylm, ngw, gw.view(), ggw.view(), ylm.view());
  const double tpiba = cell_base::tpiba;
  const double pref = 4.0 * std::numbers::pi / std::sqrt(cell_base::omega);
  std::vector<cplx> chiq(static_cast<std::size_t>(ngw));
  int iat0 = 0;
  for (int is = 1; is <= nsp; ++is) {
    const auto& up = uspp_param::upf(is);
    const int l = Hubbard_l[is - 1], mesh = up.mesh_size;
    // Every wavefunction with the Hubbard l, in file order, from the atom's Hubbard offset on:
    // the first fills the Hubbard block, later ones the positions after it (never read).
    int n = 0;
    for (int nb = 1; nb <= up.number_of_wfc; ++nb) {
      if (up.lchi(nb) != l) continue;
      farray<double, 1> jl(mesh), aux(mesh);
      const fview<const double, 1> r = up.r.view(), rab = up.rab.view();
      // The Bessel transform of chi once per |G| (the wave vectors come in shells).
      double last_gg = -1.0, value = 0.0;
      for (int G = 1; G <= ngw; ++G) {
        if (gvect::gg(G) != last_gg) {
          last_gg = gvect::gg(G);
          sph_bes(mesh, r, tpiba * std::sqrt(last_gg), l, jl.view());
          for (int k = 1; k <= mesh; ++k) aux(k) = up.chi(k, nb) * r(k) * jl(k);
          simpson_swirl90(mesh, aux.view(), rab, value);
        }
        chiq[std::size_t(G - 1)] = value;
      }
      cplx phase(1.0, 0.0);
      // Gives i^l, for example -1 for l = 2 and -i for l = 3.
      for (int k = 0; k < l; ++k) phase *= cplx(0.0, 1.0);
      for (int ia = 1; ia <= ib::na[is - 1]; ++ia) {
        const int iat = iat0 + ia, off = hub_offset(is, ia) + n;
        for (int m = 1; m <= 2 * l + 1; ++m) {
          // The last atom's later functions would lie past the end of the list: not kept.
          if (off + m > count) break;
          for (int G = 1; G <= ngw; ++G)
            hub_wfc(G, off + m) =
                pref * phase * eigr(G, iat) * ylm(G, l * l + m) * chiq[std::size_t(G - 1)];
        }
      }
      n += 2 * l + 1;
    }
    iat0 += ib::na[is - 1];
  }
}

// Overwrites hpsi and hforce rather than adding to them. The order matters: projections give ns,
// ns must be complete and mirrored before the energy and the band term use it, and the penalty
// comes after the doubling of the energy. eigr and vkb have to belong to the same ionic positions.
void new_ns(fview<const cplx, 2> c, fview<const cplx, 2> eigr, fview<const cplx, 2> vkb,
            fview<cplx, 2> hpsi, fview<double, 2> hforce) {
  if (mp_bands::nbgrp > 1)
    errore(" new_ns ", " parallelization over bands not yet implemented ", 1);
  start_clock("new_ns");
  const int ngw = gvecw::ngw, nbsp = eb::nbsp, nspin = eb::nspin, nat = ib::nat, nsp = ib::nsp;
  const int nkb = uspp::nkb;
  const auto& f = eb::f;
  const auto& isp = eb::ispin;
  farray<int, 2> hub_offset;
  const int count = hubbard_layout(hub_offset);
  atomic_wfc_count = count;
  const int ngx = std::max(ngw, 1), cx = std::max(count, 1), nbx = std::max(nbsp, 1);
  farray<cplx, 2> hub_wfc(ngx, cx), hub_swfc(ngx, cx);
  farray<double, 2> hub_wfc_bec(std::max(nkb, 1), cx), hub_proj(cx, nbx);

  // orbitcast_hub: the atomic functions, S on them, and the band projections.
  if (count > 0) {
    start_clock("orbitcast_hub");
    atomic_wfc_hub(hub_offset, eigr, count, hub_wfc.view());
    if (nkb > 0) nlsm1_x(count, 1, nsp, eigr, hub_wfc.view(), hub_wfc_bec.view());
    s_wfc(count, hub_wfc_bec.view(), vkb, hub_wfc.view(), hub_swfc.view());
    gamma_products(count, nbsp, hub_swfc.view(), c, hub_proj.view());
    stop_clock("orbitcast_hub");
  }

  // Occupations, energy and band term.
  ns = 0.0;
  for (int is = 1, iat = 0; is <= nsp; ++is)
    for (int ia = 1; ia <= ib::na[is - 1]; ++ia) {
      ++iat;
      if (Hubbard_U[is - 1] == 0.0) continue;
      const int n = 2 * Hubbard_l[is - 1] + 1, off = hub_offset(is, ia);
      // Sums f times products of projections for m2 >= m1; the loops after it mirror the result,
      // since later sums run over the full matrix.
      for (int i = 1; i <= nbsp; ++i)
        for (int m1 = 1; m1 <= n; ++m1)
          for (int m2 = m1; m2 <= n; ++m2)
            ns(m1, m2, iat, isp(i)) += f(i) * hub_proj(off + m2, i) * hub_proj(off + m1, i);
      for (int s = 1; s <= nspin; ++s)
        for (int m1 = 1; m1 <= n; ++m1)
          for (int m2 = m1 + 1; m2 <= n; ++m2) ns(m2, m1, iat, s) = ns(m1, m2, iat, s);
    }
  // With one spin f holds both spins, so the matrix is halved to one per spin: an orbital with f =
  // 2 and projection 1 gives 1, not 2.
  if (nspin == 1)
    for (std::size_t k = 0; k < ns.size(); ++k) ns.data()[k] *= 0.5;

  hubbard_energy = 0.0;
  for (std::size_t k = 0; k < hpsi.size(); ++k) hpsi.data()[k] = cplx{};
  farray<double, 2> t(std::max(ns_dim, 1), nbx);
  for (int is = 1, iat = 0; is <= nsp; ++is)
    for (int ia = 1; ia <= ib::na[is - 1]; ++ia) {
      ++iat;
      const double U = Hubbard_U[is - 1];
      if (U == 0.0) continue;
      const int n = 2 * Hubbard_l[is - 1] + 1, off = hub_offset(is, ia);
      for (int s = 1; s <= nspin; ++s)
        for (int m1 = 1; m1 <= n; ++m1) {
          // Trace of ns - ns ns, which vanishes for occupations 0 and 1. An eigenvalue 0.5 adds
          // 0.5 U (0.5 - 0.25) = 0.125 U.
          double e = ns(m1, m1, iat, s);
          for (int m2 = 1; m2 <= n; ++m2) e -= ns(m1, m2, iat, s) * ns(m2, m1, iat, s);
          hubbard_energy += 0.5 * U * e;
        }
      for (int i = 1; i <= nbsp; ++i)
        for (int m1 = 1; m1 <= n; ++m1) {
          // Derivative of the energy through ns, delta - 2 ns, applied to the projections of the
          // band. One spin needs no extra factor, as the halved ns and the doubled energy cancel.
          double x = hub_proj(off + m1, i);
          for (int m2 = 1; m2 <= n; ++m2)
            x -= 2.0 * ns(m1, m2, iat, isp(i)) * hub_proj(off + m2, i);
          t(m1, i) = 0.5 * U * f(i) * x;
        }
      // Reads n neighbouring columns from off + 1, so the Hubbard functions of an atom must lie
      // next to each other in the list.
      if (ngw > 0 && nbsp > 0)
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * ngw, nbsp, n, 1.0,
                    reinterpret_cast<const double*>(&hub_swfc(1, off + 1)), 2 * ngx, t.data(),
                    int(t.extent(1)), 1.0, reinterpret_cast<double*>(hpsi.data()),
                    2 * int(hpsi.extent(1)));
    }
  // Done before penalty_e because the penalty is not doubled; its derivatives carry the factor 1/2
  // instead.
  if (nspin == 1) hubbard_energy *= 2.0;
  step_penalty::penalty_e(hub_offset, hub_swfc.view(), hub_proj.view(), hubbard_energy, hpsi);

  for (std::size_t k = 0; k < hforce.size(); ++k) hforce.data()[k] = 0.0;
  if (!(control_flags::ions_in_motion || control_flags::tprnfor) || count == 0) {
    stop_clock("new_ns");
    return;
  }

  // Ionic forces.
  start_clock("new_ns:forc");
  const int nbspx = int(c.extent(2));
  farray<double, 2> band_bec(std::max(nkb, 1), nbx);
  farray<double, 3> band_dbec(std::max(nkb, 1), std::max(nbspx, 1), 3),
      hub_wfc_dbec(std::max(nkb, 1), cx, 3);
  farray<cplx, 2> band_spsi(ngx, nbx);
  if (nkb > 0) {
    // Projections and their derivatives are needed both for the bands and for the atomic
    // functions, because S in <S phi | psi> brings in the projectors of the moving atom on both
    // sides.
    nlsm1_x(nbsp, 1, nsp, eigr, c, band_bec.view());
    nlsm2_bgrp_x(ngw, nkb, eigr, c, band_dbec.view(), nbspx, nbsp);
    nlsm2_bgrp_x(ngw, nkb, eigr, hub_wfc.view(), hub_wfc_dbec.view(), count, count);
  }
  s_wfc(nbsp, band_bec.view(), vkb, c, band_spsi.view());
  int nb_s = 1, nb_e = nbsp, mykey = 0;
  // The force loop splits the bands over the band group. dproj holds just the local block, so band
  // i is column i - nb_s + 1: with nb_s = 5, band 7 is column 3.
  block_distribute(nbsp, mp_bands::bgrp_rank, mp_bands::nproc_bgrp, nb_s, nb_e, mykey);
  const int nloc = std::max(nb_e - nb_s + 1, 1);
  farray<double, 2> dproj(cx, nloc);
  farray<double, 4> dns(std::max(ns_dim, 1), std::max(ns_dim, 1), std::max(nat, 1), nspin);
  for (int as = 1, alpha = 0; as <= nsp; ++as)
    for (int ia = 1; ia <= ib::na[as - 1]; ++ia) {
      ++alpha;
      for (int ipol = 1; ipol <= 3; ++ipol) {
        // dndtau: the derivative of the band sums of the occupations.
        start_clock("dndtau");
        dprojdtau(hub_wfc.view(), hub_wfc_bec.view(), band_spsi.view(), band_bec.view(),
                  band_dbec.view(), hub_wfc_dbec.view(), ia, as, ipol, hub_offset(as, ia), nb_s,
                  nb_e, mykey, dproj.view());
        dns = 0.0;
        if (mykey == 0)
          for (int is = 1, iat = 0; is <= nsp; ++is)
            for (int ja = 1; ja <= ib::na[is - 1]; ++ja) {
              ++iat;
              if (Hubbard_U[is - 1] == 0.0) continue;
              const int n = 2 * Hubbard_l[is - 1] + 1, off = hub_offset(is, ja);
              // Product rule on the pair of projections. Moving one atom can change the
              // occupations of other Hubbard atoms through S, hence the loop over all of them.
              for (int i = nb_s; i <= nb_e; ++i) {
                const int il = i - nb_s + 1;
                for (int m1 = 1; m1 <= n; ++m1)
                  for (int m2 = m1; m2 <= n; ++m2)
                    dns(m1, m2, iat, isp(i)) +=
                        f(i) * (hub_proj(off + m1, i) * dproj(off + m2, il) +
                                dproj(off + m1, il) * hub_proj(off + m2, i));
              }
              for (int s = 1; s <= nspin; ++s)
                for (int m1 = 1; m1 <= n; ++m1)
                  for (int m2 = m1 + 1; m2 <= n; ++m2) dns(m2, m1, iat, s) = dns(m1, m2, iat, s);
            }
        // F is built from totals, so this sum has to come before the force terms; the result is
        // then the same on the whole band group.
        sum_bgrp(dns.data(), dns.size());
        stop_clock("dndtau");
        double& F = hforce(ipol, alpha);
        for (int is = 1, iat = 0; is <= nsp; ++is)
          for (int ja = 1; ja <= ib::na[is - 1]; ++ja) {
            ++iat;
            const double U = Hubbard_U[is - 1];
            if (U != 0.0) {
              const int n = 2 * Hubbard_l[is - 1] + 1;
              for (int s = 1; s <= nspin; ++s)
                for (int m = 1; m <= n; ++m) {
                  // Minus the derivative of the energy: -U/2 from the trace and +U ns dns from the
                  // square, where the 2 of the product rule cancels the 1/2. dns is not halved for
                  // one spin, since that factor cancels against the doubled energy.
                  F -= 0.5 * U * dns(m, m, iat, s);
                  for (int mp = 1; mp <= n; ++mp) F += U * ns(m, mp, iat, s) * dns(mp, m, iat, s);
                }
            }
            step_penalty::penalty_f(is, iat, dns.view(), F);
          }
      }
    }
  stop_clock("new_ns:forc");
  stop_clock("new_ns");
}

void write_ns() {
  step_penalty::write_pen(ib::nsp, eb::nspin);
  if (!io_roles.image_io) return;
  const int u = io_roles.out_unit, nsp = ib::nsp, nspin = eb::nspin;
  {
    std::vector<int> idx(static_cast<std::size_t>(nsp));
    std::vector<double> val(static_cast<std::size_t>(nsp));
    std::vector<io::out_item> items;
    for (int is = 1; is <= nsp; ++is) {
      idx[std::size_t(is - 1)] = is;
      val[std::size_t(is - 1)] = Hubbard_U[is - 1] * ev_per_hartree;
    }
    for (int is = 1; is <= nsp; ++is) {
      items.push_back(io::out("U("));
      items.push_back(io::out(idx[std::size_t(is - 1)]));
      items.push_back(io::out(") ="));
      items.push_back(io::out(val[std::size_t(is - 1)]));
    }
    edit::write(u, "(6(a,i2,a,f8.4,6x))", items);
  }
  listio::writel(u, "nsp", nsp);
  std::vector<double> w, z;
  for (int is = 1, iat = 0; is <= nsp; ++is)
    for (int ia = 1; ia <= ib::na[is - 1]; ++ia) {
      ++iat;
      if (Hubbard_U[is - 1] == 0.0) continue;
      const int n = 2 * Hubbard_l[is - 1] + 1;
      double tr = 0.0;
      for (int s = 1; s <= nspin; ++s)
        for (int m = 1; m <= n; ++m) tr += ns(m, m, iat, s);
      // Undoes the halving of new_ns, so the trace counts electrons of both spins.
      if (nspin == 1) tr *= 2.0;
      edit::writef(u, "(a,1x,i2,2x,a,f11.7)", "atom", iat, " Tr[ns(na)]= ", tr);
      for (int s = 1; s <= nspin; ++s) {
        diagonalise(n, iat, s, w, z);
        edit::writef(u, "(a,1x,i2,2x,a,1x,i2)", "atom", iat, "spin", s);
        edit::writef(u, "(a,7f10.7)", "eigenvalues: ", w);
        listio::writel(u, "eigenvectors");
        for (int k = 1; k <= n; ++k) {
          std::vector<double> vk(static_cast<std::size_t>(n));
          // z is stored by columns, so eigenvector 2 for n = 5 starts at z[5]; the detour through
          // float rounds the value to single precision before printing.
          for (int m = 1; m <= n; ++m)
            vk[std::size_t(m - 1)] = double(float(z[std::size_t((k - 1) * n + m - 1)]));
          edit::writef(u, "(i2,2x,7(f10.7,1x))", k, vk);
        }
        listio::writel(u, "occupations");
        for (int m1 = 1; m1 <= n; ++m1) {
          std::vector<double> row(static_cast<std::size_t>(n));
          for (int m2 = 1; m2 <= n; ++m2) row[std::size_t(m2 - 1)] = ns(m1, m2, iat, s);
          edit::writef(u, "(7(f6.3,1x))", row);
        }
      }
    }
}

void deallocate_lda_plus_u() {
  ns.deallocate();
  vupsi.deallocate();
  forceh.deallocate();
}

}  // namespace sorvane::ldau_cp
