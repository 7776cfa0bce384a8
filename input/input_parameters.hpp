// The store of everything the run input says: the 344 namelist variables of the eight groups,
// the card values and card arrays, and one flag per card read.
//
// Texts are blank-padded to their declared length (80 unless stated); the directory and file
// names of length 256 are never cut: a longer value is kept whole. Arrays are indexed from 1,
// first index fastest. Every namelist variable is described once in `parameter_table()`
// (name, group, type, shape, value at program start, default per program); the defaults, the
// broadcasts and the namelist groups are all made from that table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::input_parameters {

inline constexpr int nsx = 10;                  // species
inline constexpr int natx = 50;                 // Wannier functions of wannier_ac
inline constexpr int nwf_plot_max = 1000;       // Wannier functions to plot
inline constexpr int nhclm = 4;                 // Nose-Hoover chain length
inline constexpr int lqmax = 7;                 // starting_ns_eigenvalue: orbitals
inline constexpr int attribute_length = 65278;  // root attributes of an XML input

// ---- namelist control ----
inline std::string title, calculation, verbosity, restart_mode;
inline int nstep, iprint, isave;
inline bool tstress, tprnfor;
inline double dt;  // atomic units of the calling program
inline int ndr, ndw;
inline std::string outdir, prefix, wfcdir;  // 256
inline double max_seconds;                  // s
inline double ekin_conv_thr, etot_conv_thr, forc_conv_thr;
inline std::string pseudo_dir;  // 256
inline std::string disk_io;
inline bool tefield, dipfield, lberry;
inline int gdir, nppstr;
inline bool wf_collect, lelfield;
inline int nberrycyc;
inline double refg;
inline bool tefield2, saverho, tabps, lkpoint_dir, use_wannier, lecrpa, tqmmm;
inline std::string vdw_table_name;  // 256
inline bool lorbm;
inline std::string memory;
inline std::string point_label_type;  // 10
inline bool lcalc_z2;
inline double z2_m_threshold, z2_z_threshold;
inline bool lfcpopt, lfcpdyn;
inline std::string input_xml_schema_file;  // 256

// ---- namelist system ----
inline int ibrav;
inline farray<double, 1> celldm;  // (6)
inline double a, b, c, cosab, cosac, cosbc;
inline int nat, ntyp, nbnd;
inline double ecutwfc, ecutrho;  // Ry
inline int nr1, nr2, nr3, nr1s, nr2s, nr3s, nr1b, nr2b, nr3b;
inline bool nosym, nosym_evc, noinv, use_all_frac, force_symmorphic;
inline farray<double, 1> starting_magnetization;  // (nsx)
inline std::string occupations;
inline double degauss;  // Ry
inline int nspin;
inline double ecfixed, qcutz, q2sigma;
inline bool lda_plus_u;
inline int lda_plus_u_kind;
inline farray<double, 1> hubbard_u;      // (nsx)
inline farray<double, 2> hubbard_j;      // (3, nsx)
inline farray<double, 1> hubbard_alpha;  // (nsx)
inline farray<double, 1> hubbard_j0;     // (nsx)
inline farray<double, 1> hubbard_beta;   // (nsx)
inline int edir;
inline double emaxpos, eopreg, eamp;
inline std::string smearing;
inline farray<double, 3> starting_ns_eigenvalue;  // (lqmax, 2, nsx)
inline std::string u_projection_type, input_dft;
inline bool la2f;
inline std::string assume_isolated;
inline int nqx1, nqx2, nqx3;
inline double ecutfock;
inline std::string exxdiv_treatment;
inline bool x_gamma_extrapolation;
inline double yukawa, ecutvcut, exx_fraction, screening_parameter, ref_alat;
inline bool noncolin, lspinorb, starting_spin_angle;
inline double lambda;
inline farray<double, 1> angle1, angle2;  // (nsx), degrees
inline int report;
inline bool lforcet;
inline std::string constrained_magnetization;
inline farray<double, 1> b_field;              // (3)
inline farray<double, 1> fixed_magnetization;  // (3)
inline std::string sic;                        // defaults and broadcast with the electrons group
inline double sic_epsilon;
inline bool force_pairing;
inline double sic_alpha;
inline double tot_charge, tot_magnetization;
inline bool spline_ps, one_atom_occupations;
inline std::string vdw_corr;
inline bool london;
inline double london_s6, london_rcut;
inline farray<double, 1> london_c6, london_rvdw;  // (nsx)
inline bool ts_vdw, ts_vdw_isolated;
inline double ts_vdw_econv_thr;
inline bool xdm;
inline double xdm_a1, xdm_a2;
inline bool step_pen;
inline farray<double, 2> a_pen;                 // (10, 2)
inline farray<double, 1> sigma_pen, alpha_pen;  // (10)
inline bool no_t_rev;
inline std::string esm_bc;  // 3
inline double esm_efield, esm_w;
inline int esm_nfit;
inline bool esm_debug;
inline int esm_debug_gpmax;
inline double esm_a, esm_zb;
inline double fcp_mu, fcp_mass, fcp_tempw, fcp_relax_step, fcp_relax_crit;
inline int space_group;
inline bool uniqueb;
inline int origin_choice;
inline bool rhombohedral;

