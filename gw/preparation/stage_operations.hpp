// The one table through which the driver of quasiprep reaches the routines of its stages. The
// program's table binds every routine to its code; tests bind recording doubles in its place to
// check the order of the stages without their input files.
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

// The program's routines. Their conventions: hybrid_setup reads options.exchange_fast_dual;
// energies_xc works on evc, all bands; the exchange on the custom grids (setup_exx_cus,
// dft_exchange_fast, free_memory_exx_cus) keeps one record of the program; wannier_uterms takes
// its flags as integers (non-zero true); write_pola_basis with flag 0 writes the Coulomb form and
// reads "vgq" first with the periodic interaction; global_pola_lanczos and global_self_lanczos
// build their chains with chain_hamiltonian.
stage_operations landed_stage_operations();

// The table the program runs with.
inline stage_operations stage_ops = landed_stage_operations();

}  // namespace sorvane::wannier_gw
