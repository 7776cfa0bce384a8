// Charges and local densities of states in rectangular boxes of the dense real-space grid
// (orbitcast with tdosinboxes).
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

namespace boxes {
// (n_proj_boxes, nbnd, nkstot) the weight of band n at k point k inside box b. Made by
// projwave_boxes, freed by partialdos_boxes.
inline farray<double, 3> proj;
}  // namespace boxes

// Folds irmin/irmax (3, 999) onto the grid in place (0 is the last point, indices wrap; a first
// index above the last makes the box wrap across the cell face), prints each box's volume and
// valence charge, and stores in boxes::proj the fraction of every band's density inside each
// box (whole k list on the I/O process). filpdos: base of the .box#<b>.xsf files written with
// plotboxes (I/O process); filproj: base of the text weight file (blank: none). Ultrasoft and
// PAW runs get a notice: the augmentation charges are left out. Fatal "n_proj_boxes not
// correct" (routine "projwave_boxes", code |n_proj_boxes|) outside 1..999, before anything is
// sized by it. Collective over the image.
void projwave_boxes(std::string_view filpdos, std::string_view filproj, int n_proj_boxes,
                    farray<int, 2>& irmin, farray<int, 2>& irmax, bool plotboxes);

// The file filpdos.ldos_boxes: the total density of states, its part inside all boxes and that
// of every box, on the energy grid of partialdos (emin, emax, deltae in eV on entry, Ry on
// return); one block per k point (per spin pair) with kresolveddos. Frees boxes::proj. I/O
// process only, after projwave_boxes.
void partialdos_boxes(double& emin, double& emax, double& deltae, bool kresolveddos,
                      std::string_view filpdos, int n_proj_boxes);

}  // namespace sorvane
