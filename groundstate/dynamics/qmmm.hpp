// The ground-state program as the quantum-mechanical engine of a molecular-dynamics run whose
// classical (MM) part is computed by a partner MPI program sharing a communicator with it (the
// partner is rank 0 there). Every step the partner sends the box, its atoms with their charges
// and smearing radii, and the QM positions; the QM forces go back, and with the electrostatic
// coupling also the forces on the MM point charges, whose smeared potential is added to the
// local potential. Only the I/O process talks to the partner; the others get broadcasts.
//
// Messages (rank 0 of partner_comm): at start nat_qm (1 int, tag 1; not with the null
// communicator); per position update, tag 2: nat_all, nat_qm, nat_mm (one int each), cell_mm
// (9 doubles, angstrom: lower corner, upper corner, tilts), aradii (nat_all), the QM positions
// (3 x nat_qm), charge (nat_qm), charge_mm (nat_all), tau_mm (3 x nat_all), qa_tag (nat_all
// ints); per force update, tag 3: the QM forces (3 x nat_qm) and the MM forces (3 x nat_mm), in
// kcal/(mol angstrom).
#pragma once

#include <mpi.h>

#include <array>
#include <optional>

#include "fft/fft_types.hpp"
#include "platform/farray.hpp"

namespace sorvane::qmmm {

inline int coupling_mode = -1;  // -1 off, 0 dummy, 1 mechanical, 2 electrostatic
inline MPI_Comm partner_comm = MPI_COMM_NULL;
inline int coupling_verbosity = -1;
inline int partner_steps = -1;
inline bool first_centering = true;

inline int nat_all = 0, nat_qm = 0, nat_mm = 0;
inline farray<double, 1> cell_mm(9);
inline farray<double, 1> aradii, aradii_alat, charge, charge_mm;
inline farray<double, 2> tau_mm, force_mm, force_qm_esf, tmp_buf;
inline farray<int, 1> qa_tag;
inline std::array<double, 3> r0{}, qm_centroid{};

// Sets the settings that are given.
void qmmm_config(std::optional<int> mode = {}, std::optional<MPI_Comm> comm = {},
                 std::optional<int> verbosity = {}, std::optional<int> steps = {});
// Starts the coupling: needs an "md" run (else every process aborts with code 255); the partner's
// step count replaces the input's.
void qmmm_initialization();
// Receives one step's geometry: QM positions into ions_base::tau, centred on the cell; MM atoms
// shifted alike and folded into the partner's box. Fatal "Only support orthogonal MM box"
// (routine "ms2_minimum_image").
void qmmm_update_positions();
// Electrostatic coupling: adds the potential of the smeared MM charges (Ry) to vltot on this
// process's points of the dense grid; the forces of the MM charges on the QM ions.
void qmmm_add_esf(fview<double, 1> vltot, const fft_types::fft_dlay_descriptor& dfft);
// Electrostatic coupling: the forces of the electrons (rho: nnr x nspin) and the QM ions on the
// MM charges. Collective over the band group.
void qmmm_force_esf(fview<const double, 2> rho, int nspin,
                    const fft_types::fft_dlay_descriptor& dfft);
// Sends the QM forces (force: 3 x nat, Ry/bohr) and the MM forces of this step.
void qmmm_update_forces(fview<const double, 2> force, fview<const double, 2> rho, int nspin,
                        const fft_types::fft_dlay_descriptor& dfft);
void qmmm_shutdown();

// The smeared Coulomb kernel (r_c^4 - d^4)/(r_c^5 - d^5) and its derivative, d and r_c in
// lattice units; at d = r_c the limits 4/(5 r_c) and -2/(5 r_c^2).
double kernel(double d, double rc);
double kernel_derivative(double d, double rc);

}  // namespace sorvane::qmmm