// ---- namelist electrons ----
inline double emass, emass_cutoff;
inline std::string orthogonalization;
inline int electron_maxstep;
inline bool scf_must_converge;
inline double ortho_eps;
inline int ortho_max;
inline std::string electron_dynamics;
inline double electron_damping;
inline std::string electron_velocities, electron_temperature;
inline double ekincw, fnosee, ampre, grease;
inline int diis_size, diis_nreset;
inline double diis_hcut, diis_wthr, diis_delt;
inline int diis_maxstep;
inline bool diis_rot;
inline double diis_fthr, diis_temp, diis_achmix, diis_g0chmix, diis_g1chmix;
inline int diis_nchmix;
inline farray<int, 1> diis_nrot;      // (3)
inline farray<double, 1> diis_rothr;  // (3)
inline double diis_ethr;
inline bool diis_chguess;
inline std::string mixing_mode;
inline double mixing_beta;
inline int mixing_ndim, mixing_fixed_ns;
inline bool tqr;
inline int diago_cg_maxiter, diago_david_ndim;
inline std::string diagonalization, startingpot, startingwfc;
inline double conv_thr;
inline bool adaptive_thr;
inline double conv_thr_init, conv_thr_multi, diago_thr_init;
inline int n_inner;
inline double fermi_energy, rotmass, occmass, rotation_damping, occupation_damping;
inline std::string rotation_dynamics, occupation_dynamics;
inline bool tcg;
inline int maxiter;
inline double etresh, passop;
inline int epol;
inline double efield;
inline int epol2;
inline double efield2;
inline bool diago_full_acc, occupation_constraints;
inline int niter_cg_restart, niter_cold_restart;
inline double lambda_cold;
inline farray<double, 1> efield_cart;  // (3)
inline bool real_space;                // default given by the system group
inline bool tcpbo;
inline double emass_emin, emass_cutoff_emin, electron_damping_emin, dt_emin;
inline std::string efield_phase;

// ---- namelist ions ----
inline std::string ion_dynamics;
inline int iesr;
inline farray<double, 1> ion_radius;  // (nsx)
inline double ion_damping;
inline std::string ion_positions, ion_velocities, ion_temperature;
inline double tempw;              // K
inline farray<double, 1> fnosep;  // (4)
inline farray<int, 1> nhgrp;      // (nsx)
inline farray<double, 1> fnhscl;  // (nsx)
inline int nhpcl, nhptyp, ndega;
inline farray<bool, 1> tranp;    // (nsx)
inline farray<double, 1> amprp;  // (nsx)
inline double greasp, tolp;
inline int ion_nstepe, ion_maxstep;
inline bool refold_pos;
inline double upscale, delta_t;
inline std::string pot_extrapolation, wfc_extrapolation;
inline int nraise;
inline bool remove_rigid_rot;
inline double trust_radius_max, trust_radius_min, trust_radius_ini, w_1, w_2;
inline int bfgs_ndim;

