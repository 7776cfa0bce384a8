// spanrel: the interatomic distances of a ground-state input, before a calculation. Reads the
// input as tarvel does and writes "spanrel.out": every distance below 3.0 angstrom, the
// overlapping atoms, and the four nearest neighbours of each atom with the angles between them.
//
// Every difference of two positions is first reduced to its nearest periodic image; the
// translations -1..1 of each lattice vector around it are then tried, so a pair is found at all
// its images within the nearest shell of cells. A distance is marked "*" when its lattice
// translation (the reduction included) is not zero.
#pragma once

#include <array>

namespace sorvane::spanrel {

inline constexpr double overlap_threshold = 0.01;  // angstrom
inline constexpr double dmax = 3.0;                // angstrom: cut-off of the distance list
inline constexpr int max_distances = 9999;         // capacity of the distance list
inline constexpr int nearest_count = 4;            // neighbours listed per atom
// Lower bound of a neighbour distance: 0.01 held in single precision.
inline constexpr double neighbour_floor = static_cast<double>(0.01f);

// Atom i minus atom j moved by the cell translation t (units of alat; the model of cell_base
// and ions_base), the raw difference not reduced into the cell. translated: t is not zero.
struct pair_image {
  std::array<double, 3> r{};  // Cartesian, units of alat
  double distance = 0.0;      // angstrom
  bool translated = false;
};
pair_image pair_distance(int i, int j, int t1, int t2, int t3);

// The analysis on the model already set up; creates "spanrel.out" first and writes into it as
// it goes. Returns false when atoms overlap (the framed message is then on standard output).
// More than 9999 distances below dmax end the pair scan at once. Neighbour slots that found
// nothing keep 100000 A; values too wide for their fields are written as asterisks.
bool run_spanrel();

// The program: one process, the input, run_spanrel; status 0 also when atoms overlap.
int spanrel_main();

}  // namespace sorvane::spanrel
