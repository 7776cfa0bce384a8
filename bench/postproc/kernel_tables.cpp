// One pair of the vdW-DF kernel table on one process (1024 radial points, each a double sum of
// 256 x 256 terms over the quadrature) against its floor: the same 65536 multiply-adds per
// radial point done as a plain DGEMV over the weight table.
#include "postproc/utilities/kernel_tables.hpp"

#include <cblas.h>
#include <mpi.h>

#include <cstdio>
#include <vector>

#include "bench/floor.hpp"

using namespace sorvane::kernel_tables;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const vdw_quadrature q = make_vdw_quadrature();
  const double q1 = vdw_q_mesh[12], q2 = vdw_q_mesh[7];
  volatile double sink = 0.0;
  const double t_pair = bench::best_of(3, [&] {
    double s = 0.0;
    for (int n = 1; n <= n_r; ++n) s += vdw_phi(q, q1 * n * dr, q2 * n * dr);
    sink = s;
  });
  std::vector<double> x(n_nodes, 1.0), y(n_nodes, 0.0);
  const double t_floor = bench::best_of(3, [&] {
    for (int n = 1; n <= n_r; ++n) {
      x[n % n_nodes] = 1.0 + 1e-9 * n;
      cblas_dgemv(CblasColMajor, CblasNoTrans, n_nodes, n_nodes, 1.0, &q.weights(1, 1), n_nodes,
                  x.data(), 1, 0.0, y.data(), 1);
    }
    sink = y[0];
  });
  std::printf("vdW-DF kernel, one pair (1024 radial points x 65536 terms)\n");
  std::printf("  kernel sum      %10.4f s\n", t_pair);
  std::printf("  floor (DGEMV)   %10.4f s\n", t_floor);
  std::printf("  ratio           %10.2f\n", t_pair / t_floor);
  MPI_Finalize();
  return 0;
}
