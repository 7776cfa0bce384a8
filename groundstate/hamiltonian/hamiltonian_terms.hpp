// Terms of H psi and S psi that other subsystems own: the Hubbard potential (DFT+U, vhpsi.cpp),
// the exact-exchange operator and the finite electric field; and the real-space band operations
// (realus_bands.cpp).
// h_psi and s_psi call them by these names only when the run's switches ask for them.
#pragma once

#include <complex>

#include "platform/farray.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/realus.hpp"

namespace sorvane {

using hamiltonian_block = fview<std::complex<double>, 2>;
using hamiltonian_input = fview<const std::complex<double>, 2>;

// hpsi += sum over Hubbard atoms of |P_m1> V(m1, m2) <P_m2|psi> for the m bands (n plane waves,
// leading dimension lda per spinor component), P the columns of basis::wfcU, V the potential
// matrices scf_state::v.ns of the current spin (vhpsi_nc: the 2 x 2 spin blocks of v.ns_nc).
// Collective over the band group.
void vhpsi(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi);
void vhpsi_nc(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi);
// hpsi += the finite-field operator of one direction with the given strength (nothing below
// 1e-6), from bp::evcel, evcelm, evcelp, fact_hepsi and bec_evcel (h_epsi_her.cpp).
void h_epsi_her_apply(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi,
                      int direction, double strength);
// Builds the finite-field operator of one direction with the given strength (before a cycle of
// the band driver): the duals of every k point in the "ewfcm"/"ewfcp" buffers and fact_hepsi.
void h_epsi_her_set(int direction, double strength);

}  // namespace sorvane

namespace sorvane::exx {
// hpsi -= exx_alpha Vx psi for the m bands; becpsi their projections (exx_operator.cpp).
void vexx(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi,
          const becmod::bec_type& becpsi);
}  // namespace sorvane::exx

namespace sorvane::realus {
// Task-group mode of the band transforms: the task groups of fft_base::dffts are active and
// last >= their number ntg. The transforms then work on tg_psic_rs (ntg slots of tg_nnr values):
// at Gamma member m of the task group takes the pair (ib + 2m, ib + 2m + 1) (the last band
// alone, nothing past it), at k the band ib + m; after the inverse transform each process holds
// its own member's bands on the planes of its task group. Outside that mode the transforms use
// psic and run without task groups. The projection and projector-term operations have no
// task-group form and stop in that mode ("task_groups not implemented").
inline farray<std::complex<double>, 1> tg_psic_rs;
// Keeps the band transforms out of task-group mode while it lives, for callers that read the
// transformed band from psic whatever the band range (the caller's setting returns after).
class single_band_transforms {
 public:
  single_band_transforms();
  ~single_band_transforms();
  single_band_transforms(const single_band_transforms&) = delete;
  single_band_transforms& operator=(const single_band_transforms&) = delete;

 private:
  bool saved_;
};
// Bands ib, ib+1 (ib alone when ib = last) to real space as one complex array; keep: also save
// the pair for v_loc_psir.
void invfft_orbital_gamma(hamiltonian_input orbital, int ib, int last, bool keep);
// The real-space work array back into bands ib, ib+1 of orbital; release: drop the saved pair.
void fwfft_orbital_gamma(hamiltonian_block orbital, int ib, int last, bool release);
// Add to the work array the augmentation part of S, the non-local term (projections in becp)
// and the local potential times the saved pair; with real_space, Gamma only.
void s_psir_gamma(int ib, int last);
void add_vuspsir_gamma(int ib, int last);
void v_loc_psir(int ib, int last);
// The general-k forms, one complex band ib (its periodic part) per transform on the plane waves
// igk_k(:, ik); the inverse transform also sets the projector points' phases for ik. The terms
// add sqrt(omega) sum beta C becp.k(:, ib) (C = deeq or qq) with the conjugate phases.
void invfft_orbital_k(hamiltonian_input orbital, int ib, int last, int ik, bool keep);
void fwfft_orbital_k(hamiltonian_block orbital, int ib, int last, int ik, bool release);
void s_psir_k(int ib, int last);
void add_vuspsir_k(int ib, int last);
// Run initialization of the band operations (after betapointlist).
void init_realspace_vars();
// Adds the augmentation force computed on the real-space grid around each atom, with the SCF
// potential of the run.
void addusforce_r(fview<double, 2> forcenl);
}  // namespace sorvane::realus
