// The plot file: one real field on the dense FFT grid of a run, with the crystal structure and
// the grid and cutoff data that interpret it. A formatted text file, written and read on unit 4.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane {

// Writes (iflag > 0) or reads (iflag < 0) a whole plot file. title: 75 characters; at: 3 x 3,
// column i lattice vector i (alat units; the vector lines are present only for ibrav 0); atm,
// zv: ntyp entries; ityp: nat entries; tau: 3 x nat (alat units); plot: nr1x*nr2x*nr3 values,
// first index fastest (a longer array is written up to that count). Reading resizes atm, ityp,
// zv, tau and plot to the counts of the file's header; the indices in the file are discarded.
// Writing refuses a value that would not fit its field. Cutoffs: gcutm in (2 pi/alat)^2,
// ecutwfc in Ry.
void plot_io(std::string_view filplot, std::string& title, int& nr1x, int& nr2x, int& nr3x,
             int& nr1, int& nr2, int& nr3, int& nat, int& ntyp, int& ibrav,
             std::array<double, 6>& celldm, farray<double, 2>& at, double& gcutm, double& dual,
             double& ecutwfc, int& plot_num, std::vector<std::string>& atm, std::vector<int>& ityp,
             std::vector<double>& zv, farray<double, 2>& tau, std::vector<double>& plot, int iflag);

// Reads records 1 to 7 only (title to plot_num); at is resized to 3 x 3 and set for ibrav 0.
void read_io_header(std::string_view filplot, std::string& title, int& nr1x, int& nr2x, int& nr3x,
                    int& nr1, int& nr2, int& nr3, int& nat, int& ntyp, int& ibrav,
                    std::array<double, 6>& celldm, farray<double, 2>& at, double& gcutm,
                    double& dual, double& ecutwfc, int& plot_num);

}  // namespace sorvane
