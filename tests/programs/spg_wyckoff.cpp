// spglib's reading of a crystal, for the whole-program tests: reads three cell vectors and then
// lines "type x y z" (Cartesian, the units of the vectors) from standard input and prints the
// space-group number and the Wyckoff letter of each atom, in input order.
extern "C" {
#include <spglib.h>
}

#include <cstdio>
#include <iostream>
#include <vector>

int main() {
  double cell[3][3], lattice[3][3];
  for (auto& v : cell)
    for (double& c : v)
      if (!(std::cin >> c)) return 2;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) lattice[i][j] = cell[j][i];  // vectors as columns
  // Cartesian to crystal coordinates: solve lattice * f = r by Cramer's rule.
  const auto det = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(lattice);
  std::vector<int> types;
  std::vector<double> frac;
  int t;
  double r[3];
  while (std::cin >> t >> r[0] >> r[1] >> r[2]) {
    types.push_back(t);
    for (int k = 0; k < 3; ++k) {
      double m[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = j == k ? r[i] : lattice[i][j];
      frac.push_back(det(m) / d);
    }
  }
  const int n = static_cast<int>(types.size());
  SpglibDataset* ds = spg_get_dataset(lattice, reinterpret_cast<double(*)[3]>(frac.data()),
                                      types.data(), n, 1e-4);
  if (ds == nullptr) return 1;
  std::printf("%d", ds->spacegroup_number);
  for (int i = 0; i < n; ++i) std::printf(" %c", 'a' + ds->wyckoffs[i]);
  std::printf("\n");
  spg_free_dataset(ds);
  return 0;
}
