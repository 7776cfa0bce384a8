// Electron configurations: the compact string form ("[Ne] 3s2 3p2"), the built-in configuration
// of each element, the cards of the all-electron configuration and of generation and test
// states; and the completion of a configuration with its spin or spin-orbit partners.
// A configuration is a set of parallel arrays over its states 1..n; the extent of the arrays
// passed is the largest number of states they can hold.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// The arrays of one configuration. Generation and test states also use enl, rcut and rcutus.
struct config_view {
  fview<std::string, 1> el;
  fview<int, 1> nn, ll;
  fview<double, 1> oc;
  fview<int, 1> isw;
  fview<double, 1> jj;
  fview<double, 1> enl{}, rcut{}, rcutus{};
  long capacity() const { return static_cast<long>(el.size()); }
};

// Parses a configuration string. all_electron: the core notation "[Xx]" is allowed and the
// all-electron numbering kept; otherwise principal numbers are renumbered so that the lowest
// state of each l has n = l + 1. Fatal ("el_config") on a malformed string.
void el_config(std::string_view config, int rel, int lsd, bool all_electron, int& nwf,
               config_view c);
// The built-in configuration of element nint(zed), 1..103; config is left unchanged for other
// values. Fatal when zed is not an integer.
void default_conf(double zed, std::string& config);
// The cards of the all-electron configuration, list-directed from `unit` (root process only).
void read_config(int unit, int rel, int lsd, int& nwf, config_view c);
// The cards of generation states or of one test configuration (root process only).
void read_psconfig(int unit, int rel, int lsd, int& nwfs, config_view c);

// Spin partners: every state in both channels, the occupation above 2l+1 moved to the partner.
void occ_spin(int& nwf, int nwfx, config_view c);
// The same, the partner also getting the eigenvalue and the large component of the function.
void occ_spin_tot(int& nwf, int nwfx, config_view c, fview<double, 1> enl, fview<double, 3> psi);
// Spin-orbit partners j = l -+ 1/2 of every state without a j, the occupation shared by
// rel_dist ("average" in proportion to 2j+1, else the lower j first).
void occ_spinorb(int& nwf, int nwfx, config_view c, std::string_view rel_dist);
// The same for generation states, which also copy the energy and both radii.
void occ_spinorbps(int& nwf, int nwfx, config_view c, std::string_view rel_dist);

}  // namespace sorvane
