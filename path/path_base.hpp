// The search for a minimum-energy path: the first path (from the input images or the restart
// file), the tangents, and the search loop of the elastic-band and string methods with
// climbing images, freezing and the optimisers of path_opt_routines.
#pragma once

#include <functional>

#include "platform/farray.hpp"

namespace sorvane::path_base {

// Energy (Hartree) and gradient (Hartree/bohr) of image `image` at coordinates `pos`; false when
// the run must stop. Every process calls it with the same arguments.
using image_evaluator = std::function<bool(int image, fview<const double, 1> pos, double& energy,
                                           fview<double, 1> grad)>;

// Computes the images first..last that are not frozen into pes and grad_pes on every process;
// false when the run must stop (interrupted_image then names the image it stopped in).
using range_evaluator = std::function<bool(int first, int last)>;

// File names, counters, allocation and the first path: the input images of
// path_input_parameters_module spaced at equal arc length along their polygon, or the restart
// file. Needs the path settings of path_variables and the ions of ions_base.
void initialize_path();

// Iterates until the path converges (path_converged), nstep_path iterations are done, or the
// evaluator asks to stop. Computes the images that move with `compute_image`.
void search_mep(const image_evaluator& compute_image);
// The same with the images of every iteration computed together (the engine with image groups).
void search_mep(const range_evaluator& compute_range);

// Unit tangent of every image (coord_count x N): towards the higher neighbour, energy-weighted
// at extrema; the end images point along their segment. Computed on the root and broadcast.
farray<double, 2> new_tangent();

}  // namespace sorvane::path_base
