// What the SCF cycle carries for the whole run and the other parts of the program read: the
// energies of the last SCF, the current density and potentials, the eigenvalue threshold of the
// iterative diagonalization and the convergence flag. Plain module values; the density and
// potential records are created by the set-up (scf::create_scf_type) and freed at clean-up.
#pragma once

#include "groundstate/density/scf.hpp"
#include "groundstate/driver/run_flags.hpp"

namespace sorvane::scf_state {

// Energies of the last SCF, Ry.
struct energy_record {
  double total = 0.0;            // total energy
  double harris_foulkes = 0.0;   // Harris-Foulkes estimate of the total energy
  double band = 0.0;             // occupation-weighted sum of the eigenvalues
  double band_correction = 0.0;  // minus the energy of the output density in the Hxc potential
  double hartree = 0.0;
  double xc = 0.0;
  double xc_core = 0.0;  // xc energy of the core charge, subtracted from xc
  double vxc_rho = 0.0;  // integral of the xc potential times the density
  double ewald_energy = 0.0;
  double smearing = 0.0;  // -TS of metals
  double paw = 0.0;       // one-centre PAW energy
  double hubbard = 0.0;
  double sawtooth_field = 0.0;
  double berry_field = 0.0;
  double external_forces = 0.0;
  double dispersion_d2 = 0.0;
  double dispersion_xdm = 0.0;
  double plugin = 0.0;
  double scf_correction = 0.0;  // first-order correction of a non-self-consistent density
  double fermi = 0.0;           // Fermi energy or highest occupied level
  double fermi_up = 0.0;        // the two spin Fermi energies of a fixed total magnetization
  double fermi_down = 0.0;
};

inline energy_record energy_terms;

inline scf::scf_type rho;   // current density
inline scf::scf_type v;     // Hartree-plus-xc potential (and Hubbard potential matrices)
inline scf::scf_type vnew;  // after a converged SCF: output minus input potential, r_space only

// Eigenvalue threshold of the iterative diagonalization, Ry: the value the set-up chooses.
inline double& ethr = control_flags::ethr;
inline bool conv_elec = false;  // self-consistency reached

}  // namespace sorvane::scf_state
