// The operations of other subsystems that the run initialization and the re-initialization
// after an ionic move call, each under its own name as a replaceable function object; those of
// options (PAW, the screening medium, real-space terms, the Berry phase, Wannier projections,
// dynamics, ...) are reached only in runs that ask for them. The defaults in init_calls.cpp
// call the real operations; tests may script them.
#pragma once

#include <functional>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::init_calls {

// Assignment of the dense-grid points to the atom spheres (pointlist, factlist, r_loc).
extern std::function<void()> make_pointlists;

// Options of the initialization, each asked for by the run.
extern std::function<void()> esm_init;                // effective screening medium
extern std::function<void()> allocate_paw_internals;  // PAW
extern std::function<void()> paw_init_onecenter;
extern std::function<void()> paw_post_init;
// Berry phase and finite field: each does nothing (but clear the polarization history) without
// a Berry-phase option.
extern std::function<void()> allocate_bp_efield;
extern std::function<void()> bp_global_map;
extern std::function<void()> tsvdw_initialize;   // Tkatchenko-Scheffler dispersion
extern std::function<void()> wannier_init;       // Wannier projections
extern std::function<void()> allocate_dyn_vars;  // molecular dynamics

// Overlaps of the PAW partial waves for the "pseudo" Hubbard projection.
extern std::function<void()> init_q_aeps;

// G vectors, k points and tables rescaled to a changed cell.
extern std::function<void()> scale_h;

// Core charge in reciprocal and real space.
extern std::function<void()> set_rhoc;

// Real-space augmentation lists; real-space projector lists and work arrays.
extern std::function<void()> generate_qpointlist;
extern std::function<void()> init_realspace_vars;
extern std::function<void()> betapointlist;

// Starting density and potential; starting wavefunctions.
extern std::function<void()> potinit;
extern std::function<void()> wfcinit;

// After an ionic move: PAW one-centre potentials and their symmetrization, Hubbard projectors
// and atomic wavefunctions orthogonalized again, the Martyna-Tuckerman kernel out of date.
extern std::function<void()> paw_potential;
extern std::function<void()> paw_symmetrize_ddd;
extern std::function<void()> orthouwfc;
extern std::function<void()> orthoatwfc;
extern std::function<void()> tag_wg_corr_as_obsolete;

// Reports of the screening medium and of the fictitious charge particle.
extern std::function<void()> esm_summary;
extern std::function<void()> fcp_summary;

// The kernel table of a non-local functional: its file name and MD5 checksum.
extern std::function<void(std::string& name, std::string& md5)> kernel_table_info;

// Restores every default above.
void restore_defaults();

}  // namespace sorvane::init_calls
