/*
 * Rebuilds a saved run's model in global state so that later code can work from it. read_file is
 * the full load: it runs read_xml_file_internal, then reads the wavefunctions and prepares the
 * nonlocal terms. read_xml_file_internal starts with read_saved_data_file, which reads sizes,
 * allocates arrays and reads the saved data, and then goes on to the density and potential.
 * Results are left in the namespaces of other modules, so the order of calls matters. Separate
 * checks refuse output paths inside the save directory and runs whose wavefunctions cannot be
 * read; the latter uses what read_file noted in loaded_buffer.
 */
#include "savedrun/read_file.hpp"

#include <algorithm>
#include <complex>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "datafile/svxml_module.hpp"
#include "datafile/xml_io_base.hpp"
#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/set_rhoc.hpp"
#include "groundstate/driver/allocate_pw.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "groundstate/paw/paw_init.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/d_matrix.hpp"
#include "structure/esm_settings.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"
#include "xc/funct.hpp"
#include "xc/kernel_table.hpp"

namespace sorvane {

namespace {

// The saved run's directory. The prefix names files inside tmp_dir: a plain name, as the
// ground-state program requires of it.
std::string save_dir_name(std::string_view routine) {
  const std::string prefix(trim_trailing(io_files::prefix));
  require_plain_prefix(prefix, routine);
  return path_inside(trim_trailing(io_files::tmp_dir), prefix + ".save", routine);
}

// The wavefunction buffer of the last full load: its file, and whether the load created it.
struct buffer_file {
  bool created = false;
  std::string path;
};
// Written by read_file and read by require_readable_wavefunctions. Before a load, created is
// false, which counts as nothing missing.
buffer_file loaded_buffer;

template <class A>
void refuse_allocated(const A& a, std::string_view name) {
  if (a.allocated())
    errore("read_xml_file", std::string(name) + " is already allocated: free the model first", 1);
}

}  // namespace

namespace read_file_steps {

// lsda is tested first and so wins over noncolin. The pairs (nspin, npol) are (2, 1), (4, 2) and
// (1, 1); the lsda case leaves current_spin as it was. npol later scales the wavefunction record
// length in read_file.
void set_spin_layout() {
  namespace sl = spin_layout;
  namespace ncm = noncollin_module;
  if (sl::lsda) {
    sl::nspin = 2, ncm::npol = 1;
  } else if (ncm::noncolin) {
    sl::nspin = 4, ncm::npol = 2, sl::current_spin = 1;
  } else {
    sl::nspin = 1, ncm::npol = 1, sl::current_spin = 1;
  }
}

// Derives the counts from nspin, so set_spin_layout must have run. An nspin of 1 or 2 is taken
// over for all three. An nspin of 4 gives nspin_mag 4, nspin_channels 1 and nspin_grad 2 with
// domag, and 1 for each of them without.
void set_spin_counts() {
  namespace sl = spin_layout;
  sl::nspin_mag = sl::nspin_channels = sl::nspin_grad = sl::nspin;
  if (sl::nspin == 4) {
    sl::nspin_channels = 1;
    if (noncollin_module::domag) {
      sl::nspin_grad = 2;
    } else {
      sl::nspin_mag = sl::nspin_grad = 1;
    }
  }
}

}  // namespace read_file_steps

void read_xml_file() { read_xml_file_internal(true); }

void read_xml_file_nobs() { read_xml_file_internal(false); }

// Reads the header and the dimensions first, because array sizes, cutoffs and grids are set from
// them, and only then the rest of the data. The band arrays cover all nkstot k points here;
// read_xml_file_internal splits them over the pools later.
void read_saved_data_file(bool with_bands) {
  namespace cb = cell_base;
  namespace ib = ions_base;
  namespace kps = kpoint_set;
  namespace bs = band_set;
  namespace sl = spin_layout;
  namespace ncm = noncollin_module;
  const std::string dirname = save_dir_name("read_xml_file");

  int ierr = 0;
  pw_restart::pw_readfile("header", ierr);
  if (ierr != 0) errore("read_xml_file", "unable to determine svxml version", std::abs(ierr));
  {
    bool lkpoint_dir = true, q_real_space = false;
    if (!xml_io_base::pp_check_file(lkpoint_dir, q_real_space))
      infomsg("read_xml_file",
              "file " + dirname + " not guaranteed to be safe for post-processing");
    run_switches::lkpoint_dir = lkpoint_dir;
    run_switches::tqr = q_real_space;
  }
  pw_restart::pw_readfile("reset", ierr);
  pw_restart::pw_readfile("dim", ierr);
  // A missing element is as much a damaged save as an unreadable one.
  if (ierr != 0) errore("read_xml_file", "problem reading file " + dirname, std::abs(ierr));
  const int nat = ib::nat;
  if (nat < 0) errore("read_xml_file", "wrong number of atoms", 1);
  if (kps::nkstot < 0 || kps::nkstot > kps::npk)
    errore("read_xml_file",
           "file " + dirname + "/" + std::string(svxml_module::data_file_name) +
               ": BRILLOUIN_ZONE/NUMBER_OF_K-POINTS gives " + std::to_string(kps::nkstot) +
               " k points, more than the " + std::to_string(kps::npk) + " the k-point arrays hold",
           1);

  refuse_allocated(ib::tau, "tau");
  refuse_allocated(bs::et, "et");
  ib::ityp = farray<int, 1>(nat);
  ib::tau = farray<double, 2>(3, nat);
  ib::if_pos = farray<int, 2>(3, nat);
  ib::if_pos.fill(1);
  ions_mover::force = farray<double, 2>(3, nat);
  ib::extfor = farray<double, 2>(3, nat);
  ib::extfor.fill(0.0);
  if (extfield::tefield) extfield::forcefield = farray<double, 2>(3, nat);
  symm_base::atom_map = farray<int, 2>(symm_base::max_sym, std::max(nat, 1));
  ktetra::tetra = farray<int, 2>(4, std::max(ktetra::ntetra, 1));

  const double ecutwfc = gvecw::ecutwfc;
  cb::tpiba = 2.0 * std::numbers::pi / cb::alat;
  cb::tpiba2 = cb::tpiba * cb::tpiba;
  gvect::ecutrho = gvecs::dual * ecutwfc;
  gvect::gcutm = gvecs::dual * ecutwfc / cb::tpiba2;
  gvecw::gcut_wave = ecutwfc / cb::tpiba2;
  gvecs::smooth_differs = gvecs::dual > 4.0;
  // With ecutwfc 30 and dual 8, ecutrho is 240 and the smooth grid stops at 4 * 30 = 120, half of
  // it; with dual 4 or less both grids share gcutm. The division by tpiba2 turns the energies into
  // squared lengths in units of 2 pi / alat.
  gvecs::gcut_smooth = gvecs::smooth_differs ? 4.0 * ecutwfc / cb::tpiba2 : gvect::gcutm;

  {
    auto& dense = fft_base::dfft_dense;
    auto& smooth = fft_base::dffts;
    dense.nr1 = run_switches::nr1, dense.nr2 = run_switches::nr2, dense.nr3 = run_switches::nr3;
    realspace_grid_init(dense, cb::at.view(), cb::bg.view(), gvect::gcutm);
    smooth.nr1 = run_switches::nr1s, smooth.nr2 = run_switches::nr2s;
    smooth.nr3 = run_switches::nr3s;
    realspace_grid_init(smooth, cb::at.view(), cb::bg.view(), gvecs::gcut_smooth);
  }

  read_file_steps::set_spin_layout();
  if (vcsmd::cell_factor == 0.0) vcsmd::cell_factor = 1.0;
  const int nbnd = bs::nbnd, nkstot = kps::nkstot;
  bs::et = farray<double, 2>(std::max(nbnd, 1), std::max(nkstot, 1));
  bs::wg = farray<double, 2>(std::max(nbnd, 1), std::max(nkstot, 1));
  bs::et.fill(0.0);
  bs::wg.fill(0.0);

  pw_restart::pw_readfile(with_bands ? "nowave" : "nowavenobs", ierr);
}

// Takes a saved run from its data file to a potential: distribution over pools, pseudopotentials,
// grids, density, then v_of_rho. Later steps read what earlier ones left in the modules, so the
// calls cannot be reordered freely.
void read_xml_file_internal(bool with_bands) {
  namespace cb = cell_base;
  namespace ib = ions_base;
  namespace kps = kpoint_set;
  namespace bs = band_set;
  namespace sl = spin_layout;
  namespace ncm = noncollin_module;
  const std::string dirname = save_dir_name("read_xml_file");
  read_saved_data_file(with_bands);
  const int nat = ib::nat;
  const int nbnd = bs::nbnd, nkstot = kps::nkstot;
  // The band work space of the iterative diagonalization: the saved bands.
  electronic_algorithms::nbnd_basis = nbnd;
  int ierr = 0;

  divide_et_impera(kps::xk.view(), kps::wk.view(), sl::kpoint_spin.view(), sl::lsda, nkstot,
                   kps::nks);
  {
    // et and wg were read with nkstot columns. The scatter takes that full table as its source
    // while it writes this pool's nks columns into et and wg, so the source is held under names of
    // its own.
    const farray<double, 2> full_et = bs::et, full_wg = bs::wg;
    const int nks = kps::nks, len = std::max(nbnd, 1);
    poolscatter(len, nkstot, full_et.view(), nks, bs::et.view());
    poolscatter(len, nkstot, full_wg.view(), nks, bs::wg.view());
  }
  if (nat > 0) symm_base::checkallsym(nat, ib::tau.view(), ib::ityp.view());

  read_file_steps::set_spin_counts();

  pw_restart::pw_readfile("pseudo", ierr);
  read_pseudo_mod::readpp(funct::get_dft_name().substr(0, 20));
  if (funct::get_inlc() > 0)
    kernel_table::initialize_kernel_table(funct::get_inlc(), trim_trailing(io_files::pseudo_dir));

  // Reset before the scan, so that a value from an earlier load does not survive. One PAW species
  // is enough to turn it on, and it then governs the one-centre set-up here and the D coefficients
  // in read_file.
  paw_variables::paw_enabled = false;
  for (int nt = 1; nt <= ib::nsp; ++nt)
    if (uspp_param::upf(nt).is_paw) paw_variables::paw_enabled = true;
  if (!magnetic_settings::lspinorb) spin_orbit::average_pp(ib::nsp);
  {
    // The Hubbard shells and offsets of a DFT+U run, from each species' element.
    std::vector<std::string> elements;
    for (int nt = 1; nt <= ib::nsp; ++nt) elements.push_back(uspp_param::upf(nt).element);
    init_lda_plus_u(elements, ncm::noncolin);
  }

  pre_init();
  allocate_fft();
  ggen(control_flags::gamma_only, cb::at.view(), cb::bg.view());
  if (esm::esm_on) {
    pw_restart::pw_readfile("esm", ierr);
    esm::esm_init();
  }
  gvect::gshells(control_flags::variable_cell);
  allocate_locpot();
  // A band calculation at k+q saved the reach |q| its augmentation table needs.
  interpolation_tables::qnorm = pw_restart::saved_qnorm;
  allocate_nlpot();
  if (paw_variables::paw_enabled) {
    paw_init::allocate_paw_internals();
    paw_init::paw_init_onecenter();
  }
  if (paw_variables::paw_enabled || ldaU::lda_plus_u)
    d_matrix(symm_base::d1.view(), symm_base::d2.view(), symm_base::d3.view());
  allocate_wfc();
  io_rho_xml::read_rho_general(scf_state::rho, sl::nspin);

  init_vloc();
  struc_fact(nat, ib::tau.view(), ib::nsp, ib::ityp.view(), gvect::ngm, gvect::g.view(),
             cb::bg.view(), fft_base::dfft_dense.nr1, fft_base::dfft_dense.nr2,
             fft_base::dfft_dense.nr3, local_potential::strf.view(), gvect::eigts1.view(),
             gvect::eigts2.view(), gvect::eigts3.view());
  setlocal();
  set_rhoc();
  // The real-space projector lists of a run saved with real_space (those of the augmentation,
  // tqr, are built where they are first needed).
  if (run_switches::real_space) {
    realus::init_realspace_vars();
    realus::betapointlist();
  }

  {
    auto& psic = local_potential::psic;
    const auto& dense = fft_base::dfft_dense;
    if (!psic.allocated()) psic = farray<std::complex<double>, 1>(dense.nnr);
    // For each spin component the density goes into the real part of psic, is transformed forward
    // in place, and its ngm coefficients are picked out through nl, which maps a G-vector index to
    // its place on the dense grid. This brings g_space into line with r_space before v_of_rho
    // receives both in rho.
    for (int is = 1; is <= sl::nspin; ++is) {
      for (int i = 1; i <= dense.nnr; ++i) psic(i) = {scf_state::rho.r_space(i, is), 0.0};
      fwfft_x("Dense", std::span<std::complex<double>>(psic.data(), psic.size()), dense);
      for (int ig = 1; ig <= gvect::ngm; ++ig) scf_state::rho.g_space(ig, is) = psic(gvect::nl(ig));
    }
  }

  pw_restart::pw_readfile("exx", ierr);

  double ehart = 0, etxc = 0, vtxc = 0, eth = 0, charge = 0;
  // The stored field energy goes into the call through etotefield and is written back afterwards.
  // The other energies and the charge are local and dropped; what the load keeps besides is v.
  double etotefield = scf_state::energy_terms.sawtooth_field;
  v_of_rho(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(),
           ehart, etxc, vtxc, eth, etotefield, charge, scf_state::v);
  scf_state::energy_terms.sawtooth_field = etotefield;
}

namespace {

// The absolute path that opening `p` reaches: every symbolic link followed, dangling ones and
// chains of them included (a file created through a dangling link lands where it points), each
// ".." taken after the link before it. A missing tail is kept as it stands. A loop of links
// gives the path as far as it got; its open fails anyway.
std::filesystem::path resolve_links(std::string_view p) {
  namespace fs = std::filesystem;
  std::string s(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();  // "dir/" is dir
  std::error_code ec;
  const fs::path start = fs::absolute(fs::path(s), ec);
  if (ec) return fs::path(s).lexically_normal();
  const fs::path rel = start.relative_path();
  std::vector<fs::path> todo(rel.begin(), rel.end());  // the components still to walk
  std::reverse(todo.begin(), todo.end());              // the next one last
  fs::path done = start.root_path();
  int links = 0;
  while (!todo.empty()) {
    const fs::path c = todo.back();
    todo.pop_back();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      done = done.parent_path();
      continue;
    }
    const fs::path next = done / c;
    if (links < 64 && fs::is_symlink(fs::symlink_status(next, ec))) {
      const fs::path target = fs::read_symlink(next, ec);
      if (!ec) {
        ++links;
        // A relative target continues from done, the directory that holds the link; an absolute
        // one starts again at the root.
        if (target.is_absolute()) done = target.root_path();
        const fs::path rest = target.relative_path();
        const std::vector<fs::path> parts(rest.begin(), rest.end());
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
        continue;
      }
    }
    done = next;
  }
  return done;
}

// True when `file` is an existing file that is also one of the files under `dir` (a hard link
// to it, or the same file reached another way): the same device and inode.
bool same_file_under(const std::filesystem::path& file, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A file with a link count of one has no second hard link to be found, so the walk through dir
  // is skipped for it.
  if (!fs::is_regular_file(file, ec) || fs::hard_link_count(file, ec) < 2 || ec) return false;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::error_code one;  // a file that cannot be compared is not the one
    if (it->is_regular_file(one) && fs::equivalent(file, it->path(), one)) return true;
  }
  return false;
}

}  // namespace

