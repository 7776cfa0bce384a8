// The Bethe-Salpeter program excitor.
#include "gw/excitor/bse_driver.hpp"

int main() { sorvane::bse::excitor_main(sorvane::bse::default_routes()); }
