// maxorb: Hubbard projectors for a later DFT+U run, built from a range of Bloch bands of a
// finished DFT+U run. At every k point the bands are projected on the atomic orbitals that carry
// a Hubbard U, optionally weighted by a smooth energy window; the projection matrix is replaced
// by the nearest matrix with orthonormal rows, and one function per Hubbard orbital is formed
// from those bands. S applied to these functions is stored as one record per k point of the
// ".hub" file in the scratch directory (layout: groundstate/hubbard/orthoatwfc.hpp, hub_file_name),
// which a ground-state run with U_projection_type = 'file' reads with the same prefix, scratch
// directory, pools and processes per pool.
#pragma once

#include <complex>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane {

// The program: namelist &inputpp (outdir, prefix, first_band, last_band, writepp, min_energy,
// max_energy, sigma; energies in eV), the saved run, its checks, projection, the end. Fatal
// (routine "maxorb", status 1 unless stated): "reading inputpp namelist", "tarvel.x run on a
// different number of procs/pools", " first_band > last_band", " first_band < 0 " (code
// |first_band|), " first_band < 1 " (first_band = 0), " last_band > nbnd " (code nbnd),
// " min_energy > max_energy" (sigma > 0 only), "non-colinear not implemented / not tested",
// "Hubbard U calculation required".
[[noreturn]] void maxorb_main();

// Builds, stores and checks the projectors of every k point of the pool and writes the text
// files (writepp: prefix.pp<k> per k point on its pool's root, prefix.pp0 on the I/O process,
// both in the working directory). Bands first_band..last_band (1-based, checked by the caller);
// the window is used when sigma > 0 (eV). Leaves the ".hub" buffer (work_buffers::hub) open and
// complete. Fatal (routine "projection"): "too few bands" (code m - nb), "l > 3 not yet
// implemented", "problems with nks1", "orthogonality check failed" / "Singular Value
// Decomposition failed" (code: the first such k point; the ".hub" files are removed first).
// Collective over the image.
void projection(int first_band, int last_band, double min_energy, double max_energy, double sigma,
                bool writepp);

namespace maxorb_detail {

using cplx = std::complex<double>;

// Work space of orthonormal_rows for an m x nb matrix (nb >= m), sized once.
struct svd_work {
  farray<cplx, 2> u, vt, o;
  farray<double, 1> s;
  std::vector<cplx> work;
  std::vector<double> rwork;
  svd_work(int m, int nb);
};

// p (m x nb, nb >= m) <- U V^H(1..m, :) from its singular value decomposition p = U S V^H: the
// matrix with orthonormal rows nearest to p. Returns the k status: 0 when sum |p p^H - 1| <=
// 1e-10, -3 when it is larger (or not a number), -2 when the decomposition failed.
int orthonormal_rows(int m, int nb, fview<cplx, 2> p, svd_work& w);

// The smooth window weight of a band at energy e: wgauss((e - emin)/sigma, 0) *
// wgauss((emax - e)/sigma, 0), all in eV.
double window_weight(double e, double emin, double emax, double sigma);

// Index in the run's list of this pool's first k point, less one (the split of
// divide_et_impera). Fatal "problems with nks1" (routine "projection") when nks does not fit.
int pool_kpoint_offset(int nkstot, int nks, int npool, int pool, int kunit);

// The report " Orthogonality check" with one "ok" line per k point of kstatus (the full list,
// the same on every process). At the first failed k point every process removes its ".hub"
// file (work_buffers::hub, closed deleting) and the run stops (routine "projection").
void orthogonality_check(fview<const int, 1> kstatus);

}  // namespace maxorb_detail

}  // namespace sorvane
