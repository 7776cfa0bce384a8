// The table of namelist variables, the values they start with, and the card-array operations.
#include "input/input_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>

#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/memory_limit.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::input_parameters {

namespace {

using namespace std::literals;
using G = group_id;

// An unset variable and one set to nothing both come back as an empty string, so callers need no
// separate null test.
std::string environment_text(const char* name) {
  const char* v = std::getenv(name);
  // The text is copied at once, because constructing a std::string from a null pointer is
  // undefined and getenv's own storage can change with later environment calls.
  return v ? std::string(v) : std::string();
}

// Scratch directory: SORVANE_TMPDIR, else the working directory.
std::string default_outdir() {
  std::string v = environment_text("SORVANE_TMPDIR");
  // The variable's text is used exactly as set, and the trailing slash belongs to the fallback
  // alone.
  return blank(v) ? "./"s : v;
}
// Pseudopotentials: SORVANE_PSEUDO, else $HOME/sorvane/pseudo/.
std::string default_pseudo_dir() {
  std::string v = environment_text("SORVANE_PSEUDO");
  if (!blank(v)) return v;
  // Trailing blanks of HOME are cut before the subdirectory is joined, so that no blanks end up in
  // the middle of the path. With HOME unset the first part is empty and the result is
  // /sorvane/pseudo/.
  return std::string(trim_trailing(environment_text("HOME"))) + "/sorvane/pseudo/";
}
// Schema of the XML input: SVXML, else ./svs.xsd.
std::string default_schema_file() {
  std::string v = environment_text("SVXML");
  return blank(v) ? "./svs.xsd"s : v;
}

// One row of the table, written as name, group and storage followed by its properties.
struct row {
  // The entry under construction. Every setter changes it and returns the row itself, so calls
  // chain, and where two setters write the same field the later one wins.
  parameter p;
  // One group starts in three roles: where the variable belongs, which apply_defaults call resets
  // it and which bcast_group call sends it. The setters defaults_by and bcast_by below split the
  // roles for the few variables that need it.
  row(std::string_view name, G g, storage s) {
    p.name = name;
    p.group = p.defaults_by = p.bcast_by = g;
    p.data = s;
  }
  // The declared length is needed on every text variable: table() stops the program on a text row
  // whose length is not positive, and fit_text brings values to this length.
  row& len(int n) {
    p.length = n;
    return *this;
  }
  // With keep_whole set, fit_text leaves a name longer than 256 characters intact apart from
  // trailing blanks, where an ordinary text is brought to its declared length.
  row& path() {  // a 256-character name of a directory or file: never cut
    p.length = 256;
    p.keep_whole = true;
    return *this;
  }
  // One extent per dimension, first dimension first. Their number must equal the rank of the
  // farray the row points to, which allocate_shape checks when the table is built.
  row& dims(std::initializer_list<long> d) {
    p.shape.assign(d);
    return *this;
  }
  row& all(value v) {  // the same at program start and for both programs
    p.start = p.pw = p.cp = v;
    return *this;
  }
  // The value written once, while the table is being built, before any apply_defaults call.
  row& start(value v) {
    p.start = v;
    return *this;
  }
  // The value apply_defaults writes for a program whose name does not begin with CP.
  row& pw(value v) {
    p.pw = v;
    return *this;
  }
  // The value apply_defaults writes for a program whose name begins with CP.
  row& cp(value v) {
    p.cp = v;
    return *this;
  }
  // The variable gets its value at program start and keeps it through later apply_defaults calls,
  // since its group there is none. Chaining defaults_by after this would bring the row back into
  // those calls with no value to assign, and element_of would then stop the program.
  row& initial(value v) {  // no defaults operation writes it
    p.start = v;
    p.pw = p.cp = std::monostate{};
    p.defaults_by = G::none;
    return *this;
  }
  // A separate value for the first element of an array, written after the fill. For fnosep,
  // all(-1.0) with first(1.0) over four elements gives 1, -1, -1, -1.
  row& first(value v) {
    p.first = v;
    return *this;
  }
  // The function is stored, not its result, so the environment is consulted when the table is
  // built and again at each apply_defaults call for the group.
  row& environment(computed_text f) {
    p.computed = f;
    return *this;
  }
  // The sic variables and force_pairing belong to system but are reset with electrons, and
  // real_space the other way round. Values read for such a variable survive only if the defaults
  // of both groups were applied before the reading.
  row& defaults_by(G g) {
    p.defaults_by = g;
    return *this;
  }
  // For a variable sent with another group than its own, the processes other than the root hold
  // the value that was read only after bcast_group has run for this group.
  row& bcast_by(G g) {
    p.bcast_by = g;
    return *this;
  }
  // Without one of the two xml setters the XML name stays empty and find_xml_parameter cannot find
  // the variable.
  row& xml() {  // a parameter of the XML input under the namelist name
    p.xml_name = p.name;
    return *this;
  }
  // Lookup compares the exact letters, so a name that differs only in case, such as la2F for la2f,
  // needs to be given here.
  row& xml(std::string_view name) {  // ... under a name of its own
    p.xml_name = name;
    return *this;
  }
  // The implicit conversion is what lets make_table list row expressions directly as elements of a
  // vector of parameter; each element is a copy of the finished entry.
  operator parameter() const { return p; }  // NOLINT: rows are written as table entries
};

// Upper-case shorthands for the table below, distinct from the lower-case input variables a, b and
// c whose addresses also appear there.
constexpr G C = G::control, S = G::system, E = G::electrons, I = G::ions, L = G::cell,
            P = G::press_ai, W = G::wannier, A = G::wannier_ac;

// Each entry ties a name to the address of the live variable, so writing through the table changes
// the variable the rest of the program reads. As an example, nstep is 10 from program start, then
// 50 once the control defaults have been applied for either program.
std::vector<parameter> make_table() {
  // Literals must have exactly the type of the variable, because element_of converts nothing: a
  // real needs 0.0 and not 0, an integer 0, a text the sv suffix. The compiler accepts a mismatch,
  // which then stops the program when the value is assigned. Names and XML names must each be
  // unique.
  const std::vector<parameter> t = {
      // control
      row("title", C, &title).len(80).start(""sv).pw(""sv).cp("MD Simulation"sv),
      row("calculation", C, &calculation).len(80).start("none"sv).pw("scf"sv).cp("cp"sv),
      row("verbosity", C, &verbosity).xml().len(80).all("default"sv),
      row("restart_mode", C, &restart_mode)
          .xml()
          .len(80)
          .start("restart"sv)
          .pw("from_scratch"sv)
          .cp("restart"sv),
      row("nstep", C, &nstep).xml().start(10).pw(50).cp(50),
      row("iprint", C, &iprint).xml().start(10).pw(100000).cp(10),
      row("isave", C, &isave).xml().start(0).pw(0).cp(100),
      row("tstress", C, &tstress).xml().all(false),
      row("tprnfor", C, &tprnfor).xml().all(false),
      row("dt", C, &dt).xml().start(20.0).pw(20.0).cp(1.0),
      row("ndr", C, &ndr).xml().all(50),
      row("ndw", C, &ndw).xml().all(50),
      row("outdir", C, &outdir).xml().path().environment(default_outdir),
      row("prefix", C, &prefix).path().start("tarvel"sv).pw("tarvel"sv).cp("cp"sv),
      row("wfcdir", C, &wfcdir).xml().path().initial("undefined"sv),
      row("max_seconds", C, &max_seconds).xml().all(1.0e7),
      row("ekin_conv_thr", C, &ekin_conv_thr).xml().all(1.0e-6),
      row("etot_conv_thr", C, &etot_conv_thr).xml().all(1.0e-4),
      row("forc_conv_thr", C, &forc_conv_thr).xml().all(1.0e-3),
      row("pseudo_dir", C, &pseudo_dir).xml().path().environment(default_pseudo_dir),
      row("disk_io", C, &disk_io).xml().len(80).all("default"sv),
      row("tefield", C, &tefield).xml().initial(false),
      row("dipfield", C, &dipfield).xml().all(false),
      row("lberry", C, &lberry).xml().all(false),
      row("gdir", C, &gdir).xml().all(0),
      row("nppstr", C, &nppstr).xml().all(0),
      row("wf_collect", C, &wf_collect).xml().start(false).pw(false).cp(true),
      row("lelfield", C, &lelfield).xml().all(false),
      row("nberrycyc", C, &nberrycyc).xml().all(1),
      row("refg", C, &refg).all(0.05),
      row("tefield2", C, &tefield2).initial(false),
      row("saverho", C, &saverho).xml().all(true),
      row("tabps", C, &tabps).xml().all(false),
      row("lkpoint_dir", C, &lkpoint_dir).xml().all(true),
      row("use_wannier", C, &use_wannier).initial(false),
      row("lecrpa", C, &lecrpa).all(false),
      row("tqmmm", C, &tqmmm).all(false),
      row("vdw_table_name", C, &vdw_table_name).xml().path().initial(""sv),
      row("lorbm", C, &lorbm).xml().all(false),
      row("memory", C, &memory).len(80).all("default"sv),
      row("point_label_type", C, &point_label_type).len(10).initial("SC"sv),
      row("lcalc_z2", C, &lcalc_z2).xml().all(false),
      row("z2_m_threshold", C, &z2_m_threshold).xml().all(0.8),
      row("z2_z_threshold", C, &z2_z_threshold).xml().all(0.05),
      row("lfcpopt", C, &lfcpopt).all(false),
      row("lfcpdyn", C, &lfcpdyn).all(false),
      row("input_xml_schema_file", C, &input_xml_schema_file)
          .path()
          .environment(default_schema_file),

      // system
      row("ibrav", S, &ibrav).all(-1),
      row("celldm", S, &celldm).dims({6}).all(0.0),
      row("a", S, &a).all(0.0),
      row("b", S, &b).all(0.0),
      row("c", S, &c).all(0.0),
      row("cosab", S, &cosab).all(0.0),
      row("cosac", S, &cosac).all(0.0),
      row("cosbc", S, &cosbc).all(0.0),
      row("nat", S, &nat).all(0),
      row("ntyp", S, &ntyp).all(0),
      row("nbnd", S, &nbnd).xml().all(0),
      row("ecutwfc", S, &ecutwfc).xml().all(0.0),
      row("ecutrho", S, &ecutrho).xml().all(0.0),
      row("nr1", S, &nr1).xml().all(0),
      row("nr2", S, &nr2).xml().all(0),
      row("nr3", S, &nr3).xml().all(0),
      row("nr1s", S, &nr1s).xml().all(0),
      row("nr2s", S, &nr2s).xml().all(0),
      row("nr3s", S, &nr3s).xml().all(0),
      row("nr1b", S, &nr1b).xml().all(0),
      row("nr2b", S, &nr2b).xml().all(0),
      row("nr3b", S, &nr3b).xml().all(0),
      row("nosym", S, &nosym).xml().all(false),
      row("nosym_evc", S, &nosym_evc).xml().all(false),
      row("noinv", S, &noinv).xml().all(false),
      row("use_all_frac", S, &use_all_frac).all(false),
      row("force_symmorphic", S, &force_symmorphic).xml().all(false),
      row("starting_magnetization", S, &starting_magnetization).dims({nsx}).all(-20.0),
      row("occupations", S, &occupations).xml().len(80).all("fixed"sv),
      row("degauss", S, &degauss).xml().all(0.0),
      row("nspin", S, &nspin).xml().all(1),
      row("ecfixed", S, &ecfixed).xml().all(0.0),
      row("qcutz", S, &qcutz).xml().all(0.0),
      row("q2sigma", S, &q2sigma).xml().all(0.01),
      row("lda_plus_u", S, &lda_plus_u).xml().all(false),
      row("lda_plus_u_kind", S, &lda_plus_u_kind).xml().all(0),
      row("hubbard_u", S, &hubbard_u).dims({nsx}).all(0.0),
      row("hubbard_j", S, &hubbard_j).dims({3, nsx}).all(0.0),
      row("hubbard_alpha", S, &hubbard_alpha).dims({nsx}).all(0.0),
      row("hubbard_j0", S, &hubbard_j0).dims({nsx}).all(0.0),
      row("hubbard_beta", S, &hubbard_beta).dims({nsx}).all(0.0),
      row("edir", S, &edir).xml().all(1),
      row("emaxpos", S, &emaxpos).xml().all(0.5),
      row("eopreg", S, &eopreg).xml().all(0.1),
      row("eamp", S, &eamp).xml().all(0.0),
      row("smearing", S, &smearing).xml().len(80).all("gaussian"sv),
      row("starting_ns_eigenvalue", S, &starting_ns_eigenvalue).dims({lqmax, 2, nsx}).all(-1.0),
      row("u_projection_type", S, &u_projection_type)
          .xml("U_projection_type")
          .len(80)
          .all("atomic"sv),
      row("input_dft", S, &input_dft).xml().len(80).all("none"sv),
      row("la2f", S, &la2f).xml("la2F").all(false),
      row("assume_isolated", S, &assume_isolated).xml().len(80).all("none"sv),
      row("nqx1", S, &nqx1).initial(0),
      row("nqx2", S, &nqx2).initial(0),
      row("nqx3", S, &nqx3).initial(0),
      row("ecutfock", S, &ecutfock).all(-1.0),
      row("exxdiv_treatment", S, &exxdiv_treatment).len(80).initial("gygi-baldereschi"sv),
      row("x_gamma_extrapolation", S, &x_gamma_extrapolation).initial(true),
      row("yukawa", S, &yukawa).initial(0.0),
      row("ecutvcut", S, &ecutvcut).initial(0.0),
      row("exx_fraction", S, &exx_fraction).initial(-1.0),
      row("screening_parameter", S, &screening_parameter).initial(-1.0),
      row("ref_alat", S, &ref_alat).initial(0.0),
      row("noncolin", S, &noncolin).xml().all(false),
      row("lspinorb", S, &lspinorb).xml().all(false),
      row("starting_spin_angle", S, &starting_spin_angle).all(false),
      row("lambda", S, &lambda).xml().all(1.0),
      row("angle1", S, &angle1).dims({nsx}).all(0.0),
      row("angle2", S, &angle2).dims({nsx}).all(0.0),
      row("report", S, &report).xml().all(100),
      row("lforcet", S, &lforcet).xml().all(false),
      row("constrained_magnetization", S, &constrained_magnetization).xml().len(80).all("none"sv),
      row("b_field", S, &b_field).dims({3}).all(0.0),
      row("fixed_magnetization", S, &fixed_magnetization).xml().dims({3}).all(0.0),
      row("sic", S, &sic).len(80).all("none"sv).defaults_by(E).bcast_by(E),
      row("sic_epsilon", S, &sic_epsilon).all(0.0).defaults_by(E).bcast_by(E),
      row("force_pairing", S, &force_pairing).all(false).defaults_by(E).bcast_by(E),
      row("sic_alpha", S, &sic_alpha).all(0.0).defaults_by(E).bcast_by(E),
      row("tot_charge", S, &tot_charge).xml().all(0.0),
      row("tot_magnetization", S, &tot_magnetization).xml().all(-1.0),
      row("spline_ps", S, &spline_ps).all(false),
      row("one_atom_occupations", S, &one_atom_occupations).all(false),
      row("vdw_corr", S, &vdw_corr).len(80).all("none"sv),
      row("london", S, &london).xml().all(false),
      row("london_s6", S, &london_s6).xml().all(0.75),
      row("london_rcut", S, &london_rcut).xml().all(200.0),
      row("london_c6", S, &london_c6).dims({nsx}).all(-1.0),
      row("london_rvdw", S, &london_rvdw).dims({nsx}).all(-1.0),
      row("ts_vdw", S, &ts_vdw).all(false),
      row("ts_vdw_isolated", S, &ts_vdw_isolated).all(false),
      row("ts_vdw_econv_thr", S, &ts_vdw_econv_thr).all(1.0e-6),
      row("xdm", S, &xdm).all(false),
      row("xdm_a1", S, &xdm_a1).all(0.6836),
      row("xdm_a2", S, &xdm_a2).all(1.5045),
      row("step_pen", S, &step_pen).all(false),
      row("a_pen", S, &a_pen).dims({10, 2}).all(0.0),
      row("sigma_pen", S, &sigma_pen).dims({10}).all(0.01),
      row("alpha_pen", S, &alpha_pen).dims({10}).all(0.0),
      row("no_t_rev", S, &no_t_rev).all(false),
      row("esm_bc", S, &esm_bc).len(3).all("pbc"sv),
      row("esm_efield", S, &esm_efield).all(0.0),
      row("esm_w", S, &esm_w).all(0.0),
      row("esm_nfit", S, &esm_nfit).all(4),
      row("esm_debug", S, &esm_debug).all(false),
      row("esm_debug_gpmax", S, &esm_debug_gpmax).all(0),
      row("esm_a", S, &esm_a).all(0.0),
      row("esm_zb", S, &esm_zb).all(-2.0),
      row("fcp_mu", S, &fcp_mu).all(0.0),
      row("fcp_mass", S, &fcp_mass).all(10000.0),
      row("fcp_tempw", S, &fcp_tempw).all(0.0),
      row("fcp_relax_step", S, &fcp_relax_step).all(0.5),
      row("fcp_relax_crit", S, &fcp_relax_crit).all(1.0e-3),
      row("space_group", S, &space_group).all(0),
      row("uniqueb", S, &uniqueb).all(false),
      row("origin_choice", S, &origin_choice).all(1),
      row("rhombohedral", S, &rhombohedral).all(true),

      // electrons
      row("emass", E, &emass).xml().all(400.0),
      row("emass_cutoff", E, &emass_cutoff).xml().all(2.5),
      row("orthogonalization", E, &orthogonalization).xml().len(80).all("ortho"sv),
      row("electron_maxstep", E, &electron_maxstep).xml().all(100),
      row("scf_must_converge", E, &scf_must_converge).xml().all(true),
      row("ortho_eps", E, &ortho_eps).xml().all(1.0e-9),
      row("ortho_max", E, &ortho_max).xml().all(300),
      row("electron_dynamics", E, &electron_dynamics).xml().len(80).all("none"sv),
      row("electron_damping", E, &electron_damping).xml().all(0.1),
      row("electron_velocities", E, &electron_velocities).xml().len(80).all("default"sv),
      row("electron_temperature", E, &electron_temperature).xml().len(80).all("not_controlled"sv),
      row("ekincw", E, &ekincw).xml().all(1.0e-3),
      row("fnosee", E, &fnosee).xml().all(1.0),
      row("ampre", E, &ampre).xml().all(0.0),
      row("grease", E, &grease).xml().all(1.0),
      row("diis_size", E, &diis_size).all(4),
      row("diis_nreset", E, &diis_nreset).all(3),
      row("diis_hcut", E, &diis_hcut).all(1.0),
      row("diis_wthr", E, &diis_wthr).all(0.0),
      row("diis_delt", E, &diis_delt).all(0.0),
      row("diis_maxstep", E, &diis_maxstep).all(100),
      row("diis_rot", E, &diis_rot).all(false),
      row("diis_fthr", E, &diis_fthr).all(0.0),
      row("diis_temp", E, &diis_temp).all(0.0),
      row("diis_achmix", E, &diis_achmix).all(0.0),
      row("diis_g0chmix", E, &diis_g0chmix).all(0.0),
      row("diis_g1chmix", E, &diis_g1chmix).all(0.0),
      row("diis_nchmix", E, &diis_nchmix).all(3),
      row("diis_nrot", E, &diis_nrot).dims({3}).all(3),
      row("diis_rothr", E, &diis_rothr).dims({3}).all(0.0),
      row("diis_ethr", E, &diis_ethr).all(0.0),
      row("diis_chguess", E, &diis_chguess).all(false),
      row("mixing_mode", E, &mixing_mode).xml().len(80).all("plain"sv),
      row("mixing_beta", E, &mixing_beta).xml().all(0.7),
      row("mixing_ndim", E, &mixing_ndim).xml().all(8),
      row("mixing_fixed_ns", E, &mixing_fixed_ns).xml().all(0),
      row("tqr", E, &tqr).xml().initial(false),
      row("diago_cg_maxiter", E, &diago_cg_maxiter).xml().all(20),
      row("diago_david_ndim", E, &diago_david_ndim).xml().all(4),
      row("diagonalization", E, &diagonalization).xml().len(80).all("david"sv),
      row("startingpot", E, &startingpot).xml().len(80).initial("potfile"sv),
      row("startingwfc", E, &startingwfc).xml().len(80).initial("random"sv),
      row("conv_thr", E, &conv_thr).xml().all(1.0e-6),
      row("adaptive_thr", E, &adaptive_thr).all(false),
      row("conv_thr_init", E, &conv_thr_init).all(1.0e-3),
      row("conv_thr_multi", E, &conv_thr_multi).all(0.1),
      row("diago_thr_init", E, &diago_thr_init).xml().all(0.0),
      row("n_inner", E, &n_inner).xml().all(2),
      row("fermi_energy", E, &fermi_energy).all(0.0),
      row("rotmass", E, &rotmass).all(0.0),
      row("occmass", E, &occmass).all(0.0),
      row("rotation_damping", E, &rotation_damping).all(0.0),
      row("occupation_damping", E, &occupation_damping).all(0.0),
      row("rotation_dynamics", E, &rotation_dynamics).len(80).all("line-minimization"sv),
      row("occupation_dynamics", E, &occupation_dynamics).len(80).all("line-minimization"sv),
      row("tcg", E, &tcg).xml().all(false),
      row("maxiter", E, &maxiter).xml().all(100),
      row("etresh", E, &etresh).all(1.0e-6),
      row("passop", E, &passop).xml().all(0.3),
      row("epol", E, &epol).xml().all(3),
      row("efield", E, &efield).xml().all(0.0),
      row("epol2", E, &epol2).all(3),
      row("efield2", E, &efield2).all(0.0),
      row("diago_full_acc", E, &diago_full_acc).xml().all(false),
      row("occupation_constraints", E, &occupation_constraints).all(false),
      row("niter_cg_restart", E, &niter_cg_restart).xml().all(20),
      row("niter_cold_restart", E, &niter_cold_restart).xml().all(1),
      row("lambda_cold", E, &lambda_cold).xml().all(0.03),
      row("efield_cart", E, &efield_cart).xml().dims({3}).all(0.0),
      row("real_space", E, &real_space).all(false).defaults_by(S),
      row("tcpbo", E, &tcpbo).all(false),
      row("emass_emin", E, &emass_emin).all(200.0),
      row("emass_cutoff_emin", E, &emass_cutoff_emin).all(6.0),
      row("electron_damping_emin", E, &electron_damping_emin).all(0.35),
      row("dt_emin", E, &dt_emin).all(4.0),
      row("efield_phase", E, &efield_phase).xml().len(80).all("none"sv),

      // ions
      row("ion_dynamics", I, &ion_dynamics).xml().len(80).all("none"sv),
      row("iesr", I, &iesr).initial(1),
      row("ion_radius", I, &ion_radius).dims({nsx}).all(0.5),
      row("ion_damping", I, &ion_damping).xml().all(0.1),
      row("ion_positions", I, &ion_positions).xml().len(80).all("default"sv),
      row("ion_velocities", I, &ion_velocities).xml().len(80).all("default"sv),
      row("ion_temperature", I, &ion_temperature).xml().len(80).all("not_controlled"sv),
      row("tempw", I, &tempw).xml().all(300.0),
      row("fnosep", I, &fnosep).xml().dims({4}).all(-1.0).first(1.0),
      row("nhgrp", I, &nhgrp).dims({nsx}).initial(0),
      row("fnhscl", I, &fnhscl).dims({nsx}).initial(-1.0),
      row("nhpcl", I, &nhpcl).xml().all(0),
      row("nhptyp", I, &nhptyp).xml().all(0),
      row("ndega", I, &ndega).xml().all(0),
      row("tranp", I, &tranp).dims({nsx}).all(false),
      row("amprp", I, &amprp).dims({nsx}).all(0.0),
      row("greasp", I, &greasp).xml().all(1.0),
      row("tolp", I, &tolp).xml().all(100.0),
      row("ion_nstepe", I, &ion_nstepe).xml().all(1),
      row("ion_maxstep", I, &ion_maxstep).all(100),
      row("refold_pos", I, &refold_pos).xml().all(false),
      row("upscale", I, &upscale).xml().all(100.0),
      row("delta_t", I, &delta_t).xml().all(1.0),
      row("pot_extrapolation", I, &pot_extrapolation).xml().len(80).all("atomic"sv),
      row("wfc_extrapolation", I, &wfc_extrapolation).xml().len(80).all("none"sv),
      row("nraise", I, &nraise).xml().all(1),
      row("remove_rigid_rot", I, &remove_rigid_rot).xml().all(false),
      row("trust_radius_max", I, &trust_radius_max).xml().all(0.8),
      row("trust_radius_min", I, &trust_radius_min).xml().all(1.0e-4),
      row("trust_radius_ini", I, &trust_radius_ini).xml().all(0.5),
      row("w_1", I, &w_1).xml().all(0.01),
      row("w_2", I, &w_2).xml().all(0.5),
      row("bfgs_ndim", I, &bfgs_ndim).xml().all(1),

      // cell
      row("cell_parameters", L, &cell_parameters).xml().len(80).all("default"sv),
      row("cell_dynamics", L, &cell_dynamics).xml().len(80).all("none"sv),
      row("cell_velocities", L, &cell_velocities).xml().len(80).all("default"sv),
      row("press", L, &press).xml().all(0.0),
      row("wmass", L, &wmass).xml().all(0.0),
      row("cell_temperature", L, &cell_temperature).xml().len(80).all("not_controlled"sv),
      row("temph", L, &temph).xml().all(0.0),
      row("fnoseh", L, &fnoseh).xml().all(1.0),
      row("cell_dofree", L, &cell_dofree).xml().len(80).all("all"sv),
      row("greash", L, &greash).xml().all(1.0),
      row("cell_factor", L, &cell_factor).xml().all(0.0),
      row("cell_nstepe", L, &cell_nstepe).all(1),
      row("cell_damping", L, &cell_damping).xml().all(0.1),
      row("press_conv_thr", L, &press_conv_thr).xml().all(0.5),

      // press_ai
      row("abivol", P, &abivol).xml().initial(false),
      row("p_ext", P, &p_ext).xml("P_ext").initial(0.0),
      row("pvar", P, &pvar).xml().initial(false),
      row("p_in", P, &p_in).xml("P_in").initial(0.0),
      row("p_fin", P, &p_fin).xml("P_fin").initial(0.0),
      row("rho_thr", P, &rho_thr).xml().initial(0.0),
      row("step_rad", P, &step_rad).dims({10}).initial(0.0),
      row("delta_eps", P, &delta_eps).initial(0.0),
      row("delta_sigma", P, &delta_sigma).initial(0.0),
      row("n_cntr", P, &n_cntr).initial(0),
      row("fill_vac", P, &fill_vac).initial(false),
      row("scale_at", P, &scale_at).initial(false),
      row("t_gauss", P, &t_gauss).initial(false),
      row("abisur", P, &abisur).initial(false),
      row("surf_t", P, &surf_t).xml("Surf_t").initial(0.0),
      row("dthr", P, &dthr).xml().initial(0.0),
      row("cntr", P, &cntr).dims({10}).initial(false),
      row("axis", P, &axis).initial(0),
      row("jellium", P, &jellium).initial(false),
      row("r_j", P, &r_j).initial(0.0),
      row("h_j", P, &h_j).initial(0.0),

      // wannier
      row("wf_efield", W, &wf_efield).xml().all(false),
      row("wf_switch", W, &wf_switch).xml().all(false),
      row("sw_len", W, &sw_len).xml().all(1),
      row("efx0", W, &efx0).xml().all(0.0),
      row("efy0", W, &efy0).xml().all(0.0),
      row("efz0", W, &efz0).xml().all(0.0),
      row("efx1", W, &efx1).xml().all(0.0),
      row("efy1", W, &efy1).xml().all(0.0),
      row("efz1", W, &efz1).xml().all(0.0),
      row("wfsd", W, &wfsd).xml().all(1),
      row("wfdt", W, &wfdt).xml().all(5.0),
      row("exx_neigh", W, &exx_neigh).all(60),
      row("exx_poisson_eps", W, &exx_poisson_eps).all(1.0e-6),
      row("exx_dis_cutoff", W, &exx_dis_cutoff).all(8.0),
      row("exx_ps_rcut_self", W, &exx_ps_rcut_self).all(6.0),
      row("exx_me_rcut_self", W, &exx_me_rcut_self).all(10.0),
      row("exx_ps_rcut_pair", W, &exx_ps_rcut_pair).all(5.0),
      row("exx_me_rcut_pair", W, &exx_me_rcut_pair).all(7.0),
      row("vnbsp", W, &vnbsp).all(0),
      row("maxwfdt", W, &maxwfdt).xml().all(0.3),
      row("wf_q", W, &wf_q).xml().all(1500.0),
      row("wf_friction", W, &wf_friction).xml().all(0.3),
      row("nit", W, &nit).xml().all(10),
      row("nsd", W, &nsd).xml().all(10),
      row("nsteps", W, &nsteps).xml().all(20),
      row("tolw", W, &tolw).xml().all(1.0e-8),
      row("adapt", W, &adapt).xml().all(true),
      row("calwf", W, &calwf).xml().all(3),
      row("nwf", W, &nwf).xml().all(0),
      row("wffort", W, &wffort).xml().all(40),
      row("writev", W, &writev).xml().all(false),

      // wannier_ac
      row("plot_wannier", A, &plot_wannier).all(false),
      row("use_energy_int", A, &use_energy_int).all(false),
      row("nwan", A, &nwan).all(0),
      row("plot_wan_num", A, &plot_wan_num).all(0),
      row("plot_wan_spin", A, &plot_wan_spin).all(1),
      row("constrain_pot", A, &constrain_pot).dims({natx, 2}).all(0.0),
      row("print_wannier_coeff", A, &print_wannier_coeff).all(false),
  };
  return t;
}

// A value of the wrong type for its variable is an error of the table itself.
[[noreturn]] void table_fault(const parameter& p, const char* what) {
  // The name is printed by length and pointer, so it need not end in a null character. Only the C
  // library is used, which works even when the table is built during static initialization.
  std::fprintf(stderr, "input_parameters: %s of '%.*s'\n", what, static_cast<int>(p.name.size()),
               p.name.data());
  // The program ends here rather than going through errore, as no change to the user's input could
  // cure a wrong table entry.
  std::abort();
}

// Extracts the value as exactly type T. An empty value (monostate) fails the same test, so a row
// that was given neither a start value nor a function stops the program as soon as it is assigned.
template <class T>
T element_of(const parameter& p, const value& v) {
  if (!std::holds_alternative<T>(v)) table_fault(p, "value of the wrong type");
  return std::get<T>(v);
}

// Writes v (and first) into every element of the variable.
void assign(const parameter& p, const value& v) {
  // The visit picks the branch from the pointer type stored in the row: text, then a plain scalar,
  // then an array, which is whatever remains. A new storage type that is none of these must offer
  // data, fill and size, or this will not compile.
  std::visit(
      [&](auto* target) {
        using V = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<V, std::string>) {
          *target = std::string(element_of<std::string_view>(p, v));
          // The raw value is stored first and then brought to the declared length, so that
          // defaults obey the same length rule as any text passed through fit_text.
          fit_text(p);
        } else if constexpr (std::is_same_v<V, int> || std::is_same_v<V, double> ||
                             std::is_same_v<V, bool>) {
          *target = element_of<V>(p, v);
        } else {
          using T = std::remove_cvref_t<decltype(*target->data())>;
          // The array must already be allocated, since fill covers the elements that exist at this
          // moment. table() therefore allocates before it assigns.
          target->fill(element_of<T>(p, v));
          // The size test keeps the write to element 0 off an empty array. Rows without a special
          // first value hold monostate here and keep the uniform fill.
          if (!std::holds_alternative<std::monostate>(p.first) && target->size() > 0)
            target->data()[0] = element_of<T>(p, p.first);
        }
      },
      p.data);
}