// ---- namelist cell ----
inline std::string cell_parameters, cell_dynamics, cell_velocities;
inline double press, wmass;
inline std::string cell_temperature;
inline double temph, fnoseh;
inline std::string cell_dofree;
inline double greash, cell_factor;
inline int cell_nstepe;
inline double cell_damping, press_conv_thr;

// ---- namelist press_ai (no defaults operation: values from program start or a previous input)
inline bool abivol;
inline double p_ext;
inline bool pvar;
inline double p_in, p_fin, rho_thr;
inline farray<double, 1> step_rad;  // (10)
inline double delta_eps, delta_sigma;
inline int n_cntr;
inline bool fill_vac, scale_at, t_gauss, abisur;
inline double surf_t, dthr;
inline farray<bool, 1> cntr;  // (10)
inline int axis;
inline bool jellium;
inline double r_j, h_j;

// ---- namelist wannier ----
inline bool wf_efield, wf_switch;
inline int sw_len;
inline double efx0, efy0, efz0, efx1, efy1, efz1;
inline int wfsd;
inline double wfdt;
inline int exx_neigh;
inline double exx_poisson_eps, exx_dis_cutoff, exx_ps_rcut_self, exx_me_rcut_self;
inline double exx_ps_rcut_pair, exx_me_rcut_pair;
inline int vnbsp;
inline double maxwfdt, wf_q, wf_friction;
inline int nit, nsd, nsteps;
inline double tolw;
inline bool adapt;
inline int calwf, nwf, wffort;
inline bool writev;

// ---- namelist wannier_ac ----
inline bool plot_wannier, use_energy_int;
inline int nwan, plot_wan_num, plot_wan_spin;
inline farray<double, 2> constrain_pot;  // (natx, 2)
inline bool print_wannier_coeff;

// ---- card values (fixed size) ----
inline std::vector<std::string> species_label(nsx, "XX ");  // 3 each
inline farray<double, 1> species_mass{nsx};
inline std::vector<std::string> species_pseudofile(nsx, std::string("YY") + std::string(78, ' '));
inline std::string atomic_positions = "crystal" + std::string(73, ' ');
inline bool positions_by_space_group = false;
inline bool velocities_given = false;
inline std::string cell_units = "none" + std::string(76, ' ');
inline farray<double, 2> cell_vectors{3, 3};  // row i holds vector i
inline bool cell_vectors_given = false;
inline std::string ref_cell_units = "alat" + std::string(76, ' ');
inline farray<double, 2> ref_cell_vectors{3, 3};
inline bool has_ref_cell_parameters = false;
inline std::string k_points = "gamma" + std::string(75, ' ');
inline int k_count = 0;
inline int nk1 = 0, nk2 = 0, nk3 = 0;
inline int k1 = 0, k2 = 0, k3 = 0;
inline bool k_points_given = false;
inline bool occupations_given = false;
inline int nconstr_inp = 0;
inline double constr_tol_inp = 1.0e-6;
inline constexpr int constr_nfields = 4;
inline farray<int, 1> iprnks_count{2};
inline farray<int, 1> plot_wannier_list{nwf_plot_max};

// ---- card arrays (allocated by the operations below or by the card readers) ----
inline farray<double, 2> rd_pos;                // (3, nat)
inline farray<int, 1> sp_pos;                   // (nat)
inline farray<int, 2> if_pos;                   // (3, nat)
inline farray<int, 1> na_inp;                   // (ntyp)
inline farray<double, 2> rd_vel;                // (3, nat)
inline farray<int, 1> sp_vel;                   // (nat)
inline farray<double, 2> rd_for;                // (3, nat)
inline farray<std::string, 1> constr_type_inp;  // (nconstr_inp), 20 each
inline farray<double, 2> constr_inp;            // (constr_nfields, nconstr_inp)
inline farray<double, 1> constr_target_inp;     // (nconstr_inp)
inline farray<bool, 1> constr_target_set;       // (nconstr_inp)
inline farray<int, 2> iprnks;                   // (max(1, n), nspin)
inline farray<double, 2> xk;                    // (3, k_count)
inline farray<double, 1> wk;                    // (k_count)
inline farray<double, 2> f_inp;                 // (nbnd, nspin or 1)

