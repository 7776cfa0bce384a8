// locilink: the input files of Wannier90 (.mmn, .amn, .eig, UNK) from a saved run and the
// set-up file seedname.nnkp that Wannier90 writes with its -pp option.
#include <cmath>
#include <cstdlib>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "platform/edit_format.hpp"
#include "platform/namelist.hpp"
#include "postproc/locilink/locilink.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

using namespace sorvane;
namespace ls = sorvane::locilink_state;

namespace {

const bool& root() { return io_roles.image_io; }

// The format puts one blank before the text, so a title that itself begins with a blank starts in
// column 3. Processes other than the I/O one print nothing.
void line(std::string_view text) {
  if (root()) edit::writef(io_roles.out_unit, "(1x,a)", text);
}
void blank() {
  if (root()) edit::writef(io_roles.out_unit, "()");
}
// A banner: dashes, title, dashes (the dash line: a blank and `dashes` dashes). Like every other
// line of the report each of the three starts with the free-format blank.
void banner(std::string_view title, int dashes) {
  // With dashes = 17 the rule is a blank and 17 dashes, and line adds its own blank: 19 characters
  // in all.
  const std::string rule = " " + std::string(dashes, '-');
  line(rule);
  line(title);
  line(rule);
}

}  // namespace

int main() {
  mp_global::mp_startup();
  environment::environment_start("LOCILINK");
  start_clock("init_locilink");
  const int rroot = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;

  std::string outdir = tool_outdir();
  // The entries refer to the fields of locilink_state, so the read fills that shared state
  // directly; outdir alone is local to main.
  namelist::group g("inputpp");
  g.add("outdir", outdir).add("prefix", ls::prefix).add("spin_component", ls::spin_component);
  g.add("wan_mode", ls::wan_mode).add("seedname", ls::seedname).add("write_unk", ls::write_unk);
  g.add("write_amn", ls::write_amn).add("write_mmn", ls::write_mmn).add("write_spn", ls::write_spn);
  g.add("wvfn_formatted", ls::wvfn_formatted).add("reduce_unk", ls::reduce_unk);
  g.add("write_unkg", ls::write_unkg).add("write_uhu", ls::write_uhu);
  g.add("write_uiu", ls::write_uiu).add("spn_formatted", ls::spn_formatted);
  g.add("uhu_formatted", ls::uhu_formatted).add("uiu_formatted", ls::uiu_formatted);
  int ios = 0;
  if (root()) {
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5x,a)", r.message);
    // Set after a good read alone; after a failed one the broadcast status stops the run before
    // tmp_dir is used.
    if (ios == 0) io_files::tmp_dir = fixed_text(trimcheck(outdir), io_files::name_length);
  }
  mp::mp_bcast(ios, rroot, comm);
  if (ios != 0) errore("locilink", "reading inputpp namelist", std::abs(ios));
  for (std::string* s : {&outdir, &io_files::tmp_dir, &ls::prefix, &ls::seedname,
                         &ls::spin_component, &ls::wan_mode})
    mp::mp_bcast(*s, rroot, comm);
  for (bool* b : {&ls::wvfn_formatted, &ls::write_unk, &ls::write_amn, &ls::write_mmn,
                  &ls::write_uhu, &ls::write_uiu, &ls::write_spn, &ls::reduce_unk, &ls::write_unkg})
    mp::mp_bcast(*b, rroot, comm);
  io_files::prefix = fixed_text(ls::prefix, io_files::name_length);

  // Comes before read_file, so a start with several pools ends before the saved run is loaded.
  if (mp_pools::npool > 1) errore("locilink", "pools not implemented", mp_pools::npool);

  const std::string mode(trim_trailing(ls::wan_mode));

  // The files named from seedname (its endings beside it).
  refuse_output_in_save(ls::seedname, "locilink");
  blank();
  line(" Reading nscf_save data");
  read_file();
  blank();
  if (noncollin_module::noncolin && control_flags::gamma_only)
    errore("locilink", "Non-collinear and gamma_only not implemented", 1);
  // Without collected wavefunctions each process reads its own scratch file, which holds the share
  // of the plane waves it had in the saved run; the pool must then have as many processes as that
  // run.
  if (mp_pools::nproc_pool != pw_restart::saved_nproc_pool && !control_flags::collect_wfc)
    errore("locilink", "tarvel.x run on a different number of procs/pools. Use wf_collect=.true.",
           1);

  const int nks = kpoint_set::nkstot;
  const std::string spin(trim_trailing(ls::spin_component));
  // The k list holds the spin-up points first and the spin-down points after them: with nkstot =
  // 8, up takes 1 .. 4 and down takes 5 .. 8, with iknum = 4 in both cases.
  if (spin == "down") {
    line(" Spin CASE ( down )");
    ls::spin_sel = 2, ls::k_first = nks / 2 + 1, ls::k_last = nks, ls::iknum = nks / 2;
  } else if (spin == "up") {
    line(" Spin CASE ( up )");
    ls::spin_sel = 1, ls::k_first = 1, ls::k_last = nks / 2, ls::iknum = nks / 2;
  } else {
    // Reached for any text other than up or down. noncolin changes the printed line alone; the
    // range is the whole k list either way.
    line(noncollin_module::noncolin ? " Spin CASE ( non-collinear )"
                                    : " Spin CASE ( default = unpolarized )");
    ls::spin_sel = 0, ls::k_first = 1, ls::k_last = nks, ls::iknum = nks;
  }
  stop_clock("init_locilink");
  blank();
  if (root()) {
    // A copy is padded or cut to 15 characters for the report, so ls::wan_mode keeps its text;
    // "library" gains 8 blanks.
    std::string shown = ls::wan_mode;
    shown.resize(15, ' ');
    edit::writef(io_roles.out_unit, "(1x,a,a)", " Wannier mode is: ", shown);
  }
  blank();

  if (mode == "library") {
    line(" Setting up...");
    // Library mode calls this at the point where standalone mode calls read_nnkp.
    setup_nnkp();
    blank();
    line(" Opening pp-files ");
    openfil_pp({.nbnd = band_set::nbnd,
                .npwx = kpoint_basis::npwx,
                .npol = noncollin_module::npol,
                .natomwfc = band_set::natomwfc,
                .nwfcU = 0});
    blank();
    line(" Ylm expansion");
    ylm_expansion();
    blank();
    // The overlaps and projections whatever write_amn and write_mmn say: the library takes them.
    compute_amn();
    compute_mmn();
    // Spin matrices need a non-collinear run; a request without one is passed over silently here,
    // whereas standalone mode prints a notice.
    if (noncollin_module::noncolin && ls::write_spn) compute_spin();
    if (ls::write_uhu || ls::write_uiu) compute_orb();
    write_band();
    if (ls::write_unk) write_plot();
    if (ls::write_unkg) write_parity();
    // Runs after the overlaps, projections and bands have been made; lib_dealloc has to wait until
    // it is done.
    run_wannier();
    lib_dealloc();
    // stop_pp does not return, so control never falls through to the modes below, and the clock
    // report at the end of main belongs to standalone mode.
    stop_pp();
  }
  if (mode == "wannier2sic") {
    read_nnkp();
    wan2sic();
    stop_pp();
  }
  // Any other mode ends here, with no further output.
  if (mode != "standalone") stop_pp();

  banner(" *** Reading nnkp ", 17);
  blank();
  read_nnkp();
  line(" Opening pp-files ");
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc,
              .nwfcU = 0});
  ylm_expansion();
  blank();
  blank();

  if (ls::write_amn) {
    banner(" *** Compute  A ", 15);
    blank();
    compute_amn();
    blank();
  } else {
    banner(" *** A matrix is not computed ", 29);
    blank();
  }
  if (ls::write_mmn) {
    banner(" *** Compute  M ", 15);
    blank();
    compute_mmn();
    blank();
  } else {
    banner(" *** M matrix is not computed ", 29);
    blank();
  }
  // Four cases: non-collinear with write_spn computes the matrices, non-collinear without it
  // reports the omission, collinear with it explains why nothing is computed, and collinear
  // without it prints nothing.
  if (noncollin_module::noncolin && ls::write_spn) {
    banner(" *** Compute  Spin ", 18);
    blank();
    compute_spin();
    blank();
  } else if (noncollin_module::noncolin) {
    banner(" *** Spin matrix is not computed ", 32);
    blank();
  } else if (ls::write_spn) {
    // The notice runs over three lines, while banner takes a single title, so the frame is put
    // together here.
    const std::string rule = " " + std::string(35, '-');
    line(rule);
    line(" *** Non-collinear calculation is   ");
    line("     required for spin              ");
    line("     term  to be computed           ");
    line(rule);
  }
  // One call covers both requests; either flag is enough to start it.
  if (ls::write_uhu || ls::write_uiu) {
    banner(" *** Compute Orb ", 16);
    blank();
    compute_orb();
    blank();
  } else {
    banner(" *** Orbital terms are not computed ", 35);
    blank();
  }
  banner(" *** Write bands ", 16);
  blank();
  // No flag guards this step: library and standalone runs both write the bands.
  write_band();
  blank();
  if (ls::write_unk) {
    banner(" *** Write plot info ", 20);
    blank();
    write_plot();
    blank();
  } else {
    banner(" *** Plot info is not printed ", 29);
    blank();
  }
  if (ls::write_unkg) {
    banner(" *** Write parity info ", 20);
    blank();
    write_parity();
    blank();
  } else {
    banner(" *** Parity info is not printed ", 29);
    blank();
  }
  banner(" *** Stop pp ", 12);
  blank();
  blank();
  print_clock("init_locilink");
  // The flags that let a step run also choose its clock, so a skipped step is not asked for a
  // time.
  if (ls::write_amn) print_clock("compute_amn");
  if (ls::write_mmn) print_clock("compute_mmn");
  if (ls::write_unk) print_clock("write_unk");
  if (ls::write_unkg) print_clock("write_parity");
  environment::environment_end("LOCILINK");
  blank();
  stop_pp();
}
