// The core-level shift tool coreshift.
#include "postproc/coreshift.hpp"

int main() { sorvane::coreshift_tool::coreshift_main(); }
