// The planar-average tool `layermean`: for every k point and band of a saved run, the planar
// average of the state's density along the third cell axis and its charge in each atomic
// layer, written to one text file with the header of the plot file.
#pragma once

#include <complex>
#include <span>
#include <vector>

namespace sorvane::layermean_tool {

// The atomic layers along the third axis: boundaries b_1 <= ... <= b_N (1-based plane indices,
// b_N may exceed nr3: planes continue cyclically). Layer 1 takes planes b_N - nr3 ... b_1 - 1,
// layer k >= 2 planes b_(k-1) ... b_k - 1.
struct layer_set {
  int n = 0;
  std::vector<int> bounds;
};

// Layers from the third coordinates z (units of alat) of the atoms, in a cell of height h
// (alat units) cut into nr3 planes: an atom joins the first layer whose reference coordinate
// z_ref has |fmod(z_ref - z, h)| < tol (atoms a whole height apart share a layer, atoms near
// opposite faces do not); a layer's position is fmod of the mean of its atoms' coordinates.
layer_set find_layers(const std::vector<double>& z, double h, double tol, int nr3);

// The charge of each layer of one state (out: n values): its planes of the planar-average
// column (nr3 values, electrons per bohr) times the plane spacing dz (bohr).
void layer_charges(const layer_set& layers, const double* column, int nr3, double dz, double* out);

// The planar average along the third axis (nr3 values, electrons per bohr) of the density
// prho of one state in reciprocal space on the dense grid (fwfft_x layout), with the
// augmentation charge of the ultrasoft species from uspp::becsum. Collective over the band
// group.
void addusdens1d(double* plan, std::span<const std::complex<double>> prho);

// The planar average of band ibnd at local k point ik, whose bands are in evc and projections
// in becmod::becp. Sets the state's weight in band_set::wg to 1 and overwrites uspp::becsum.
void local_dos1d(int ik, int ibnd, double* plan);

// The whole program. Never returns.
[[noreturn]] void layermean_main();

}  // namespace sorvane::layermean_tool
