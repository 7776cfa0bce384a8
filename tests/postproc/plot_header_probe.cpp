// Reads the header of a plot file with read_io_header and prints its values, one per line as
// "name value...", for the whole-program tests of files that carry that header.
#include <array>
#include <cstdio>
#include <string>

#include "platform/farray.hpp"
#include "postproc/plots/plot_io.hpp"
#include "runtime/mp_global.hpp"

using namespace sorvane;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  mp_global::mp_startup();
  std::string title;
  int nr1x = 0, nr2x = 0, nr3x = 0, nr1 = 0, nr2 = 0, nr3 = 0, nat = 0, ntyp = 0, ibrav = 0;
  std::array<double, 6> celldm{};
  farray<double, 2> at(3, 3);
  double gcutm = 0, dual = 0, ecutwfc = 0;
  int plot_num = 0;
  read_io_header(argv[1], title, nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp, ibrav, celldm, at,
                 gcutm, dual, ecutwfc, plot_num);
  std::printf("HEADER grid %d %d %d %d %d %d\nHEADER counts %d %d\nHEADER ibrav %d\n", nr1x, nr2x,
              nr3x, nr1, nr2, nr3, nat, ntyp, ibrav);
  std::printf("HEADER celldm %.10g %.10g %.10g %.10g %.10g %.10g\n", celldm[0], celldm[1],
              celldm[2], celldm[3], celldm[4], celldm[5]);
  std::printf("HEADER cutoffs %.10f %.10f %.10f %d\n", gcutm, dual, ecutwfc, plot_num);
  mp_global::mp_global_end();
  return 0;
}
