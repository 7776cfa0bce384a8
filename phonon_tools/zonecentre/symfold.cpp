/*
 * Turns the first dynamical matrix of a file into the matrices of the whole star of its q, then
 * diagonalizes it. read_text or read_xml fills one dyn_input, and symfold_main copies its crystal
 * into the module state before any symmetry call. The order after that is fixed: the crystal group
 * is found, the small group of q is moved to the front of it, the matrix is symmetrized with that
 * front part, and the star is built from the full list. On the text path one process does the file
 * work and bcast passes on what the others need, so that all of them reach the same errore calls.
 */
#include "phonon_tools/zonecentre/symfold.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "numeric/constants.hpp"
#include "numeric/lattice_vectors.hpp"
#include "phonon/bare/dyndia.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/output/dyn_star.hpp"
#include "phonon/output/io_dyn_mat.hpp"
#include "phonon/output/io_dyn_mat_old.hpp"
#include "phonon/symmetry/symdynph_gq.hpp"
#include "phonon_tools/zonecentre/dyn_text.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "response/lr_setup.hpp"
#include "response/small_group_q.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr const char* routine = "SYMFOLD";

// Sends v from the image's I/O process to the rest. With a null communicator it does nothing and v
// keeps its local value.
template <class V>
void bcast(V& v) {
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

std::array<double, 3> col(fview<const double, 2> a, int j) { return {a(1, j), a(2, j), a(3, j)}; }

// What the input file gives: the crystal (also in ions_base and cell_base, which the writers
// use), the first matrix and its q, the dielectric data of a zone-centre file.
struct dyn_input {
  // nspin_mag stays 1 for text input, since only read_xml passes it to a reader.
  int ntyp = 0, nat = 0, ibrav = 0, nspin_mag = 1;
  std::array<double, 6> celldm{};
  std::array<double, 3> xq{};
  farray<double, 2> at{3, 3};
  std::vector<std::string> atm;
  std::vector<double> amass;  // atomic mass units
  farray<double, 2> tau, m_loc;
  farray<int, 1> ityp;
  // Holds Cartesian components as read; symfold_main changes it to crystal axes in place around
  // the symmetrization and back again.
  farray<cplx, 4> phi;  // (3, 3, nat, nat)
  // lraman stays false after read_text; read_xml lets it be true only together with lrigid.
  bool lrigid = false, lraman = false;
  farray<double, 2> epsil{3, 3};
  farray<double, 3> zeu;
  farray<double, 4> ramtns;
  std::string title;
};

// Needs d.nat to be set already. phi, tau and ityp are left for the reader to fill, while the
// optional data start at zero, which is what remains when the file has none. Calling it again
// would discard data already stored in d.
void allocate_atoms(dyn_input& d) {
  d.tau = farray<double, 2>(3, d.nat);
  d.m_loc = farray<double, 2>(3, d.nat);
  d.ityp = farray<int, 1>(d.nat);
  d.phi = farray<cplx, 4>(3, 3, d.nat, d.nat);
  d.zeu = farray<double, 3>(3, 3, d.nat);
  d.ramtns = farray<double, 4>(3, 3, 3, d.nat);
  d.m_loc.fill(0.0), d.zeu.fill(0.0), d.ramtns.fill(0.0), d.epsil.fill(0.0);
}

// Reads through the module arrays of io_dyn_mat_old and copies the result into d, so that nothing
// later depends on those arrays.
void read_text(const std::string& fildyn, dyn_input& d) {
  const bool io = io_roles.image_io;
  int ios = 0;
  if (io) ios = file_units::open(1, {.file = fildyn, .status = "old", .form = "formatted"});
  bcast(ios);
  if (ios != 0) errore(routine, "file " + fildyn + " missing!", 1);
  // The title and the number of species first: the reader fills tables of ntyp entries.
  std::string line1, line2, line3;
  // Looks ahead at three lines to get the species count, then rewinds because read_dyn_from_file
  // has to see the file from its start.
  if (io) {
    file_units::read_line(1, line1);
    file_units::read_line(1, line2);
    file_units::read_line(1, line3);
    file_units::rewind(1);
  }
  // line1 stays on the reading process, as nothing uses it.
  bcast(line2), bcast(line3);
  d.title = line2;
  int ntyp = 0;
  if (listio::sreadl(line3, ntyp) != 0) errore(routine, "wrong data read in " + fildyn, 1);
  // The count sizes atm and amass just below, so it is checked before the reader fills them.
  if (ntyp < 1)
    errore(routine, "number of species " + std::to_string(ntyp) + " out of range in " + fildyn, 1);
  if (ntyp > ions_base::ntypx) errore(routine, "too many species (at most 10)", ntyp);
  farray<double, 2> xq(3, 48), epsil(3, 3);
  farray<std::string, 1> atm(ntyp);
  farray<double, 1> amass(ntyp);
  int nqs = 0;
  io_dyn_mat_old::first = true;
  read_dyn_from_file(nqs, xq.view(), epsil.view(), d.lrigid, d.ntyp, d.nat, d.ibrav, d.celldm,
                     d.at.view(), atm.view(), amass.view());
  // nat is known only after the read. This call also clears d.epsil, so the copy of epsil has to
  // follow it.
  allocate_atoms(d);
  d.epsil = epsil;
  d.atm.resize(d.ntyp);
  d.amass.resize(d.ntyp);
  for (int nt = 1; nt <= d.ntyp; ++nt)
    d.atm[nt - 1] = atm(nt), d.amass[nt - 1] = amass(nt) / amu_ry;
  for (int na = 1; na <= d.nat; ++na) {
    d.ityp(na) = io_dyn_mat_old::ityp(na);
    for (int i = 1; i <= 3; ++i) d.tau(i, na) = io_dyn_mat_old::tau(i, na);
  }
  // Only the first matrix of the file is rotated.
  for (int i = 1; i <= 3; ++i) d.xq[i - 1] = xq(i, 1);
  for (int nb = 1; nb <= d.nat; ++nb)
    for (int na = 1; na <= d.nat; ++na)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) d.phi(i, j, na, nb) = io_dyn_mat_old::phiq(i, j, na, nb, 1);
  // Without lrigid the zeros from allocate_atoms stand.
  if (d.lrigid) d.zeu = io_dyn_mat_old::zeu;
  if (io) file_units::close(1);
}

