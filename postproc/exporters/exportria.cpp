/*
 * Turns one loaded ground-state run into up to seven BerkeleyGW files. exportria_main reads the
 * namelist on the I/O process into one input struct, checks it there, broadcasts it, settles the
 * output paths and then loads the run into the global modules. The writers get just a path and
 * options, so the run itself reaches them through that shared state, which read_file, hinit0 and
 * openfil_pp must have set up first. Each writer goes through step, which brackets it with
 * messages and a timer.
 */
#include "postproc/exporters/exportria.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "platform/edit_format.hpp"
#include "platform/namelist.hpp"
#include "platform/text_basics.hpp"
#include "postproc/exporters/bgw_density.hpp"
#include "postproc/exporters/bgw_header.hpp"
#include "postproc/exporters/bgw_vkbg.hpp"
#include "postproc/exporters/bgw_vxc.hpp"
#include "postproc/exporters/bgw_wfng.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/local_potential.hpp"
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
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::exportria {

namespace {

// The group refers to the fields of in, so in must outlive the read. A key absent from the
// namelist leaves the default of the struct in place.
void register_input(namelist::group& g, input& in) {
  g.add("prefix", in.prefix).add("outdir", in.outdir).add("real_or_complex", in.real_or_complex);
  g.add("symm_type", in.symm_type).add("wfng_flag", in.wfng_flag).add("wfng_file", in.wfng_file);
  g.add("wfng_kgrid", in.wfng_kgrid).add("wfng_nk1", in.wfng_nk1).add("wfng_nk2", in.wfng_nk2);
  g.add("wfng_nk3", in.wfng_nk3).add("wfng_dk1", in.wfng_dk1).add("wfng_dk2", in.wfng_dk2);
  g.add("wfng_dk3", in.wfng_dk3).add("wfng_occupation", in.wfng_occupation);
  g.add("wfng_nvmin", in.wfng_nvmin).add("wfng_nvmax", in.wfng_nvmax);
  g.add("rhog_flag", in.rhog_flag).add("rhog_file", in.rhog_file);
  g.add("rhog_nvmin", in.rhog_nvmin).add("rhog_nvmax", in.rhog_nvmax);
  g.add("vxcg_flag", in.vxcg_flag).add("vxcg_file", in.vxcg_file);
  g.add("vxc0_flag", in.vxc0_flag).add("vxc0_file", in.vxc0_file);
  g.add("vxc_flag", in.vxc_flag).add("vxc_file", in.vxc_file).add("vxc_integral", in.vxc_integral);
  g.add("vxc_diag_nmin", in.vxc_diag_nmin).add("vxc_diag_nmax", in.vxc_diag_nmax);
  g.add("vxc_offdiag_nmin", in.vxc_offdiag_nmin).add("vxc_offdiag_nmax", in.vxc_offdiag_nmax);
  g.add("vxc_zero_rho_core", in.vxc_zero_rho_core).add("vscg_flag", in.vscg_flag);
  g.add("vscg_file", in.vscg_file).add("vkbg_flag", in.vkbg_flag).add("vkbg_file", in.vkbg_file);
}

// Sends every field of the struct plus io_files::tmp_dir, which the I/O process alone has set from
// the input by then. The calls are collective and must come in the same order on every process. A
// new namelist field has to be added here as well as in register_input, or the other processes go
// on with its default.
void broadcast_input(input& in, int root, MPI_Comm comm) {
  const auto b = [&](auto& v) { mp::mp_bcast(v, root, comm); };
  b(in.outdir), b(io_files::tmp_dir), b(in.prefix), b(in.real_or_complex), b(in.symm_type);
  b(in.wfng_flag), b(in.wfng_file), b(in.wfng_kgrid), b(in.wfng_nk1), b(in.wfng_nk2);
  b(in.wfng_nk3), b(in.wfng_dk1), b(in.wfng_dk2), b(in.wfng_dk3), b(in.wfng_occupation);
  b(in.wfng_nvmin), b(in.wfng_nvmax), b(in.rhog_flag), b(in.rhog_file), b(in.rhog_nvmin);
  b(in.rhog_nvmax), b(in.vxcg_flag), b(in.vxcg_file), b(in.vxc0_flag), b(in.vxc0_file);
  b(in.vxc_flag), b(in.vxc_integral), b(in.vxc_file), b(in.vxc_diag_nmin), b(in.vxc_diag_nmax);
  b(in.vxc_offdiag_nmin), b(in.vxc_offdiag_nmax), b(in.vxc_zero_rho_core), b(in.vscg_flag);
  b(in.vscg_file), b(in.vkbg_flag), b(in.vkbg_file);
}

// "NLCC is present" when the core charge anywhere (real space or G space, every process of the
// pool) reaches 1e-12.
bool core_charge_present() {
  // An empty array leaves m at 0, yet the process still has to join the reduction below.
  double m = 0.0;
  for (std::size_t i = 0; i < local_potential::rho_core.size(); ++i)
    m = std::max(m, std::abs(local_potential::rho_core.data()[i]));
  for (std::size_t i = 0; i < local_potential::rhog_core.size(); ++i)
    m = std::max(m, std::abs(local_potential::rhog_core.data()[i]));
  // Without the reduction, a process whose share of the core charge is small could answer
  // differently from the others in its pool.
  mp::mp_max(m, mp_pools::pool_comm);
  return m >= 1.0e-12;
}

// One writer between its "call" and "done" lines, under its timer.
template <class F>
void step(const char* name, F&& writer) {
  // The writer runs on every process; the messages come from the I/O process alone. The name
  // doubles as the timer's key, so exportria_main must pass the same text to print_clock.
  const int out = io_roles.out_unit;
  const bool io = io_roles.image_io;
  if (io) edit::writef(out, "(5x,a,a)", "call ", name);
  start_clock(name);
  writer();
  stop_clock(name);
  if (io) edit::writef(out, "(5x,a,a,/)", "done ", name);
}

}  // namespace

// Runs on the I/O process before the broadcast, so that the other processes receive the normalised
// texts. "Cubic" becomes "cubic", and "hexagonal" has exactly 9 letters and passes the cut whole.
void check_input(input& in) {
  constexpr const char* routine = "EXPORTRIA";
  // Texts of 9 and 1 characters: a longer value keeps its first characters, as read.
  in.symm_type = lower_case(trim_trailing(std::string_view(in.symm_type).substr(0, 9)));
  // One letter decides: "Real" becomes "r" and passes, while an empty value stays empty and is
  // refused below.
  in.vxc_integral = lower_case(trim_trailing(std::string_view(in.vxc_integral).substr(0, 1)));
  if (in.real_or_complex != 1 && in.real_or_complex != 2) errore(routine, "real_or_complex", 1);
  if (in.symm_type != "cubic" && in.symm_type != "hexagonal") errore(routine, "symm_type", 1);
  if (in.vxc_integral != "r" && in.vxc_integral != "g") errore(routine, "vxc_integral", 1);
}

// Looks at the pseudopotentials and spin layout of the loaded run, so it has to be called after
// read_file.
void refuse_run(const input& in) {
  constexpr const char* routine = "exportria";
  bool uspp = false, paw = false;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    paw = paw || upf.is_paw;
    // A PAW type that is also flagged ultrasoft counts as PAW alone and gives code 4, not 3. In a
    // run with both kinds the ultrasoft refusal comes first.
    uspp = uspp || (upf.is_ultrasoft && !upf.is_paw);
  }
  if (uspp) errore(routine, "BGW cannot use USPP.", 3);
  if (paw) errore(routine, "BGW cannot use PAW.", 4);
  if (control_flags::gamma_only) errore(routine, "BGW cannot use gamma-only run.", 5);
  if (spin_layout::nspin == 4) errore(routine, "BGW cannot use spinors.", 6);
  // An upper band above 0 is what marks off-diagonal elements as requested; with complex
  // wavefunctions the same request is allowed.
  if (in.real_or_complex == 1 && in.vxc_flag && in.vxc_offdiag_nmax > 0)
    errore(routine,
           "Off-diagonal matrix elements of Vxc with real wavefunctions are not implemented, "
           "compute them in Sigma using VXC.",
           7);
}