// Gives an array variable the extents of its row. The rank R is fixed by the variable's type while
// the shape is a run-time list, so the two can disagree.
template <class T, int R>
void allocate_shape(farray<T, R>* a, const parameter& p) {
  // Checked before the loop, which would otherwise read past the end of a list that is too short
  // or silently ignore extra extents.
  if (p.shape.size() != static_cast<std::size_t>(R)) table_fault(p, "shape of the wrong rank");
  std::array<fbounds, R> d;
  for (int i = 0; i < R; ++i) d[i] = fbounds(p.shape[i]);
  a->allocate(d);
}

// The maps hold positions in rows, keyed by views of the names. Lookups hand out pointers into
// rows, so the vector must not grow or be reordered once built, or those pointers and positions
// would go stale.
struct table_state {
  std::vector<parameter> rows;
  std::unordered_map<std::string_view, std::size_t> by_name;
  std::unordered_map<std::string_view, std::size_t> by_xml_name;
};

// The table, and the program-start values it gives (applied on first use, at the latest
// during static initialization of this file).
table_state& table() {
  // A function-local static is built exactly once, even with several threads calling. Nothing that
  // runs inside this initializer may call table(), because re-entering it is undefined; that is
  // why assign, allocate_shape and fit_text take the row as an argument instead of looking it up.
  static table_state t = [] {
    table_state s;
    s.rows = make_table();
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      const parameter& p = s.rows[i];
      // emplace leaves the first entry in place and reports a duplicate through its flag. Without
      // the test a second row of the same name would be applied and broadcast but could not be
      // found by name.
      if (!s.by_name.emplace(p.name, i).second) table_fault(p, "second entry");
      // Empty XML names are passed over, as otherwise the second row without one would count as a
      // duplicate.
      if (!p.xml_name.empty() && !s.by_xml_name.emplace(p.xml_name, i).second)
        table_fault(p, "second XML name");
      // Storage comes before values: arrays are allocated and text lengths checked here, because
      // the assign further down fills the array or fits the text straight away.
      std::visit(
          [&](auto* target) {
            using V = std::remove_pointer_t<decltype(target)>;
            // Arrays are recognised by having an allocated() member, which covers every rank and
            // element type without listing them. Scalars and texts fall through to the other
            // branch.
            if constexpr (requires { target->allocated(); })
              allocate_shape(target, p);
            else if constexpr (std::is_same_v<V, std::string>)
              if (p.length <= 0) table_fault(p, "text without a length");
          },
          p.data);
      // The function is consulted only if the row has no literal start value. The view refers to a
      // temporary string that lives until the end of this statement, long enough because assign
      // copies the characters.
      if (std::holds_alternative<std::monostate>(p.start) && p.computed)
        assign(p, value(std::string_view(p.computed())));
      else
        assign(p, p.start);
    }
    return s;
  }();
  return t;
}

}  // namespace

