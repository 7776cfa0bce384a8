// maxorb: Hubbard projectors from a range of bands of a finished DFT+U run, for a later run
// with U_projection_type = 'file'.
#include "postproc/wannier/maxorb.hpp"

int main() { sorvane::maxorb_main(); }