bool resolves_inside(std::string_view path, std::string_view dir) {
  // Both sides are resolved first, so the comparison is between the places they lead to. With dir
  // /t/r.save, the path /t/r.save/x gives "x" and is inside, /t/out gives "../out" and is not, and
  // the directory itself gives "." and counts as inside.
  const std::filesystem::path rel = resolve_links(path).lexically_relative(resolve_links(dir));
  return !rel.empty() && *rel.begin() != "..";
}

// Two tests are needed: the first looks at where the name leads, even if no file exists there yet,
// and the second finds an existing file outside the directory that shares its data with one inside
// through a hard link. A blank name is let through.
void refuse_output_in_save(std::string_view file, std::string_view routine,
                           std::string_view save_dir) {
  const std::string name(trim_trailing(file));
  if (name.empty()) return;
  const std::string dirname(trim_trailing(save_dir));
  if (resolves_inside(name, dirname) ||
      same_file_under(resolve_links(name), resolve_links(dirname)))
    errore(routine,
           "output file " + name + " lies inside the saved run's directory " + dirname +
               ": it would overwrite the run being read",
           1);
}

// The blank test is repeated here so that the prefix is not checked when there is no output name.
void refuse_output_in_save(std::string_view file, std::string_view routine) {
  if (trim_trailing(file).empty()) return;
  refuse_output_in_save(file, routine, save_dir_name(routine));
}

