// head: the head and the wings of the dielectric matrix on imaginary frequencies, for quasiprep
// (".e_head") and quasiel (".head").
#include "gw/head/head_driver.hpp"

int main() { return sorvane::head::head_main(); }
