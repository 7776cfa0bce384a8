/*
 * Creates and frees the large arrays that the electron and density code of a run shares. The plain
 * arrays are sized straight from the mainvar_sizes record; the constraint-matrix layouts are
 * worked out midway, because the extents of lambda, becphi and dbec follow from them. Arrays of an
 * option that is off still exist, with token extents of 1. deallocate_mainvar gives the storage
 * back and empties descla.
 */
#include "md/electrons/cp_main_variables.hpp"

#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include "runtime/error_handler.hpp"
#include "runtime/mp_diag.hpp"
#include "xc/funct.hpp"

namespace sorvane::cp_main_variables {

namespace {

// The builtin backs the noreturn promise: errore with code 1 is relied on to stop the run, and if
// it came back the behaviour would be undefined.
[[noreturn]] void unable(const char* name) {
  errore(" allocate_mainvar ", std::string(" unable to allocate ") + name + " ", 1);
  __builtin_unreachable();
}

// An array that exists already cannot be created again; a failed allocation stops the run.
template <class A, class... D>
void fresh(A& a, const char* name, D... dims) {
  if (a.allocated()) unable(name);
  try {
    a.allocate(dims...);
  } catch (const std::bad_alloc&) {
    unable(name);
  }
}

// The arrays allocated without the status check: a second allocation names the array.
template <class A, class... D>
void unchecked(A& a, const char* name, D... dims) {
  if (a.allocated())
    errore(" allocate_mainvar ", std::string(" array ") + name + " already allocated ", 1);
  try {
    a.allocate(dims...);
  } catch (const std::bad_alloc&) {
    unable(name);
  }
}

}  // namespace

void allocate_mainvar(const mainvar_sizes& s) {
  const int ns = s.nspin;
  fresh(eigr, "eigr", s.ngw_l, s.nat);
  fresh(sfac, "sfac", s.ngms, s.nsp);
  fresh(eigrb, "eigrb", s.ngb, s.nat);
  fresh(irb, "irb", 3, s.nat);
  // Without a meta-GGA functional the first extent shrinks to 1 but the spins remain: nspin = 2
  // gives 1 x 2.
  const bool meta = funct::dft_is_meta();
  unchecked(kedtaur, "kedtaur", meta ? s.nnr_dense : 1, ns);
  unchecked(kedtaus, "kedtaus", meta ? s.nnr_smooth : 1, ns);
  unchecked(kedtaug, "kedtaug", meta ? s.ngm : 1, ns);
  fresh(ema0bg, "ema0bg", s.ngw_l);
  fresh(rhor, "rhor", s.nnr_dense, ns);
  fresh(vpot, "vpot", s.nnr_dense, ns);
  fresh(rhos, "rhos", s.nnr_smooth, ns);
  fresh(rhog, "rhog", s.ngm, ns);
  if (s.tstress_calc) {
    // With stress these two hold nine times the elements of rhog and rhor, one set per cell
    // component.
    fresh(drhog, "drhog", s.ngm, ns, 3, 3);
    fresh(drhor, "drhor", s.nnr_dense, ns, 3, 3);
  } else {
    unchecked(drhog, "drhog", 1, 1, 1, 1);
    unchecked(drhor, "drhor", 1, 1, 1, 1);
  }

  // A vector has no allocated(), so a non-empty descla marks an earlier allocation.
  if (!descla.empty()) errore(" allocate_mainvar ", " array descla already allocated ", 1);
  descla.assign(ns, la_descriptor{});
  namespace md = mp_diag;
  for (int is = 0; is < ns; ++is)
    descla_init(descla[is], s.nupdwn[is], s.nudx, md::grid_dims, md::grid_coords, md::grid_comm,
                md::grid_context, md::in_grid);
  // The largest block over the spins; the first descriptor replaces INT_MIN. The max(nrcx, 0)
  // further down keeps a negative size out of the extents.
  int nrcx = INT_MIN;
  for (const auto& d : descla) nrcx = std::max(nrcx, d.nrcx);
  // One block size serves both spins, as lambda is a single array with the spin last: blocks of 40
  // and 38 give 40, and the smaller spin leaves rows and columns unused. A process whose
  // descriptors are inactive keeps 1.
  int nblk_lam = 1;
  if (ns == 1) {
    nblk_lam = descla[0].active > 0 ? descla[0].nrcx : 1;
  } else if (descla[0].active > 0 || descla[1].active > 0) {
    nblk_lam = std::max(descla[0].nrcx, descla[1].nrcx);
  }
  // The cluster-pressure work arrays belong to that option, which stops at its set-up.

  fresh(lambda, "lambda", nblk_lam, nblk_lam, ns);
  fresh(lambdam, "lambdam", nblk_lam, nblk_lam, ns);
  fresh(lambdap, "lambdap", nblk_lam, nblk_lam, ns);
  fresh(becdr_bgrp, "becdr_bgrp", s.nbeta_all, s.nbspx_bgrp, 3);
  fresh(bec_bgrp, "bec_bgrp", s.nbeta_all, s.nbspx_bgrp);
  fresh(becphi, "becphi", s.nbeta_all, ns * std::max(nrcx, 0));
  fresh(becp_bgrp, "becp_bgrp", s.nbeta_all, s.nbspx_bgrp);
  if (s.tstress_calc) {
    // Room for two spins whatever ns is: nrcx = 40 gives 80 columns, while becphi has 40 for one
    // spin and 80 for two.
    fresh(dbec, "dbec", s.nbeta_all, 2 * std::max(nrcx, 0), 3, 3);
  } else {
    unchecked(dbec, "dbec", 1, 1, 1, 1);
  }
  const std::array<int, 2> nb = s.nupdwn;
  wave_types::wave_descriptor_init(wfill, s.ngw_l, s.ngw_g, nb, nb, 1, 1, ns, "gamma",
                                   s.ig_first == 2);
}

// nfi, ekincm and wfill keep their values. taub, which allocate_mainvar does not create, goes with
// the rest.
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