// Has to follow read_file, which sets loaded_buffer. Unless the wavefunctions are collected,
// mp_max runs over image_comm, so every process of the image must make the call or the others wait
// for it.
void require_readable_wavefunctions(std::string_view routine) {
  namespace pr = pw_restart;
  if (control_flags::collect_wfc) return;
  const MPI_Comm comm = mp_images::image_comm;
  const bool same_layout = pr::saved_nproc_image == mp_images::nproc_image &&
                           pr::saved_nproc_pool == mp_pools::nproc_pool;
  int missing = loaded_buffer.created ? 1 : 0;
  // After the maximum all processes agree: if one of four created its file, missing is 1 on all
  // four and all of them take the error path.
  mp::mp_max(missing, comm);
  if (same_layout && missing == 0) return;
  // Nothing of this load stays behind: the buffer it opened empty is removed on every process
  // before any of them stops.
  if (loaded_buffer.created) {
    std::error_code ec;
    std::filesystem::remove(loaded_buffer.path, ec);
  }
  mp::mp_barrier(comm);
  const std::string dirname = save_dir_name(routine);
  const auto layout = [](int nproc, int per_pool) {
    return std::to_string(nproc) + (nproc == 1 ? " process" : " processes") + " (" +
           std::to_string(per_pool) + " per pool)";
  };
  // The layout is reported first, because with other process counts a missing scratch file can
  // simply follow from it.
  if (!same_layout)
    errore(routine,
           "the saved run " + dirname +
               " holds no collected wavefunctions: they are the scratch files of its run on " +
               layout(pr::saved_nproc_image, pr::saved_nproc_pool) + ", which this run on " +
               layout(mp_images::nproc_image, mp_pools::nproc_pool) + " cannot read; run on " +
               layout(pr::saved_nproc_image, pr::saved_nproc_pool) +
               ", or save the ground state with wf_collect = .true.",
           1);
  errore(routine,
         "the saved run " + dirname +
             " holds no collected wavefunctions and the scratch file of its wavefunctions is "
             "missing for a process of this run (" +
             std::string(trim_trailing(io_files::tmp_dir)) +
             std::string(trim_trailing(io_files::prefix)) +
             ".wfc followed by the process number); save the ground state with wf_collect = "
             ".true.",
         1);
}