void exportria_main() {
  mp_global::mp_startup();
  environment::environment_start("EXPORTRIA");
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  const int out = io_roles.out_unit;
  const bool io = io_roles.image_io;

  input in;
  // Set before the read, so that an outdir in the namelist replaces it.
  in.outdir = tool_outdir();
  int ios = 0;
  if (io) {
    input_from_file();
    namelist::group g("input_exportria");
    register_input(g, in);
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(out, "(5x,a)", r.message);
  }
  // The status travels first: all processes then stop together, instead of waiting in
  // broadcast_input for an I/O process that has left.
  mp::mp_bcast(ios, root, comm);
  if (ios != 0) errore("EXPORTRIA", "input_exportria", std::abs(ios));
  if (io) {
    check_input(in);
    io_files::tmp_dir = fixed_text(trimcheck(in.outdir), io_files::name_length);
  }
  broadcast_input(in, root, comm);
  io_files::prefix = fixed_text(trim_trailing(in.prefix), io_files::name_length);

  // Every path is checked before the run is loaded: nothing is written under a cut name.
  const auto path = [&](const std::string& name) {
    std::string p = bgw::file_path(in.outdir, name, "EXPORTRIA");
    refuse_output_in_save(p, "EXPORTRIA");
    return p;
  };
  // A writer that is switched off gets an empty path, and its file name is not checked.
  const std::string wfng_path = in.wfng_flag ? path(in.wfng_file) : "";
  const std::string rhog_path = in.rhog_flag ? path(in.rhog_file) : "";
  const std::string vxcg_path = in.vxcg_flag ? path(in.vxcg_file) : "";
  const std::string vxc0_path = in.vxc0_flag ? path(in.vxc0_file) : "";
  const std::string vscg_path = in.vscg_flag ? path(in.vscg_file) : "";
  const std::string vxc_path = in.vxc_flag ? path(in.vxc_file) : "";
  const std::string vkbg_path = in.vkbg_flag ? path(in.vkbg_file) : "";

  read_file();

  // The result feeds the message alone; no writer receives it.
  const bool nlcc = core_charge_present();
  if (io) edit::writef(out, nlcc ? "(/,5x,\"NLCC is present\")" : "(/,5x,\"NLCC is absent\")");

  refuse_run(in);
  // Only the wavefunction file, the matrix elements and a density of a band range read the
  // bands of the buffer.
  if (in.wfng_flag || in.vxc_flag || (in.rhog_flag && in.rhog_nvmin != 0 && in.rhog_nvmax != 0))
    require_readable_wavefunctions("exportria");

  hinit0();
  // The sizes come from the modules that read_file filled, hence the place of this call after the
  // load.
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc});
  if (io) edit::writef(out, "(\"\")");

  if (in.wfng_flag) {
    bgw::wfng_options opt;
    opt.real_or_complex = in.real_or_complex;
    opt.symm_type = in.symm_type;
    opt.kgrid = in.wfng_kgrid;
    opt.nk[0] = in.wfng_nk1, opt.nk[1] = in.wfng_nk2, opt.nk[2] = in.wfng_nk3;
    opt.dk[0] = in.wfng_dk1, opt.dk[1] = in.wfng_dk2, opt.dk[2] = in.wfng_dk3;
    opt.occupation = in.wfng_occupation;
    opt.nvmin = in.wfng_nvmin, opt.nvmax = in.wfng_nvmax;
    // The lambda captures by reference, which holds because step calls it before returning.
    step("write_wfng", [&] { bgw::write_wfng(wfng_path, opt); });
  }
  if (in.vxcg_flag)
    step("write_vxcg", [&] {
      bgw::write_vxcg(vxcg_path, in.real_or_complex, in.symm_type, in.vxc_zero_rho_core);
    });
  if (in.vxc0_flag) step("write_vxc0", [&] { bgw::write_vxc0(vxc0_path, in.vxc_zero_rho_core); });
  // One string serves step and print_clock, so the timer started is the timer reported.
  const std::string vxc_step = in.vxc_integral == "r" ? "write_vxc_r" : "write_vxc_g";
  if (in.vxc_flag)
    step(vxc_step.c_str(), [&] {
      // Index 0 exists because check_input lets nothing but "r" or "g" through.
      bgw::write_vxc(vxc_path, in.vxc_integral[0], in.vxc_diag_nmin, in.vxc_diag_nmax,
                     in.vxc_offdiag_nmin, in.vxc_offdiag_nmax, in.vxc_zero_rho_core);
    });
  if (in.vscg_flag)
    step("write_vscg", [&] { bgw::write_vscg(vscg_path, in.real_or_complex, in.symm_type); });
  // This file shares the wfng_ grid keys, so the wfng_kgrid, wfng_nk and wfng_dk values matter
  // here even when wfng_flag is off.
  if (in.vkbg_flag) {
    bgw::vkbg_options opt;
    opt.symm_type = in.symm_type;
    opt.kgrid = in.wfng_kgrid;
    opt.nk[0] = in.wfng_nk1, opt.nk[1] = in.wfng_nk2, opt.nk[2] = in.wfng_nk3;
    opt.dk[0] = in.wfng_dk1, opt.dk[1] = in.wfng_dk2, opt.dk[2] = in.wfng_dk3;
    step("write_vkbg", [&] { bgw::write_vkbg(vkbg_path, opt); });
  }
  if (in.rhog_flag)
    step("write_rhog", [&] {
      bgw::write_rhog(rhog_path, in.real_or_complex, in.symm_type, in.rhog_nvmin, in.rhog_nvmax);
    });

  if (io) edit::writef(out, "(\"\")");
  // Reports the timers of the steps that ran; the flags repeat the tests made above.
  if (in.wfng_flag) print_clock("write_wfng");
  if (in.rhog_flag) print_clock("write_rhog");
  if (in.vxcg_flag) print_clock("write_vxcg");
  if (in.vxc0_flag) print_clock("write_vxc0");
  if (in.vxc_flag) print_clock(vxc_step);
  if (in.vscg_flag) print_clock("write_vscg");
  if (in.vkbg_flag) print_clock("write_vkbg");
  if (in.wfng_flag && in.real_or_complex == 1) {
    if (io) edit::writef(out, "(/,5x,\"Called by write_wfng:\")");
    print_clock("real_wfng");
  }
  environment::environment_end("EXPORTRIA");
  stop_pp();
}

}  // namespace sorvane::exportria
