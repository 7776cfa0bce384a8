// Prints pieces of the kernel-table generators for check_kernel_library.py:
//   kernel_dump nodes          the 256 Gauss-Legendre nodes and weights on [0, atan 64]
//   kernel_dump phi d1 d2      the vdW-DF kernel phi(d1, d2)
//   kernel_dump spline         1025 values from standard input -> their second derivatives
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "postproc/utilities/kernel_tables.hpp"

using namespace sorvane::kernel_tables;

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "nodes") == 0) {
    std::vector<double> x, w;
    gauss_legendre(n_nodes, 0.0, std::atan(64.0), x, w);
    for (int i = 0; i < n_nodes; ++i) std::printf("%.17g %.17g\n", x[i], w[i]);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "phi") == 0) {
    const vdw_quadrature q = make_vdw_quadrature();
    std::printf("%.17g\n", vdw_phi(q, std::atof(argv[2]), std::atof(argv[3])));
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "spline") == 0) {
    std::vector<double> y(n_r + 1), y2(n_r + 1);
    for (double& v : y)
      if (std::scanf("%lf", &v) != 1) return 2;
    second_derivatives(y, y2);
    for (double v : y2) std::printf("%.17g\n", v);
    return 0;
  }
  std::fprintf(stderr, "usage: kernel_dump nodes | phi d1 d2 | spline\n");
  return 2;
}