// The sizes come first because the header and matrix readers write into arrays that must already
// have their final shape; then header, matrix 1 and tail are read in that order.
void read_xml(const std::string& fildyn, dyn_input& d) {
  io_dyn_mat::read_dyn_mat_param(fildyn, d.ntyp, d.nat);
  if (d.ntyp > ions_base::ntypx) errore(routine, "too many species (at most 10)", d.ntyp);
  allocate_atoms(d);
  d.atm.assign(d.ntyp, std::string());
  d.amass.assign(d.ntyp, 0.0);
  farray<double, 2> bg(3, 3);
  double omega = 0.0;
  int nqs = 0;
  d.lraman = true;
  // diel holds pointers and views into d, so the header reader stores the dielectric data there
  // directly.
  io_dyn_mat::dielectric_out diel;
  diel.lrigid = &d.lrigid;
  diel.epsil = d.epsil.view();
  diel.zstareu = d.zeu.view();
  diel.lraman = &d.lraman;
  diel.ramtns = d.ramtns.view();
  io_dyn_mat::read_dyn_mat_header(d.ntyp, d.nat, d.ibrav, d.nspin_mag, d.celldm, d.at.view(),
                                  bg.view(), omega, d.atm, d.amass, d.tau.view(), d.ityp.view(),
                                  d.m_loc.view(), nqs, diel);
  // lraman went in as true, so it has to be cleared here for a file without dielectric data.
  if (!d.lrigid) d.lraman = false;
  io_dyn_mat::read_dyn_mat(d.nat, 1, d.xq, d.phi.view());
  io_dyn_mat::read_dyn_mat_tail(d.nat);
}

}  // namespace

