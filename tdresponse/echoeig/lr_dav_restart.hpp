// The restart files of a Davidson run stopped softly: the counters (prefix.restart_davidson_basis,
// with the basis capacity and the process layout of the run), per process the basis and its
// images (prefix.restart_davidson_vec_b.<process>, with this process's sizes in a last record)
// and the reduced matrices (prefix.restart_davidson_M_C_and_M_D.<process>), in tmp_dir.
#pragma once

namespace sorvane {

void lr_write_restart_dav();
// With restart: reads the files back; files of another num_basis_max, process count, band
// layout or plane-wave share are refused.
void lr_restart_dav();

}  // namespace sorvane