// ---- card-read flags, cleared by reset_input_checks ----
inline bool has_atomic_positions = false;
inline bool has_k_points = false;
inline bool has_atomic_species = false;
inline bool has_plot_wannier = false;
inline bool has_constraints = false;
inline bool has_atomic_forces = false;
inline bool has_occupations = false;
inline bool has_ksout = false;
inline bool has_atomic_velocities = false;
inline bool has_cell_parameters = false;

// ---- operations ----
// Fresh per-atom and per-species arrays: if_pos all 1, the others 0.
void allocate_input_ions(int ntyp, int nat);
// The four constraint arrays for nconstr_inp constraints, at their starting values.
void allocate_input_constr();
// iprnks as (max(1, n), nspin), zero.
void allocate_input_iprnks(int n, int nspin);
// The ten card-read flags false (has_ref_cell_parameters is the card reader's).
void reset_input_checks();
// Releases the card arrays, f_inp excepted.
void deallocate_input_parameters();

// ---- the table of namelist variables ----

enum class group_id : unsigned char {
  none,  // "initial": no defaults operation writes the variable
  control,
  system,
  electrons,
  ions,
  cell,
  press_ai,
  wannier,
  wannier_ac,
};
inline constexpr int group_count = 8;
// "control", "system", ... ("" for none).
std::string_view group_name(group_id g);

// Where a variable lives; the pointer's type gives its type and rank.
using storage =
    std::variant<int*, double*, bool*, std::string*, farray<int, 1>*, farray<double, 1>*,
                 farray<double, 2>*, farray<double, 3>*, farray<bool, 1>*>;
// One element value; arrays are filled with it. monostate: not set.
using value = std::variant<std::monostate, int, double, bool, std::string_view>;
// A default computed when the defaults operation runs (from the environment).
using computed_text = std::string (*)();

struct parameter {
  std::string_view name;  // the namelist key, lower case
  group_id group;         // the namelist that reads it
  group_id defaults_by;   // the group whose defaults operation sets it (none: initial)
  group_id bcast_by;      // the group whose broadcast sends it
  storage data;
  int length = 0;                    // texts: declared length
  std::vector<long> shape{};         // extents; empty for a scalar
  value start{};                     // at program start
  value pw{};                        // default for "PW"
  value cp{};                        // default for "CP"
  value first{};                     // arrays: a different default for element 1 (fnosep)
  computed_text computed = nullptr;  // texts: default from the environment, overrides pw/cp
  bool keep_whole = false;           // a longer text is kept whole, never cut (names of paths)
  std::string_view xml_name{};       // its parameter name in the XML input; empty: none
};

// Every namelist variable, groups in reading order, variables in the order each group
// registers them.
std::span<const parameter> parameter_table();
// The entry of a variable by name (lower case), nullptr when there is none.
const parameter* find_parameter(std::string_view name);
// The variable that the XML input's parameter `name` sets (case-sensitive), nullptr when there
// is none.
const parameter* find_xml_parameter(std::string_view name);

// Defaults of every variable whose defaults_by is g, for program "PW" or "CP".
void apply_defaults(group_id g, std::string_view prog);
// The first real variable of namelist g whose value sizes the run's arrays (tot_charge: the
// electrons, hence the bands) holding an infinity or a NaN, as "tot_charge = NaN is not a finite
// number"; empty when they are finite. Every other real is taken as it stands.
std::string non_finite_value(group_id g);
// Broadcast from the image's I/O process of every variable whose bcast_by is g.
void bcast_group(group_id g);
// A text variable brought to its declared length (cut unless keep_whole, blank-padded).
void fit_text(const parameter& p);

namespace detail {
bool apply_start_values();
}
// Every program that includes the store gives its variables their program-start values.
inline const bool start_values_set = detail::apply_start_values();

}  // namespace sorvane::input_parameters