// The wavefunction buffer must be open before "wave" is read. It is closed again at the end, so a
// caller that needs the buffer has to reopen it.
void read_file() {
  const std::string dirname = save_dir_name("read_file");
  if (io_roles.image_io)
    edit::writef(io_roles.out_unit, "(/,5X,\"Reading data from directory:\",/,5X,A)", dirname);
  read_xml_file_internal(true);

  auto& wfc = work_buffers::wfc;
  io_files::wfc_dir = io_files::tmp_dir;
  const int io_level = 1;
  // The cast makes the product a long rather than an int. With 8 bands, npwx 1000 and npol 2,
  // nword is 16000.
  wfc.nword = static_cast<long>(band_set::nbnd) * kpoint_basis::npwx * noncollin_module::npol;
  bool existed = false;
  buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, io_level, &existed,
                       trim_trailing(io_files::tmp_dir));
  wfc.opened = true;
  // A file that did not exist before was created by the open, which is how a missing scratch file
  // is recognised later. Its name is asked for while the unit is still open.
  loaded_buffer = {.created = !existed, .path = file_units::inquire(wfc.unit).name};
  int ierr = 0;
  pw_restart::pw_readfile("wave", ierr);

  init_us_1();
  if (paw_variables::paw_enabled) {
    // The one-centre D coefficients of the saved projection sums, screened below by newd.
    uspp::becsum = scf_state::rho.becsum;
    paw_onecenter::paw_potential(uspp::becsum.view(), paw_variables::ddd_paw.view());
  }
  // The real-space projector lists were built with the model.
  if (run_switches::real_space && io_roles.image_io)
    edit::writef(io_roles.out_unit, "(5x,'Real space initialisation completed')");
  newd();
  // "KEEP" leaves the file on disk, even one that this load created;
  // require_readable_wavefunctions removes that one when it refuses the run.
  buffers::close_buffer(wfc.unit, "KEEP");
  wfc.opened = false;
}

}  // namespace sorvane
