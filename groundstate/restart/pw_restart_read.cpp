// The data-directory reader pw_readfile and read_config_from_file (pw_restart.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "datafile/svxml_bands_info.hpp"
#include "datafile/svxml_cell_ions.hpp"
#include "datafile/svxml_eigenvalues.hpp"
#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "datafile/svxml_occupations.hpp"
#include "datafile/svxml_symmetry.hpp"
#include "datafile/svxml_xc.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "groundstate/restart/pw_restart_kpoints.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/pseudo_files.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/esm_settings.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "toolkit/strata_unit.hpp"
#include "xc/funct.hpp"

namespace sorvane::pw_restart {

namespace {

namespace svx = svxml_module;
constexpr double deg_to_rad = std::numbers::pi / 180.0;
constexpr double two_pi = 6.283185307179586;

int root() { return io_roles.image_io_rank; }
MPI_Comm comm() { return mp_images::image_comm; }
bool ionode() { return io_roles.image_io; }
template <class V>
void bcast(V& v) {
  // Everything the reader shares goes from the image's I/O process to the rest of the image, so
  // all processes of the image must make these calls in the same order.
  mp::mp_bcast(v, root(), comm());
}
void bcast_status(int& ierr) { bcast(ierr); }

// The status of a step: positive stops the run with the step's message.
void check(int ierr, std::string_view message) {
  // Zero and negative statuses pass through; a negative one is left for the caller, where
  // pw_readfile closes the file and returns.
  if (ierr > 0) errore("pw_readfile", message, ierr);
}

void bcast_strings(std::span<std::string> s) {
  // The strings are copied into a vector for the broadcast and then back, so the caller's storage
  // keeps its place and its length on every process.
  std::vector<std::string> v(s.begin(), s.end());
  mp::mp_bcast(v, root(), comm());
  std::copy(v.begin(), v.end(), s.begin());
}

void read_cell(int& ierr) {
  namespace cb = cell_base;
  std::string bravais, es_corr;
  std::array<double, 6> celldm{};
  double alat = 0;
  std::array<double, 3> a1{}, a2{}, a3{};
  bool lmovecell = false;
  double cell_factor = 1.0;
  if (ionode()) {
    svx::svxml_read_cell({.bravais_lattice = &bravais,
                          .celldm = celldm,
                          .alat = &alat,
                          .a1 = a1,
                          .a2 = a2,
                          .a3 = a3,
                          .es_corr = &es_corr},
                         ierr);
  }
  // The status is shared before it is tested, so all processes leave together and none is left
  // waiting in a later broadcast.
  bcast_status(ierr);
  if (ierr > 0) return;
  if (ionode() && ierr == 0) {
    auto& iso = isolated_systems::makov_payne_on;
    const std::string c(trim_trailing(es_corr));
    // Each known name switches one correction on and the others off, and None switches all three
    // off. Any other text leaves the flags as they were.
    if (c == "ESM") {
      esm::esm_on = true, iso = false, isolated_systems::martyna_tuckerman_on = false;
    } else if (c == "Makov-Payne") {
      esm::esm_on = false, iso = true, isolated_systems::martyna_tuckerman_on = false;
    } else if (c == "Martyna-Tuckerman") {
      esm::esm_on = false, iso = false, isolated_systems::martyna_tuckerman_on = true;
    } else if (c == "None") {
      esm::esm_on = false, iso = false, isolated_systems::martyna_tuckerman_on = false;
    }
    // The position in this table defines ibrav: \"cubic I (bcc)\" is third and gives 3. The order
    // must therefore not be changed.
    static const char* const names[] = {"cubic P (sc)",
                                        "cubic F (fcc)",
                                        "cubic I (bcc)",
                                        "Hexagonal and Trigonal P",
                                        "Trigonal R",
                                        "Tetragonal P (st)",
                                        "Tetragonal I (bct)",
                                        "Orthorhombic P",
                                        "Orthorhombic base-centered(bco)",
                                        "Orthorhombic face-centered",
                                        "Orthorhombic body-centered",
                                        "Monoclinic P",
                                        "Monoclinic base-centered",
                                        "Triclinic P"};
    // Stays 0 when the name matches no entry; the lattice is then described by its vectors alone.
    cb::ibrav = 0;
    for (int i = 0; i < 14; ++i)
      if (trim_trailing(bravais) == names[i]) cb::ibrav = i + 1;
    cb::celldm = celldm;
    cb::alat = alat;
    // The vectors are divided by alat, since at is kept in units of it: with alat 10, a vector (0,
    // 5, 5) becomes (0, 0.5, 0.5).
    for (int k = 0; k < 3; ++k) {
      cb::at(k + 1, 1) = a1[k] / alat;
      cb::at(k + 1, 2) = a2[k] / alat;
      cb::at(k + 1, 3) = a3[k] / alat;
    }
    cb::tpiba = two_pi / alat;
    cb::tpiba2 = cb::tpiba * cb::tpiba;
    const auto col = [](farray<double, 2>& m, int j) { return std::span<double, 3>(&m(1, j), 3); };
    // The volume and the reciprocal vectors are derived from at, so they come after it has been
    // filled.
    volume(alat, col(cb::at, 1), col(cb::at, 2), col(cb::at, 3), cb::omega);
    recips(col(cb::at, 1), col(cb::at, 2), col(cb::at, 3), col(cb::bg, 1), col(cb::bg, 2),
           col(cb::bg, 3));
    svx::svxml_read_moving_cell(lmovecell, cell_factor, ierr);
  }
  bcast_status(ierr);
  if (ierr > 0) return;
  // The derived values are broadcast too instead of being computed again, which gives every
  // process the same numbers to the last bit.
  bcast(cb::ibrav);
  bcast(cb::alat);
  bcast(cb::celldm);
  bcast(cb::tpiba);
  bcast(cb::tpiba2);
  bcast(cb::omega);
  bcast(cb::at);
  bcast(cb::bg);
  bcast(isolated_systems::makov_payne_on);
  bcast(isolated_systems::martyna_tuckerman_on);
  bcast(esm::esm_on);
  bcast(lmovecell);
  // This takes over the saved run's flag. read_config_from_file puts the present run's own value
  // back after its read.
  control_flags::variable_cell = lmovecell;
  if (lmovecell) {
    // The factor is meaningful only for a moving cell; a fixed cell gets 1.0, whatever value was
    // set before.
    bcast(cell_factor);
    vcsmd::cell_factor = cell_factor;
  } else {
    vcsmd::cell_factor = 1.0;
  }
  io_files::title = std::string(75, ' ');
  // Set only after the values have reached all processes; read_ions refuses to run without it.
  lread.cell = true;
}

void read_planewaves(int& ierr) {
  double ecutwfc = 0, ecutrho = 0, dual = 0;
  int npwx = 0, ngm = 0, ngms = 0;
  // Entries 0 to 2 are the dense grid, entries 3 to 5 the smooth one.
  std::array<int, 6> nr{};
  bool gamma = false;
  if (ionode())
    svx::svxml_read_planewaves({.ecutwfc = &ecutwfc,
                                .ecutrho = &ecutrho,
                                .npwx = &npwx,
                                .gamma_only = &gamma,
                                .nr1 = &nr[0],
                                .nr2 = &nr[1],
                                .nr3 = &nr[2],
                                .ngm = &ngm,
                                .nr1s = &nr[3],
                                .nr2s = &nr[4],
                                .nr3s = &nr[5],
                                .ngms = &ngms},
                               ierr);
  bcast_status(ierr);
  if (ierr > 0) return;
  if (ionode()) {
    // Hartree to Rydberg. Cut-offs of 20 and 80 in the file become 40 and 160, and dual is 4; the
    // ratio itself does not depend on the unit.
    ecutwfc *= 2.0;
    ecutrho *= 2.0;
    dual = ecutrho / ecutwfc;
  }
  bcast(ecutwfc);
  bcast(ecutrho);
  bcast(dual);
  bcast(npwx);
  bcast(gamma);
  bcast(nr);
  bcast(ngm);
  bcast(ngms);
  gvecw::ecutwfc = ecutwfc;
  gvect::ecutrho = ecutrho;
  gvecs::dual = dual;
  // Kept apart from the npwx of this run, which depends on how the plane waves are distributed
  // now.
  saved_npwx = npwx;
  control_flags::gamma_only = gamma;
  // The grid sizes the FFT set-up starts from; grids already built keep their layout.
  run_switches::nr1 = nr[0], run_switches::nr2 = nr[1], run_switches::nr3 = nr[2];
  run_switches::nr1s = nr[3], run_switches::nr2s = nr[4], run_switches::nr3s = nr[5];
  auto& d = fft_base::dfft_dense;
  auto& s = fft_base::dffts;
  if (d.nnr == 0) d.nr1 = nr[0], d.nr2 = nr[1], d.nr3 = nr[2];
  if (s.nnr == 0) s.nr1 = nr[3], s.nr2 = nr[4], s.nr3 = nr[5];
  gvect::ngm_g = ngm;
  gvecs::ngms_g = ngms;
  lread.pw = true;
}

void read_ions(const std::string& dirname, int& ierr) {
  namespace ib = ions_base;
  // The positions are divided by alat further down, so the cell has to be known. The case
  // \"pseudo\" reads no cell itself and therefore needs an earlier case that did.
  if (!lread.cell) errore("read_ions", "read cell first", 1);
  io_files::pseudo_dir_saved = fixed_text(trimcheck(dirname), io_files::name_length);
  int nat = 0, nsp = 0;
  // Sized for the largest number of species, so these arrays have the same length on all processes
  // before nsp is known to them.
  std::vector<std::string> atm(ib::ntypx), psfile(ib::ntypx);
  std::vector<double> amass(ib::ntypx, 0.0);
  farray<double, 2> tau;
  farray<int, 2> if_pos;
  std::vector<int> ityp;
  std::string pseudo_dir;
  if (ionode()) {
    // The counts first, to size the arrays.
    svx::svxml_read_ions({.nsp = &nsp, .nat = &nat}, ierr);
    // More species than the tables can hold counts as a read error; the second read, which fills
    // spans of nsp entries, is then skipped.
    if (ierr == 0 && nsp > ib::ntypx) ierr = 1;
    if (ierr == 0) {
      tau = farray<double, 2>(3, std::max(nat, 1));
      if_pos = farray<int, 2>(3, std::max(nat, 1));
      ityp.assign(static_cast<std::size_t>(std::max(nat, 1)), 0);
      svx::svxml_read_ions({.atm = std::span(atm.data(), nsp),
                            .ityp = std::span(ityp.data(), nat),
                            .psfile = std::span(psfile.data(), nsp),
                            .amass = std::span(amass.data(), nsp),
                            .tau = tau.view(),
                            .if_pos = if_pos.view(),
                            .pseudo_dir = &pseudo_dir},
                           ierr);
      // The file gives the positions in the length unit of the cell vectors; the run keeps them in
      // units of alat.
      for (std::size_t i = 0; i < tau.size(); ++i) tau.data()[i] /= cell_base::alat;
    }
  }
  bcast_status(ierr);
  if (ierr > 0) return;
  bcast(nat);
  bcast(nsp);
  // The other processes learn the counts from the broadcasts just above and only then can make
  // arrays of matching size for the ones that follow.
  if (!ionode()) {
    tau = farray<double, 2>(3, std::max(nat, 1));
    if_pos = farray<int, 2>(3, std::max(nat, 1));
    ityp.assign(static_cast<std::size_t>(std::max(nat, 1)), 0);
  }
  bcast_strings(std::span(atm.data(), ib::ntypx));
  bcast(amass);
  bcast_strings(std::span(psfile.data(), ib::ntypx));
  bcast(pseudo_dir);
  bcast(ityp);
  bcast(tau);
  bcast(if_pos);
  ib::nat = nat;
  ib::nsp = nsp;
  // Only the nsp species in use are copied; entries beyond them keep their old content. The texts
  // are brought to the fixed widths of the run's tables.
  for (int i = 0; i < nsp; ++i) {
    ib::atm[i] = fixed_text(atm[i], 3);
    ib::amass[i] = amass[i];
    io_files::species_file[i] = fixed_text(psfile[i], io_files::name_length);
  }
  saved_pseudo_dir = pseudo_dir;
  // The extent of tau stands for all three arrays, which are allocated together here. Arrays of
  // the right size are kept and only overwritten.
  if (!ib::tau.allocated() || ib::tau.extent(2) != nat) {
    ib::tau = farray<double, 2>(3, nat);
    ib::ityp = farray<int, 1>(nat);
    ib::if_pos = farray<int, 2>(3, nat);
  }
  for (int a = 1; a <= nat; ++a) {
    ib::ityp(a) = ityp[static_cast<std::size_t>(a - 1)];
    for (int k = 1; k <= 3; ++k) ib::tau(k, a) = tau(k, a), ib::if_pos(k, a) = if_pos(k, a);
  }
  lread.ions = true;
}

void read_spin(int& ierr) {
  svx::svxml_spin_values v;
  if (ionode()) svx::svxml_read_spin(&v, ierr);
  check(ierr, "error reading spin in xml data file");
  // Collinear spin gives 2, noncollinear 4 and anything else 1. Only the I/O process has the
  // file's values at this point, so its result replaces the others in the broadcast below.
  int nspin = v.lsda ? 2 : v.noncolin ? 4 : 1;
  bcast(v.lsda);
  bcast(v.noncolin);
  bcast(v.npol);
  bcast(v.lspinorb);
  bcast(v.domag);
  bcast(nspin);
  spin_layout::lsda = v.lsda;
  noncollin_module::noncolin = v.noncolin;
  noncollin_module::npol = v.npol;
  noncollin_module::lspinorb = v.lspinorb;
  noncollin_module::domag = v.domag;
  spin_layout::nspin = nspin;
  lread.spin = true;
}

void read_magnetization(int& ierr) {
  namespace ms = magnetic_settings;
  const int n = ms::ntypx;
  bool found = false, two_fermi = false;
  int i_cons = 0;
  double ef_up = 0, ef_dw = 0, nelup = 0, neldw = 0, lambda = 0;
  std::array<double, ms::ntypx> sm{}, a1{}, a2{};
  farray<double, 2> mcons(3, n);
  mcons = 0.0;
  std::array<double, 3> bfield{};
  if (ionode()) {
    svx::svxml_read_magnetization({.starting_magnetization = fview<double, 1>(sm.data(), n),
                                   .angle1 = fview<double, 1>(a1.data(), n),
                                   .angle2 = fview<double, 1>(a2.data(), n),
                                   .two_fermi_energies = &two_fermi,
                                   .i_cons = &i_cons,
                                   .mcons = mcons.view(),
                                   .bfield = fview<double, 1>(bfield.data(), 3),
                                   .ef_up = &ef_up,
                                   .ef_dw = &ef_dw,
                                   .nelup = &nelup,
                                   .neldw = &neldw,
                                   .lambda = &lambda,
                                   .found = &found},
                                  ierr);
    // The file keeps the angles in degrees, the run in radians: 90 becomes about 1.5708.
    for (int i = 0; i < n; ++i) a1[i] *= deg_to_rad, a2[i] *= deg_to_rad;
    // The two Fermi energies are converted from Hartree to Rydberg; without separate energies they
    // are not in use and stay as read.
    if (two_fermi) ef_up *= 2.0, ef_dw *= 2.0;
  }
  check(ierr, "error reading magnetization in xml data file");
  bcast(found);
  // If the section is absent, the present magnetic settings are left alone.
  if (found) {
    bcast(sm), bcast(a1), bcast(a2), bcast(two_fermi), bcast(i_cons), bcast(mcons);
    bcast(bfield), bcast(nelup), bcast(neldw), bcast(ef_up), bcast(ef_dw), bcast(lambda);
    ms::starting_magnetization = sm;
    ms::angle1 = a1;
    ms::angle2 = a2;
    band_set::two_fermi = two_fermi;
    ms::i_cons = i_cons;
    ms::cons_targets = mcons;
    ms::ext_bfield = bfield;
    kpoint_set::nelup = nelup;
    kpoint_set::neldw = neldw;
    scf_state::energy_terms.fermi_up = ef_up;
    scf_state::energy_terms.fermi_down = ef_dw;
    ms::lambda = lambda;
  }
  // Set even when nothing was found, so the section is not looked up again until a reset.
  lread.init_mag = true;
}

void read_xc(int& ierr) {
  namespace du = ldaU;
  namespace dp = dispersion;
  // The views passed to the reader have nsp entries, and nsp is set by read_ions.
  if (!lread.ions) errore("read_xc", "read ions first", 1);
  const int nsp = ions_base::nsp;
  // These two start from the present settings, so a file that does not give them changes nothing.
  std::string dft, u_projection = du::u_projection, vdw = dp::vdw_table_name;
  bool ldau = false, acfdt = false, llondon = false, lxdm = false, ts = false, ts_iso = false;
  int kind = 0, lmax = 0, inlc = 0;
  std::array<int, du::ntypx> hl{};
  std::array<double, du::ntypx> hu{}, hj0{}, ha{}, hb{};
  farray<double, 2> hj(3, du::ntypx);
  hj = 0.0;
  double s6 = 0, rcut = 0;
  if (ionode())
    svx::svxml_read_xc({.dft = &dft,
                        .lda_plus_u = &ldau,
                        .lda_plus_u_kind = &kind,
                        .u_projection = &u_projection,
                        .hubbard_lmax = &lmax,
                        .hubbard_l = fview<int, 1>(hl.data(), nsp),
                        .hubbard_u = fview<double, 1>(hu.data(), nsp),
                        .hubbard_j = fview<double, 2>(hj.data(), 3, nsp),
                        .hubbard_j0 = fview<double, 1>(hj0.data(), nsp),
                        .hubbard_alpha = fview<double, 1>(ha.data(), nsp),
                        .hubbard_beta = fview<double, 1>(hb.data(), nsp),
                        .inlc = &inlc,
                        .vdw_table_name = &vdw,
                        .acfdt = &acfdt,
                        .llondon = &llondon,
                        .london_s6 = &s6,
                        .london_rcut = &rcut,
                        .lxdm = &lxdm,
                        .ts_vdw = &ts,
                        .ts_vdw_isolated = &ts_iso},
                       ierr);
  check(ierr, "error reading XC functional in xml data file");
  // The switches go out first, because they decide on every process which of the later broadcasts
  // take place.
  bcast(dft), bcast(ldau), bcast(inlc), bcast(llondon), bcast(lxdm), bcast(ts);
  du::lda_plus_u = ldau;
  if (ldau) {
    // The arrays are broadcast at full length; entries for species beyond nsp are the zeros they
    // were created with.
    bcast(kind), bcast(lmax), bcast(hl), bcast(u_projection), bcast(hu), bcast(hj);
    bcast(hj0), bcast(ha), bcast(hb);
    du::lda_plus_u_kind = kind;
    du::hubbard_lmax = lmax;
    du::hubbard_l = hl;
    du::u_projection = fixed_text(u_projection, 30);
    du::hubbard_u = hu;
    du::hubbard_j = hj;
    du::hubbard_j0 = hj0;
    du::hubbard_alpha = ha;
    du::hubbard_beta = hb;
  }
  // For other values of inlc the present table name stays in place.
  if (inlc == 1 || inlc == 2) {
    bcast(vdw);
    dp::vdw_table_name = fixed_text(vdw, 256);
  }
  dp::vdw_london = llondon;
  if (llondon) {
    bcast(s6), bcast(rcut);
    dp::london_s6 = s6;
    dp::london_rcut = rcut;
  }
  dp::vdw_xdm = lxdm;
  dp::vdw_ts = ts;
  if (ts) {
    bcast(ts_iso);
    dp::ts_vdw_isolated = ts_iso;
  }
  bcast(acfdt);
  // This replaces whatever functional name was read from the file, and must come before the name
  // is put into force on the next line.
  if (acfdt) dft = "NOX-NOC";
  funct::enforce_input_dft(trim_trailing(dft), true);
  lread.xc = true;
}

void read_occupations(int& ierr) {
  namespace bs = band_set;
  // One column for nspin 1 and 4, two for nspin 2. The value comes from read_spin, which
  // pw_readfile runs earlier in the same group.
  const int ncol = spin_layout::nspin == 4 ? 1 : spin_layout::nspin;
  if (ionode() && !bs::f_inp.allocated()) {
    bs::f_inp = farray<double, 2>(std::max(bs::nbnd, 1), ncol);
    bs::f_inp = 0.0;
  }
  bool lgauss = false, ltetra = false, tfixed = false;
  int ngauss = 0, ntetra = 0, nup = 0, ndw = 0;
  double degauss = 0;
  farray<int, 2> tetra;
  if (ionode()) {
    // Tetrahedra first counted, then read into an array of their size.
    svx::svxml_read_occ({.ltetra = &ltetra, .ntetra = &ntetra}, ierr);
    if (ierr == 0) {
      if (ltetra) tetra = farray<int, 2>(4, std::max(ntetra, 1));
      // This second call asks for the remaining values; without tetrahedra it passes an empty view
      // in place of the array.
      svx::svxml_read_occ({.lgauss = &lgauss,
                           .ngauss = &ngauss,
                           .degauss = &degauss,
                           .ltetra = &ltetra,
                           .ntetra = &ntetra,
                           .tetra = ltetra ? tetra.view() : fview<int, 2>{},
                           .tfixed_occ = &tfixed,
                           .nstates_up = &nup,
                           .nstates_down = &ndw,
                           .input_occ = bs::f_inp.view()},
                          ierr);
    }
  }
  bcast_status(ierr);
  check(ierr, "error reading occupation numbers in xml data file");
  std::string name = std::string(32, ' ');
  if (ionode()) {
    // The file gives the index, the run also keeps a readable name. It is chosen on the I/O
    // process only and broadcast together with the index and the width.
    if (lgauss) {
      switch (ngauss) {
        case 0:
          name = fixed_text("gaussian", 32);
          break;
        case 1:
          name = fixed_text("Methfessel-Paxton", 32);
          break;
        case -1:
          name = fixed_text("Marzari-Vanderbilt", 32);
          break;
        case -99:
          name = fixed_text("Fermi-Dirac", 32);
          break;
        default:
          errore("read_occupations", "wrong smearing index", std::abs(1000 + ngauss));
      }
      // Hartree to Rydberg, so a width of 0.01 in the file becomes 0.02.
      degauss *= 2.0;
    } else {
      ngauss = 0;
      degauss = 0.0;
    }
    if (!ltetra) ntetra = 0;
    // The array made above was only needed to receive input occupations; without fixed occupations
    // it is released again.
    if (!tfixed) bs::f_inp = farray<double, 2>();
  }
  bcast(lgauss);
  bs::smearing_on = lgauss;
  if (lgauss) {
    bcast(ngauss), bcast(degauss), bcast(name);
    bs::smearing_kind = ngauss;
    bs::degauss = degauss;
    bs::smearing_name = name;
  } else {
    // Kind and width are cleared, so no smearing from an earlier setting remains.
    bs::smearing_kind = 0;
    bs::degauss = 0.0;
  }
  bcast(ltetra);
  bs::tetrahedra_on = ltetra;
  if (ltetra) {
    bcast(ntetra);
    // The I/O process already holds the filled array; the others create theirs with the same shape
    // for the broadcast.
    if (!ionode()) tetra = farray<int, 2>(4, std::max(ntetra, 1));
    bcast(tetra);
    ktetra::ntetra = ntetra;
    ktetra::tetra = tetra;
  } else {
    ktetra::ntetra = 0;
  }
  bcast(tfixed);
  bs::fixed_occupations = tfixed;
  if (tfixed) {
    // Only the I/O process is sure to have the array, so its shape is sent first. The zeros that
    // other processes may enter here are overwritten.
    std::array<int, 2> shape = {bs::f_inp.allocated() ? static_cast<int>(bs::f_inp.extent(1)) : 0,
                                bs::f_inp.allocated() ? static_cast<int>(bs::f_inp.extent(2)) : 0};
    bcast(nup), bcast(ndw), bcast(shape);
    if (!ionode()) bs::f_inp = farray<double, 2>(shape[0], shape[1]);
    bcast(bs::f_inp);
  }
  lread.occ = true;
}

void read_bz(int& ierr) {
  namespace kps = kpoint_set;
  namespace sk = start_k;
  int nks = 0, k1 = 0, k2 = 0, k3 = 0, nk1 = 0, nk2 = 0, nk3 = 0, nks_start = 0;
  double qnorm = 0;
  if (ionode()) {
    // Old starting lists are dropped first; the reader receives pointers to the arrays themselves,
    // as their length is not known beforehand.
    sk::start_xk = farray<double, 2>();
    sk::start_wk = farray<double, 1>();
    svx::svxml_read_bz({.nks = &nks,
                        .xk = kps::xk.view(),
                        .wk = kps::wk.view(),
                        .k1 = &k1,
                        .k2 = &k2,
                        .k3 = &k3,
                        .nk1 = &nk1,
                        .nk2 = &nk2,
                        .nk3 = &nk3,
                        .nks_start = &nks_start,
                        .xk_start = &sk::start_xk,
                        .wk_start = &sk::start_wk,
                        .qnorm = &qnorm},
                       ierr);
    // The file lists each point once, and the spin-down copies are appended here. With 4 points,
    // entries 5 to 8 repeat 1 to 4 and nks becomes 8. lsda must be known by then, from read_spin
    // or read_dim.
    if (ierr == 0 && spin_layout::lsda) {
      for (int i = 1; i <= nks; ++i) {
        kps::wk(i + nks) = kps::wk(i);
        for (int c = 1; c <= 3; ++c) kps::xk(c, i + nks) = kps::xk(c, i);
      }
      nks *= 2;
    }
  }
  check(ierr, "error reading Brillouin Zone in xml data file");
  bcast(nks);
  bcast(kps::xk);
  bcast(kps::wk);
  // Six integers packed for one broadcast: the divisions first, then the shifts. The assignments
  // below unpack them in the same order.
  std::array<int, 6> grid = {nk1, nk2, nk3, k1, k2, k3};
  bcast(grid);
  bcast(qnorm);
  bcast(nks_start);
  kps::nkstot = nks;
  sk::nk1 = grid[0], sk::nk2 = grid[1], sk::nk3 = grid[2];
  sk::k1 = grid[3], sk::k2 = grid[4], sk::k3 = grid[5];
  saved_qnorm = qnorm;
  sk::start_nks = nks_start;
  // With no starting points there is nothing to size or send.
  if (nks_start > 0) {
    if (!ionode()) {
      sk::start_xk = farray<double, 2>(3, nks_start);
      sk::start_wk = farray<double, 1>(nks_start);
    }
    bcast(sk::start_xk);
    bcast(sk::start_wk);
  }
  // The rotations are shared here too, because a case such as \"dim\" reads the k points without
  // the symmetry section.
  bcast(symm_base::nrot);
  bcast(symm_base::s);
  bcast_strings(symm_base::op_name);
  lread.bz = true;
}

void read_band_structure(const std::string& dirname, int& ierr) {
  namespace bs = band_set;
  namespace kps = kpoint_set;
  // The flag is tested here, not in pw_readfile, so a repeated request returns at once with the
  // status unchanged.
  if (lread.bs) return;
  // lsda decides how the eigenvalue records are laid out, and the weights from the Brillouin-zone
  // section are multiplied in below. Both sections must be in place first.
  if (!lread.spin) errore("read_band_structure", "read spin first", 1);
  if (!lread.bz) errore("read_band_structure", "read Brillouin Zone first", 1);
  svx::svxml_bands_info_values v;
  if (ionode()) svx::svxml_read_bands_info(&v, ierr);
  bcast_status(ierr);
  if (ierr > 0) return;
  const int nkstot = kps::nkstot;
  // Points per spin: 8 points with lsda are 4 for each direction.
  const int nks = spin_layout::lsda ? nkstot / 2 : nkstot;
  double ef = 0;
  bcast(v.nbnd);
  // The number of bands must match exactly, but an array with room for more k points is kept. The
  // test looks at et alone, and wg is replaced along with it.
  if (!bs::et.allocated() || bs::et.extent(1) != v.nbnd || bs::et.extent(2) < nkstot) {
    bs::et = farray<double, 2>(std::max(v.nbnd, 1), std::max(nkstot, 1));
    bs::wg = farray<double, 2>(std::max(v.nbnd, 1), std::max(nkstot, 1));
  }
  if (ionode()) {
    // With two Fermi energies the single one is set to 0; the separate values are taken from the
    // magnetization section. Otherwise Hartree becomes Rydberg.
    ef = v.two_fermi_energies ? 0.0 : 2.0 * v.ef;
    // The eigenvalue records sit beside the main file, under its name with \".eig\" added.
    const std::string companion = dirname + "/" + std::string(svx::data_file_name) + ".eig";
    farray<int, 1> isk(std::max(nkstot, 1));
    svx::svxml_read_bands_tarvel(
        nks, v.nbnd, nkstot, spin_layout::lsda, run_switches::lkpoint_dir, companion,
        {.isk = isk.view(), .et = bs::et.view(), .wg = bs::wg.view()}, ierr);
    if (ierr == 0)
      for (int ik = 1; ik <= nkstot; ++ik) {
        spin_layout::kpoint_spin(ik) = isk(ik);
        for (int ib = 1; ib <= v.nbnd; ++ib) {
          // Eigenvalues go from Hartree to Rydberg. The occupations are multiplied by the weight
          // of their k point: a full band with weight 0.25 gets wg 0.25.
          bs::et(ib, ik) *= 2.0;
          bs::wg(ib, ik) *= kps::wk(ik);
        }
      }
  }
  bcast_status(ierr);
  if (ierr > 0) return;
  bcast(v.nelec), bcast(v.natomwfc), bcast(spin_layout::kpoint_spin), bcast(bs::et);
  bcast(bs::wg), bcast(ef);
  kps::nelec = v.nelec;
  bs::natomwfc = v.natomwfc;
  bs::nbnd = v.nbnd;
  scf_state::energy_terms.fermi = ef;
  // Reached only after both reads and all broadcasts, so a failed attempt can be repeated.
  lread.bs = true;
}

void read_symmetry(int& ierr) {
  namespace sb = symm_base;
  // The fractional translations are turned into grid steps below, which needs the FFT dimensions
  // from the plane-wave section.
  if (!lread.pw) errore("read_symmetry", "read planewaves first", 1);
  const int nat = ions_base::nat;
  bool found = false, noinv = run_switches::noinv;
  bool trev = true;
  // One column per atom and at least one; a map made for another number of atoms does not fit and
  // is replaced.
  if (!sb::atom_map.allocated() || sb::atom_map.extent(2) != std::max(nat, 1))
    sb::atom_map = farray<int, 2>(sb::max_sym, std::max(nat, 1));
  if (ionode()) {
    svx::svxml_read_symmetry({.nsym = &sb::nsym,
                              .nrot = &sb::nrot,
                              .invsym = &sb::invsym,
                              .noinv = &noinv,
                              .time_reversal = &trev,
                              .no_t_rev = &sb::no_t_rev,
                              .ft = sb::frac_tr.view(),
                              .s = sb::s.view(),
                              .sname = sb::op_name,
                              .t_rev = sb::t_rev.view(),
                              .irt = sb::atom_map.view()},
                             found, ierr);
    if (ierr == 0) {
      for (auto& n : sb::op_name) n = fixed_text(n, 45);
      // A file without symmetry data leaves the identity alone: one operation that maps each atom
      // onto itself, without translation or inversion, and with time reversal allowed.
      if (!found) {
        sb::nsym = 1;
        sb::s = 0;
        sb::s_cart = 0.0;
        for (int k = 1; k <= 3; ++k) sb::s(k, k, 1) = 1, sb::s_cart(k, k, 1) = 1.0;
        for (int k = 1; k <= 3; ++k) sb::frac_tr(k, 1) = 0.0, sb::frac_tr_grid(k, 1) = 0;
        sb::op_name[0] = fixed_text("identity", 45);
        for (int a = 1; a <= nat; ++a) sb::atom_map(1, a) = a;
        sb::inv_op(1) = 1;
        sb::invsym = false;
        noinv = false;
        sb::no_t_rev = false;
        trev = true;
        sb::t_rev(1) = 0;
      } else {
        const auto& d = fft_base::dfft_dense;
        // Grid sizes set for the run come first; a dimension that is not set there is taken from
        // the FFT descriptor.
        const int nr[3] = {run_switches::nr1 > 0 ? run_switches::nr1 : d.nr1,
                           run_switches::nr2 > 0 ? run_switches::nr2 : d.nr2,
                           run_switches::nr3 > 0 ? run_switches::nr3 : d.nr3};
        // A translation of 0.5 on 48 points is 24 steps. Rounding to the nearest integer matters:
        // one third stored slightly too small gives 15.9999 and must become 16, not 15.
        for (int i = 1; i <= sb::nsym; ++i)
          for (int k = 1; k <= 3; ++k)
            sb::frac_tr_grid(k, i) = static_cast<int>(std::lround(sb::frac_tr(k, i) * nr[k - 1]));
        // These two complete the data from the integer matrices just read; the identity case above
        // fills in inv_op and s_cart by hand.
        sb::inverse_s();
        sb::s_axis_to_cart();
      }
    }
  }
  bcast_status(ierr);
  check(ierr, "error reading symmetry in xml data file");
  // All tables were completed on the I/O process, so the derived ones are broadcast together with
  // those from the file.
  bcast(sb::nsym), bcast(sb::nrot), bcast(sb::invsym), bcast(noinv), bcast(trev);
  bcast(sb::no_t_rev), bcast(sb::s), bcast(sb::frac_tr), bcast(sb::frac_tr_grid);
  bcast_strings(sb::op_name);
  bcast(sb::atom_map), bcast(sb::t_rev), bcast(sb::inv_op), bcast(sb::s_cart);
  run_switches::noinv = noinv;
  saved_time_reversal = trev;
  lread.symm = true;
}

void read_efield(int& ierr) {
  namespace sf = sawtooth_field;
  // Starts from the present settings, so values that are not read survive the round trip through
  // v.
  svx::svxml_efield_values v{.tefield = sf::tefield,
                             .dipfield = sf::dipfield,
                             .edir = sf::edir,
                             .emaxpos = sf::emaxpos,
                             .eopreg = sf::eopreg,
                             .eamp = sf::eamp};
  bool found = false;
  if (ionode()) {
    svx::svxml_read_efield(&v, found, ierr);
    // If the section is absent both fields are switched off, whatever the input said, while the
    // remaining parameters keep their values.
    if (!found) v.tefield = v.dipfield = false;
  }
  bcast_status(ierr);
  check(ierr, "error reading electric fields in xml data file");
  bcast(v.tefield), bcast(v.dipfield), bcast(v.edir), bcast(v.emaxpos), bcast(v.eopreg);
  bcast(v.eamp);
  sf::tefield = v.tefield, sf::dipfield = v.dipfield, sf::edir = v.edir;
  sf::emaxpos = v.emaxpos, sf::eopreg = v.eopreg, sf::eamp = v.eamp;
  lread.efield = true;
}

void read_ef(int& ierr) {
  svx::svxml_bands_info_values v;
  if (ionode()) svx::svxml_read_bands_info(&v, ierr);
  bcast_status(ierr);
  check(ierr, "error reading Fermi energy and number of electrons in xml data file");
  double ef = 0, ef_up = 0, ef_dw = 0;
  // Hartree to Rydberg, with either the pair or the single energy filled and the other kind left
  // at 0. Each process runs this on its own v, but the broadcasts below put the I/O process's
  // numbers in place.
  if (v.two_fermi_energies) {
    ef_up = 2.0 * v.ef_up, ef_dw = 2.0 * v.ef_dw;
  } else {
    ef = 2.0 * v.ef;
  }
  bcast(v.two_fermi_energies), bcast(ef), bcast(ef_up), bcast(ef_dw), bcast(v.nelec);
  band_set::two_fermi = v.two_fermi_energies;
  auto& en = scf_state::energy_terms;
  en.fermi = ef, en.fermi_up = ef_up, en.fermi_down = ef_dw;
  // No flag in lread is set by this function, so each request for the case reads the values again.
  kpoint_set::nelec = v.nelec;
}

void read_exx(int& ierr) {
  namespace ex = exx_settings;
  svx::svxml_exx_values v;
  bool found = false;
  if (ionode()) svx::svxml_read_exx(&v, found, ierr);
  bcast_status(ierr);
  check(ierr, "error reading hybrid functional in xml data file");
  bcast(found);
  // Without a hybrid section the present exchange settings stay as they are.
  if (!found) return;
  bcast(v.x_gamma_extrapolation), bcast(v.nqx1), bcast(v.nqx2), bcast(v.nqx3);
  bcast(v.exxdiv_treatment), bcast(v.yukawa), bcast(v.ecutvcut), bcast(v.exx_fraction);
  bcast(v.screening_parameter), bcast(v.gau_parameter), bcast(v.exx_is_active), bcast(v.ecutfock);
  ex::x_gamma_extrapolation = v.x_gamma_extrapolation;
  ex::nqx1 = v.nqx1, ex::nqx2 = v.nqx2, ex::nqx3 = v.nqx3;
  ex::exxdiv_treatment = fixed_text(v.exxdiv_treatment, 32);
  ex::yukawa = v.yukawa, ex::ecutvcut = v.ecutvcut, ex::ecutfock = v.ecutfock;
  // Fraction and screening are handed to the functional module before exact exchange is started
  // below.
  funct::set_exx_fraction(v.exx_fraction);
  funct::set_screening_parameter(v.screening_parameter);
  funct::set_gau_parameter(v.gau_parameter);
  // Started only if it was active in the saved run; nothing is stopped here when it was not.
  if (v.exx_is_active) funct::start_exx();
}

void read_esm(int& ierr) {
  namespace es = esm;
  // The present settings serve as starting values, so anything the file does not give is broadcast
  // back unchanged.
  int nfit = es::esm_nfit;
  double efield = es::esm_efield, w = es::esm_w, a = es::esm_a;
  std::string bc = es::esm_bc;
  if (ionode())
    svx::svxml_read_esm(
        {.esm_nfit = &nfit, .esm_efield = &efield, .esm_w = &w, .esm_a = &a, .esm_bc = &bc}, ierr);
  bcast_status(ierr);
  check(ierr, "error reading ESM restart data in xml data file");
  bcast(nfit), bcast(efield), bcast(w), bcast(a), bcast(bc);
  es::esm_nfit = nfit, es::esm_efield = efield, es::esm_w = w, es::esm_a = a;
  es::esm_bc = std::string(trim_trailing(bc));
}

void read_dim(int& ierr) {
  // Of the sections touched here, only the cell is read in full and marked in lread. The others
  // yield just their counts and sizes, so a later case still reads them completely.
  if (!lread.cell) {
    read_cell(ierr);
    if (ierr > 0) return;
  }
  int nat = 0, nsp = 0, nsym = 1, ntetra = 0, nkstot = 0, nbnd = 0;
  double ecutwfc = 0, ecutrho = 0, nelec = 0;
  int npwx = 0, ngm = 0, ngms = 0;
  std::array<int, 6> nr{};
  bool gamma = false, found = false;
  svx::svxml_spin_values spin;
  svx::svxml_para_values para;
  if (ionode()) {
    // The reads form a chain: each one runs only while the status is 0, so the first failure is
    // the one reported.
    svx::svxml_read_ions({.nsp = &nsp, .nat = &nat}, ierr);
    if (ierr == 0) {
      svx::svxml_read_symmetry({.nsym = &nsym}, found, ierr);
      // Without symmetry data the identity remains, which counts as one operation.
      if (!found) nsym = 1;
    }
    if (ierr == 0)
      svx::svxml_read_planewaves({.ecutwfc = &ecutwfc,
                                  .ecutrho = &ecutrho,
                                  .npwx = &npwx,
                                  .gamma_only = &gamma,
                                  .nr1 = &nr[0],
                                  .nr2 = &nr[1],
                                  .nr3 = &nr[2],
                                  .ngm = &ngm,
                                  .nr1s = &nr[3],
                                  .nr2s = &nr[4],
                                  .nr3s = &nr[5],
                                  .ngms = &ngms},
                                 ierr);
    ecutwfc *= 2.0, ecutrho *= 2.0;
    if (ierr == 0) svx::svxml_read_spin(&spin, ierr);
    if (ierr == 0) svx::svxml_read_occ({.ntetra = &ntetra}, ierr);
    if (ierr == 0) {
      svx::svxml_read_bz({.nks = &nkstot}, ierr);
      // The file counts points per spin, the run counts both directions, as read_bz does.
      if (spin.lsda) nkstot *= 2;
    }
    svx::svxml_bands_info_values b;
    if (ierr == 0) svx::svxml_read_bands_info(&b, ierr);
    nbnd = b.nbnd, nelec = b.nelec;
    if (ierr == 0) svx::svxml_read_para(&para, found, ierr);
    // Without a record of the saved process layout, the default values of the structure are used.
    if (!found) para = svx::svxml_para_values{};
  }
  bcast_status(ierr);
  if (ierr > 0) return;
  bcast(nat), bcast(nsp), bcast(nsym), bcast(ecutwfc), bcast(ecutrho), bcast(npwx);
  bcast(gamma), bcast(nr), bcast(ngm), bcast(ngms), bcast(spin.lsda), bcast(spin.noncolin);
  bcast(ntetra), bcast(nkstot), bcast(nelec), bcast(nbnd);
  // The order of these seven entries must match the assignments from p at the end of the function.
  std::array<int, 7> p = {para.kunit,        para.nproc,      para.nproc_pool, para.nproc_image,
                          para.ntask_groups, para.nproc_bgrp, para.nproc_ortho};
  bcast(p);
  ions_base::nat = nat, ions_base::nsp = nsp, symm_base::nsym = nsym;
  gvecw::ecutwfc = ecutwfc, gvect::ecutrho = ecutrho;
  // The test avoids a division by zero when no cut-off was given.
  gvecs::dual = ecutwfc > 0 ? ecutrho / ecutwfc : 0.0;
  saved_npwx = npwx;
  control_flags::gamma_only = gamma;
  run_switches::nr1 = nr[0], run_switches::nr2 = nr[1], run_switches::nr3 = nr[2];
  run_switches::nr1s = nr[3], run_switches::nr2s = nr[4], run_switches::nr3s = nr[5];
  gvect::ngm_g = ngm, gvecs::ngms_g = ngms;
  // nspin is not set here; read_spin derives it when the spin section is read.
  spin_layout::lsda = spin.lsda, noncollin_module::noncolin = spin.noncolin;
  ktetra::ntetra = ntetra, kpoint_set::nkstot = nkstot, kpoint_set::nelec = nelec;
  band_set::nbnd = nbnd;
  saved_kunit = p[0], saved_nproc = p[1], saved_nproc_pool = p[2], saved_nproc_image = p[3];
  saved_ntask_groups = p[4], saved_nproc_bgrp = p[5], saved_nproc_ortho = p[6];
}

// Sections a case reads.
struct plan {
  // The flags only say what a case asks for. Most steps in pw_readfile also look at lread and skip
  // a section that is already there.
  bool dim = false, cell = false, pw = false, ions = false, spin_group = false, bz = false,
       bs = false, wfc = false, symm_group = false, rho = false, ef = false, exx = false,
       esm = false, nelec = false;
};

// Returns false for a name that is not in the list, leaving p untouched; pw_readfile then stops
// the run.
bool plan_of(const std::string& what, plan& p) {
  if (what == "all") {
    p = {.cell = true,
         .pw = true,
         .ions = true,
         .spin_group = true,
         .bz = true,
         .bs = true,
         .wfc = true,
         .symm_group = true,
         .rho = true};
  } else if (what == "config") {
    p = {.cell = true, .ions = true};
  } else if (what == "dim") {
    // The k points are read in addition to the sizes, after read_dim has set lsda, which read_bz
    // needs for the spin-down copies.
    p = {.dim = true, .bz = true};
  } else if (what == "ef") {
    p = {.ef = true};
  } else if (what == "esm") {
    p = {.esm = true};
  } else if (what == "exx") {
    p = {.exx = true};
  } else if (what == "header" || what == "reset") {
    // Nothing beyond the opening steps: the file is opened, its format version is read if it is
    // still unknown, and the file is closed.
    p = {};
  } else if (what == "nowave") {
    p = {.cell = true,
         .pw = true,
         .ions = true,
         .spin_group = true,
         .bz = true,
         .bs = true,
         .symm_group = true};
  } else if (what == "nowavenobs") {
    // As \"nowave\", but without the band structure.
    p = {
        .cell = true, .pw = true, .ions = true, .spin_group = true, .bz = true, .symm_group = true};
  } else if (what == "pseudo") {
    p = {.ions = true};
  } else if (what == "wave") {
    // The cut-off from the plane-wave section is needed to rebuild the plane-wave lists before the
    // wavefunctions are read.
    p = {.pw = true, .wfc = true};
  } else if (what == "fcpopt" || what == "fcpdyn") {
    p = {.nelec = true};
  } else {
    return false;
  }
  return true;
}

}  // namespace

void pw_readfile(std::string_view what_in, int& ierr) {
  const std::string what(trim_trailing(what_in));
  ierr = 0;
  const std::string dirname = io_rho_xml::save_directory();
  {
    int unit_status = 0;
    // Taken on every call, also for cases that read no wavefunctions; iunout is shared with
    // read_wavefunctions.
    strata_free_unit(iunout, &unit_status);
    if (unit_status != 0) errore("pw_readfile", "no free units to read wavefunctions", unit_status);
  }
  plan p;
  if (!plan_of(what, p)) errore("pw_readfile", "unknown case " + what, 1);
  if (what == "reset") {
    // Clears the flags only; values already loaded stay in the run's state until a later case
    // reads them again.
    lread = sections_read{};
  }

  const std::string data_file = dirname + "/" + std::string(svx::data_file_name);
  if (ionode()) {
    svx::svxml_init(iunpun);
    svx::svxml_openfile(data_file, "read", ierr);
  }
  bcast_status(ierr);
  if (ierr != 0) {
    errore("pw_readfile", "error opening xml data file", ierr);
    // Reached for a negative status, since a positive one stops in the call above. The file was
    // not opened, so there is nothing to close.
    return;
  }
  // Every later failure closes the file before returning or stopping.
  const auto fail = [&](std::string_view message) {
    // Returns false for status 0, so it can follow each step directly, even one that was skipped.
    if (ierr == 0) return false;
    if (ionode()) {
      // The close gets its own status variable, so that it cannot overwrite the error being
      // reported.
      int ignored = 0;
      svx::svxml_closefile("read", ignored);
    }
    errore("pw_readfile", message, ierr);
    return true;
  };
  // The version is read once, while the stored text is still blank; \"reset\" does not clear it.
  if (trim_trailing(io_files::data_file_format_version).empty()) {
    std::string version;
    if (ionode()) svx::svxml_read_header({.format_version = &version}, ierr);
    bcast_status(ierr);
    if (fail("error reading header of xml data file")) return;
    bcast(version);
    io_files::data_file_format_version = fixed_text(version, io_files::name_length);
  }
  // The order of the steps below follows their needs: cell before ions, ions before the
  // functional, spin before k points, k points before bands, and plane waves before symmetry.
  if (p.dim) {
    read_dim(ierr);
    if (fail("error reading dimensions in xml data file")) return;
  }
  if (p.cell && !lread.cell) {
    read_cell(ierr);
    if (fail("error reading cell info in xml data file")) return;
  }
  if (p.pw && !lread.pw) {
    read_planewaves(ierr);
    if (fail("error reading plane-wave info in xml data file")) return;
  }
  // Comes after the cell, since the positions are scaled with alat.
  if (p.ions && !lread.ions) {
    read_ions(dirname, ierr);
    if (fail("error reading info on ions in xml data file")) return;
  }
  if (p.spin_group) {
    if (!lread.spin) read_spin(ierr);
    if (fail("error reading spin in xml data file")) return;
    if (!lread.init_mag) read_magnetization(ierr);
    if (fail("error reading magnetization in xml data file")) return;
    if (!lread.xc) read_xc(ierr);
    if (fail("error reading XC functional in xml data file")) return;
    if (!lread.occ) read_occupations(ierr);
    if (fail("error reading occupation numbers in xml data file")) return;
  }
  if (p.bz && !lread.bz) {
    read_bz(ierr);
    if (fail("error reading Brillouin Zone in xml data file")) return;
  }
  if (p.bs) {
    read_band_structure(dirname, ierr);
    if (fail("error reading band structure in xml data file")) return;
  }
  if (p.wfc) {
    // Not guarded by a flag, so each request for the wavefunctions reads them again.
    read_wavefunctions(dirname, ierr);
    if (fail("error reading wavefunctions in xml data file")) return;
  }
  if (p.symm_group) {
    if (!lread.symm) read_symmetry(ierr);
    if (fail("error reading symmetry in xml data file")) return;
    if (!lread.efield) read_efield(ierr);
    if (fail("error reading electric fields in xml data file")) return;
  }
  // Only \"all\" asks for the density. The call passes no status, and it relies on nspin from the
  // spin group read above.
  if (p.rho) io_rho_xml::read_rho_general(scf_state::rho, spin_layout::nspin);
  if (p.ef) {
    read_ef(ierr);
    if (fail("error reading Fermi energy and number of electrons in xml data file")) return;
  }
  if (p.nelec) {
    // The fictitious-charge cases: the number of electrons of the saved run and its Fermi
    // energy (Hartree in the file, Ry here).
    svx::svxml_bands_info_values v;
    if (ionode()) svx::svxml_read_bands_info(&v, ierr);
    bcast_status(ierr);
    if (fail("error reading Fermi energy and number of electrons in xml data file")) return;
    // The Fermi energy is broadcast as read and converted afterwards, so every process applies the
    // factor 2 itself.
    bcast(v.nelec), bcast(v.ef);
    kpoint_set::nelec = v.nelec;
    scf_state::energy_terms.fermi = 2.0 * v.ef;
  }
  if (p.exx) {
    read_exx(ierr);
    if (fail("error reading hybrid functional in xml data file")) return;
  }
  if (p.esm) {
    read_esm(ierr);
    if (fail("error reading ESM restart data in xml data file")) return;
  }
  if (ionode()) svx::svxml_closefile("read", ierr);
  // Closing happens on the I/O process alone, so its status is shared and the outcome is the same
  // everywhere.
  bcast_status(ierr);
  if (ierr != 0) errore("pw_readfile", "error closing xml data file", ierr);
}

}  // namespace sorvane::pw_restart

