// The planar-average tool layermean.
#include "postproc/layermean.hpp"

int main() { sorvane::layermean_tool::layermean_main(); }
