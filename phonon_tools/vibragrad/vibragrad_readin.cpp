// vibragrad's input: the title and namelist inputph, the saved ground state, the cases the
// program does not treat, and the displacement patterns with the classes of equivalent sites.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/gvect.hpp"
#include "phonon/symmetry/mode_symmetry.hpp"
#include "phonon_tools/vibragrad/vibragrad_common.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"
#include "xc/dispersion_settings.hpp"
#include "xc/funct.hpp"

namespace sorvane::vibragrad {

namespace {

namespace cg = cg_common;
// The title line, the namelist and any displacement patterns are read from this one unit, in that
// order.
constexpr int in_unit = 5;

// True on the one rank that reads the input; the other ranks receive the values through bcast.
bool on_root() { return mp_world::world_rank == mp_world::world_root; }

// Collective over run_comm: each rank has to reach the same bcast calls in the same order, so none
// may sit inside an on_root() branch.
template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, mp_world::world_root, mp_world::run_comm);
}

// Called after the broadcasts and read_file, so the ranks test the same values and take the same
// decision.
void refuse(std::string_view message) { errore("cg_readin", message, 1); }

// A name into its 256-character buffer; a longer one is refused, never cut.
std::string fitted(std::string_view value, std::string_view what) {
  // Trailing blanks do not count towards the limit: a name of 256 characters followed by blanks
  // passes, one of 257 does not.
  const std::string_view t = trim_trailing(value);
  if (t.size() > cg::name_length) refuse(std::string(what) + " is longer than 256 characters");
  return std::string(t);
}

// True when some species couples different projectors: the response code uses the diagonal of
// the bare coefficients only, which would then be a wrong operator.
bool off_diagonal_coefficients() {
  // Both (ih, jh) and (jh, ih) are tested, so the coefficients need not be symmetric for a
  // coupling to be found. A species with no projectors or just one contributes nothing.
  for (int it = 1; it <= ions_base::nsp; ++it)
    for (int ih = 1; ih <= uspp_param::nh(it); ++ih)
      for (int jh = 1; jh <= uspp_param::nh(it); ++jh)
        if (ih != jh && std::abs(uspp::dvan(ih, jh, it)) > 1.0e-12) return true;
  return false;
}

// True unless every band carries the occupation 2 times the k-point weight.
bool empty_or_partial_bands() {
  // Smearing or tetrahedra are enough to refuse the run, even if the occupations happen to come
  // out full.
  if (band_set::smearing_on || band_set::tetrahedra_on) return true;
  // Looks at k point 1 alone, which suffices because cg_readin tests nkstot before it calls this.
  // The tolerance scales with the weight: for a weight of 2 a band may deviate by 2e-6.
  for (int ib = 1; ib <= band_set::nbnd; ++ib)
    if (std::abs(band_set::wg(ib, 1) - kpoint_set::wk(1)) > 1.0e-6 * kpoint_set::wk(1)) return true;
  return false;
}

}  // namespace

