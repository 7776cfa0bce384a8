// Sizes of every array of the plane-wave calculation, once the set-up has settled the run's
// dimensions: the stick distribution and G-vector counts, the density and potential grids,
// the local-potential and structure-factor arrays, the plane-wave lists and non-local tables,
// and the wavefunctions. Every array is allocated once: finding it allocated is fatal. Freed by
// the clean-up of the model.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

// Distributes the sticks of the dense and smooth grids over the band group (the wave sphere
// enlarged by the longest k point, one sphere for all pools) and initializes the G-vector lists
// with the counts found. Collective over the image.
void data_structure(bool gamma_only);

// data_structure, the checks of the grids against the G vectors, the three SCF records and the
// real-space arrays of the grids; the local-moment point lists when the run needs them.
void allocate_fft();

// vloc, strf and the phase tables eigts1..3.
void allocate_locpot();

// For each k point ik of the pool, ngk(ik) = the number of G vectors (ascending |G|, Cartesian
// g(3, ngm) in 2 pi/alat) with |xk(ik) + G|^2 <= gcut_wave; returns the largest count over all
// pools. Fatal when a pool with k points finds none. Collective over the inter-pool group.
int n_plane_waves(double gcut_wave, int nks, fview<const double, 2> xk, fview<const double, 2> g,
                  int ngm, fview<int, 1> ngk);

// ngk and npwx, the plane-wave lists and every non-local table.
void allocate_nlpot();

// evc, and the atomic and Hubbard wavefunctions when the run uses them.
void allocate_wfc();

// Stops the run (routine `routine`) when the array is already allocated.
template <class A>
void check_unallocated(const A& a, std::string_view routine, std::string_view name) {
  if (a.allocated()) errore(routine, std::string(name) + " is already allocated", 1);
}

}  // namespace sorvane
