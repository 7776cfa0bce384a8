// The lifetime of the response arrays: lr_alloc_init cuts the band count to the occupied bands
// and allocates (and clears) what the kind of run needs; lr_dealloc releases it at the end.
#pragma once

namespace sorvane {

// After lr_init_nfo, before lr_read_wf. Sets nbnd_total and band_set::nbnd.
void lr_alloc_init();

// Once, at the end of the run.
void lr_dealloc();

}  // namespace sorvane
