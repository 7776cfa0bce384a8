// Physical constants and unit conversions of the suite, each defined once. The values are those of
// CODATA 2006 (with the few exceptions noted), written as the doubles the programs compute with;
// derived products are kept as literals so that every printed number stays the same.
#pragma once

namespace sorvane {

// Energy.
inline constexpr double rytoev = 13.605691930242388;              // eV per Rydberg
inline constexpr double autoev = 27.211383860484776;              // eV per Hartree
inline constexpr double evtory = 0.07349865079461525;             // Rydberg per eV
inline constexpr double ry_to_thz = 3289.8419608358563;           // THz per Rydberg (E / h)
inline constexpr double ry_to_ghz = 3289841.9608358564;           // GHz per Rydberg (E / h)
inline constexpr double ry_to_cmm1 = 109737.31570111268;          // cm^-1 per Rydberg (E / hc)
inline constexpr double cmm1_to_thz = 0.029979245800000002;       // THz per cm^-1 (c in cm/ps)
inline constexpr double ry_to_kelvin = 157887.32397426604;        // K per Rydberg (E / k_B)
inline constexpr double au_to_kelvin = 315774.6479485321;         // K per Hartree (E / k_B)
inline constexpr double ev_to_kelvin = 11604.505289680863;        // K per eV (E / k_B)
inline constexpr double k_boltzmann_ry = 6.333630685659031e-6;    // Boltzmann constant, Ry per K
inline constexpr double k_boltzmann_au = 3.1668153428295153e-06;  // Boltzmann constant, Ha per K

// Mass.
inline constexpr double amu_ry = 911.4442421322725;  // Rydberg mass units (2 m_e) per amu
inline constexpr double amu_au = 1822.888484264545;  // electron masses (Hartree unit) per amu

// Length, area, volume.
inline constexpr double bohr_radius_angs = 0.52917720859;   // Angstrom per bohr
inline constexpr double angstrom_au = 1.8897261328856432;   // bohr per Angstrom
inline constexpr double bohr_radius_m = 0.52917720859e-10;  // metre per bohr
inline constexpr double bohr2_angs2 = 0.2800285180911043;   // Angstrom^2 per bohr^2
inline constexpr double bohr2_cm2 = 2.800285180911043e-17;  // cm^2 per bohr^2
inline constexpr double bohr3_angs3 = 0.1481847095290449;   // Angstrom^3 per bohr^3
// Angstrom per bohr as CODATA 2002 gave it: the crystal-structure viewer structview converts its
// cells and positions with this value, not with bohr_radius_angs, and its reports show it.
inline constexpr double bohr_radius_angs_codata2002 = 0.5291772108;
// bohr_radius_angs rounded to single precision (0.529177188873291): stepfield prints the atomic
// positions of the loaded run with this factor.
inline constexpr double bohr_radius_angs_float = static_cast<float>(bohr_radius_angs);

// Pressure.
inline constexpr double ry_kbar = 147105.05401859523;  // kbar per Ry/bohr^3
inline constexpr double au_gpa = 29421.010803719048;   // GPa per Ha/bohr^3

// Time.
inline constexpr double au_ps = 2.4188843261555723e-5;      // ps per Hartree time unit (hbar / Ha)
inline constexpr double ry_time_s = 4.837768652311144e-17;  // s per Rydberg time unit (hbar / Ry)

// Charge and dipole.
inline constexpr double elementary_charge_c = 1.602176487e-19;  // elementary charge in coulomb
inline constexpr double au_debye = 2.5417462289406796;          // Debye per e bohr

// Speed of light in Hartree atomic units (1 / fine-structure constant).
inline constexpr double c_au = 137.0359996584245;

}  // namespace sorvane
