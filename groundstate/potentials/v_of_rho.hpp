// The effective potential of a density: exchange-correlation (local, gradient-corrected,
// non-local or meta-GGA), Hartree, Hubbard, field and dispersion terms, and the energies that
// go with them. Potentials and energies in Ry; densities in electrons per bohr^3.
//
// Grids and tables: the dense FFT layout fft_base::dfft_dense (nnr points here), the dense G
// vectors of gvect on this process, cell_base, spin_layout::nspin, noncollin_module::domag,
// control_flags::gamma_only. Spin components: nspin 1 the total; 2 up and down; 4 the charge and
// m_x, m_y, m_z (the potential: scalar potential and field components). Energies are summed over
// the band group (mp_bands::bgrp_comm) and the same on every process. All operations are
// collective over the band group.
#pragma once

#include <complex>
#include <span>

#include "groundstate/density/scf.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// Overwrites v.r_space (and v.kin_r_space for a meta-GGA, v.ns or v.ns_nc with DFT+U) with the
// potential of rho. etotefield is in/out (the field step may leave it unchanged); eth is set only
// with DFT+U; charge is omega times the G = 0 coefficient (both spins with nspin 2).
void v_of_rho(const scf::scf_type& rho, fview<const double, 1> rho_core,
              fview<const std::complex<double>, 1> rhog_core, double& ehart, double& etxc,
              double& vtxc, double& eth, double& etotefield, double& charge, scf::scf_type& v);

// Exchange-correlation potential v(nnr, nspin) with the gradient and non-local corrections;
// etxc the energy, vtxc the integral of v times the valence density.
void v_xc(const scf::scf_type& rho, fview<const double, 1> rho_core,
          fview<const std::complex<double>, 1> rhog_core, double& etxc, double& vtxc,
          fview<double, 2> v);

// Meta-GGA form (nspin 1 or 2): also kedtaur(nnr, nspin), the derivative of the energy by the
// kinetic-energy density rho.kin_r_space (Ry per bohr^3).
void v_xc_meta(const scf::scf_type& rho, fview<const double, 1> rho_core,
               fview<const std::complex<double>, 1> rhog_core, double& etxc, double& vtxc,
               fview<double, 2> v, fview<double, 2> kedtaur);

// Adds the Hartree potential of rhog(ngm, nspin) to every spin component of v (to the scalar
// component only with nspin 4); ehart the Hartree energy.
void v_h(fview<const std::complex<double>, 2> rhog, double& ehart, double& charge,
         fview<double, 2> v);

// v_h of a real-space density rhor(nnr, nspin).
void v_h_of_rho_r(fview<const double, 2> rhor, double& ehart, double& charge, fview<double, 2> v);

// Cartesian gradient gradv(3, nnr) of the Hartree potential of rho(nnr) (Ry/bohr).
void gradv_h_of_rho_r(fview<const double, 1> rho, fview<double, 2> gradv);

// Hubbard potential matrices v_hub and energy eth of the occupations ns(L, L, nspin, nat),
// L = 2 hubbard_lmax + 1, from the settings of ldaU; hubbard_l(nt - 1) is the angular momentum
// of the Hubbard shell of species nt.
void v_hubbard(const farray<double, 4>& ns, farray<double, 4>& v_hub, double& eth,
               std::span<const int> hubbard_l);
// Noncollinear form, ns_nc(L, L, 4, nat) with the spin blocks up-up, up-down, down-up,
// down-down; always the full interaction matrix.
void v_hubbard_nc(const farray<std::complex<double>, 4>& ns_nc,
                  farray<std::complex<double>, 4>& v_hub, double& eth,
                  std::span<const int> hubbard_l);

}  // namespace sorvane
