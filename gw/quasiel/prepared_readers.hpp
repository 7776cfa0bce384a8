// The readers of the prepared data of quasiel: every file is opened and read by the root of the
// run only and its contents broadcast to every process (the two single readers of the Lanczos
// bases excepted). File names: outdir + prefix (trailing blanks removed) + a suffix, per-state
// files with the four digits of the state. A missing input is a fatal error on every process
// naming the file and the program that writes it; a count that sizes more than the file holds
// stops the run naming the file and the count before anything is allocated. The readers of
// ".wannier", ".exchange" and ".wing" are the ones next to their writers in quasiprep.
#pragma once

#include <string>

#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/quasiel_options.hpp"

namespace sorvane::quasiel {

// Where the prepared files are: the run options outdir and prefix.
struct prepared_names {
  std::string outdir = "./", prefix = "prefix";
  // outdir + prefix + suffix, trailing blanks of both removed.
  std::string path(const std::string& suffix) const;
};

// "0007" for 7; fatal outside 0..9999.
std::string four_digits(int state);

// The file name of each per-state family, for the name checks.
std::string lanczos_chain_name(const prepared_names& p, int state, bool pola, int spin);
std::string contour_name(const prepared_names& p, int state, int spin);
std::string cprim_name(const prepared_names& p, int cstate, bool vc, bool vcw, bool upper);

// State, Coulomb and basis data.
void read_data_pw_u(wannier_u& r, const prepared_names& p);

// ort 1 ".vpot"; 0 ".vpot_no" (+ "_zero"); 2 ".vpot_no_sym" (+ "_zero"). With check_symmetry
// every process writes "Problem: vmat not symmetric:" i j diff for each pair i > j with
// |vmat(i,j) - vmat(j,i)| >= 1e-8.
void read_data_pw_v(v_pot& r, const prepared_names& p, bool check_symmetry, int ort, bool zero);
void read_data_pw_q(q_mat& r, const prepared_names& p, bool v_form);
void read_data_pw_ortho_polaw(ortho_polaw& r, const prepared_names& p);
void read_data_pw_u_prim(wannier_u_prim& r, const prepared_names& p);
void read_data_pw_v_pot_prim(v_pot_prim& r, const prepared_names& p, bool zero);
void read_data_pw_wp_psi(wp_psi& r, const prepared_names& p);
void read_data_pw_wp_psi_cutoff_index(wp_psi_cutoff_index& r, const prepared_names& p);
void read_data_pw_wp_psi_cutoff_data(const wp_psi_cutoff_index& index, wp_psi_cutoff_data& r,
                                     const prepared_names& p);

// Lanczos data.
void read_data_pw_vt_mat_lanczos(vt_mat_lanczos& r, int state, const prepared_names& p, bool pola,
                                 int spin);
void read_data_pw_tt_mat_lanczos(tt_mat_lanczos& r, int state, const prepared_names& p, bool pola,
                                 int spin);
// Each process keeps its block of ceil(numt / nproc) chains in o_mat.
void read_data_pw_lanczos_chain(lanczos_chain& r, int state, const prepared_names& p, bool pola,
                                int spin);
void read_data_pw_mat_lanczos_full(mat_lanczos_full& r, int state, const prepared_names& p);
void read_data_pw_full_prods(full_prods& r, const prepared_names& p);
void read_data_pw_partial_occ(partial_occ& r, const prepared_names& p, int spin);
void read_data_pw_semicore(semicore& r, const prepared_names& p, int spin);
void read_data_pw_contour(contour_terms& r, const prepared_names& p, int spin, int state);
void read_data_pw_vt_mat_lanczos_single(vt_mat_lanczos& r, int state, const prepared_names& p,
                                        bool pola);
void read_data_pw_tt_mat_lanczos_single(tt_mat_lanczos& r, int state, const prepared_names& p,
                                        bool pola);

// Energies, dielectric head and conduction products. ene_x (max_i, nspin); ene_x_off (max_i,
// max_i, nspin); ene_xc (max_i); ene_xc_off (max_i, max_i). max_i larger than the file's count is
// refused.
void read_data_pw_exchange(fview<double, 2> ene_x, int max_i, const prepared_names& p, int nspin);
void read_data_pw_exchange_off(fview<double, 3> ene_x_off, int max_i, const prepared_names& p,
                               int nspin);
void read_data_pw_dft_xc(fview<double, 1> ene_xc, int max_i, const prepared_names& p);
void read_data_pw_dft_xc_off(fview<double, 2> ene_xc_off, int max_i, const prepared_names& p,
                             int spin);
// A ".wing" of another n or omega, or a ".gzero" of another count, is refused with both values.
// wing_c is zero.
void read_data_pw_head_epsilon(head_epsilon& r, const prepared_names& p, bool gzero);
// found: whether the file exists (every process). A stored state other than cstate prints
// "PROBLEM WITH CPRIM_PROD" and stops the run.
void read_data_pw_cprim_prod(cprim_prod& r, const prepared_names& p, bool vc, bool& found, bool vcw,
                             bool upper);
void read_data_pw_upper_states(upper_states& r, const prepared_names& p);
// Upper-state products of ncol columns weighted by nums_reduced energies: refused with both
// values unless they agree.
void check_upper_products(const cprim_prod& c, int ncol, const upper_states& u);

}  // namespace sorvane::quasiel
