// The core-level shift tool coreshift.
#include "postproc/averages/coreshift.hpp"

int main() { sorvane::coreshift_tool::coreshift_main(); }
