#include "xc/dftname_cp.hpp"

#include "runtime/error_handler.hpp"

namespace sorvane {

void dftname_cp(int exfact, std::string& dft) {
  switch (exfact) {
    case 0:
      dft = "PZ";
      break;
    case 1:
      dft = "BLYP";
      break;
    case 2:  // Becke 1988 on local exchange, with local Perdew-Zunger correlation: the functional
             // that the registry's own naming calls "B88" (1, 1, 1, 0)
      dft = "SLA-PZ-B88";
      break;
    case 3:
    case -5:
      dft = "BP";
      break;
    case 4:
    case -6:
      dft = "PW91";
      break;
    case 5:
      dft = "PBE";
      break;
    case 6:
      dft = "TPSS";
      break;
    // These codes include local exchange: the bare short names would select none.
    case -1:
      dft = "SLA-WIG";
      break;
    case -2:
      dft = "SLA-HL";
      break;
    case -3:
      dft = "SLA-GL";
      break;
    default:
      // A code of zero or less returns from errore: the name is left unchanged.
      errore("dftname", "unknown exch-corr functional", exfact);
  }
}

}  // namespace sorvane
