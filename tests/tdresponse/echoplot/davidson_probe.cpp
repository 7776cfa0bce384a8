// Prints the rows of echoplot's Davidson spectrum with all their digits, for the python sums of
// check_echoplot.py. Arguments: eigenvalue file, start, end, increment, epsil.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tdresponse/echoplot/davidson_plot.hpp"

int main(int argc, char** argv) {
  using namespace sorvane::echoplot;
  if (argc != 6) {
    std::fprintf(stderr, "usage: davidson_probe EIGEN_FILE START END INCREMENT EPSIL\n");
    return 2;
  }
  echoplot_input in;
  in.start = std::atof(argv[2]);
  in.end = std::atof(argv[3]);
  in.increment = std::atof(argv[4]);
  in.epsil = std::atof(argv[5]);
  const std::vector<excitation> ex = read_eigenvalues(argv[1]);
  double x = in.start;
  for (long i = 1; i <= davidson_points(in); ++i) {
    const auto row = davidson_row(in, x, ex);
    std::printf("%.17e %.17e %.17e %.17e %.17e\n", row[0], row[1], row[2], row[3], row[4]);
    x += in.increment;
  }
  return 0;
}
