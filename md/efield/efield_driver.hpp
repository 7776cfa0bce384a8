// The Berry-phase fields at work: set-up of each field for the current basis and structure (the
// neighbour tables and the augmentation terms at b), the refresh of the atomic phases after the
// ions moved, the field energy of the occupied states (electronic and ionic phase terms times
// the intensity, with the direct ionic force), and the field force on a pair of states. Field 2
// runs the same code on its own tables and shares df, whose_is_g and the remote tables of field
// 1 (made by whichever set-up runs first). Collective over the band group.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::efield_module {

// Prints "Initialize Berry phase electric field", fixes berry_dir / berry_field from the
// input, builds the tables and gqqm0, gqq. The tables go by Miller indices and hold for any
// later cell; gqqm0 keeps the |b| and harmonics of the set-up cell (gmes follows the cell).
void efield_berry_setup(fview<const std::complex<double>, 2> eigr);
void efield_berry_setup2(fview<const std::complex<double>, 2> eigr);
// gqq from gqqm0 with the structure factors of the new positions.
void efield_update(fview<const std::complex<double>, 2> eigr);
void efield_update2(fview<const std::complex<double>, 2> eigr);
// enb (electronic) and enbi (ionic) field energies of the states c with projections bec;
// berry_det, qmat, berry_el and berry_ion refreshed; with ionic forces wanted the direct field
// force berry_field * zv is added to fion along berry_dir.
void berry_energy(double& enb, double& enbi, fview<const double, 2> bec,
                  fview<const std::complex<double>, 2> c, fview<double, 2> fion);
void berry_energy2(double& enb, double& enbi, fview<const double, 2> bec,
                   fview<const std::complex<double>, 2> c, fview<double, 2> fion);
// c2 += berry_field * (field force on state i), c3 the same for state i + 1 when it exists;
// beta the projectors times phases (ngw, rows). Needs the qmat of the last berry_energy.
void dforce_efield(fview<const double, 2> bec, fview<const std::complex<double>, 2> beta, int i,
                   fview<const std::complex<double>, 2> c, std::span<std::complex<double>> c2,
                   std::span<std::complex<double>> c3);
void dforce_efield2(fview<const double, 2> bec, fview<const std::complex<double>, 2> beta, int i,
                    fview<const std::complex<double>, 2> c, std::span<std::complex<double>> c2,
                    std::span<std::complex<double>> c3);

}  // namespace sorvane::efield_module
