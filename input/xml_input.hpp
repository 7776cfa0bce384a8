// The description of the run input that the molecular-dynamics program leaves beside its run.
#pragma once

namespace sorvane::xml_input {

// On the image's I/O process (nothing elsewhere).
void xml_input_dump();

}  // namespace sorvane::xml_input
