/*
 * Stores the k-point input of a run, grid and explicit list, in shared variables that outlive the
 * caller's arrays. init_start_k clears the grid, lets reset_grid store the positive values and
 * then copies the list; a later reset_grid call changes the grid alone.
 */
#include "structure/start_k.hpp"

#include "numeric/lattice_vectors.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::start_k {

bool reset_grid(int nk1_, int nk2_, int nk3_, int k1_, int k2_, int k3_) {
  if (nk1_ > 0) nk1 = nk1_;
  if (nk2_ > 0) nk2 = nk2_;
  if (nk3_ > 0) nk3 = nk3_;
  // A zero offset is ignored, so this function cannot turn a stored 1 back to 0.
  if (k1_ > 0) k1 = k1_;
  if (k2_ > 0) k2 = k2_;
  if (k3_ > 0) k3 = k3_;
  // Tests the arguments, not the stored sizes, and widens to long before the first product.
  return static_cast<long>(nk1_) * nk2_ * nk3_ > 0;
}

void init_start_k(int nk1_, int nk2_, int nk3_, int k1_, int k2_, int k3_,
                  std::string_view k_points, int nkstot, fview<double, 2> xk,
                  fview<const double, 1> wk) {
  nk1 = nk2 = nk3 = k1 = k2 = k3 = 0;
  const bool grid = reset_grid(nk1_, nk2_, nk3_, k1_, k2_, k3_);
  const std::string_view choice = trim_trailing(k_points);
  if (choice == "automatic" && !grid) errore("init_start_k", "automatic k-points and nk*=0?", 1);
  const bool gamma = choice == "gamma";
  if (gamma) {
    start_nks = 1;
  } else {
    start_nks = nkstot;
    // An empty list leaves start_xk and start_wk as they were.
    if (nkstot < 1) return;
    if (xk.extent(1) != 3 || xk.extent(2) < nkstot || wk.extent(1) < nkstot)
      errore("init_start_k", "the k-point list holds fewer than nkstot points", 1);
  }
  // A later call with a longer list gets larger arrays.
  if (!start_xk.allocated() || start_xk.extent(2) < start_nks) start_xk.allocate(3, start_nks);
  if (!start_wk.allocated() || start_wk.extent(1) < start_nks) start_wk.allocate(start_nks);
  // Must precede the copy below. Because xk itself changes, passing the same array again would
  // convert it twice.
  if (choice == "crystal") cryst_to_cart(nkstot, xk, cell_base::bg.view(), 1);
  if (!gamma) {
    for (int ik = 1; ik <= nkstot; ++ik) {
      for (int i = 1; i <= 3; ++i) start_xk(i, ik) = xk(i, ik);
      start_wk(ik) = wk(ik);
    }
  } else {
    for (int i = 1; i <= 3; ++i) start_xk(i, 1) = 0.0;
    start_wk(1) = 1.0;
  }
}

}  // namespace sorvane::start_k
