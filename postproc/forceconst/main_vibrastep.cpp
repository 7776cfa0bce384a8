// The transport-block program vibrastep.
#include "postproc/forceconst/vibrastep.hpp"

int main() { sorvane::vibrastep_main(); }
