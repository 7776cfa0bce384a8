// The general post-processor gleaner: the extraction stage (namelist &inputpp: one quantity of a
// saved run into a plot file) and the plot stage (namelist &plot: up to seven plot files summed
// with weights and plotted on a line, a plane, a sphere or in a box).
#pragma once

#include <string>

#include "groundstate/scf.hpp"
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