namespace sorvane {

int read_config_from_file(int nat, fview<double, 2> at_old, double& omega_old, bool lmovecell,
                          fview<double, 2> at, fview<double, 2> bg, double& omega,
                          fview<double, 2> tau) {
  namespace cb = cell_base;
  const int out = io_roles.out_unit;
  edit::writef(out, "(/5X,\"Atomic positions and unit cell read from directory:\",   /,5X,A)",
               std::string(trim_trailing(io_files::tmp_dir)) +
                   std::string(trim_trailing(io_files::prefix)) + ".save/");
  // The reader fills the run's records; keep the input's in case nothing usable is found.
  // The input decides whether the cell of this run moves; the saved run's flag is not taken.
  const int nat_input = nat;
  // read_cell overwrites both of these, so they are kept across the read and put back before the
  // status is looked at.
  const bool variable_cell = control_flags::variable_cell;
  const double cell_factor = vcsmd::cell_factor;
  int ierr = 0;
  pw_restart::pw_readfile("config", ierr);
  control_flags::variable_cell = variable_cell;
  vcsmd::cell_factor = cell_factor;
  // tau was sized by the caller for nat atoms, so a different number cannot be copied and stops
  // the run.
  if (ierr == 0 && ions_base::nat != nat_input) {
    errore("read_config_from_file",
           "the saved run has " + std::to_string(ions_base::nat) + " atoms, the input " +
               std::to_string(nat_input),
           1);
  }
  if (ierr != 0) {
    // A missing element (negative status) is no configuration either.
    edit::writef(out,
                 "(5X,\"Nothing found: \",  \"using input atomic positions and unit cell\",/)");
    // The sign is dropped so that the caller gets a positive number for any failure: -1 becomes 1.
    return ierr < 0 ? -ierr : ierr;
  }
  edit::writef(out, "()");
  // The reader has put the saved cell into cell_base and the positions into ions_base.
  for (int j = 1; j <= 3; ++j)
    for (int k = 1; k <= 3; ++k) at(k, j) = cb::at(k, j), bg(k, j) = cb::bg(k, j);
  // For a fixed cell this and the positions below complete the result; a moving cell is worked on
  // further.
  omega = cb::omega;
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) tau(k, a) = ions_base::tau(k, a);
  if (lmovecell) {
    // The saved cell becomes the reference; the atoms keep their saved crystal coordinates in
    // the input cell.
    cryst_to_cart(nat, tau, bg, -1);
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= 3; ++k) std::swap(at(k, j), at_old(k, j));
    // Goes along with the exchange of the vectors above: at and omega now hold the input cell,
    // at_old and omega_old the saved one.
    std::swap(omega, omega_old);
    // Back to Cartesian, now with the input cell. An atom at 0.5 in a saved cube of edge 1 has
    // crystal coordinate 0.5 and ends at 0.55 if the input edge is 1.1.
    cryst_to_cart(nat, tau, at, 1);
    const auto col = [](fview<double, 2> m, int j) { return std::span<double, 3>(&m(1, j), 3); };
    // Done last, because the conversion to crystal coordinates above needed the reciprocal vectors
    // of the saved cell; from here on bg belongs to the input cell.
    recips(col(at, 1), col(at, 2), col(at, 3), col(bg, 1), col(bg, 2), col(bg, 3));
  }
  return 0;
}

}  // namespace sorvane
