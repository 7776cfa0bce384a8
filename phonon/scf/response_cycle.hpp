// The steps that the self-consistent linear-response cycles of the phonon program share: the
// cycle of one irreducible representation (solve_linter), of a uniform field (solve_e), of a
// field at an imaginary frequency (solve_e_fpol) and of the second-order field response
// (solve_e2). Each cycle keeps its own right-hand sides, solver, symmetrization, reports and
// convergence rules; response_cycle holds the work arrays of the response potential and density
// of its perturbations and does what is alike in all: the dV_scf psi term and the density of
// every response k point, the sums of the density, the mixing vector and the potential after
// mixing.
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane {

class response_cycle {
  using cplx = std::complex<double>;
  farray<cplx, 3> dvscfins_storage_;

 public:
  // The arrays of npert perturbations on the dense grid with nspin_mag components. While the
  // cycle lives the smooth grid is out of task-group mode (the bands are handled one at a time)
  // and becp holds room for all bands. PAW: the ground-state projector sums of the crystal are
  // gathered and the input block of the projector-sum change starts at zero.
  explicit response_cycle(int npert);
  ~response_cycle();
  response_cycle(const response_cycle&) = delete;
  response_cycle& operator=(const response_cycle&) = delete;

  const int npert;
  farray<cplx, 3> dvscfin;     // the input potential of the iteration
  farray<cplx, 3> dvscfout;    // the response density, then its potential (the residual after mix)
  farray<cplx, 3>& dvscfins;   // dvscfin on the smooth grid: dvscfin itself when the grids coincide
  farray<cplx, 4> dbecsum;     // projector sums (p(p+1)/2, nat, nspin_mag, npert)
  farray<cplx, 5> dbecsum_nc;  // per spinor pair (nhm, nhm, nat, nspin, npert), noncollinear runs

  // dbecsum and dbecsum_nc set to zero.
  void clear_projector_sums();
  // dvscfin(:, :, ipert) set to zero.
  void clear_input(int ipert);
  // dvpsi += dvscfins(:, :, ipert) psi_n for the nocc occupied bands of evc at the current spin
  // (clock "vpsifft"), then the augmentation term adddvscf(ipert, ik). With more than one task
  // group the bands go through the smooth grid a group at a time.
  void add_dvscf_psi(int ipert, int ik, int nocc);
  // The density of dpsi at response k point ik, weighted with the weight of k, added to the
  // smooth-grid entries of drho(:, :, ipert) and its projector sums to those of ipert.
  void add_density(fview<cplx, 3> drho, int ipert, int ik);
  // The response bands dpsi of perturbation ipert at response k point ik kept: saved as record
  // nrec of "dwf" and their density added to drho (add_density).
  void keep_response(fview<cplx, 3> drho, int ipert, int ik, int nrec);
  // The projector sums summed over the band group.
  void sum_projector_sums();
  // The density accumulated in the smooth-grid entries of dvscfout brought to the dense grid
  // (nothing when the grids coincide).
  void density_to_dense();
  // The field response: the augmentation part of the density of dvscfout, the density summed
  // over the pools and, PAW, the projector sums summed over the pools and scaled by paw_factor.
  void field_density_sums(double paw_factor);
  // PAW, resuming from a record whose projector sums are in dbecsum: when it is converged, their
  // one-centre terms (paw_integrals); else this process's block of them becomes the input of the
  // next mixing.
  void paw_resume(bool converged);
  // Modified Broyden mixing (mix_potential with alpha, tr2, iter, the history nmix_ph and the
  // mixing file) of dvscfout against dvscfin over the grid points of this process, followed, PAW,
  // by this process's block of the projector sums: dvscfin becomes the next input, dvscfout the
  // residual, dbecsum the next input sums (complete on the band group); dr2 and converged as
  // mix_potential gives them.
  void mix(double alpha, double tr2, int& iter, double& dr2, bool& converged);
  // dvscfins from dvscfin (nothing when the grids coincide).
  void potential_to_smooth();
  // PAW (unless with_paw is false): the one-centre change of the D coefficients (int3_paw) of the
  // projector sums in dbecsum; then the augmentation integrals of dvscfin (newdq).
  void update_integrals(bool with_paw = true);

 private:
  void paw_integrals();

  farray<cplx, 2> aux1_, aux2_;
  farray<double, 3> becsum_gs_;
  std::vector<cplx> dbec_mixin_;
  int nproj_ = 0, ndim_paw_ = 0;
  bool own_becp_ = false, tg_saved_ = false;
};

// The Sternheimer solves of one iteration: their iteration counts and their number.
struct solver_tally {
  const char* routine;  // named in the warning of a solve that did not converge
  int iterations = 0, calls = 0;
  // Counts a solve of lter iterations. One that did not converge is reported as
  // "kpoint <ik> ibnd <nocc + 1> <routine>: root not converged <anorm>" and the cycle goes on
  // with its dpsi (the solver treats all bands together: the band shown is the one after the
  // occupied ones).
  void add(int lter, bool conv_root, int ik, int nocc, double anorm);
};

// g2kin(G) = |xk + G|^2 (2 pi / a)^2 for the npw plane waves of igk.
void set_kinetic_energies(std::span<const double, 3> xk, fview<const int, 1> igk, int npw);

// h_diag(G, n) = 1 / max(1, g2kin(G) / eprec(n, ik)) for the nocc occupied bands and npw plane
// waves (both spinor halves in noncollinear runs), zero elsewhere.
void set_preconditioner(farray<double, 2>& h_diag, int npw, int nocc, int ik);

// Response k point ik of a q = 0 cycle made current: the spin of k and, when the pool has more
// than one point, its plane-wave list from "igk" (a failed read is fatal under routine) and its
// bands; then the projectors and the kinetic energies at k. The caller rewinds "igk" first.
void load_k_point(int ik, const char* routine);

// After the solves of an iteration: the tally (summed over the pools with over_pools, else the
// pool's own), the line " iter # " with iter, the run's time and the average solver iterations,
// dr2 divided by npert and the line " thresh=" with thresh, alpha and dr2; standard output
// flushed.
void report_iteration(int iter, solver_tally tally, double thresh, double alpha, double& dr2,
                      int npert, bool over_pools = true);

// Returns when every process of the image agrees on conv; fatal ("check_all_convt") otherwise.
void check_all_convt(bool conv);

// flag -1: mix = the npot values of dvscfout, then this process's block (divide over the band
// group) of the nproj values of dbecsum; other flag: the reverse, dbecsum complete on every
// process of the band group afterwards. ndim: the length of the block.
void setmixout(int npot, int nproj, std::span<std::complex<double>> mix,
               std::span<std::complex<double>> dvscfout, std::span<std::complex<double>> dbecsum,
               int& ndim, int flag);

}  // namespace sorvane
