// The input of swirl into the program: the pseudopotentials and the functional
// (iosys_pseudo), the run's control flags (set_control_flags), every module's set-up in a fixed
// order (modules_setup) and the run summary (modules_info), driven by iosys. Every operation
// runs on every process of the image (all hold the same input); only the image's I/O process
// prints, except the job title, which each process writes to its own output.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::input {

inline std::string run_title = std::string(75, ' ');  // the input title, cut to 75 characters
inline double ref_alat = 0.0;  // lattice parameter of the reference cell (bohr); 0: none given

void iosys_pseudo();
void iosys();
void set_control_flags();
void modules_setup();
void modules_info();

// Whether the restart slot ndr of this run, tmp_dir/prefix_<ndr>.save/data-file.xml (where the
// restart writer puts it), exists, as the image's I/O process sees it.
bool restart_slot_exists(int ndr);

// Parts of the summary, each printed by the image's I/O process.
void orthogonalize_info();
void electrons_print_info();
void exch_corr_print_info();
void ions_print_info();
void constraint_info();
void cell_print_info();
// Plane-wave counts of the dense, smooth and wavefunction sets over the band group (collective
// over it); ngb small-box vectors, not distributed. Fatal when a process holds no smooth or
// wavefunction vector.
void gmeshinfo(int ngb);
// Atom indices of the constraints from input order to the species-sorted order.
void new_atomind_constraints();

}  // namespace sorvane::input

// The Tkatchenko-Scheffler settings a run takes from its input, for the dispersion code.
namespace sorvane::cp_dispersion {
inline bool ts_vdw_isolated = false;
inline double ts_vdw_econv_thr = 1.0e-6;
}  // namespace sorvane::cp_dispersion
