// The core-level shift tool `coreshift`: for every atom of a saved run, the initial-state
// contribution to its core-level shift, the first-order change of the energy when its species'
// pseudopotential is replaced by that of another species of the run, density and
// wavefunctions fixed. Six contributions: Fermi energy, non-local, local, ionic, core
// correction, Hubbard.
#pragma once

#include <vector>

#include "platform/farray.hpp"

namespace sorvane::coreshift_tool {

inline constexpr int max_excite = 10;  // entries of the namelist's excite

// Computes and prints the table. excite(s) (max_excite entries, species s = 1 ... ): the
// species that replaces species s, 0 for none.
void do_coreshift(const std::vector<int>& excite);

// Adds to shift (nat values) the non-local energy of the bands for the current species of
// every atom (symmetrized).
void add_shift_us(std::vector<double>& shift);
// Adds the local-pseudopotential energy of the density for the current species of each atom.
void add_shift_lc(std::vector<double>& shift);
// Adds the exchange-correlation energy of each atom's core charge (current species); nothing
// when no species has a core correction.
void add_shift_cc(std::vector<double>& shift);

// The ionic term: shift(a) = dz(species(a)) times the derivative of the Ewald energy (Ry) of
// the point ions by the charge of atom a. ityp: nat species (1-based), zv and dz per species,
// at, bg: 3 x 3 (alat, 2 pi/alat), tau: 3 x nat (alat), g: 3 x ngm (2 pi/alat), gg: |g|^2,
// gstart: 2 when the first G is 0 on this process, else 1. Summed over the processes that
// share the G vectors (mp_bands::bgrp_comm).
void do_shift_ew(double alat, int nat, int ntyp, const farray<int, 1>& ityp,
                 const std::vector<double>& zv, const std::vector<double>& dz,
                 fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> tau,
                 double omega, fview<const double, 2> g, fview<const double, 1> gg, int ngm,
                 double gcutm, int gstart, bool gamma_only, std::vector<double>& shift);

// The whole program. Never returns.
[[noreturn]] void coreshift_main();

}  // namespace sorvane::coreshift_tool
