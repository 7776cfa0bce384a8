// The data of the localized valence states that the direct terms of the Bethe-Salpeter program
// use, as written by the GW preparation: for a spin channel s, the partner table (".iwwbse<s>":
// the states whose localized orbitals overlap each state), the products of partner pairs on the
// polarizability basis (".zbse<s>"), their Coulomb potentials in plane waves (this process's
// direct-access file "vww_bse<s>.") and the overlap matrix (".wbse<s>"); and the per-process
// files of the real-space state records (".cwfnr_t." and ".wfnr_t." + five-digit rank).
//
// The listed pairs (i, p) with partner_list(p, i) > 0, in the order i outer, p inner, number the
// records of the product and potential files. Records own their arrays (farray); initialize_
// empties a record, free_ releases its array.
#pragma once

#include <complex>
#include <string>

#include "gw/excitor/bse_states.hpp"
#include "platform/farray.hpp"

namespace sorvane::bse {

struct ii_mat {
  int n_val = 0;
  int max_partners = 0;
  farray<int, 2> partner_list;  // (max_partners, n_val): partners ascending first, then zeros
};

struct bse_z {
  int n_val = 0;
  int max_partners = 0;
  int numw_prod = 0;
  farray<double, 3> z;  // (numw_prod, max_partners, n_val); zero for pairs not listed
};

struct vww_prod {
  int n_val = 0;
  int npw = 0;
  int max_partners = 0;
  farray<std::complex<double>, 3> pair_pot;  // (npw, max_partners, n_val); zero when not listed
};

struct wannier_o {
  int n_val = 0;
  farray<double, 2> o;  // (n_val, n_val)
};

void initialize_imat(ii_mat& t);
void initialize_bse_z(bse_z& z);
void initialize_vww_prod(vww_prod& v);
void initialize_wannier_o(wannier_o& o);
void free_imat(ii_mat& t);
void free_bse_z(bse_z& z);
void free_vww_prod(vww_prod& v);
void free_wannier_o(wannier_o& o);

// Number of listed pairs of a table.
int listed_pairs(const ii_mat& t);

// tmp_dir + prefix + suffix + the channel digit (".iwwbse", ".zbse", ".wbse").
std::string product_file_name(const std::string& suffix, int s);
// tmp_dir + prefix + stem + the rank as five digits (stem ".cwfnr_t." or ".wfnr_t.").
std::string state_file_name(const std::string& stem, int rank);

// The partner table of channel s (1 or 2), read on the I/O process and broadcast. Fatal
// (read_iimat) for a missing or malformed file, negative counts or counts beyond the file's
// size, an entry outside 0..n_val, a partner listed twice for one state or a partner after a
// zero of its column. Collective.
void read_iimat(ii_mat& t, int s);

// The products of the listed pairs of t from ".zbse<s>". Fatal (read_z) for a file whose n_val
// or max_partners differ from t's (the table of another channel or run), a negative basis size,
// records of another length, fewer or more records than t lists. Collective.
void read_z(int s, const ii_mat& t, bse_z& z);

// This process's potentials of the listed pairs of t among states 1..nv, partners 1..np, each
// a record of npw coefficients of "vww_bse<s>.". Fatal (read_vww_prod) for nv or np beyond t, a
// missing file or one too short. A process without plane waves reads nothing. Local.
void read_vww_prod(int s, int nv, int npw, int np, const ii_mat& t, vww_prod& v);

// The overlap matrix of channel s. Fatal (read_omat) for a missing or malformed file.
// Collective.
void read_omat(int s, wannier_o& o);

// This process's conduction and valence states on the reduced grid. Writers: counts, then one
// record per column. Readers fill the record's existing array; a file whose counts do not fit
// that array (another process count or grid), a missing or short file, is fatal. Local.
void write_cwfnr(const c_state_r& c_r);
void read_cwfnr(c_state_r& c_r);
void write_wfnr(const v_state_r& v_r);
void read_wfnr(v_state_r& v_r);

}  // namespace sorvane::bse
