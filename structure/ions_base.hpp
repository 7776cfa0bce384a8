// The atoms of the run: counts, species, positions, velocities, move flags, external forces, the
// per-species data, and the species-sorted copies with their index maps.
//
// Input order is the caller's order of the atoms; sorted order lists all atoms of species 1,
// then species 2, ..., keeping the input order within a species.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::ions_base {

inline constexpr int ntypx = 10;  // capacity of the per-species tables

// Per-species tables; the first nsp entries are meaningful.
inline std::array<int, ntypx> na{};         // atoms of each species
inline std::array<double, ntypx> amass{};   // mass of each species
inline std::array<std::string, ntypx> atm;  // label, 3 characters, blank-padded
inline std::array<double, ntypx> rcmax{};   // per-species radius (bohr)
inline std::array<double, ntypx> zv{};      // valence charge (set by the pseudopotential set-up)

inline int nat = 0;
inline int nsp = 0;
inline int nax = 0;                       // largest na over the species
inline std::string tau_format;            // 80 characters: "alat", "bohr", "angstrom", "crystal"
inline int nat_fixed = 0;                 // atoms with all three move flags 0
inline int ndof_free = -1;                // move flags equal to 1 (-1 before ions_base_init)
inline int ndof_frozen = 0;               // 3 nat - ndof_free
inline std::array<double, 3> com_init{};  // centre of mass of tau_srt at initialisation
inline bool ions_initialized = false;

// Per-atom arrays.
inline farray<int, 1> ityp;               // (nat) input order: species of each atom
inline farray<double, 2> tau;             // (3, nat) input order: positions
inline farray<double, 2> vel;             // (3, nat) input order: velocities
inline farray<double, 2> tau_srt;         // (3, nat) sorted: tau(:, ind_srt(i))
inline farray<double, 2> vel_srt;         // (3, nat) sorted: vel(:, ind_srt(i))
inline farray<int, 1> ind_srt;            // (nat) sorted slot -> input index
inline farray<int, 1> ind_bck;            // (nat) input index -> sorted slot
inline farray<std::string, 1> label_srt;  // (nat) sorted: atm(ityp(ind_srt(i)))
inline farray<int, 2> if_pos;             // (3, nat) input order: 1 free, 0 fixed
inline farray<int, 2> iforce;             // (3, nat) sorted: if_pos(:, ind_srt(i))
inline farray<double, 2> extfor;          // (3, nat) external forces (sorted after ions_base_init)
inline farray<double, 2> taui;            // (3, nat) sorted: tau_srt - com_init at initialisation

// Fills the module for the molecular-dynamics program: positions and velocities to bohr, atoms
// sorted by species, index maps, move-flag counts and reference positions. alat in bohr; the
// columns of at are the lattice vectors in units of alat.
void ions_base_init(int nsp_, int nat_, std::span<const int> na_, fview<const int, 1> ityp_,
                    fview<const double, 2> tau_, fview<const double, 2> vel_,
                    std::span<const double> amass_, std::span<const std::string> atm_,
                    fview<const int, 2> if_pos_, std::string_view tau_format_, double alat_,
                    fview<const double, 2> at_, std::span<const double> rcmax_,
                    fview<const double, 2> extfor_);

// Refuses, naming the atom and the card ATOMIC_POSITIONS, a position (3 x nat, units of alat
// after scaling by `scale`) that is not finite or lies more than 2^31 cells from the origin in
// the crystal axes of at (units of alat): there its place in the cell is lost to rounding and
// the lattice vectors to it overflow an int.
void check_positions_range(const char* routine, int nat, fview<const double, 2> tau_, double scale,
                           fview<const double, 2> at_);

// Stable sort of the columns of tau by species: tausrt(:, i) = tau(:, isrt(i)).
void sort_tau(fview<double, 2> tausrt, fview<int, 1> isrt, fview<const double, 2> tau_,
              fview<const int, 1> isp, int nat_, int nsp_);
// Inverse of sort_tau: tau(:, isrt(i)) = tausrt(:, i).
void unsort_tau(fview<double, 2> tau_, fview<const double, 2> tausrt, fview<const int, 1> isrt,
                int nat_);

// Frees the per-atom arrays; scalars and per-species tables stay.
void deallocate_ions_base();

// Centre of mass of positions in sorted order (species by species, na(is) atoms each).
void ions_cofmass(fview<const double, 2> tau_, std::span<const double> pmass,
                  std::span<const int> na_, int nsp_, std::array<double, 3>& cdm);

}  // namespace sorvane::ions_base