namespace detail {
// Touching the table is enough, since its first use writes all the start values; later calls
// change nothing. Returning a value allows the call to serve as the initializer of a variable.
bool apply_start_values() {
  table();
  return true;
}
}  // namespace detail

// The names are the lower-case ones of the enumerators. There is no default case, so a compiler
// can warn when a new group is left out, and none ends in the empty string after the switch.
std::string_view group_name(group_id g) {
  switch (g) {
    case G::control:
      return "control";
    case G::system:
      return "system";
    case G::electrons:
      return "electrons";
    case G::ions:
      return "ions";
    case G::cell:
      return "cell";
    case G::press_ai:
      return "press_ai";
    case G::wannier:
      return "wannier";
    case G::wannier_ac:
      return "wannier_ac";
    case G::none:
      break;
  }
  return "";
}

// The span refers to the static table itself, not a copy, so it stays valid as long as that table
// exists.
std::span<const parameter> parameter_table() { return table().rows; }

// The match is exact, including case, and the result is null for an unknown name. The pointer
// refers into the static table and is not the caller's to free.
const parameter* find_parameter(std::string_view name) {
  const table_state& t = table();
  auto it = t.by_name.find(name);
  return it == t.by_name.end() ? nullptr : &t.rows[it->second];
}

// Searches the XML names, which may differ from the namelist ones: P_ext finds the row named
// p_ext, while p_ext is not found here. Null also covers variables that exist but have no XML
// name.
const parameter* find_xml_parameter(std::string_view name) {
  const table_state& t = table();
  auto it = t.by_xml_name.find(name);
  return it == t.by_xml_name.end() ? nullptr : &t.rows[it->second];
}

