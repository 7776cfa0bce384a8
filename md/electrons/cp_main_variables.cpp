#include "md/electrons/cp_main_variables.hpp"

#include <algorithm>
#include <climits>
#include <string>

#include "runtime/error_handler.hpp"
#include "runtime/mp_diag.hpp"
#include "xc/funct.hpp"

namespace sorvane::cp_main_variables {

namespace {

// An array that exists already cannot be created again.
template <class A>
A& fresh(A& a, const char* name) {
  if (a.allocated())
    errore(" allocate_mainvar ", std::string(" unable to allocate ") + name + " ", 1);
  return a;
}

template <class A>
void must_be_new(const A& a, const char* name) {
  if (a.allocated())
    errore(" allocate_mainvar ", std::string(" array ") + name + " already allocated ", 1);
}

}  // namespace

void allocate_mainvar(const mainvar_sizes& s) {
  const int ns = s.nspin;
  fresh(eigr, "eigr").allocate(s.ngw_l, s.nat);
  fresh(sfac, "sfac").allocate(s.ngms, s.nsp);
  fresh(eigrb, "eigrb").allocate(s.ngb, s.nat);
  fresh(irb, "irb").allocate(3, s.nat);
  const bool meta = funct::dft_is_meta();
  must_be_new(kedtaur, "kedtaur");
  must_be_new(kedtaus, "kedtaus");
  must_be_new(kedtaug, "kedtaug");
  kedtaur.allocate(meta ? s.nnr_dense : 1, ns);
  kedtaus.allocate(meta ? s.nnr_smooth : 1, ns);
  kedtaug.allocate(meta ? s.ngm : 1, ns);
  fresh(ema0bg, "ema0bg").allocate(s.ngw_l);
  fresh(rhor, "rhor").allocate(s.nnr_dense, ns);
  fresh(vpot, "vpot").allocate(s.nnr_dense, ns);
  fresh(rhos, "rhos").allocate(s.nnr_smooth, ns);
  fresh(rhog, "rhog").allocate(s.ngm, ns);
  if (s.tstress_calc) {
    fresh(drhog, "drhog").allocate(s.ngm, ns, 3, 3);
    fresh(drhor, "drhor").allocate(s.nnr_dense, ns, 3, 3);
  } else {
    must_be_new(drhog, "drhog");
    must_be_new(drhor, "drhor");
    drhog.allocate(1, 1, 1, 1);
    drhor.allocate(1, 1, 1, 1);
  }

  if (!descla.empty()) errore(" allocate_mainvar ", " array descla already allocated ", 1);
  descla.assign(ns, la_descriptor{});
  namespace md = mp_diag;
  for (int is = 0; is < ns; ++is)
    descla_init(descla[is], s.nupdwn[is], s.nudx, md::grid_dims, md::grid_coords, md::grid_comm,
                md::grid_context, md::in_grid);
  int nrcx = INT_MIN;
  for (const auto& d : descla) nrcx = std::max(nrcx, d.nrcx);
  int nblk_lam = 1;
  if (ns == 1) {
    nblk_lam = descla[0].active > 0 ? descla[0].nrcx : 1;
  } else if (descla[0].active > 0 || descla[1].active > 0) {
    nblk_lam = std::max(descla[0].nrcx, descla[1].nrcx);
  }
  // The cluster-pressure work arrays belong to that option, which stops at its set-up.

  fresh(lambda, "lambda").allocate(nblk_lam, nblk_lam, ns);
  fresh(lambdam, "lambdam").allocate(nblk_lam, nblk_lam, ns);
  fresh(lambdap, "lambdap").allocate(nblk_lam, nblk_lam, ns);
  fresh(becdr_bgrp, "becdr_bgrp").allocate(s.nbeta_all, s.nbspx_bgrp, 3);
  fresh(bec_bgrp, "bec_bgrp").allocate(s.nbeta_all, s.nbspx_bgrp);
  fresh(becphi, "becphi").allocate(s.nbeta_all, ns * std::max(nrcx, 0));
  fresh(becp_bgrp, "becp_bgrp").allocate(s.nbeta_all, s.nbspx_bgrp);
  if (s.tstress_calc) {
    fresh(dbec, "dbec").allocate(s.nbeta_all, 2 * std::max(nrcx, 0), 3, 3);
  } else {
    must_be_new(dbec, "dbec");
    dbec.allocate(1, 1, 1, 1);
  }
  const std::array<int, 2> nb = s.nupdwn;
  wave_types::wave_descriptor_init(wfill, s.ngw_l, s.ngw_g, nb, nb, 1, 1, ns, "gamma",
                                   s.ig_first == 2);
}

void deallocate_mainvar() {
  eigr.deallocate();
  sfac.deallocate();
  eigrb.deallocate();
  irb.deallocate();
  rhor.deallocate();
  rhos.deallocate();
  rhog.deallocate();
  drhog.deallocate();
  drhor.deallocate();
  bec_bgrp.deallocate();
  becdr_bgrp.deallocate();
  becphi.deallocate();
  becp_bgrp.deallocate();
  dbec.deallocate();
  ema0bg.deallocate();
  lambda.deallocate();
  lambdam.deallocate();
  lambdap.deallocate();
  kedtaur.deallocate();
  kedtaus.deallocate();
  kedtaug.deallocate();
  vpot.deallocate();
  taub.deallocate();
  descla.clear();
}

}  // namespace sorvane::cp_main_variables