// Root reads the title and namelist into locals and cg fields, the results are broadcast, and then
// read_file loads the ground state. The refusals come after that because they test what read_file
// loads, and the patterns come last because their size depends on nat.
void cg_readin() {
  start_clock("cg_readin");
  const int o = io_roles.out_unit;
  // Defaults.
  std::string outdir = tool_outdir();
  std::string prefix = "tarvel";
  std::string fildyn = "phondisp";
  cg::trans = true;
  cg::epsil = true;
  cg::raman = false;
  // Zero asks for all 3 nat Cartesian displacements; a positive value makes cg_readmodes read that
  // many patterns from the input.
  cg::nmodes = 0;
  cg::tr2_ph = 1.0e-12;
  cg::niter_ph = 50;
  cg::asr = false;
  cg::deltatau = 0.0;
  cg::nderiv = 2;
  cg::first = 1;
  // Zero means "not given" and becomes 3 nat once the number of atoms is known.
  cg::last = 0;
  cg::recover = false;

  // The masses before the read: the entries the namelist changes are the ones it gives.

  int ios = 0;
  std::string message;
  if (on_root()) {
    input_from_file();
    std::string line;
    ios = edit::readf(in_unit, "(a)", line);
    if (ios != 0) message = "the title line cannot be read: " + file_units::iostat_message(ios);
    // A longer title is cut at title_length without an error, unlike the names that go through
    // fitted.
    cg::title_ph = line.substr(0, std::min(line.size(), cg::title_length));
    // After a failed title read the namelist is not tried, so ios and message still describe the
    // title.
    if (ios == 0) {
      namelist::group g("inputph");
      g.add("prefix", prefix);
      g.add("fildyn", fildyn);
      g.add("trans", cg::trans);
      g.add("epsil", cg::epsil);
      g.add("raman", cg::raman);
      g.add("nmodes", cg::nmodes);
      g.add("tr2_ph", cg::tr2_ph);
      g.add("niter_ph", cg::niter_ph);
      // The namelist writes straight into ions_base::amass, elements 1 to 10, so an entry it
      // leaves out keeps the value it had.
      g.add("amass", fview<double, 1>(ions_base::amass.data(), {1, 10}));
      g.add("outdir", outdir);
      g.add("asr", cg::asr);
      g.add("deltatau", cg::deltatau);
      g.add("nderiv", cg::nderiv);
      g.add("first", cg::first);
      g.add("last", cg::last);
      g.add("recover", cg::recover);
      const namelist::result r = namelist::read(in_unit, g);
      ios = r.iostat;
      message = r.message;
    }
  }
  // Only root knows which of the two reads failed. The flag is broadcast with ios so that the
  // ranks report the same cause.
  int title_failed =
      on_root() && ios != 0 && cg::title_ph.empty() && message.rfind("the title", 0) == 0;
  bcast(ios);
  bcast(title_failed);
  // Tested after the broadcast, so a read error on root ends in errore on every rank and not in a
  // wait for data. The status may be negative, as at the end of a file, hence std::abs.
  if (ios != 0) {
    if (on_root() && !message.empty()) edit::writef(o, "(5x,a)", message);
    errore("cg_readin", title_failed ? "reading the title line" : "reading inputph namelist",
           std::abs(ios));
  }
  if (on_root()) {
    io_files::tmp_dir =
        fixed_text(fitted(trimcheck(trim_spaces(outdir)), "outdir"), cg::name_length);
    io_files::prefix = fixed_text(fitted(prefix, "prefix"), cg::name_length);
    cg::fildyn = fitted(fildyn, "fildyn");
  }
  bcast(io_files::prefix);
  bcast(cg::fildyn);
  bcast(cg::trans);
  bcast(cg::epsil);
  bcast(cg::raman);
  bcast(cg::nmodes);
  bcast(cg::tr2_ph);
  bcast(cg::niter_ph);
  bcast(ions_base::amass);
  bcast(io_files::tmp_dir);
  bcast(cg::asr);
  bcast(cg::deltatau);
  bcast(cg::nderiv);
  bcast(cg::first);
  bcast(cg::last);
  bcast(cg::recover);

  // Runs before read_file, so a badly placed fildyn is reported before the ground state is loaded.
  refuse_output_in_save(cg::fildyn, "cg_readin");
  read_file();

  const int nat = ions_base::nat;
  if (noncollin_module::noncolin) refuse("noncolinear version not available");
  if (!control_flags::gamma_only) refuse("need tarvel.x data file produced using Gamma tricks");
  if (dispersion::vdw_london) refuse("phonons with DFT-D not implemented");
  // Task groups are switched off for the smooth grid and the run goes on; this is the one case
  // here that is adjusted, not refused.
  if (fft_base::dffts.ntg > 1) fft_base::dffts.use_tg = false;
  if (mp_bands::nbgrp != 1) refuse("band parallelization not available");
  if (uspp::okvan) refuse("ultrasoft pseudopotential not implemented");
  if (gvecs::smooth_differs) refuse("double grid not implemented");
  if (!cg::trans && !cg::epsil) refuse("nothing to do");
  if (kpoint_set::nkstot != 1) refuse("too many k-points");
  // Must precede cg_readmodes, which stores the patterns in the columns of a 3 nat by 3 nat array.
  // For nat = 2 the accepted values are 0 to 6.
  if (cg::nmodes > 3 * nat || cg::nmodes < 0) refuse("wrong number of normal modes");
  // The effective charges need the table of equivalent sites, which cg_readmodes builds only for
  // nmodes = 0. As epsil defaults to true, an input that gives its own patterns has to set it to
  // false.
  if (cg::epsil && cg::nmodes != 0) refuse("not allowed");
  // Written as a negated comparison so that a NaN is refused too. The default of 0 fails, so raman
  // needs an explicit deltatau.
  if (cg::raman && !(cg::deltatau > 0.0)) refuse("deltatau > 0 needed for raman CS");
  if (cg::nderiv != 2 && cg::nderiv != 4) refuse("nderiv not allowed");
  // The response code treats closed shells with norm-conserving projectors used through the
  // diagonal of their coefficients; anything else would give wrong numbers.
  if (spin_layout::lsda) refuse("spin-polarized ground state not implemented");
  if (empty_or_partial_bands())
    refuse("every band must be doubly occupied: save an insulator without empty bands");
  if (funct::dft_is_meta() || funct::dft_is_hybrid() || funct::dft_is_nonlocc())
    refuse("meta-GGA, hybrid and non-local functionals not implemented");
  if (ldaU::lda_plus_u) refuse("DFT+U not implemented");
  if (off_diagonal_coefficients())
    refuse("pseudopotentials coupling different projectors not implemented");
  if (cg::last == 0) cg::last = 3 * nat;

  // The patterns follow the namelist on the same unit, so this has to come after the namelist
  // read.
  cg_readmodes(in_unit);
  // A sub-range of modes displaces along the eigenvectors of the dynamical matrix: its modes
  // must be columns of it, and without trans there are none to displace along. An empty range
  // (first > last) displaces nothing.
  if (cg::raman && cg::first <= cg::last && (cg::first != 1 || cg::last != cg::nmodes)) {
    if (cg::first < 1 || cg::last > 3 * nat)
      refuse("raman: the modes first to last must lie within 1 to 3 nat");
    if (!cg::trans) refuse("raman with a range of modes needs trans (the modes to displace along)");
  }
  stop_clock("cg_readin");
}

