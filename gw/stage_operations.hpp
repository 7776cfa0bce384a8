// The one table through which the driver of quasiprep reaches the routines of its stages. The
// program's table holds the landed routines; a routine whose subsystem has not landed yet stops
// the run with "<routine>: not yet available". Tests bind recording doubles to check the order of
// the stages before the stages themselves exist.
#pragma once

#include <complex>
#include <functional>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

using cplx = std::complex<double>;

struct stage_operations {
  // Services of the loaded run and of the Coulomb kernel.
  std::function<void()> max_ngm_set;
  std::function<void()> calculate_vg0;
  std::function<void()> read_vg0;
  std::function<void(int is)> read_wavefunctions;  // record is of the wavefunction file into evc
  std::function<void(int& numw, double cutoff)> update_numwp;
  std::function<void()> hybrid_setup;    // exact-exchange set-up of a hybrid functional
  std::function<void()> hybrid_exxinit;  // the exchange operator of the current orbitals

  // Localized orbitals and state energies.
  std::function<void(int mode, int is)> wfc_gamma_real;
  std::function<void(int mode)> write_wfc_plot;
  std::function<void(fview<double, 1> e_xc, fview<double, 1> e_h, int is)> energies_xc;
  std::function<void(fview<const double, 2> e_xc)> write_energies_xc;
  std::function<void(double threshold, int maxiter, int nbndv, int mode, int is)> go_wannier;
  std::function<void(fview<const double, 2> e_xc, fview<const double, 2> e_h, int is)>
      write_wannier_matrix;
  std::function<void()> read_wannier_matrix;
  std::function<void(fview<const double, 2> rot, int direction, int mode)> rotate_wannier_gamma;

  // The optimal polarizability basis.
  using fake_conduction_fn =
      std::function<void(double cutoff, double threshold, fview<const cplx, 3> orbitals,
                         bool frac_occ, fview<const cplx, 3> ks_orbitals, bool cond_pol_base)>;
  fake_conduction_fn fake_conduction_wannier;
  fake_conduction_fn fake_conduction_real;
  std::function<void(double cutoff, double threshold)> fake_conduction_wannier_real;
  std::function<void()> free_fake_conduction;
  std::function<void(const farray<int, 1>& nbndv, fview<double, 2> orbitals)> evc_to_real;
  std::function<void(int numw, fview<cplx, 2> basis, const farray<int, 1>& nbndv,
                     fview<double, 2> orbitals, double cutoff, int type)>
      o_basis_init;
  std::function<void(const farray<int, 1>& nbndv, fview<double, 2> orbitals, int& numw,
                     fview<cplx, 2> basis, double ethr, double cutoff, int type)>
      o_bands;
  std::function<void(int& numw, fview<cplx, 2> basis, double cutoff)> v_basis;
  std::function<void(fview<cplx, 2> basis, int& numw, int numw_all, double cutoff)> o_extra_pw;
  // numw grows by one when the G = 0 record is appended (periodic).
  std::function<void(int& numw, fview<cplx, 2> basis, bool flag, double cutoff, bool periodic)>
      o_basis_write;
  std::function<void(int nset, int first, int second, int third, double cutoff)> wannier_uterms;
  std::function<void(fview<const double, 2> matrix, int selector)> write_vpot_matrix;

  // The Lanczos bases.
  std::function<void(int numw, int is)> pola_partial;
  using pola_basis_fn = std::function<void(int nset, int n, int numw, int nsteps, int is)>;
  pola_basis_fn pola_basis_lanczos;
  pola_basis_fn pola_basis_lanczos_real;
  std::function<void(int n, int n_eff, double s, int& global_size, int nsteps, int numw, int is,
                     bool ts_eigen)>
      global_pola_lanczos;
  std::function<void(int nset, int n, int numw, int nsteps, int is, bool full, int n_full)>
      self_basis_lanczos;
  pola_basis_fn self_basis_lanczos_real;
  std::function<void(int n, int n_eff, double s, int& global_size, int nsteps, int numw, double s_g,
                     int is, bool ts_eigen, int state, bool full)>
      global_self_lanczos;

  // Exchange energies, wings, semicore states, basis files and the Bethe-Salpeter files.
  std::function<void(int nset, int mode)> calculate_wing;
  std::function<void(const farray<int, 1>& nbndv, int nbnds, int nset, fview<double, 2> e_x,
                     fview<const cplx, 3> orbitals)>
      dft_exchange;
  std::function<void(int nspin, int m, const farray<int, 1>& nbndv, double scale, double cutoff,
                     double radius, fview<const cplx, 3> orbitals)>
      setup_exx_cus;
  std::function<void(int first, int last, fview<const cplx, 3> orbitals)> dft_exchange_fast;
  std::function<void()> free_memory_exx_cus;
  std::function<void(int n_semicore, int nbnds, int is)> semicore;
  std::function<void(int nbnds, int numw, int is)> semicore_read;
  std::function<void(int numw, int flag)> write_pola_basis;
  std::function<void(int is, fview<const cplx, 2> evc, fview<double, 2> work)> wannier_bse;

  // The valence projector of the polarizability operator.
  std::function<void(fview<cplx, 1> v, int is, bool flag)> pc_operator;
};

// Every routine stops with "<routine>: not yet available", except the landed ones: max_ngm_set,
// calculate_vg0, read_vg0, read_wavefunctions, the exact-exchange steps of a hybrid functional
// (hybrid_setup reads options.exchange_fast_dual), and those of stage 0: wfc_gamma_real,
// write_wfc_plot, energies_xc (on evc, all bands), write_energies_xc, go_wannier,
// write_wannier_matrix, read_wannier_matrix, rotate_wannier_gamma; and those of stage 3:
// calculate_wing, dft_exchange, and the exchange on the custom grids (setup_exx_cus,
// dft_exchange_fast, free_memory_exx_cus, on one record of the program); and the valence
// projector pc_operator; and fake_conduction_wannier with free_fake_conduction; and the
// optimal polarizability basis: update_numwp, evc_to_real, o_basis_init, o_bands, o_extra_pw,
// o_basis_write.
// And its Coulomb matrices: v_basis, wannier_uterms (flags as integers, non-zero true),
// write_vpot_matrix; and write_pola_basis (flag 0 the Coulomb form, which reads "vgq" first
// with the periodic interaction).
// And stages 4 and 5 (semicore, semicore_read) and the Bethe-Salpeter files (wannier_bse).
// And the polarizability Lanczos bases: pola_basis_lanczos, pola_basis_lanczos_real and
// global_pola_lanczos (its chains with chain_hamiltonian).
// And the self-energy Lanczos bases: self_basis_lanczos, global_self_lanczos (its chains with
// chain_hamiltonian, the contour terms) and the partially occupied states, pola_partial.
// And the real-space variants: fake_conduction_real, fake_conduction_wannier_real and
// self_basis_lanczos_real.
stage_operations landed_stage_operations();

// The table the program runs with.
inline stage_operations stage_ops = landed_stage_operations();

}  // namespace sorvane::wannier_gw
