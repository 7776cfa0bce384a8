// Prints the fragproj weights W(m, n, ik) of two projection files at full precision, one per
// line "ik n m W", for the python checks.
// Usage: fragproj_dump FULL PART ATW_FULL ATW_PART NATW BND_FULL NF BND_PART NP
#include <cstdio>
#include <cstdlib>

#include "postproc/utilities/fragproj.hpp"

int main(int argc, char** argv) {
  using namespace sorvane::fragproj;
  if (argc != 10) return 2;
  projfile full, part;
  readprojfile(argv[1], full);
  readprojfile(argv[2], part);
  int v[7];
  for (int i = 0; i < 7; ++i) v[i] = std::atoi(argv[3 + i]);
  const auto w = fragproj_weights(full, part, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  for (int ik = 1; ik <= full.nkstot; ++ik)
    for (int n = 1; n <= v[4]; ++n)
      for (int m = 1; m <= v[6]; ++m) std::printf("%d %d %d %.17e\n", ik, n, m, w(m, n, ik));
  return 0;
}