// For text rows only: std::get throws if the row points to another type of variable. The length is
// known to be positive because table() refuses text rows without one.
void fit_text(const parameter& p) {
  std::string* s = std::get<std::string*>(p.data);
  const auto n = static_cast<std::size_t>(p.length);
  // For a limit of 256, a path of 290 characters followed by 10 blanks shrinks from 300 to 290,
  // while one of 240 characters and 60 blanks shrinks to 256. The larger of limit and trimmed size
  // never exceeds the current size, so nothing is added. A text within the limit goes on to
  // fixed_text below.
  if (s->size() > n && p.keep_whole) {
    // Only trailing blanks beyond the declared length go.
    s->resize(std::max(n, trim_trailing(*s).size()));
    return;
  }
  *s = fixed_text(*s, n);
}

// Overwrites whatever the variables of the group hold, so it has to run before the values read for
// them are stored, not after.
void apply_defaults(group_id g, std::string_view prog) {
  // Only the first two characters count, and case matters. A shorter or empty name is no error and
  // takes the pw values.
  const bool cp = prog.substr(0, 2) == "CP";
  for (const parameter& p : table().rows) {
    // Rows made with initial have none as their defaults group. Asking for none would match them,
    // and as they have no value to assign the program would stop, so that request does nothing.
    if (p.defaults_by != g || g == G::none) continue;
    // A function takes precedence over the pw and cp values. Its result is kept in a named string
    // so that the view passed to assign stays valid during the call.
    if (p.computed) {
      const std::string v = p.computed();
      assign(p, value(std::string_view(v)));
    } else {
      assign(p, cp ? p.cp : p.pw);
    }
  }
}

