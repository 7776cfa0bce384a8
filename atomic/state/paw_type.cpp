/*
 * Sizes and releases the array storage of a PAW dataset, leaving its scalar fields, such as nwfc
 * and lmax, to the caller. Deallocating and nullifying both send the arrays through one shared
 * list and differ only in the call made for the grid.
 */
#include "atomic/state/paw_type.hpp"

namespace sorvane::paw_type {

namespace {

// The check lets a partly allocated or already released dataset pass through.
template <class A>
void release(A& a) {
  if (a.allocated()) a.deallocate();
}

// An array field missing from this list would keep its storage on release, so it must match
// allocate_pseudo_paw.
template <class F>
void each_array(paw_t& p, F&& f) {
  f(p.l), f(p.ikk), f(p.els), f(p.oc), f(p.enl), f(p.jj), f(p.rcutus), f(p.aewfc), f(p.aewfc_rel),
      f(p.pswfc), f(p.proj), f(p.augfun), f(p.augmom), f(p.aeccharge), f(p.psccharge),
      f(p.pscharge), f(p.aeloc), f(p.psloc), f(p.kdiff), f(p.dion);
}

}  // namespace

void allocate_pseudo_paw(paw_t& paw, int mesh, int nwfc, int lmax) {
  // A negative count gives empty arrays (lmax -1: no angular index 0 .. 2 lmax).
  const fbounds ang(0, 2 * lmax);
  paw.l.allocate(nwfc);
  paw.ikk.allocate(nwfc);
  paw.els.allocate(nwfc);
  paw.oc.allocate(nwfc);
  paw.enl.allocate(nwfc);
  paw.jj.allocate(nwfc);
  paw.rcutus.allocate(nwfc);
  paw.aewfc.allocate(mesh, nwfc);
  paw.aewfc_rel.allocate(mesh, nwfc);
  paw.pswfc.allocate(mesh, nwfc);
  paw.proj.allocate(mesh, nwfc);
  // The angular index starts at 0: lmax = 1 gives 0, 1 and 2.
  paw.augfun.allocate(mesh, nwfc, nwfc, ang);
  paw.augmom.allocate(nwfc, nwfc, ang);
  paw.aeccharge.allocate(mesh);
  paw.psccharge.allocate(mesh);
  paw.pscharge.allocate(mesh);
  paw.aeloc.allocate(mesh);
  paw.psloc.allocate(mesh);
  paw.kdiff.allocate(nwfc, nwfc);
  paw.dion.allocate(nwfc, nwfc);
}

void deallocate_pseudo_paw(paw_t& paw) {
  radial_grids::deallocate_radial_grid(paw.grid);
  each_array(paw, [](auto& a) { release(a); });
}

void nullify_pseudo_paw(paw_t& paw) {
  radial_grids::nullify_radial_grid(paw.grid);
  each_array(paw, [](auto& a) { release(a); });
}

}  // namespace sorvane::paw_type
