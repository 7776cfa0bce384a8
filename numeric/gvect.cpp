/*
 * Sizes and frees the process-local arrays of the dense, smooth and wave-function sets of G
 * vectors, groups the dense vectors into shells and computes the kinetic factors. Counts and
 * arrays are module-level state, so a repeated init needs the matching deallocate call first. The
 * init calls reduce over the communicator, so its processes must enter them together. gshells
 * relies on gg being filled in ascending order, and g2kin_init on gvecw_init having set ngw and
 * sized g2kin.
 */
#include "numeric/gvect.hpp"

#include <string>

#include "numeric/error_functions.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane {

namespace {

// A second initialisation while the arrays are held is a fatal error naming the array.
template <class A>
void refuse_if_allocated(const char* routine, const A& a, const char* name) {
  if (a.allocated()) errore(routine, std::string("array ") + name + " is already allocated", 1);
}

// count here, its largest and summed value over comm.
void counts_over(int count, MPI_Comm comm, int& local, int& largest, int& total) {
  // The reductions work in place, so all three start from the local count: with 3 and 5 vectors on
  // two processes, largest ends as 5 and total as 8 on both.
  local = count;
  largest = count;
  total = count;
  mp::mp_max(largest, comm);
  mp::mp_sum(total, comm);
}

template <class... A>
void release(A&... a) {
  (a.deallocate(), ...);
}

}  // namespace

namespace gvect {

void gvect_init(int ngm_, MPI_Comm comm) {
  const char* routine = "gvect_init";
  if (ngm_ < 0) errore(routine, "negative number of G vectors", 1);
  refuse_if_allocated(routine, gg, "gg");
  refuse_if_allocated(routine, g, "g");
  refuse_if_allocated(routine, mill, "mill");
  refuse_if_allocated(routine, nl, "nl");
  refuse_if_allocated(routine, nlm, "nlm");
  refuse_if_allocated(routine, ig_l2g, "ig_l2g");
  refuse_if_allocated(routine, igtongl, "igtongl");
  counts_over(ngm_, comm, ngm, ngm_max, ngm_g);
  gg.allocate(ngm);
  g.allocate(3, ngm);
  mill.allocate(3, ngm);
  nl.allocate(ngm);
  nlm.allocate(ngm);
  ig_l2g.allocate(ngm);
  igtongl.allocate(ngm);
}

void deallocate_gvect() {
  // gshell_sq must not outlive the gg it designates in a variable-cell run.
  if (gshell_sq.data() != nullptr && gshell_sq.data() == gg.data()) gshell_sq = {};
  release(gg, g, mill_g, mill, igtongl, ig_l2g, eigts1, eigts2, eigts3, nl, nlm);
}

void gshells(bool variable_cell) {
  if (variable_cell) {
    ngl = ngm;
    // A view, not a copy: later changes to the values in gg show through gshell_sq.
    gshell_sq = gg.view();
    for (int n = 1; n <= ngm; ++n) igtongl(n) = n;
    return;
  }
  // A process without vectors has no shells.
  if (ngm < 1) {
    ngl = 0;
    gshell_sq_own.allocate(0);
    gshell_sq = gshell_sq_own.view();
    return;
  }
  constexpr double eps8 = 1.0e-8;
  ngl = 1;
  igtongl(1) = 1;
  for (int n = 2; n <= ngm; ++n) {
    // The comparison is with the preceding vector, not with the first of the shell, so 1.0, 1.0 +
    // 0.6e-8 and 1.0 + 1.2e-8 form one shell.
    if (gg(n) > gg(n - 1) + eps8) ++ngl;
    igtongl(n) = ngl;
  }
  gshell_sq_own.allocate(ngl);
  gshell_sq = gshell_sq_own.view();
  gshell_sq(1) = gg(1);
  int igl = 1;
  for (int n = 2; n <= ngm; ++n) {
    if (gg(n) > gg(n - 1) + eps8) {
      ++igl;
      // Stops before a write past the array; the check after the loop then reports the mismatch.
      if (igl > ngl) break;
      gshell_sq(igl) = gg(n);
    }
  }
  if (igl != ngl) errore("gshells", "igl <> ngl", ngl);
}

}  // namespace gvect

namespace gvecs {

void gvecs_init(int ngs_, MPI_Comm comm) {
  const char* routine = "gvecs_init";
  if (ngs_ < 0) errore(routine, "negative number of G vectors", 1);
  refuse_if_allocated(routine, nls, "nls");
  refuse_if_allocated(routine, nlsm, "nlsm");
  counts_over(ngs_, comm, ngms, ngms_max, ngms_g);
  nls.allocate(ngms);
  nlsm.allocate(ngms);
}

void deallocate_gvecs() { release(nls, nlsm); }

}  // namespace gvecs

namespace gvecw {

void gvecw_init(int ngw_, MPI_Comm comm) {
  const char* routine = "gvecw_init";
  if (ngw_ < 0) errore(routine, "negative number of G vectors", 1);
  refuse_if_allocated(routine, g2kin, "g2kin");
  counts_over(ngw_, comm, ngw, ngw_max, ngw_g);
  g2kin.allocate(ngw);
}

void g2kin_init(fview<const double, 1> squares, double tpiba2) {
  if (static_cast<long>(squares.size()) < ngw || static_cast<long>(g2kin.size()) < ngw)
    errore("g2kin_init", "arrays shorter than ngw", 1);
  const double* sq = squares.data();
  const double a = qcutz / tpiba2;
  for (int n = 1; n <= ngw; ++n) {
    const double q = sq[n - 1];
    if (!(a > 0.0)) {
      g2kin(n) = q;
      continue;
    }
    // A zero width is a sharp step; on the step itself 0/0 would give NaN, take its middle.
    const double x = tpiba2 * q - ecfixed;
    // With erf running from -1 to 1 and a positive width, the added term goes from 0 far below
    // ecfixed, through a on it, to 2a far above.
    g2kin(n) = q + a * (1.0 + sv_erf(x == 0.0 ? 0.0 : x / q2sigma));
  }
}

void deallocate_gvecw() { release(g2kin); }

}  // namespace gvecw

}  // namespace sorvane
