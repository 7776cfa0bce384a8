// Orbital magnetization of an insulator after a band run on the full k grid.
#pragma once

namespace sorvane {

// The local and itinerant circulation terms and their sum, printed.
void orbm_kubo();

}  // namespace sorvane
