/*
 * Allocates and frees as one group the shared arrays of the header, and holds the fatal ends of
 * its allocation checks. A second allocate_wannier with no deallocate_wannier between the two
 * stops at wannier_centers, the first array tested.
 */
#include "gw/preparation/wannier_arrays.hpp"

#include <string>

#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::wannier_gw {

namespace detail {

void already_allocated(std::string_view name, std::string_view routine) {
  errore(routine, "Attempting to allocate already allocated variable '" + std::string(name) + "'",
         1);
  __builtin_unreachable();
}

void not_allocated(std::string_view name, std::string_view routine) {
  errore(routine, "Attempt to DEALLOCATE unallocated '" + std::string(name) + "'", 1);
  __builtin_unreachable();
}

void out_of_memory(std::string_view /*name*/, std::string_view /*routine*/) { allocation_failed(); }

}  // namespace detail

void allocate_wannier(int nbnd, int nspin, int nkb, int npwx, bool ultrasoft) {
  constexpr std::string_view routine = "allocate_wannier";
  allocate_named(wannier_centers, "wannier_centers", routine, 3, nbnd, nspin);
  allocate_named(wannier_radii, "wannier_radii", routine, nbnd, nspin);
  allocate_named(u_trans, "u_trans", routine, nbnd, nbnd, nspin);
  allocate_named(w_centers, "w_centers", routine, 3, nbnd, nspin);
  allocate_named(w_radii, "w_radii", routine, nbnd, nspin);
  // With nkb 0 both arrays stay unallocated even in an ultrasoft run, so a user must test
  // allocated() and not the ultrasoft flag.
  if (ultrasoft && nkb > 0) {
    allocate_named(becp_gw, "becp_gw", routine, nkb, nbnd, nspin);
    allocate_named(becp_gw_c, "becp_gw_c", routine, nkb, nbnd, nspin);
  }
  allocate_named(vg_q, "vg_q", routine, npwx);
}

void deallocate_wannier() {
  // The member function and not deallocate_named, whose stop would fire on becp_gw and becp_gw_c
  // in runs that did not create them.
  wannier_centers.deallocate();
  wannier_radii.deallocate();
  u_trans.deallocate();
  w_centers.deallocate();
  w_radii.deallocate();
  becp_gw.deallocate();
  becp_gw_c.deallocate();
  vg_q.deallocate();
}

}  // namespace sorvane::wannier_gw
