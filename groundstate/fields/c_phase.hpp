// Berry-phase polarization of an insulator after a band run on the k-point strings.
#pragma once

namespace sorvane {

// The polarization along berry_settings::gdir from the occupied bands, printed (the string
// phases are kept in berry_phase.hpp).
void c_phase();

}  // namespace sorvane
