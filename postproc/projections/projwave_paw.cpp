/*
 * Computes how much of a band lies inside the PAW spheres, resolved by atom, l and m. The
 * partial-wave overlaps q are integrated first, then the rows are labelled in projections::nlmchi
 * and grouped into coupled sets; the k loop reads the bands, forms <beta|psi> with calbec and
 * folds it with q into projections::proj. Labels, proj and proj_aux share the row index of
 * calbec's output, so the labels must be in place before the loop. Each pool works on its own k
 * points and the results are gathered afterwards.
 */
#include "postproc/projections/projwave_paw.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/projections/projections.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_at_1.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using projections::gathered;
using cplx = std::complex<double>;

}  // namespace

void projwave_paw(std::string_view) {
  namespace pj = projections;
  namespace kps = kpoint_set;
  namespace kb = kpoint_basis;
  namespace up = uspp_param;
  const int out = io_roles.out_unit;
  const int ntyp = ions_base::nsp, nat = ions_base::nat, nbnd = band_set::nbnd;
  const int nkstot = kps::nkstot, nks = kps::nks, npwx = kb::npwx, nkb = uspp::nkb;

  if (io_roles.image_io) edit::writef(out, "(/5x,\"Calling projwave_paw .... \")");
  // A Gamma-only run stores half of the plane waves: the complex products would miss the other
  // half.
  if (control_flags::gamma_only)
    errore("projwave_paw",
           "pawproj needs the full plane-wave set: run the ground state with k points, not "
           "gamma_only",
           1);
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = up::upf(nt);
    if (!upf.is_paw || !upf.has_wfc || upf.ae_wfc.size() == 0)
      errore("projwave_paw",
             "species " + std::to_string(nt) + " has no all-electron partial waves (not PAW)", nt);
  }

  // Partial-wave overlaps within the sphere, pairs of equal l.
  int nbetam = 1, kkmax = 1;
  for (int nt = 1; nt <= ntyp; ++nt) {
    nbetam = std::max(nbetam, up::upf(nt).number_of_proj);
    kkmax = std::max(kkmax, up::upf(nt).kkbeta);
  }
  // The extents start from 1, so q and f stay valid when no species has a projector.
  farray<double, 3> q(nbetam, nbetam, std::max(ntyp, 1));
  q.fill(0.0);
  farray<double, 1> f(kkmax);
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = up::upf(nt);
    const int kk = upf.kkbeta;
    for (int ib = 1; ib <= upf.number_of_proj; ++ib)
      for (int jb = 1; jb <= upf.number_of_proj; ++jb) {
        // Harmonics of different l are orthogonal, so these pairs keep the zero of the fill.
        if (upf.lll(ib) != upf.lll(jb)) continue;
        for (int ir = 1; ir <= kk; ++ir) f(ir) = upf.ae_wfc(ir, ib) * upf.ae_wfc(ir, jb);
        double s = 0.0;
        simpson(kk, fview<const double, 1>(f.data(), fbounds(kk)),
                fview<const double, 1>(&upf.rab(1), fbounds(kk)), s);
        q(ib, jb, nt) = s;
        listio::writel(out, "pcharge: ", ib, jb, upf.lll(ib), s);
      }
  }

  // One label per projector function, at its row of <beta|psi>.
  pj::refuse_allocated(pj::nlmchi.allocated(), "nlmchi");
  pj::allocate_store(pj::nlmchi, std::max(nkb, 1));
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
      const int l = uspp::nhtol(ih, nt);
      // nhtolm counts the harmonics of all l in sequence, and l * l of them lie below the current
      // l: for l = 2, a value of 7 gives m = 7 - 4 = 3.
      const int m = uspp::nhtolm(ih, nt) - l * l;
      pj::nlmchi(uspp::indv_ijkb0(na) + ih) = {na, uspp::indv(ih, nt), l, m, m, 0.0};
    }
  }

  pj::refuse_allocated(pj::proj.allocated(), "proj");
  pj::refuse_allocated(pj::proj_aux.allocated(), "proj_aux");
  // Sized for all nkstot k points although the loop fills only the first nks: the gathering below
  // works in place.
  pj::allocate_store(pj::proj, std::max(nkb, 1), nbnd, std::max(nkstot, 1));
  pj::proj.fill(0.0);
  pj::allocate_store(pj::proj_aux, std::max(nkb, 1), nbnd, std::max(nkstot, 1));
  pj::proj_aux.fill(0.0);
  init_us_1();
  if (interpolation_tables::tab_at.size() > 0) init_at_1();

  // The partners of each row: the functions of the same atom, l and m.
  std::vector<std::vector<int>> partners(std::max(nkb, 1));
  // A row is its own partner. With two radial functions for l = 1 on one atom, each of those six
  // rows has two partners. The lists do not depend on k, so the quadratic scan is done once.
  for (int i = 1; i <= nkb; ++i)
    for (int j = 1; j <= nkb; ++j) {
      const auto &a = pj::nlmchi(i), &b = pj::nlmchi(j);
      if (a.atom == b.atom && a.l == b.l && a.m == b.m) partners[i - 1].push_back(j);
    }

  farray<cplx, 2> becp_k(std::max(nkb, 1), nbnd);
  farray<double, 1> gk(npwx);
  auto& evc = wavefunctions_module::evc;
  if (!evc.allocated() || evc.extent(1) < npwx || evc.extent(2) < nbnd)
    evc = farray<cplx, 2>(npwx, nbnd);
  for (int ik = 1; ik <= nks; ++ik) {
    const int npw = read_pp_kpoint(
        ik, gk.view(), std::span<cplx>(evc.data(), static_cast<std::size_t>(npwx) * nbnd));
    // Without projectors the arrays hold one dummy row, which stays zero.
    if (nkb == 0) continue;
    init_us_2(npw, kps::igk_k.column(ik), std::span<const double, 3>(&kps::xk(1, ik), 3),
              uspp::vkb.view());
    becp_k.fill(0.0);
    becmod::calbec(npw, uspp::vkb.view(), evc.view(), becp_k.view(), nbnd);
    for (int n = 1; n <= nbnd; ++n)
      for (int i = 1; i <= nkb; ++i) {
        const cplx bi = becp_k(i, n);
        pj::proj_aux(i, n, ik) = bi;
        const int nt = ions_base::ityp(pj::nlmchi(i).atom);
        double s = 0.0;
        // Cross terms are counted under both rows, so the sum of proj over a set of partners is
        // the full quadratic form. A single row can be negative: q(i,i) = 0.2, q(i,j) = 0.3 and
        // amplitudes 1 and -1 give 0.2 - 0.3 = -0.1.
        for (int j : partners[i - 1])
          s += q(pj::nlmchi(i).wfc, pj::nlmchi(j).wfc, nt) * (bi * std::conj(becp_k(j, n))).real();
        pj::proj(i, n, ik) = s;
      }
  }

  poolrecover(band_set::et.view(), nbnd, nkstot, nks);
  {
    // Rows and bands are merged into one column per k point, which relies on k being the last
    // index of contiguous storage: 8 rows and 10 bands make columns of 80 values. proj_aux needs
    // twice that, as a complex number is two doubles.
    fview<double, 2> v(pj::proj.data(), fbounds(static_cast<long>(pj::proj.extent(1)) * nbnd),
                       fbounds(std::max(nkstot, 1)));
    poolrecover(v, static_cast<int>(pj::proj.extent(1)) * nbnd, nkstot, nks);
  }
  {
    const long length = 2L * pj::proj_aux.extent(1) * nbnd;
    fview<double, 2> v(reinterpret_cast<double*>(pj::proj_aux.data()), fbounds(length),
                       fbounds(std::max(nkstot, 1)));
    poolrecover(v, static_cast<int>(length), nkstot, nks);
  }
  // Must precede the early return, because the other processes hold part of the k points.
  const farray<double, 2> xk_full = gathered(3, nks, nkstot, kps::xk.data());
  const farray<double, 2> wk_full = gathered(1, nks, nkstot, kps::wk.data());
  if (!io_roles.image_io) return;
  // The densities of states read the weights of every k point.
  for (int ik = 1; ik <= nkstot; ++ik) {
    for (int c = 1; c <= 3; ++c) kps::xk(c, ik) = xk_full(c, ik);
    kps::wk(ik) = wk_full(1, ik);
  }
  pj::proj_aux.deallocate();
}

}  // namespace sorvane
