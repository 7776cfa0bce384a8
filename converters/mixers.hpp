// The mixing tools: `virtual` (the virtual atom x A + (1 - x) B of two version-1 files) and
// `interpolate` (one version-1 file moved onto a new logarithmic mesh). Both read their files
// with pseudo_slots::read_pseudo, build upf_v1_data and write "NewPseudo.UPF".
#pragma once

#include <array>
#include <string>

namespace sorvane {

// Slot 1 (A) and slot 2 (B) of pseudo_slots into upf_v1_data, with weight x of A.
void compute_virtual(double x, const std::array<std::string, 2>& filein);

// Slot 2 onto the mesh r(i) = exp(xmin + (i - 1) dx) / Z (Z the valence), built in slot 1;
// filein[1] is the input's name.
void interpolate_ps(const std::array<std::string, 2>& filein, double xmin, double dx);

// The programs' dialogues on standard input; they return the exit status.
int run_virtual();
int run_interpolate();

}  // namespace sorvane