// Returns a message for the first offending variable in table order, or an empty string when there
// is none; deciding what to do about it is left to the caller.
std::string non_finite_value(group_id g) {
  // The electron count follows from tot_charge and the number of bands from it.
  static constexpr std::string_view sizing[] = {"tot_charge"};
  for (const parameter& p : table().rows) {
    // Membership is decided by the namelist the variable belongs to, not by the groups used for
    // its defaults or broadcast.
    if (p.group != g) continue;
    // Only variables named in sizing are examined, so an infinite value elsewhere in the group is
    // not reported. A further variable is covered by adding its name to that list.
    if (std::find(std::begin(sizing), std::end(sizing), std::string_view(p.name)) ==
        std::end(sizing))
      continue;
    std::string found;
    // Builds the whole message, such as "tot_charge = NaN is not a finite number"; for an array
    // element the index text follows the name.
    auto report = [&](double v, const std::string& index) {
      found = std::string(p.name) + index;
      // NaN is tested first because it compares false with 0 and would otherwise be reported as
      // -Infinity.
      found += std::isnan(v) ? " = NaN" : v > 0 ? " = Infinity" : " = -Infinity";
      found += " is not a finite number";
    };
    std::visit(
        [&](auto* v) {
          using V = std::remove_pointer_t<decltype(v)>;
          if constexpr (std::is_same_v<V, double>) {
            if (!std::isfinite(*v)) report(*v, "");
          } else if constexpr (std::is_same_v<V, farray<double, 1>> ||
                               std::is_same_v<V, farray<double, 2>> ||
                               std::is_same_v<V, farray<double, 3>>) {
            // Walks the elements in storage order through a flat offset, which serves arrays of
            // every rank handled here.
            for (std::size_t i = 0; i < v->size(); ++i) {
              if (std::isfinite(v->data()[i])) continue;
              // The element's indices, the first running fastest.
              std::string index = "(";
              // Turns the flat offset back into indices: the remainder by each extent gives that
              // index, the quotient carries on to the next dimension. With extents 3 and 10 and
              // lower bounds of 1, offset 7 gives 7 % 3 = 1 and 7 / 3 = 2, hence (2,3).
              long rest = long(i);
              const auto& sh = v->shape();
              for (std::size_t d = 0; d < sh.lo.size(); ++d) {
                if (d) index += ",";
                index += std::to_string(sh.lo[d] + rest % sh.ext[d]);
                rest /= sh.ext[d];
              }
              report(v->data()[i], index + ")");
              // One element is enough for the message, and going on would overwrite it with a
              // later one.
              break;
            }
          }
        },
        p.data);
    if (!found.empty()) return found;
  }
  return {};
}

