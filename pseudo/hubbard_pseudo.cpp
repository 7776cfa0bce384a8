/*
 * Expresses the Hubbard states through the pseudopotential's projectors. init_q_aeps integrates
 * products of partial waves on the radial grid, finds the projector that matches the Hubbard
 * orbital and spreads the numbers over states, projectors and atoms into the shared arrays of
 * ldaU. add_vhub_to_deeq then contracts q_ae with the Hubbard potential, building the arrays first
 * if they are empty. The projector maps in uspp (nhtol, nhtolm, indv) and the offsets
 * hubwfc_offset must be filled beforehand.
 */
#include "pseudo/hubbard_pseudo.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/radial_integration.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

// Simpson integral of f over the first n points with the weights rab.
double integral(int n, const std::vector<double>& f, fview<const double, 1> rab) {
  double s = 0.0;
  simpson(n, fview<const double, 1>(f.data(), static_cast<long>(f.size())), rab, s);
  return s;
}

}  // namespace

void init_q_aeps() {
  namespace lu = ldaU;
  namespace up = uspp_param;
  if (lu::q_ae.size() != 0) errore("init_q_aeps", "q_ae is already allocated", 1);
  if (lu::q_ps.size() != 0) errore("init_q_aeps", "q_ps is already allocated", 1);
  // Extents of at least 1 keep the arrays from being empty, so the size tests here and in
  // add_vhub_to_deeq recognise them as built.
  const int nat = ions_base::nat, ntyp = ions_base::nsp, nhm = std::max(up::nh_max, 1);
  const int nbm = std::max(up::nbeta_max, 1);
  lu::q_ae.allocate(std::max(lu::nwfc_hub, 1), nhm, std::max(nat, 1));
  lu::q_ps.allocate(std::max(lu::nwfc_hub, 1), nhm, std::max(nat, 1));
  farray<double, 3> AE(nbm, nbm, std::max(ntyp, 1)), PS(nbm, nbm, std::max(ntyp, 1));
  const bool report = control_flags::iverbosity > 0 && io_roles.image_io;
  const int out = io_roles.out_unit;
  std::vector<int> nbH_of(static_cast<std::size_t>(std::max(ntyp, 1)), -1);

  for (int nt = 1; nt <= ntyp; ++nt) {
    if (!lu::has_hubbard[static_cast<std::size_t>(nt - 1)]) continue;
    const auto& upf = up::upf(nt);
    if (!upf.has_wfc)
      errore("init_q_aeps", "All-electron atomic-wavefunctions needed for pseudo U_projection", 1);
    const int msh = read_pseudo_mod::msh(nt);
    const fview<const double, 1> rab = read_pseudo_mod::rgrid(nt).rab.view();
    const int nbeta = upf.number_of_proj;
    std::vector<double> f(static_cast<std::size_t>(msh));
    for (int nb = 1; nb <= nbeta; ++nb)
      for (int mb = nb; mb <= nbeta; ++mb) {
        // Pairs of different l are not integrated. The matrices are symmetric, so mb starts at nb
        // and the result goes to both places.
        if (upf.lll(nb) != upf.lll(mb)) continue;
        // The integral stops at the cutoff index of the lower-numbered projector of the pair, but
        // never beyond the msh points held in f.
        const int n = std::min(upf.cutoff_radius_index(nb), msh);
        for (int ir = 1; ir <= msh; ++ir) f[ir - 1] = upf.ae_wfc(ir, nb) * upf.ae_wfc(ir, mb);
        AE(nb, mb, nt) = AE(mb, nb, nt) = integral(n, f, rab);
        for (int ir = 1; ir <= msh; ++ir) f[ir - 1] = upf.ps_wfc(ir, nb) * upf.ps_wfc(ir, mb);
        PS(nb, mb, nt) = PS(mb, nb, nt) = integral(n, f, rab);
      }
    const int lH = lu::hubbard_l[static_cast<std::size_t>(nt - 1)];
    int nbH = -1;
    if (lH >= 0) {
      int w = 0;
      for (int n = 1; n <= upf.number_of_wfc; ++n)
        if (upf.lchi(n) == lH && upf.oc(n) >= 0.0) w = n;
      for (int nb = 1; nb <= nbeta && w > 0; ++nb) {
        if (upf.lll(nb) != lH) continue;
        for (int ir = 1; ir <= msh; ++ir) f[ir - 1] = upf.ps_wfc(ir, nb) * upf.chi(ir, w);
        const double s = integral(msh, f, rab);
        // A partial wave may equal the orbital with the opposite sign. The sign of the overlap
        // aligns the two: for ps_wfc = -chi, s is negative and the difference becomes ps_wfc + chi
        // = 0.
        const double sign = s >= 0.0 ? 1.0 : -1.0;
        for (int ir = 1; ir <= msh; ++ir) {
          const double d = upf.ps_wfc(ir, nb) - sign * upf.chi(ir, w);
          f[ir - 1] = d * d;
        }
        // The integral is the squared norm of the difference, so 1e-9 allows a norm of about 3e-5.
        // A later match replaces an earlier one.
        if (std::abs(integral(msh, f, rab)) <= 1.0e-9) nbH = nb;
      }
    }
    if (report) {
      listio::writel(out, "> QQ_AE matrix:");
      for (int nb = 1; nb <= nbeta; ++nb) {
        std::vector<double> row;
        for (int mb = 1; mb <= nbeta; ++mb) row.push_back(AE(nb, mb, nt));
        edit::writef(out, "(99F9.6)", row);
      }
      listio::writel(out, "nbH=", nbH, ", lH", lH);
    }
    // Tested after the report, so the printed matrix is available when the run stops here.
    if (nbH == -1) errore("init_q_aeps", "could not set nbH", 1);
    nbH_of[static_cast<std::size_t>(nt - 1)] = nbH;

    for (int na = 1; na <= nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      const int off = lu::hubwfc_offset(na);
      if (report) {
        listio::writel(out, "na, ityp, lH=", na, nt, lH);
        listio::writel(out, "nbH,lH,offset", nbH, lH, off);
      }
      for (int ih = 1; ih <= up::nh(nt); ++ih) {
        if (uspp::nhtol(ih, nt) != lH) continue;
        for (int jh = 1; jh <= up::nh(nt); ++jh) {
          // For a given ih this leaves one jh: the function of projector nbH with the same l and
          // m. The values stored below depend on the radial indices alone, and m decides the row.
          if (uspp::nhtol(jh, nt) != lH || uspp::indv(jh, nt) != nbH ||
              uspp::nhtolm(jh, nt) != uspp::nhtolm(ih, nt))
            continue;
          // nhtolm counts from l*l + 1, so subtracting l*l gives m from 1 to 2l+1. For l = 2,
          // nhtolm = 7 is m = 3, and with off = 5 it goes to row 8.
          const int m = uspp::nhtolm(ih, nt) - lH * lH, iwfc = off + m;
          const double qa = AE(uspp::indv(ih, nt), nbH, nt), qp = PS(uspp::indv(ih, nt), nbH, nt);
          lu::q_ae(iwfc, ih, na) = qa;
          lu::q_ps(iwfc, ih, na) = qp;
          if (report) {
            edit::writef(out, "(A,6I3,F9.6)", "jh,ih,nhtolm,lH,m,iwfc+m,qq", jh, ih,
                         uspp::nhtolm(ih, nt), lH, m, iwfc, qa);
            edit::writef(out, "(A,3I3,2F9.6)", "iwfc,jh,na,q_ae,qq_ae", iwfc, jh, na,
                         lu::q_ae(iwfc, ih, na), qa);
            edit::writef(out, "(A,3I3,2F9.6)", "iwfc,jh,na,q_ps,qq_ps", iwfc, jh, na,
                         lu::q_ps(iwfc, ih, na), qp);
          }
        }
      }
    }
  }
  if (!report) return;
  // Only the rows of the Hubbard states exist: one line per state of each Hubbard atom, labelled
  // with the Hubbard l and m.
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!lu::has_hubbard[static_cast<std::size_t>(nt - 1)]) continue;
    const int lH = lu::hubbard_l[static_cast<std::size_t>(nt - 1)];
    listio::writel(out, ">>> atom ", na, ", type ", nt);
    for (auto* q : {&lu::q_ae, &lu::q_ps}) {
      listio::writel(out, q == &lu::q_ae ? "    q_ae matrix" : "    q_ps matrix");
      for (int m = 1; m <= 2 * lH + 1; ++m) {
        std::vector<double> row;
        for (int ih = 1; ih <= up::nh_max; ++ih)
          row.push_back((*q)(lu::hubwfc_offset(na) + m, ih, na));
        edit::writef(out, "(2I1,99F6.3)", lH, m, row);
      }
    }
  }
}

