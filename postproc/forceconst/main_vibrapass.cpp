// The transport-block program vibrapass.
#include "postproc/forceconst/vibrapass.hpp"

int main() { sorvane::vibrapass_main(); }
