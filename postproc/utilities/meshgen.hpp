// meshgen: a uniform (optionally shifted) k-point grid folded by the rotations of the Bravais
// lattice.
#pragma once

#include <array>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::meshgen {

inline constexpr int nptx = 20000;  // mesh points n1 n2 n3 at most

// (ri, rj, rk) = s (i, j, k), s by rows.
std::array<int, 3> ruotaijk(fview<const int, 2> s, int i, int j, int k);

// The mesh points in generation order (third index outermost) with their folding.
struct mesh {
  std::array<int, 3> size{};            // N_j: n_j, or 2 n_j in a shifted direction
  std::vector<std::array<int, 3>> ijk;  // grid coordinates
  std::vector<int> wk;                  // weight (0: folded)
  std::vector<int> equiv;               // representative it folds into (0: itself)
  std::vector<int> lookup;              // grid coordinates -> point number (0: none yet)
};

// Folds the newest point M (1-based) onto an earlier one when a rotation maps it there.
void check(int m, mesh& g, fview<const int, 3> s, int nrot);

// Generates and folds the mesh of sizes n and shift flags k (1 shifted) with nrot rotations s.
mesh generate(std::array<int, 3> n, std::array<int, 3> k, fview<const int, 3> s, int nrot);

}  // namespace sorvane::meshgen
