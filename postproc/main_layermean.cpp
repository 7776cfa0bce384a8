// The planar-average tool layermean.
#include "postproc/averages/layermean.hpp"

int main() { sorvane::layermean_tool::layermean_main(); }
