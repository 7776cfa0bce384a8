/*
 * Sets up the square process grid for the constraint matrices and times one distributed
 * multiplication on it. The grid has to be built before the descriptor, which takes its shape and
 * coordinates from mp_diag. The second probe sets the flag that ortho_gamma_x reads to pick its
 * eigensolver.
 */
#include "md/ortho/ortho_probes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "linalg/distools.hpp"
#include "linalg/ptoolkit.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/wrappers.hpp"

namespace sorvane::orthogonalize_base {

void mesure_mmul_perf(int n) {
  namespace md = mp_diag;
  // The added 0.1 guards a perfect square against truncation to the next lower integer, yet is too
  // small to promote others: 16 gives 4, 15 gives 3.
  int p = static_cast<int>(std::sqrt(static_cast<double>(md::nproc_ortho) + 0.1));
  p = std::max(p, 1);
  // No more grid rows than states: n = 2 on 16 processes gives a 2 x 2 grid.
  p = std::min(p, std::max(n, 1));
  // Band groups are numbered through all images: with two per image, group 1 of image 1 has index
  // 3 of nimage * 2.
  md::init_ortho_group(p * p, mp_bands::bgrp_comm, mp_images::nimage * mp_bands::nbgrp,
                       mp_images::image_index * mp_bands::nbgrp + mp_bands::bgrp_index);

  la_descriptor desc;
  descla_init(desc, n, n, md::grid_dims, md::grid_coords, md::grid_comm, md::grid_context,
              md::in_grid);
  const int ld = std::max(desc.nrcx, 1);
  const std::size_t sz = static_cast<std::size_t>(ld) * ld;
  std::vector<double> a(sz, 0.0), b(sz, 0.0), c(sz, 0.0);
  // With all elements 1/n the product has the same value again: for n = 4, 4 * 0.25 * 0.25 = 0.25.
  const double v = n > 0 ? 1.0 / n : 0.0;
  for (int j = 0; j < desc.nc; ++j)
    for (int i = 0; i < desc.nr; ++i) a[j * ld + i] = b[j * ld + i] = v;

  auto product = [&] {
    if (desc.active > 0 && n > 0)
      sqr_mm_cannon('N', 'N', n, 1.0, a.data(), ld, b.data(), ld, 0.0, c.data(), ld, desc);
  };
  // An untimed first run keeps first-use costs out of the measurement.
  product();
  mp::mp_barrier(mp_bands::bgrp_comm);
  double t = cclock();
  product();
  t = cclock() - t;
  // The slowest process determines the reported time.
  mp::mp_max(t, mp_bands::bgrp_comm);

  if (io_roles.image_io) {
    const int u = io_roles.out_unit;
    edit::writef(u, "(/,3X,'Matrix Multiplication Performances')");
    edit::writef(
        u, "(3X,'ortho mmul, time for parallel driver      = ', 1F9.5, ' with ', I4, ' procs')", t,
        p * p);
    edit::writef(u, "(/,3X,'Constraints matrixes will be distributed block like on')");
    edit::writef(u, "(3X,'ortho sub-group = ', I4, '*', I4, ' procs', /)", md::grid_dims[0],
                 md::grid_dims[1]);
  }
}

void mesure_diag_perf(int) {
  // The grid always has processes, so the timing comparison is never needed.
  if (mp_diag::nproc_ortho > 0) ortho_diag_parallel = true;
}

}  // namespace sorvane::orthogonalize_base
