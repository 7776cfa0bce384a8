// The general post-processor gleaner: the extraction stage (namelist &inputpp: one quantity of a
// saved run into a plot file) and the plot stage (namelist &plot: up to seven plot files summed
// with weights and plotted on a line, a plane, a sphere or in a box).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "groundstate/density/scf.hpp"
#include "platform/farray.hpp"

namespace sorvane {

namespace gleaner {

// Reads &inputpp on the image's I/O process, broadcasts it, loads the saved run and writes the
// plot file through punch_plot. Returns the plot-file name and the quantity (-1: nothing was
// extracted, nothing was loaded).
void extract(std::string& filplot, int& plot_num);

// Computes quantity plot_num of the loaded run on this process's dense-grid points, gathers it
// and writes filplot on the image's I/O process. A blank filplot does nothing. emin, emax in Ry;
// z and dz are carried and unused. Collective over the image.
void punch_plot(const std::string& filplot, int plot_num, double sample_bias, double z, double dz,
                double emin, double emax, int kpoint, int kband, int spin_component, bool lsign,
                double epsilon);

// The plot stage: reads &plot, sums the plot files and writes the plot. plot_num -1: the first
// file's header sets up the cell, the grids and the G vectors. Collective over the image.
void chdens(const std::string& filplot, int plot_num);

// The program: extraction, plot stage, end through stop_pp.
[[noreturn]] void gleaner_main();

// Band-resolved densities of the loaded run (wavefunctions open through openfil_pp) into dos,
// this process's dense-grid points: mode 0 the state (kpoint, kband) (with lsign times the sign
// of the real wavefunction at Gamma), 1 the local density of states at the Fermi energy, 2 the
// local density of electronic entropy, 3 the states with emin <= e <= emax (Ry; spin_component
// 1 or 2 picks a channel of a two-channel run). Overwrites wg, the run's density, becsum and
// current_spin. Collective over the image.
void local_dos(int mode, bool lsign, int kpoint, int kband, int spin_component, double emin,
               double emax, std::vector<double>& dos);
// Component ipol (1 x, 2 y, 3 z) of the magnetization density of the state (kpoint, kband) of a
// noncollinear run; a state the run does not have gives zeros. Collective over the image.
void local_dos_mag(int ipol, int kpoint, int kband, std::vector<double>& dos);
// The pool (from 0) holding global k point ik and its index in that pool.
void xk_pool(int ik, int nkstot, int& pool_kpoint, int& pool);
// Tersoff-Hamann image of the states between E_F and E_F + sample_bias (Ry), smooth tails
// outside, on the whole dense grid of the root (stm_image, nr1x nr2x nr3x values); an insulator
// gets its Fermi energy at mid-gap and a Gaussian of 1e-5 Ry. window_states: the states taken.
void stm(double sample_bias, std::vector<double>& stm_image, int& window_states);

// Replaces a field on this process's dense-grid points by its symmetrized form (the run's
// symmetry operations on its plane-wave coefficients). Collective over the image.
void symmetrize_field(std::vector<double>& f);

// Bonding indicators on this process's dense-grid points, of the total density (the channels
// of a two-channel run are added into the first, in place): the electron localization function
// (needs the wavefunctions), the reduced density gradient, the density times the sign of the
// second eigenvalue of its Hessian. Collective over the image.
void do_elf(std::vector<double>& elf);
void do_rdg(std::vector<double>& rdg);
void do_sl2rho(std::vector<double>& sl2rho);
// Their point formulas. kkin = sum over states of w |grad psi|^2 (no factor 1/2), grad2 =
// |grad rho|^2; 0 where rho <= 1e-30.
double elf_value(double rho, double kkin, double grad2);
// 0.1616204596739955 |grad rho| / |rho|^(4/3), the gradient modulus taken as 100 where
// rho > 0.05; 0 where rho is 0.
double rdg_value(double rho, double grad_modulus);
// rho times the sign of the second-lowest eigenvalue of the Hessian h (column-major 3 x 3),
// symmetrized first; a pair differing by more than 1e-8 of the largest element stops with
// "hessian not symmetric" (code: point).
double sl2rho_value(double rho, const std::array<double, 9>& h, int point);

}  // namespace gleaner

// Component ipol (1..3) of P(G) = -i G_ipol rho(G) / |G|^2 (G in 1/bohr) on this process's
// dense-grid points, the G = 0 term (epsilon - 1) / 4 pi. spin_component 0: the charge (both
// channels of a two-channel run); otherwise that column of the run's density.
void polarization(int spin_component, int ipol, double epsilon, fview<double, 1> dipol);

namespace paw_postproc {
// Adds, around every atom of a PAW species and inside its augmentation sphere (minimum image),
// the one-centre all-electron minus pseudo density of the run's PAW sums to rho.r_space, and
// with withcore the species' all-electron core density shared equally by the spin channels.
// Needs the augmentation tables (init_us_1). No communication.
void paw_make_ae_charge(scf::scf_type& rho, bool withcore);
}  // namespace paw_postproc

}  // namespace sorvane