void cg_readmodes(int iunit) {
  const int nat = ions_base::nat, n3 = 3 * nat;
  // The arrays are allocated once; a second call without freeing them is an error.
  if (cg::u.allocated()) errore("cg_readmodes", "patterns already allocated", 1);
  cg::u.allocate(n3, n3);
  cg::dyn.allocate(n3, n3);
  cg::equiv_atoms.allocate(nat, nat);
  cg::n_equiv_atoms.allocate(nat);
  cg::has_equivalent.allocate(nat);
  cg::u.fill(0.0);
  cg::dyn.fill(0.0);
  cg::equiv_atoms.fill(0);
  cg::n_equiv_atoms.fill(0);
  cg::has_equivalent.fill(0);

  if (cg::nmodes == 0) {
    find_equiv_sites(nat, symm_base::nsym, symm_base::atom_map.view(), cg::has_equivalent.view(),
                     cg::n_diff_sites, cg::n_equiv_atoms.view(), cg::equiv_atoms.view());
    if (cg::n_diff_sites <= 0 || cg::n_diff_sites > nat)
      errore("equiv.sites", "unexpected number of equivalent sites", 1);
    cg::nmodes = n3;
    // The patterns are the unit vectors: for nat = 2, column 4 moves atom 2 along x.
    for (int i = 1; i <= n3; ++i) cg::u(i, i) = 1.0;
    cg::asr_atom = 0;
    // Picks the first class that has a single atom. With class sizes 2, 1, 1 the loop stops at
    // isite = 2 and takes its atom; if no class has one member, asr_atom stays 0.
    if (cg::asr && cg::n_diff_sites > 1)
      for (int isite = 1; isite <= cg::n_diff_sites; ++isite)
        if (cg::n_equiv_atoms(isite) == 1) {
          cg::asr_atom = cg::equiv_atoms(isite, 1);
          break;
        }
    return;
  }

  if (cg::asr) infomsg("readin", "warning: asr disabled");
  cg::asr_atom = 0;
  cg::has_equivalent.fill(0);
  int ios = 0;
  // Each pattern is one list-directed read of 3 nat numbers, six for nat = 2. The loop stops at
  // the first failure, and ios is broadcast before u so that incomplete patterns are not passed
  // on.
  if (on_root())
    for (int nu = 1; nu <= cg::nmodes && ios == 0; ++nu)
      ios = listio::readl(iunit, cg::u.column(nu));
  bcast(ios);
  if (ios != 0) errore("phonon", "wrong data read", 1);
  bcast(cg::u);
  const int o = io_roles.out_unit;
  // Gram-Schmidt in input order: the first pattern keeps its direction and later ones are adjusted
  // to it. From (1,0,0) and (1,1,0) the overlap is 1, so the second becomes (0,1,0).
  for (int nu = 1; nu <= cg::nmodes; ++nu) {
    for (int mu = 1; mu < nu; ++mu) {
      double overlap = 0.0;
      for (int i = 1; i <= n3; ++i) overlap += cg::u(i, mu) * cg::u(i, nu);
      if (std::abs(overlap) > 1.0e-10) {
        // Subtracting overlap times column mu is the full projection because that column was
        // already normalized in its own pass.
        for (int i = 1; i <= n3; ++i) cg::u(i, nu) -= overlap * cg::u(i, mu);
        edit::writef(o, "(a)", " warning: input modes are not orthogonal");
      }
    }
    double norm2 = 0.0;
    for (int i = 1; i <= n3; ++i) norm2 += cg::u(i, nu) * cg::u(i, nu);
    const double norm = std::sqrt(norm2);
    // A norm near zero means the pattern was zero or a combination of the earlier ones; dividing
    // by it would give meaningless directions.
    if (norm < 1.0e-10) errore("phonon", "wrong data read", 1);
    for (int i = 1; i <= n3; ++i) cg::u(i, nu) /= norm;
  }
}

}  // namespace sorvane::vibragrad