void symfold_main() {
  namespace sb = symm_base;
  namespace cb = cell_base;
  namespace ib = ions_base;
  mp_global::mp_startup();
  environment::environment_start("SYMFOLD");
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;

  // The command line of the root.
  int nargs = 0;
  std::string fildyn, filout;
  if (io) {
    const std::vector<std::string> args = command_line_options::process_arguments();
    // Element 0 is not counted as an argument: a list of three elements gives nargs = 2, the input
    // in args[1] and the output in args[2].
    nargs = static_cast<int>(args.size()) - 1;
    if (nargs >= 1) fildyn = args[1];
    if (nargs >= 2) filout = args[2];
  }
  bcast(nargs);
  if (nargs < 1) errore(routine, "Argument is missing! Syntax: \"symfold dynfile [outfile]\"", 1);
  bcast(fildyn);
  if (trim_trailing(fildyn).empty()) errore(routine, " bad fildyn", 1);
  // Decides both the reader used below and the format of the output.
  const bool xmldyn = has_xml(fildyn);
  fildyn = trimmed(fildyn);
  if (nargs >= 2) {
    bcast(filout);
    filout = trimmed(filout);
  } else {
    // For a text file "a.dyn" the output becomes "a.dyn.rot".
    filout = fildyn + ".rot";
  }

  dyn_input d;
  if (xmldyn)
    read_xml(fildyn, d);
  else
    read_text(fildyn, d);
  const int nat = d.nat, n = 3 * nat;

  // The crystal in the module state of the writers and of the symmetry search.
  ib::nat = nat;
  ib::nsp = d.ntyp;
  for (int nt = 1; nt <= d.ntyp; ++nt)
    ib::atm[nt - 1] = d.atm[nt - 1], ib::amass[nt - 1] = d.amass[nt - 1];
  ib::tau = d.tau;
  ib::ityp = d.ityp;
  cb::ibrav = d.ibrav;
  cb::celldm = d.celldm;
  {
    std::array<double, 3> a1{d.at(1, 1), d.at(2, 1), d.at(3, 1)},
        a2{d.at(1, 2), d.at(2, 2), d.at(3, 2)}, a3{d.at(1, 3), d.at(2, 3), d.at(3, 3)};
    double omega = 0.0;
    // The vectors come back as lengths and are divided by alat below, so cb::at is in units of
    // alat. The local omega is not used further; cb::omega is computed from the scaled vectors.
    cb::latgen(d.ibrav, cb::celldm, a1, a2, a3, omega);
    cb::alat = cb::celldm[0];
    for (int i = 1; i <= 3; ++i)
      cb::at(i, 1) = a1[i - 1] / cb::alat, cb::at(i, 2) = a2[i - 1] / cb::alat,
                cb::at(i, 3) = a3[i - 1] / cb::alat;
    volume(cb::alat, col(cb::at.view(), 1), col(cb::at.view(), 2), col(cb::at.view(), 3),
           cb::omega);
    // bg is derived from the rebuilt cb::at, not from the file, so that the two stay reciprocal to
    // each other in the symmetry calls.
    std::array<double, 3> b1{}, b2{}, b3{};
    recips(col(cb::at.view(), 1), col(cb::at.view(), 2), col(cb::at.view(), 3), b1, b2, b3);
    for (int i = 1; i <= 3; ++i)
      cb::bg(i, 1) = b1[i - 1], cb::bg(i, 2) = b2[i - 1], cb::bg(i, 3) = b3[i - 1];
  }
  control_ph::title = d.title;
  output::dyn_xml = xmldyn;
  const std::span<const double, 3> xq(d.xq);
  edit::writef(out, "(//,5x,a,3f14.9/)", "Dynamical matrix at q =", xq[0], xq[1], xq[2]);

  // Symmetry: the lattice, the crystal (6x6x6 test grid for the translations, no moments).
  sb::set_sym_bl();
  edit::writef(out, "(5x,a,i3)", "Symmetries of bravais lattice: ", sb::nrot);
  sb::t_rev.fill(0);
  sb::find_sym(nat, d.tau.view(), d.ityp.view(), 6, 6, 6, false, d.m_loc.view());
  edit::writef(out, "(5x,a,i3)", "Symmetries of crystal:         ", sb::nsym);

  // The small group of q in front, the inverses, the operation to -q.
  bool minus_q = true;
  std::array<bool, sb::max_sym> sym{};
  for (int i = 0; i < sb::nsym; ++i) sym[i] = true;
  smallg_q(xq, 0, cb::at.view(), cb::bg.view(), sb::nsym, sb::s.view(), sym, minus_q);
  // Operations 1 to nsymq are now the small group, and those up to nsym are the other crystal
  // operations, still needed for the star.
  const int nsymq = sb::copy_sym(sb::nsym, sym);
  // Must follow copy_sym, because the reordering changes the operation numbers that the inverse
  // table refers to.
  sb::inverse_s();
  farray<double, 2> gi(3, 48);
  gi.fill(0.0);
  int isym_minus_q = 0;
  std::array<double, 3> g_minus{};
  set_giq(d.xq, sb::s.view(), nsymq, sb::nsym, isym_minus_q, minus_q, gi.view(), g_minus);
  edit::writef(out, "(5x,a,i3)", "Symmetries of small group of q:", nsymq);
  if (minus_q) edit::writef(out, "(10x,a)", "in addition sym. q -> -q+G:");

  // The matrix at q symmetrized by the small group (crystal axes).
  farray<double, 3> rtau(3, 48, nat);
  // Computed for all nsym operations, not just the small group, because symfold_ph uses rtau again
  // for the star.
  sgam_ph_new(cb::at.view(), cb::bg.view(), sb::nsym, sb::s.view(), sb::atom_map.view(),
              d.tau.view(), rtau.view(), nat);
  farray<cplx, 2> w(3, 3);
  // Transforms each 3x3 atom-pair block of d.phi in place through w: iflg = -1 goes from Cartesian
  // to crystal axes, +1 goes back. The two calls must stay paired, or compact_dyn would pack a
  // matrix in the wrong axes.
  const auto blocks = [&](int iflg) {
    for (int nb = 1; nb <= nat; ++nb)
      for (int na = 1; na <= nat; ++na) {
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) w(i, j) = d.phi(i, j, na, nb);
        trntnsc(w.view(), cb::at.view(), cb::bg.view(), iflg);
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) d.phi(i, j, na, nb) = w(i, j);
      }
  };
  blocks(-1);
  symdynph_gq_new(xq, d.phi.view(), sb::s.view(), sb::inv_op.view(), rtau.view(),
                  sb::atom_map.view(), nsymq, nat, isym_minus_q, minus_q);
  blocks(+1);

  // The star.
  int nqs = 0, imq = 0;
  farray<double, 2> q_star(3, 48);
  farray<int, 1> star_index(48);
  // imq = 0 on return means that -q is not in the star of q.
  star_q(xq, cb::at.view(), cb::bg.view(), sb::nsym, sb::s.view(), sb::inv_op.view(), nqs,
         q_star.view(), star_index.view(), imq, true);

  // The output in the format of the input; the dielectric data are not written.
  int iudyn = 0;
  // iudyn stays 0 for XML output and on processes that do not write; a nonzero value marks the one
  // process with the text file open.
  if (xmldyn) {
    io_dyn_mat::dielectric_in diel;
    // The header needs the final number of q points before any matrix is written. When -q is
    // outside the star its members count too: nqs = 4 gives 8 with imq = 0, and 4 otherwise.
    io_dyn_mat::write_dyn_mat_header(filout, d.ntyp, nat, d.ibrav, d.nspin_mag, d.celldm,
                                     cb::at.view(), cb::bg.view(), cb::omega, d.atm, d.amass,
                                     d.tau.view(), d.ityp.view(), d.m_loc.view(),
                                     imq == 0 ? 2 * nqs : nqs, diel);
  } else {
    int ios = 0;
    // Unit 1 is free again because read_text closed it after the input.
    if (io) ios = file_units::open(1, {.file = filout, .status = "unknown", .form = "formatted"});
    bcast(ios);
    if (ios != 0) errore(routine, "opening output file", 1);
    if (io) {
      iudyn = 1;
      write_old_dyn_mat_head(iudyn);
    }
  }
  farray<cplx, 2> dyn(n, n);
  // Packs the (3, 3, nat, nat) array into one square matrix of order 3 nat, the shape the star and
  // the diagonalization take; two atoms give 6 by 6.
  compact_dyn(nat, dyn.view(), std::as_const(d.phi).view());
  symfold_ph(dyn.view(), cb::at.view(), cb::bg.view(), nat, sb::nsym, sb::s.view(),
             sb::inv_op.view(), sb::atom_map.view(), rtau.view(), nqs, q_star.view(),
             star_index.view(), imq, iudyn);

  // The matrix as symfold_ph leaves it, diagonalized.
  farray<double, 1> amass(d.ntyp), w2(n);
  for (int nt = 1; nt <= d.ntyp; ++nt) amass(nt) = d.amass[nt - 1];
  // Runs before the file is closed, since it is also given iudyn.
  dyndia(d.xq, n, nat, d.ntyp, d.ityp.view(), amass.view(), iudyn, dyn.view(), w2.view());
  if (iudyn != 0) {
    edit::writef(iudyn, "(/,3a,/)", "File generated with symfold.x from '", fildyn, "'");
    file_units::close(iudyn);
  }
  // The run ends without the closing banner.
  mp_global::mp_global_end();
}

}  // namespace sorvane
