// epsilon: independent-particle dielectric function, loss function, joint density of states,
// band occupations and the full dielectric tensor of a saved ground state.
#include <cmath>
#include <limits>
#include <string>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/namelist.hpp"
#include "postproc/epsilon/epsilon.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

using namespace sorvane;

namespace {

// Reads one namelist on the I/O process; its status reaches every process. The reader's
// explanation of a failure is printed before the caller stops.
int read_group(const namelist::group& g) {
  int ios = 0;
  if (io_roles.image_io) {
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) infomsg("epsilon", r.message);
  }
  // Collective over the image: without it a failed read would be known to the I/O process alone,
  // and the others would go on into the next broadcast while it stops.
  mp::mp_bcast(ios, 0, mp_images::image_comm);
  return ios;
}

// A band below 1 or above nbnd would be read outside the wavefunction record; nbndmin above
// nbndmax selects no bands.
void check_band_limit(const char* name, int value, int lo, int hi, int nbnd) {
  // Both ends count as inside. main leaves one end open for each limit: with nbnd = 8, nbndmin = 0
  // or nbndmax = 9 stops the run, while nbndmin = 6 with nbndmax = 4 passes and selects no bands.
  if (value < lo || value > hi)
    errore("epsilon",
           std::string(name) + " = " + std::to_string(value) + " is outside the bands 1 .. " +
               std::to_string(nbnd),
           1);
}

}  // namespace

int main() {
  mp_global::mp_startup();
  environment::environment_start("epsilon");
  const int out = io_roles.out_unit;
  const MPI_Comm comm = mp_images::image_comm;

  std::string prefix = "tarvel", outdir = "./", calculation = "eps";
  epsilon_grid_input in;
  // Set before the namelist is read, so the value stands unless the input names intersmear.
  in.intersmear = 0.13600000739097595;
  input_from_file();

  if (io_roles.image_io) edit::writef(out, "(/,/,5x,'Reading input file...')");
  namelist::group inputpp("inputpp");
  // The group refers to these variables, and the read stores into them on the I/O process;
  // elsewhere they keep their initial values until the broadcasts below.
  inputpp.add("prefix", prefix).add("outdir", outdir).add("calculation", calculation);
  int ios = read_group(inputpp);
  if (ios != 0) errore("epsilon", "reading namelist INPUTPP", std::abs(ios));
  namelist::group grid("energy_grid");
  grid.add("smeartype", in.smeartype)
      .add("intersmear", in.intersmear)
      .add("intrasmear", in.intrasmear)
      .add("wmax", in.wmax)
      .add("wmin", in.wmin)
      .add("nbndmin", in.nbndmin)
      .add("nbndmax", in.nbndmax)
      .add("nw", in.nw)
      .add("shift", in.shift);
  ios = read_group(grid);
  if (io_roles.image_io) io_files::tmp_dir = fixed_text(trimcheck(outdir), io_files::name_length);
  if (ios != 0) errore("epsilon", "reading namelist ENERGY_GRID", std::abs(ios));

  if (io_roles.image_io) edit::writef(out, "(5x,'Broadcasting variables...')");
  // Processes other than the I/O one still hold the defaults here, so a variable added to either
  // namelist needs a broadcast too. tmp_dir is sent as well because it was set on the I/O process
  // alone.
  for (std::string* s : {&prefix, &outdir, &calculation, &in.smeartype, &io_files::tmp_dir})
    mp::mp_bcast(*s, 0, comm);
  mp::mp_bcast(in.intersmear, 0, comm), mp::mp_bcast(in.intrasmear, 0, comm);
  mp::mp_bcast(in.wmax, 0, comm), mp::mp_bcast(in.wmin, 0, comm);
  mp::mp_bcast(in.nbndmin, 0, comm), mp::mp_bcast(in.nbndmax, 0, comm);
  mp::mp_bcast(in.nw, 0, comm), mp::mp_bcast(in.shift, 0, comm);
  // openfil_pp builds its file name from tmp_dir and prefix, so both must be in place on each
  // process before it is called.
  io_files::prefix = fixed_text(prefix, io_files::name_length);

  if (io_roles.image_io) edit::writef(out, "(5x,'Reading PW restart file...')");
  read_file();
  // Follows read_file because the record lengths come from the sizes of the loaded run.
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc,
              .nwfcU = 0});

  if (io_roles.image_io)
    edit::writef(out, "(/,/,5x,'Fermi energy [eV] is: ',f8.5)",
                 scf_state::energy_terms.fermi * rytoev);
  in.metallic = band_set::smearing_on || band_set::tetrahedra_on;
  if (io_roles.image_io)
    edit::writef(out, "(5x,a)",
                 in.metallic ? "The system is a metal..." : "The system is a dielectric...");
  // Zero stands for the full set: with nbnd = 8 it becomes 8. This must come before the limit
  // check and the calculations, which take nbndmax as a band number.
  if (in.nbndmax == 0) in.nbndmax = band_set::nbnd;
  in.nspin = spin_layout::nspin;

  // Trailing blanks would defeat the exact comparisons below. The trimmed name is also the clock
  // label, so start, stop and print must share it.
  const std::string calc(trim_trailing(calculation));
  if (io_roles.image_io) edit::writef(out, "(/,5x,'Performing ',a,' calculation...')", calc);
  start_clock(calc);
  if (calc == "eps" || calc == "offdiag") {
    check_band_limit("nbndmin", in.nbndmin, 1, std::numeric_limits<int>::max(), band_set::nbnd);
    check_band_limit("nbndmax", in.nbndmax, std::numeric_limits<int>::min(), band_set::nbnd,
                     band_set::nbnd);
  }
  if (calc == "eps")
    eps_calc(in);
  else if (calc == "jdos")
    jdos_calc(in);
  else if (calc == "occ")
    occ_calc();
  else if (calc == "offdiag")
    offdiag_calc(in);
  else
    errore("epsilon", "invalid CALCULATION = " + calc, 1);
  stop_clock(calc);

  if (io_roles.image_io) edit::writef(out, "(/)");
  print_clock(calc);
  print_clock("dipole_calc");
  if (io_roles.image_io) edit::writef(out, "(a)", "");
  environment::environment_end("epsilon");
  // Does not return: it closes the wavefunction file and ends the process with status 0, so the
  // clocks and the closing report have to come before it.
  stop_pp();
}
