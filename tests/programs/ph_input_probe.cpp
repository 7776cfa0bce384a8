// Runs the phonon input reader on the input named with -i (images allowed) and reports, from
// the root of the run, lines "PROBE <name> <value>": digest_equal (1 when every process holds
// the same input state as the root), phonon_dir_images (the number of distinct phonon
// directories over the processes), and a few values of the state.
#include <mpi.h>

#include <cstdio>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>

#include "phonon/driver/phcom.hpp"
#include "phonon/driver/phq_readin.hpp"
#include "platform/edit_format.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;

namespace {

// Turns a sequence of values into one text, so that two processes' states can be compared by
// comparing two strings.
struct digest {
  std::ostringstream s;
  // Hexadecimal output shows a double exactly. With the default six digits, 0.1 and 0.1000000001
  // would both print as 0.1 and a difference between processes would go unnoticed.
  digest() { s << std::hexfloat; }
  template <class T>
  digest& operator<<(const T& v) {
    // The bar closes each value, so neighbours cannot run together: 1 then 23 gives "1|23|", while
    // 12 then 3 gives "12|3|".
    s << v << '|';
    return *this;
  }
  // std::array has no stream output of its own. This overload is more specialised than the general
  // one, so arrays land here and are written element by element.
  template <class T, std::size_t N>
  digest& operator<<(const std::array<T, N>& a) {
    for (const T& v : a) s << v << ',';
    s << '|';
    return *this;
  }
  template <class A>
  digest& all(const A& a) {
    // The allocation flag goes first, so an unallocated array ("0:|") differs from an allocated
    // one without elements ("1:|"); elements are read only when the array is allocated.
    s << a.allocated() << ':';
    if (a.allocated())
      for (const auto& v : a) s << v << ',';
    s << '|';
    return *this;
  }
};

// Everything the reader sets that must be the same on every process of the run.
std::string input_state() {
  namespace cp = control_ph;
  namespace rm = ramanm;
  namespace ep = el_phon;
  namespace ds = dfile_star;
  // The phonon directory is not part of the digest: main counts its distinct values instead, so a
  // difference there leaves digest_equal at 1.
  digest d;
  d << cp::tr2_ph << cp::alpha_mix << cp::niter_ph << cp::nmix_ph << cp::iverbosity
    << cp::max_seconds << cp::epsil << cp::trans << cp::zue << cp::zeu << cp::reduce_io << cp::ldisp
    << cp::recover << cp::asr << cp::lrpa << cp::lnoloc << cp::ldiag << cp::search_sym << cp::lqdir
    << cp::only_init << cp::only_wfc << cp::qplot << cp::low_directory_check << cp::modenum
    << cp::start_irr << cp::last_irr << cp::start_q << cp::last_q << cp::nk1 << cp::nk2 << cp::nk3
    << cp::k1 << cp::k2 << cp::k3 << cp::outdir << cp::title << cp::lgamma_gamma
    << cp::noncolin_magnetic << cp::new_k_grid << cp::saved_tmp_dir << cp::recover_code_read;
  d << rm::lraman << rm::elop << rm::eth_rps << rm::eth_ns << rm::dek;
  d << output::fildyn << output::fildvscf << output::fildrho << output::fildvscf_base
    << output::dyn_xml;
  d << ep::electron_phonon << ep::elph << ep::elph_simple << ep::elph_wannier << ep::elph_yambo
    << ep::dvscf_yambo << ep::elph_nbnd_min << ep::elph_nbnd_max << ep::el_ph_ngauss
    << ep::el_ph_nsigma << ep::el_ph_sigma;
  d << freq_ph::fpol << freq_ph::nfreq;
  d.all(freq_ph::fiu);
  for (const ds::open_star_descriptor* s : {&ds::drho_star, &ds::dvscf_star})
    d << s->open << s->pat << s->dir << s->basis << s->ext;
  d << disp::nq1 << disp::nq2 << disp::nq3 << disp::nqs;
  d << qpoint::xq << qpoint::lgamma;
  d << partial::nat_todo << partial::nat_todo_input;
  d.all(partial::atomo);
  d.all(save_ph::atomo_save);
  d << save_ph::nat_todo_saved << save_ph::search_sym_saved;
  d << ions_base::amass << io_files::prefix << io_files::tmp_dir;
  return d.s.str();
}

}  // namespace

