// The reconstruction data of every species: the all-electron partial waves of the atom and the
// pseudo partial waves that stand for them in the plane-wave calculation, with what the projector
// set-up derives from them. A record is filled from the GIPAW section of the species'
// pseudopotential (set_paw_upf) or from a separate reconstruction file (read_recon).
//
// Reconstruction file: tag lines "<PP_name>" found anywhere in the first 75 characters of a line
// (lines before a tag are skipped), free-format values on the lines after the tag, then exactly
// one closing line, not examined:
//   <PP_PAW> n </PP_PAW>, then per channel <PP_REC>, <PP_kkbeta> k, <PP_L> l,
//   <PP_REC_AE> k reals, <PP_REC_PS> k reals, </PP_REC>,
// the values on the first k points of the species' radial grid.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"
#include "pseudo/pseudo_types.hpp"
#include "pseudo/shared_array.hpp"

namespace sorvane::paw_gipaw {

inline constexpr int max_radial_points = 3500;  // rows of paw_proj_radial
inline constexpr int max_proj_radial = 20;      // columns of paw_proj_radial
inline constexpr int max_table_channels = 14;   // columns of paw_table: channels per species

struct Wfc_label {
  int slot = 0;      // not used by this program
  int species = 0;   // species index
  int channel = 0;   // 1 .. paw_nchannels
  int l = -99;       // angular momentum; -99 unset
  int m = -99;       // not used by this program
  int nrc = 0;       // radial points with r <= rc
  int nrs = 0;       // radial points with r <= 2/3 rc
  double rc = -1.0;  // radius of the channel's sphere (bohr); negative: unset
};

// One radial partial wave on the species' grid; points beyond npoints are zero. Copies share psi.
struct At_wfc {
  Wfc_label label;
  int npoints = 0;
  shared_array<double, 1> psi;
};

struct Paw_recon_type {
  farray<double, 2> paw_proj_radial;  // (3500, 20) projector of each channel (column)
  int paw_nproj = 0;                  // sum of 2l+1 over the channels
  int paw_nchannels = 0;
  int paw_reserved = 0;
  farray<int, 1> paw_reserved_l{20};
  farray<int, 1> paw_proj_channel;  // (paw_nproj)
  farray<int, 1> paw_proj_l;        // (paw_nproj)
  farray<int, 1> paw_proj_m;        // (paw_nproj) 1 .. 2l+1
  farray<int, 1> paw_count_l;       // (0:lmax) channels of each l
  farray<int, 2> paw_channel_of_l;  // (0:lmax, paw_nproj) n-th channel of angular momentum l
  farray<double, 2> paw_table;      // (n_qgrid, 14) Bessel transforms on the |q| grid
  farray<double, 2> paw_table_d2y;  // (n_qgrid, paw_nchannels) their spline second derivatives
  std::vector<At_wfc> paw_ae_waves;
  std::vector<At_wfc> paw_ps_waves;
  bool paw_has_vlocal = false;
  farray<double, 1> paw_vlocal_ae;
  farray<double, 1> paw_vlocal_ps;
  bool paw_from_pseudo = false;
  int paw_ncore = 0;
  farray<double, 2> paw_core_orbitals;  // (grid size, paw_ncore)
  farray<int, 1> paw_core_l;            // (paw_ncore)

  // Largest l of the channels (at least 0).
  int lmax() const;
};

inline std::vector<Paw_recon_type> paw_recon_data;  // one record per species, once created
inline bool paw_recon_data_exists = false;
inline int paw_lmaxkb = 0;  // largest l of any channel of any species
inline int paw_nkb = 0;     // projectors of all atoms

// The record of species nt (1-based).
Paw_recon_type& recon(int nt);

// Creates paw_recon_data with `nsp` empty records unless it exists.
void create_recon_data(int nsp);
// Drops paw_recon_data (a new loaded run starts anew).
void release_recon_data();

// Clears the labels and point counts of every element (nrs, rc and psi stay).
void paw_wfc_init(std::vector<At_wfc>& waves);

// Creates paw_recon_data (ions_base::nsp records) on the first call, then fills the record of
// species nt from the GIPAW data of its pseudopotential when the header says it has them. More
// channels than the record holds or more mesh points than the radial grid are refused.
void set_paw_upf(int nt, const pseudo_types::pseudo_upf& upf);

// Fills the record from the reconstruction file `filename` unless it came from the
// pseudopotential; the species' radial grid is read_pseudo_mod::rgrid(nt). A missing block stops
// with "No <name> block" (routine "scan_begin"); values that cannot be read, more channels than
// the record holds or more points than the grid are fatal.
void read_recon(std::string_view filename, int nt, Paw_recon_type& rec);

}  // namespace sorvane::paw_gipaw
