// The BerkeleyGW projector file (VKB) of exportria: the species of every atom, the projector
// count of every species, the coefficients D of every atom and spin, and per k point the
// Kleinman-Bylander projector functions of all atoms in the k point's global plane-wave order,
// one projector gathered onto the I/O process at a time. Always complex.
#pragma once

#include <string>

namespace sorvane::bgw {

struct vkbg_options {
  std::string symm_type = "cubic";
  bool kgrid = false;  // write the grid below instead of the run's
  int nk[3] = {0, 0, 0};
  double dk[3] = {0.0, 0.0, 0.0};
};

// Writes the file at path (I/O process only); collective over the world communicator.
void write_vkbg(const std::string& path, const vkbg_options& opt);

}  // namespace sorvane::bgw
