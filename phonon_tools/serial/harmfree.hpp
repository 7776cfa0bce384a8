// harmfree: zero-point energy and harmonic vibrational free energy from a phonon density of
// states. An interactive serial program (no MPI): prompts (without a line end, flushed) for the
// density-of-states file (two numbers per line: frequency in cm^-1, states per cm^-1, on a
// uniform grid, as phondisp writes it), then for the output file (blank: "harmfree.out"), then
// for temperatures (K) until the input ends or T < 0. Each answer is printed and written to the
// output file as one record T, F(T).
//
//   ZPE  = de sum_i g_i h c e_i / 2
//   F(T) = ZPE + de sum_{e_i > 0} g_i k_B T ln(1 - exp(-h c e_i / k_B T))   (Ry)
//
// Frequencies in [-1, 0) cm^-1 (noise of the acoustic modes) count as 0; the grid check uses
// the values as read. Stops with status 1 and a message: a frequency below -1 cm^-1 ("wrong
// grid: omega < 0"), a non-uniform grid ("wrong grid: not uniform"), a file that cannot be
// opened, a line that cannot be read (errore "harmfree", code the line number), an unreadable
// temperature.
#pragma once

#include <span>

namespace sorvane {

namespace harmfree {

// Zero-point energy (Ry) of the density of states g (per cm^-1) at frequencies e (cm^-1) with
// spacing de: frequencies below zero count as zero.
double zero_point_energy(std::span<const double> e, std::span<const double> g, double de);
// Harmonic free energy (Ry) at temperature t (K) >= 0; F(0) is the zero-point energy.
double free_energy(std::span<const double> e, std::span<const double> g, double de, double t);

}  // namespace harmfree

void harmfree_main();

}  // namespace sorvane