// A collective operation: every process of the image must call it with the same group, and in the
// same order relative to other broadcasts. The calls pair up because all processes walk the same
// table in the same order.
void bcast_group(group_id g) {
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  for (const parameter& p : table().rows) {
    if (p.bcast_by != g) continue;
    // The value is sent from, or received into, the variable itself, so on the other processes it
    // replaces the default they held.
    std::visit([&](auto* target) { mp::mp_bcast(*target, root, comm); }, p.data);
  }
}

// ---- card arrays ----

namespace {
// Runs the given steps and turns a failed allocation into the common out-of-memory handling. Other
// exceptions pass through to the caller.
template <class F>
void allocating(F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
}
}  // namespace

// Sizes the per-atom and per-species arrays for the cards that fill them, so both counts must be
// final when it is called. Calling it again discards what the arrays held.
void allocate_input_ions(int ntyp_, int nat_) {
  // Checked against the memory before allocating, so that a huge nat ends alike in every build
  // (an allocator that aborts instead of failing included). Per atom: three 3-vectors of reals,
  // one of move flags and two species indices.
  const double bytes =
      double(nat_) * (9.0 * sizeof(double) + 3.0 * sizeof(int) + 2.0 * sizeof(int)) +
      double(ntyp_) * sizeof(int);
  // With 8-byte reals and 4-byte integers an atom takes 72 + 12 + 8 = 92 bytes, so 1000 atoms of 2
  // species need 92008. The sum is formed in double precision, so a large count cannot overflow an
  // integer on the way to this test.
  if (bytes > process_memory_limit()) allocation_failed();
  // All the old arrays are released before any new one is requested, so that old and new storage
  // do not have to fit in memory together.
  allocating([&] {
    rd_pos.deallocate();
    sp_pos.deallocate();
    if_pos.deallocate();
    na_inp.deallocate();
    rd_vel.deallocate();
    sp_vel.deallocate();
    rd_for.deallocate();
    rd_pos.allocate(3, nat_);
    sp_pos.allocate(nat_);
    if_pos.allocate(3, nat_);
    // The one array here sized by species rather than by atom.
    na_inp.allocate(ntyp_);
    rd_vel.allocate(3, nat_);
    sp_vel.allocate(nat_);
    rd_for.allocate(3, nat_);
    // Every component starts with flag 1, so an atom for which no flags are stored later keeps 1
    // in all three directions.
    if_pos.fill(1);
  });
}