void add_vhub_to_deeq(fview<double, 4> deeq, fview<const double, 4> v_ns) {
  namespace lu = ldaU;
  // A run read back from its data directory reaches here before any set-up built the overlaps.
  if (lu::q_ae.size() == 0) init_q_aeps();
  // Spin components that either array lacks are left out.
  const int nspin = static_cast<int>(std::min(v_ns.extent(3), deeq.extent(4)));
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const std::size_t s = static_cast<std::size_t>(nt - 1);
    if (!lu::has_hubbard[s]) continue;
    const int ldim = 2 * lu::hubbard_l[s] + 1, off = lu::hubwfc_offset(na);
    const int nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh)
        for (int is = 1; is <= nspin; ++is) {
          double add = 0.0;
          // The double sum over the shell carries the potential from Hubbard states to projectors,
          // with one q_ae factor for each side; a d shell has 5*5 = 25 terms.
          for (int m1 = 1; m1 <= ldim; ++m1)
            for (int m2 = 1; m2 <= ldim; ++m2)
              add += lu::q_ae(off + m1, ih, na) * v_ns(m1, m2, is, na) * lu::q_ae(off + m2, jh, na);
          deeq(ih, jh, na, is) += add;
          // The lower triangle is overwritten, not incremented, so whatever deeq(jh, ih) held
          // before is lost unless it equalled deeq(ih, jh).
          deeq(jh, ih, na, is) = deeq(ih, jh, na, is);
        }
  }
}

}  // namespace sorvane
