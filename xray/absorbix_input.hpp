// The input of absorbix and the state every part of the program shares: the four namelists
// input_absorbix, plot, pseudos and cut_occ with their defaults, the checks made right after
// reading, the broadcast to every process, and the program's only exit, stop_absorbix.
//
// Energies of the input are in eV; the state derived from them (xe0_ry, gamma_tab) is in Ry.
#pragma once

#include <array>
#include <complex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"
#include "platform/namelist.hpp"

namespace sorvane::absorbix {

// An energy zero within 0.001 eV of this value means that none was given.
inline constexpr double xe0_not_given = 10000.0;
inline constexpr int max_species_files = 10;

// ---- namelist input_absorbix ----
inline std::string calculation;        // "xanes_dipole", "xanes_quadrupole"; "xanes" after reading
inline std::string verbosity;          // "low" or "high"
inline std::string prefix;             // prefix of the saved ground state
inline std::string outdir;             // its directory
inline int xiabs = 1;                  // species of the absorbing atom
inline farray<double, 1> xkvec(3);     // photon wave vector (quadrupole)
inline farray<double, 1> xepsilon(3);  // polarization
inline bool xcoordcrys = true;         // xkvec, xepsilon in crystal coordinates
inline double ef_r = 0.0;              // obsolete, read and broadcast only
inline double xe0 = xe0_not_given;     // energy zero of the spectrum, eV
inline bool xonly_plot = false;        // STEP 2 alone, from x_save_file
inline bool xread_wf = false;
inline std::string x_save_file;
inline int xniter = 50;       // largest number of Lanczos steps
inline double xerror = 0.01;  // convergence threshold of the recursion
inline int xcheck_conv = 5;   // steps between convergence tests; its half averages the tail
inline bool show_status = false;
inline double nelup = 0.0, neldw = 0.0;  // not broadcast
inline bool wf_collect = false;
inline std::string u_projection_type;
inline double time_limit = 1.0e8;  // s
inline std::string restart_mode;
inline std::string edge;  // "K" (then "K1"), "L1", "L2", "L3"
inline bool lplus = false, lminus = false;

// ---- namelist plot ----
inline int xnepoint = 100;
inline double xgamma = 0.1;  // eV
inline double xemax = 10.0;  // eV
inline double xemin = 0.0;   // eV
inline bool cut_occ_states = false;
inline bool terminator = false;
inline std::string gamma_mode;
inline std::string gamma_file;
inline farray<double, 1> gamma_energy(2);  // eV
inline farray<double, 1> gamma_value(2);   // eV

// ---- namelist pseudos ----
inline std::vector<std::string> filerecon(max_species_files);
inline std::string filecore;
inline farray<double, 1> r_paw({0, 3});  // bohr

// ---- namelist cut_occ ----
inline double cut_ierror = 1.0e-7;
inline double cut_stepu = 0.01;
inline double cut_stepl = 0.001;
inline double cut_startt = 1.0;
inline double cut_tinf = 1.0e-6;
inline double cut_tsup = 100.0;
inline double cut_desmooth = 0.01;  // eV
inline int cut_nmemu = 100000;
inline int cut_nmeml = 100000;

// ---- derived and shared state ----
inline int xang_mom = 1;                  // 1 dipole, 2 quadrupole
inline bool twfcollect = false;           // the loaded run's wavefunctions are collected
inline std::array<int, 2> nl_init{1, 0};  // n, l of the core state
inline int n_lanczos = 1;                 // Lanczos runs per k point
inline int xnitermax = 50;                // first dimension of the coefficient arrays
inline farray<int, 2> calculated;         // (n_lanczos, nks): 1 when the run is finished
inline int save_file_version = 2;
inline std::string save_file_kind;      // "xanes_dipole", "xanes_quadrupole", "unfinished", ...
inline double xe0_ry = 0.0;             // energy zero of the spectrum, Ry
inline double ef = 0.0;                 // Fermi energy, eV once the program has set it
inline farray<double, 2> gamma_points;  // (n_gamma_points, 2): energy and broadening, eV
inline int n_gamma_points = 0;
inline farray<double, 1> gamma_tab;  // (xnepoint) broadening on the spectrum's grid, Ry
// The reconstruction projectors in the plane waves of the current k point (npwx, paw_nkb) and
// their projections on the bands (paw_nkb, nbnd), for STEP 1.
inline farray<std::complex<double>, 2> paw_vkb;
inline farray<std::complex<double>, 2> paw_becp;
// The unit of the program's own wavefunction work file when one is open, else 0. Nothing but
// that file is ever closed or removed by stop_absorbix.
inline int work_file_unit = 0;

// Every default of the four namelists; outdir from SORVANE_TMPDIR, or "./".
void set_absorbix_namelists_defaults();

// The groups over the state above, for reading and for the tests of the program page.
namelist::group input_absorbix_group();
namelist::group plot_group();
namelist::group pseudos_group();
namelist::group cut_occ_group();

// True when xe0 holds no energy zero of the user's (within 0.001 of the default).
bool xe0_is_default();

// Reads the four namelists on the I/O process (from the file after "-i", "-in", "-inp" or
// "-input", else standard input), broadcasts them, derives xang_mom, the reduced calculation and
// the scratch directory, and checks them: fatal errors for unreadable namelists and values that
// would divide by zero or never end, the orderly stop (status 1) for an edge the program does not
// handle. The per-species reconstruction files and radii come back to the caller.
// Stops the run (errore, naming `what`) when `bytes` exceed the memory one process can hold: the
// physical memory, or the address-space limit when that is smaller. Sizes from the input are
// checked before they are allocated.
void require_memory(const std::string& what, double bytes);

void read_input_and_bcast(std::vector<std::string>& filerecon_out, farray<double, 1>& r_paw_out);

// The checks of the values after the broadcast, on every process (read_input_and_bcast runs
// them): fatal errors and the orderly stop of an unsupported edge.
void check_input();

// The program's only exit: closes the program's own work file (removed when the loaded run's
// wavefunctions are collected, kept otherwise), ends the parallel environment and ends the process
// with `status` (0 at the normal end, 1 after an error).
[[noreturn]] void stop_absorbix(int status);

// Unit 5 on the file named after the first "-input", "-inp", "-in" or "-i" among the
// arguments 1 .. n-1 (an option that is the last argument is not looked at); a file that cannot be
// opened is fatal ("iosys"). Without such an option unit 5 stays standard input.
void open_input_file();

// The left-adjusted text without trailing blanks.
std::string adjusted(std::string_view text);

}  // namespace sorvane::absorbix