// Takes its size from nconstr_inp instead of an argument, so that count must be set before the
// call.
void allocate_input_constr() {
  // Checked against the memory first, as for the ions: per constraint four parameters, a
  // target, a flag and a 20-character kind.
  const double bytes =
      double(nconstr_inp) * (5.0 * sizeof(double) + sizeof(bool) + 20.0 + sizeof(std::string));
  // The 20 characters are counted beside the string object, as they may need storage outside it.
  // With 8-byte reals, a 1-byte bool and 32-byte string objects a constraint comes to 40 + 1 + 20
  // + 32 = 93 bytes.
  if (bytes > process_memory_limit()) allocation_failed();
  allocating([&] {
    constr_type_inp.deallocate();
    constr_inp.deallocate();
    constr_target_inp.deallocate();
    constr_target_set.deallocate();
    constr_type_inp.allocate(nconstr_inp);
    // Each kind starts as 20 blanks, so an entry that has not been set yet already has the full
    // length.
    constr_type_inp.fill(std::string(20, ' '));
    constr_inp.allocate(constr_nfields, nconstr_inp);
    constr_target_inp.allocate(nconstr_inp);
    constr_target_set.allocate(nconstr_inp);
  });
}

// One column per spin. There is no estimate against the memory limit here; a failed allocation is
// caught by allocating alone.
void allocate_input_iprnks(int n, int nspin_) {
  allocating([&] {
    iprnks.deallocate();
    // At least one row is kept, so a count of 0 still leaves an allocated array with one element
    // per spin.
    iprnks.allocate(std::max(1, n), nspin_);
  });
}

// Clears the marks by which a card is known to have been read. card_kpoints, for one, stops the
// run if its mark is already set, so this must come before another input is read in the same
// process. Arrays and values from the earlier reading are left alone.
void reset_input_checks() {
  has_atomic_positions = has_k_points = has_atomic_species = has_plot_wannier = false;
  has_constraints = has_atomic_forces = has_occupations = has_ksout = false;
  has_atomic_velocities = has_cell_parameters = false;
}

// Frees only the arrays sized by the cards. Arrays listed in the table, such as celldm, stay
// allocated: they get their storage once, when the table is built, and a later apply_defaults
// fills them without allocating again. Counts such as k_count keep their old values, so they no
// longer describe existing arrays afterwards.
void deallocate_input_parameters() {
  xk.deallocate();
  wk.deallocate();
  rd_pos.deallocate();
  sp_pos.deallocate();
  if_pos.deallocate();
  na_inp.deallocate();
  rd_vel.deallocate();
  sp_vel.deallocate();
  rd_for.deallocate();
  constr_type_inp.deallocate();
  constr_inp.deallocate();
  constr_target_inp.deallocate();
  constr_target_set.deallocate();
  iprnks.deallocate();
}

}  // namespace sorvane::input_parameters
