// The terms of the total energy of the current molecular-dynamics step, shared by the energy
// evaluation, the density, the step report and the restart writer; the record type that carries
// the same terms as one value; the total, its band-energy form and the energy report. Hartree
// atomic units.
#pragma once

#include <array>
#include <optional>
#include <span>

namespace sorvane::energies {

inline double etot = 0.0;      // total energy
inline double ekin = 0.0;      // kinetic energy of the electrons
inline double eht = 0.0;       // Hartree of electrons and Gaussian ions + esr - eself
inline double eself = 0.0;     // self-energy of the Gaussian ionic charges
inline double esr = 0.0;       // short-range real-space Ewald energy
inline double eh = 0.0;        // Hartree energy
inline double epseu = 0.0;     // local pseudopotential energy
inline double enl = 0.0;       // non-local pseudopotential energy
inline double exc = 0.0;       // exchange-correlation energy
inline double vxc = 0.0;       // integral of v_xc times the density
inline double evdw = 0.0;      // van der Waals energy
inline double ehte = 0.0;      // Hartree energy of the electrons
inline double ehti = 0.0;      // Hartree energy of the ions
inline double ent = 0.0;       // entropy term
inline double eband = 0.0;     // band energy
inline double vave = 0.0;      // average of the total local potential
inline double exx = 0.0;       // exact-exchange energy
inline double sic_ehte = 0.0;  // Hartree term of the self-interaction correction
inline double sic_exc = 0.0;   // exchange-correlation term of the self-interaction correction
inline double eextfor = 0.0;   // energy of the external forces
inline double eterm15 = 0.0;   // carried by field 15 of the record

// 26 terms addressed by position from 1: 1 etot, 3 emkin, 4 eht, 5 eh, 6 sic_ehte, 7 ehte,
// 8 ehti, 9 epseu, 10 enl, 11 ent, 13 vxc, 14 exc, 15 eterm15, 16 sic_exc, 17 eself, 18 esr,
// 19 evdw, 20 eband, 21 ekin; 2, 12 and 22..26 are not used.
struct dft_energy_type {
  std::array<double, 26> v{};
  double& operator()(int field) { return v[static_cast<std::size_t>(field - 1)]; }
  double operator()(int field) const { return v[static_cast<std::size_t>(field - 1)]; }
};

// Copies the record's terms into the module and sets etot (module and field 1).
void total_energy(dft_energy_type& e);

// eband = sum of 2 ei(i); prints the band-energy form of the total.
void eig_total_energy(std::span<const double> ei);

struct print_options {
  std::optional<int> iprsta{};
  std::optional<dft_energy_type> e{};
  std::optional<double> sic_alpha{}, sic_epsilon{};
  std::optional<bool> textfor{};
};

// The energy block of the step report, on unit 6. With tsic and a missing sic_alpha or
// sic_epsilon the run stops.
void print_energies(bool tsic, const print_options& opt = {});

// All terms, from e when given and from the module otherwise, on unit 6.
void debug_energies(const std::optional<dft_energy_type>& e = std::nullopt);

// Every module variable back to 0.
void reset_energies();

}  // namespace sorvane::energies
