// The set-up the molecular-dynamics benches share: the processes of the run as one image and one
// band group, the species of 64 silicon atoms with five Gaussian projectors and its structure
// factors, the model states, the timing of a call and the line that names the sizes.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "fft/fft_base.hpp"
#include "md/geometry/phase_factors.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

// One BLAS thread per process, as the programs run.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace bench {

// Projectors per atom of the model species: l = 0, 0, 1, 1, 1.
inline constexpr int md_nh = 5;

// One BLAS thread, the world started, and MPI_COMM_WORLD as the image and the band group.
inline void md_world_start(int& rank, int& nproc) {
  using namespace sorvane;
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  mp_images::image_comm = MPI_COMM_WORLD;
  mp_images::nproc_image = nproc;
  mp_images::image_rank = rank;
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  mp_bands::nproc_bgrp = nproc;
  mp_bands::bgrp_rank = rank;
}

// nat atoms of one species with md_nh projectors (Gaussian radial parts on the ngw local wave
// vectors of the cell of md_cubic_cell), their diagonal coefficients, the screened coefficients
// deeq (zero) and model structure factors eigr. Returns the projector count nat * md_nh.
inline int md_projector_species(int nat, int ngw) {
  using namespace sorvane;
  using cplx = std::complex<double>;
  constexpr int nh = md_nh;
  const double tpiba2 = cell_base::tpiba2;
  ions_base::nsp = 1;
  ions_base::na = {};
  ions_base::na[0] = nat;
  ions_base::nat = nat;
  uspp_param::nh(1) = nh;
  uspp_param::nh_max = nh;
  uspp::nkb = nat * nh;
  uspp::nhtol.allocate(nh, 1);
  const int ls[nh] = {0, 0, 1, 1, 1};
  for (int iv = 1; iv <= nh; ++iv) uspp::nhtol(iv, 1) = ls[iv - 1];
  cp_uspp::kb_offset.allocate(1);
  cp_uspp::beta.allocate(std::max(ngw, 1), nh, 1);
  for (int iv = 1; iv <= nh; ++iv)
    for (int g = 1; g <= ngw; ++g)
      cp_uspp::beta(g, iv, 1) = std::exp(-0.3 * iv * gvect::gg(g) * tpiba2) / (1.0 + iv);
  cp_uspp::dvan.allocate(nh, nh, 1);
  for (int iv = 1; iv <= nh; ++iv) cp_uspp::dvan(iv, iv, 1) = 0.5 / iv;
  uspp::deeq.allocate(nh, nh, nat, 1);
  auto& eigr = cp_main_variables::eigr;
  eigr.allocate(std::max(ngw, 1), nat);
  for (int a = 1; a <= nat; ++a)
    for (int g = 1; g <= ngw; ++g) {
      const double ph = 0.37 * a * gvect::mill(1, g) + 0.11 * a * gvect::mill(2, g) -
                        0.23 * a * gvect::mill(3, g);
      eigr(g, a) = cplx(std::cos(ph), -std::sin(ph));
    }
  return uspp::nkb;
}

// The first nstates columns of c: smooth model states, damped at large |G|.
inline void md_model_states(sorvane::farray<std::complex<double>, 2>& c, int ngw, int nstates) {
  using cplx = std::complex<double>;
  const double tpiba2 = sorvane::cell_base::tpiba2;
  for (int j = 1; j <= nstates; ++j)
    for (int g = 1; g <= ngw; ++g)
      c(g, j) = cplx(std::sin(0.1 * g + j), std::cos(0.07 * g * j)) /
                (1.0 + sorvane::gvect::gg(g) * tpiba2);
}

// The shortest of reps timings of fn after one untimed call, each the slowest process's.
template <class F>
double md_best_time(int reps, F&& fn) {
  fn();
  double t = 1e30;
  for (int r = 0; r < reps; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    fn();
    double dt = MPI_Wtime() - t0;
    MPI_Allreduce(MPI_IN_PLACE, &dt, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    t = std::min(t, dt);
  }
  return t;
}

// The line of the sizes: atoms, smooth grid, wave vectors of all processes, states, projectors,
// processes and task groups.
inline void write_md_sizes(int nat, int ngw_g, int nstates, int nkb, int nproc, int slots) {
  const auto& smooth = sorvane::fft_base::dffts;
  sorvane::edit::writef(6,
                        "(5x,i3,' atoms  smooth grid',3i4,'  wave G',i7,'  states',i4,'  "
                        "projectors',i5,'  processes',i3,'  task groups',i2)",
                        nat, smooth.nr1, smooth.nr2, smooth.nr3, ngw_g, nstates, nkb, nproc, slots);
}

}  // namespace bench