int main() {
  mp_global::mp_startup({.start_images = true});
  environment::environment_start("VIBRAX");
  phq_readin();

  // Compare every process's state with the root's.
  std::string mine = input_state();
  // The text length may differ between processes. The broadcast replaces it with the root's, so
  // every process sizes its receive buffer for the root's text.
  int length = static_cast<int>(mine.size());
  MPI_Bcast(&length, 1, MPI_INT, 0, mp_world::run_comm);
  std::string root(static_cast<std::size_t>(length), ' ');
  if (mp_world::world_rank == 0) root = mine;
  MPI_Bcast(root.data(), length, MPI_CHAR, 0, mp_world::run_comm);
  // String comparison covers length as well as content, and the maximum over the processes becomes
  // 1 as soon as one of them differs.
  int differ = root != mine ? 1 : 0, any = 0;
  MPI_Allreduce(&differ, &any, 1, MPI_INT, MPI_MAX, mp_world::run_comm);

  // The phonon directories of all processes.
  std::string dir = fixed_text(control_ph::phonon_dir, 256);
  // The gather takes the same count from every process, hence slots of 256 characters; the entry
  // of rank 2 starts at character 512.
  std::string all(256 * static_cast<std::size_t>(mp_world::nproc), ' ');
  MPI_Allgather(dir.data(), 256, MPI_CHAR, all.data(), 256, MPI_CHAR, mp_world::run_comm);
  std::set<std::string> dirs;
  // The set merges equal entries: four processes using two directories between them give a size of
  // 2.
  for (int p = 0; p < mp_world::nproc; ++p) dirs.insert(all.substr(256 * p, 256));

  // The broadcasts, the reduction and the gather above are collective, so they stay outside this
  // branch, which only prints.
  if (mp_world::world_rank == 0) {
    const int o = io_roles.out_unit;
    edit::writef(o, "(a,i0)", "PROBE digest_equal ", any == 0 ? 1 : 0);
    edit::writef(o, "(a,i0)", "PROBE phonon_dir_images ", static_cast<int>(dirs.size()));
    edit::writef(o, "(a,i0)", "PROBE iverbosity ", control_ph::iverbosity);
    edit::writef(o, "(a,i0)", "PROBE nat_todo ", partial::nat_todo);
    edit::writef(o, "(a,i0)", "PROBE dyn_xml ", output::dyn_xml ? 1 : 0);
    edit::writef(o, "(a,a)", "PROBE fildyn ", std::string(trim_trailing(output::fildyn)));
    edit::writef(o, "(a,a)", "PROBE drho_dir ",
                 std::string(trim_trailing(dfile_star::drho_star.dir)));
    edit::writef(o, "(a,a)", "PROBE dvscf_dir ",
                 std::string(trim_trailing(dfile_star::dvscf_star.dir)));
    edit::writef(o, "(a,a)", "PROBE drho_ext ",
                 std::string(trim_trailing(dfile_star::drho_star.ext)));
    edit::writef(o, "(a,a)", "PROBE dvscf_ext ",
                 std::string(trim_trailing(dfile_star::dvscf_star.ext)));
    char sigma[64];
    // Seventeen significant digits are enough to recover the same double from the printed text.
    std::snprintf(sigma, sizeof sigma, "%.17g", el_phon::el_ph_sigma);
    edit::writef(o, "(a,a)", "PROBE el_ph_sigma ", std::string(sigma));
  }
  mp_global::mp_global_end();
  return 0;
}
