// The per-k-point part of the data directory: the k points of this pool, the global plane-wave
// maps that put the plane waves of every k point into one canonical order (ascending global G
// index) whatever the distribution over pools, band groups and plane-wave processes, the
// G-vector file of a k point, the EIGENVECTORS block of "data-file.xml" with the wavefunction
// files, and reading those wavefunctions back.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::pw_restart {

inline int iunpun = 4;  // toolkit unit of "data-file.xml", shared with the writer and reader
inline int iunout = 0;  // unit of the per-k-point files, taken afresh by each writer or reader

// Global k points first_k .. last_k of this pool (nkstot points in blocks of mp_pools::kunit).
void kpoint_range(int nkstot, int& first_k, int& last_k);

// The maps of one write or read (built afresh by each, freed at its end).
struct kpoint_maps {
  int first_k = 1, last_k = 0;
  int ngm_global = 0;           // dense G vectors of the run
  farray<int, 2> mill_g;        // (3, ngm_global) Miller indices by global index (writer)
  farray<int, 2> igk_l2g;       // (npwx, nks) global G index of each local plane wave, else 0
  farray<int, 1> ngk_g;         // (nkstot) plane waves of every k point
  int max_gindex = 0;           // largest global G index of any plane wave
  int max_npw_global = 0;       // largest entry of ngk_g
  farray<int, 2> igk_l2g_kdip;  // (max_npw_global, nks) canonical position of each local wave
};

// Builds the maps from gvect (ngm, ig_l2g, mill) and the plane-wave lists kpoint_set::ngk and
// igk_k of the pool's nks k points (npwx rows), in the fixed order of collectives: band group,
// pools then pool. writer: also mill_g. Collective over the image.
void build_maps(kpoint_maps& m, int nkstot, int nks, int npwx, bool writer);

// The canonical positions of the ngk local plane waves of one k point with global G indices
// igk_l2g(1..ngk): the indices of the band group collected, ascending, position m for the m-th.
// Fatal "unexpected dimension in ngg" when they are not ngk_g. Collective over the band group.
void gk_l2gmap_kdip(int max_gindex, int ngk_g, int ngk, fview<const int, 1> igk_l2g,
                    fview<int, 1>* igk_l2g_kdip);

// The G-vector file of global k point ik, its Cartesian coordinates xk (2 pi/alat). Every
// process takes part in the two sums of the marks; the I/O process writes the file.
void write_gk_file(const kpoint_maps& m, int ik, std::span<const double, 3> xk,
                   std::string_view filename);

// The k-point blocks inside the EIGENVECTORS element of the data file open for writing on
// iunpun (the caller begins and ends that element): for each written k point its plane-wave
// count, the link to its G-vector file and, with save_wfc, that file and its wavefunction files
// in the data directory `dirname`. xk_all (3, nkstot) the coordinates of every k point.
// Collective over the image.
void write_eigenvectors(const kpoint_maps& m, bool save_wfc, std::string_view dirname,
                        fview<const double, 2> xk_all);

// The wavefunctions of the data file open for reading on iunpun into the work buffer, the
// plane-wave lists of the pool rebuilt from the current G vectors. A file without them leaves
// the buffer alone and clears control_flags::collect_wfc. ierr := 0. Collective over the image.
void read_wavefunctions(std::string_view dirname, int& ierr);

}  // namespace sorvane::pw_restart
