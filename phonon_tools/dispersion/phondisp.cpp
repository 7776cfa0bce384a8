/*
 * Interpolates force constants to a set of wavevectors, diagonalizes the dynamical matrix at each
 * and writes frequencies, modes, symmetry labels and the density of states. The main routine reads
 * the namelist on the I/O process, broadcasts it and calls the driver, which every process of the
 * image runs. The driver loads the force constants, builds the supercell and the q points, imposes
 * the sum rule and then loops over q. Results gather in arrays indexed by mode and q, from which
 * the frequency files, the density of states and the linewidths are made afterwards. The I/O
 * process alone writes the result files opened here.
 */
#include "phonon_tools/dispersion/phondisp.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "crystal/bz_form.hpp"
#include "crystal/k_paths.hpp"
#include "numeric/bands_dos.hpp"
#include "numeric/constants.hpp"
#include "numeric/lattice_vectors.hpp"
#include "phonon/output/dyn_star.hpp"
#include "phonon/output/io_dyn_mat.hpp"
#include "phonon/symmetry/mode_symmetry.hpp"
#include "phonon_tools/dispersion/dyndiag.hpp"
#include "phonon_tools/dispersion/mode_writers.hpp"
#include "phonon_tools/dispersion/phonon_dos.hpp"
#include "phonon_tools/forceconst/asr.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
#include "phonon_tools/forceconst/fc_interp.hpp"
#include "phonon_tools/forceconst/rigid.hpp"
#include "phonon_tools/forceconst/supercell.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "response/lr_setup.hpp"
#include "response/small_group_q.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// Capacity of the rws table: wsinit gets it as the limit for the number of vectors it may store.
constexpr int nrwsx = 200;

// Sends v from the image's I/O process to the others and does nothing without an image
// communicator. As a collective call it must be reached by every process of the image in the same
// order.
template <class V>
void bcast(V& v) {
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

std::string trimmed(const std::string& s) { return std::string(trim_trailing(s)); }

std::array<double, 3> col(fview<const double, 2> a, int j) { return {a(1, j), a(2, j), a(3, j)}; }

void recips_of(fview<const double, 2> a, fview<double, 2> b) {
  std::array<double, 3> b1{}, b2{}, b3{};
  recips(col(a, 1), col(a, 2), col(a, 3), b1, b2, b3);
  for (int i = 1; i <= 3; ++i) b(i, 1) = b1[i - 1], b(i, 2) = b2[i - 1], b(i, 3) = b3[i - 1];
}

// Volume (bohr^3) of the cell a (units of alat).
double cell_volume(fview<const double, 2> a, double alat) {
  // The triple product is negative for a left-handed set of vectors, hence the modulus below. The
  // fcc vectors (-1/2,0,1/2), (0,1/2,1/2), (-1/2,1/2,0) give 0.25, which is 250 bohr^3 for alat =
  // 10.
  const double v = a(1, 1) * (a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3)) -
                   a(2, 1) * (a(1, 2) * a(3, 3) - a(3, 2) * a(1, 3)) +
                   a(3, 1) * (a(1, 2) * a(2, 3) - a(2, 2) * a(1, 3));
  return std::abs(v) * alat * alat * alat;
}

// The q data on unit 5 (I/O process): plain list, or band-form vertices with labels.
struct q_data {
  int nq = 0;
  farray<double, 2> q;  // (3, nq)
  farray<int, 1> nqb;   // band form: points on the segment that starts at each vertex
  std::vector<std::string> qlabel;
  // Entry k is the vertex, counted from 1, that qlabel[k] belongs to. Vertices given by
  // coordinates have no entry.
  std::vector<int> qlabel_vertex;
  // 1 is the end of the input before all vertices were found, 2 an unreadable count, point or
  // line, 3 a label without a readable number of points.
  int ios = 0;  // 0, or 1..3: which message
};

// Failures are returned in d.ios instead of being raised here, because only the I/O process runs
// this. The caller broadcasts the code so that all processes stop on the same error.
void read_q_data(q_data& d, bool band_form) {
  // An empty list gives files without points; a path needs its first vertex.
  if (listio::readl(5, d.nq) != 0 || d.nq < (band_form ? 1 : 0)) {
    d.ios = 2;
    return;
  }
  d.q = farray<double, 2>(3, d.nq);
  d.nqb = farray<int, 1>(d.nq);
  for (int n = 1; n <= d.nq; ++n) {
    if (!band_form) {
      if (listio::readl(5, d.q(1, n), d.q(2, n), d.q(3, n)) != 0) {
        d.ios = 2;
        return;
      }
      continue;
    }
    // Each vertex is the next line that is neither all blanks nor a "#" comment (a tab is not a
    // blank).
    std::string line;
    int r = 0;
    do {
      // As used below, a negative result means the end of the input and a positive one a read
      // error.
      r = file_units::read_line(5, line);
    } while (r == 0 && (line.find_first_not_of(' ') == std::string::npos || line[0] == '#'));
    if (r < 0) {
      d.ios = 1;
      return;
    }
    if (r > 0) {
      d.ios = 2;
      return;
    }
    // The first significant character decides the form of the line: a digit, sign or point starts
    // three coordinates and a count, a letter starts a label and a count. The scan stops there,
    // whatever follows.
    for (std::size_t k = 0; k < line.size(); ++k) {
      const char c = line[k];
      if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
        if (listio::sreadl(std::string_view(line).substr(k), d.q(1, n), d.q(2, n), d.q(3, n),
                           d.nqb(n)) != 0)
          d.ios = 2;
        break;
      }
      if (c >= 'A' && c <= 'z') {
        std::string lab = line.substr(k, 3);
        lab.resize(3, ' ');
        d.qlabel.push_back(lab);
        d.qlabel_vertex.push_back(n);
        // A one- or two-character label takes two characters, a longer one three. For "G 20"
        // lab[1] is blank, so two are skipped and the count is read from "20"; for "gG 30" lab[2]
        // is blank and " 30" is read.
        const std::size_t skip = (lab[1] == ' ' || lab[2] == ' ') ? 2 : 3;
        const std::string rest = k + skip < line.size() ? line.substr(k + skip) : std::string();
        if (listio::sreadl(rest, d.nqb(n)) != 0) d.ios = 3;
        break;
      }
    }
    if (d.ios != 0) return;
  }
}

}  // namespace

// Labels the modes u of one q by the irreducible representations of the small group of q. It needs
// cell_base and symm_base already set for the supercell. On the early return num_rap_mode is left
// as the caller filled it.
void find_representations_mode_q(int nat, int ntyp, std::span<const double, 3> xq,
                                 fview<const double, 1> w2, fview<const cplx, 2> u,
                                 fview<const double, 2> tau, fview<const int, 1> ityp,
                                 fview<const double, 1> amass, fview<int, 1> num_rap_mode,
                                 int nmag) {
  namespace sb = symm_base;
  namespace cb = cell_base;
  farray<double, 3> rtau(3, 48, nat);
  bool minus_q = true;
  std::array<bool, sb::max_sym> sym{};
  for (int i = 0; i < sb::nsym; ++i) sym[i] = true;
  smallg_q(xq, 0, cb::at.view(), cb::bg.view(), sb::nsym, sb::s.view(), sym, minus_q);
  // The operations that keep q are packed to the front of the symm_base tables, so the loops and
  // calls below use 1 to nsym_small. The Cartesian matrices are made after this reordering so that
  // they match it.
  const int nsym_small = sb::copy_sym(sb::nsym, sym);
  sb::s_axis_to_cart();
  farray<double, 2> gi(3, 48);
  gi.fill(0.0);
  int isym_minus_q = 0;
  std::array<double, 3> g_minus{};
  set_giq({xq[0], xq[1], xq[2]}, sb::s.view(), nsym_small, sb::nsym, isym_minus_q, minus_q,
          gi.view(), g_minus);
  // With a fractional translation the representations at a zone-boundary q need the
  // projective characters, which are not tabulated: the modes of such a q stay unlabelled.
  bool ft = false, g_nonzero = false;
  for (int isym = 1; isym <= nsym_small; ++isym)
    for (int i = 1; i <= 3; ++i) {
      if (std::abs(sb::frac_tr(i, isym)) >= 1.0e-8) ft = true;
      if (std::abs(gi(i, isym)) >= 1.0e-8) g_nonzero = true;
    }
  // Both conditions must hold to give up. A group without fractional translations, or a q that its
  // operations leave unshifted by any G, is still labelled.
  if (ft && g_nonzero) return;
  prepare_sym_analysis(nsym_small, sb::s_cart.view(), sb::t_rev.view(), nmag == 4);
  // Fills rtau for the small group, which the mode analysis below takes together with atom_map, so
  // this call has to come first.
  sgam_ph_new(cb::at.view(), cb::bg.view(), nsym_small, sb::s.view(), sb::atom_map.view(), tau,
              rtau.view(), nat);
  int ierr = 0;
  find_mode_sym_new(u, w2, tau, nat, nsym_small, sb::s_cart.view(), sb::atom_map.view(), xq,
                    rtau.view(), amass, ntyp, ityp, 1, false, false, num_rap_mode, ierr);
}

// Every process of the image must enter with the same input, since all of them take part in the
// broadcasts and go through the same q loop.
void phondisp(phondisp_input in) {
  namespace ifc = ifconstants;
  const int out = io_roles.out_unit;
  const bool io = io_roles.image_io;
  // The flag lives outside this function and survives a call, so it is raised again for each run.
  fc_interp::first = true;

  // Force constants.
  int nr1 = 0, nr2 = 0, nr3 = 0, nat_blk = 0, ibrav = 0, ntyp_blk = ifc::ntypx;
  double alat = 0.0, omega_blk = 0.0;
  bool has_zeu = false;
  farray<double, 2> epsil(3, 3), at_blk(3, 3), bg_blk(3, 3);
  farray<double, 1> amass_blk(ifc::ntypx);
  std::string flfrc = in.flfrc;
  // The format of the file decides more than the reader: only the XML branch supplies magnetic
  // moments, and with them the symmetry labels and the ".rap" file.
  const bool xmlifc = has_xml(flfrc);
  int nmag = 1;
  farray<double, 2> m_loc;
  if (xmlifc) {
    io_dyn_mat::read_dyn_mat_param(trimmed(flfrc), ntyp_blk, nat_blk);
    // Must come before the header is read, because the mass span built below covers ntyp_blk
    // entries of a table that has only ntypx.
    if (ntyp_blk > ifc::ntypx)
      errore("phondisp", "too many species for the mass table (at most 10)", ntyp_blk);
    m_loc = farray<double, 2>(3, nat_blk);
    ifc::tau_blk = farray<double, 2>(3, nat_blk);
    ifc::ityp_blk = farray<int, 1>(nat_blk);
    ifc::zeu = farray<double, 3>(3, 3, nat_blk);
    ifc::zeu.fill(0.0);
    std::vector<std::string> atm(ntyp_blk);
    // Holds a pointer and views to the variables here, so the header reader can deliver the
    // dielectric tensor, the effective charges and the has_zeu flag directly.
    io_dyn_mat::dielectric_out d;
    d.lrigid = &has_zeu;
    d.epsil = epsil.view();
    d.zstareu = ifc::zeu.view();
    int nqs = 0;
    io_dyn_mat::read_dyn_mat_header(
        ntyp_blk, nat_blk, ibrav, nmag, ifc::celldm, at_blk.view(), bg_blk.view(), omega_blk, atm,
        std::span<double>(amass_blk.begin(), ntyp_blk), ifc::tau_blk.view(), ifc::ityp_blk.view(),
        m_loc.view(), nqs, d);
    alat = ifc::celldm[0];
    // The volume is recomputed from the vectors, replacing the header's value, so that the
    // supercell volume ratio below rests on the same geometry.
    omega_blk = cell_volume(at_blk.view(), alat);
    io_dyn_mat::read_ifc_param(nr1, nr2, nr3);
    ifc::frc = farray<double, 7>(nr1, nr2, nr3, 3, 3, nat_blk, nat_blk);
    // The reader takes the three grid indices as a single one, so the same storage is viewed with
    // a first extent of nr1*nr2*nr3, for example 64 for a 4x4x4 grid. Nothing is copied.
    io_dyn_mat::read_ifc(
        nr1, nr2, nr3, nat_blk,
        fview<double, 5>(ifc::frc.begin(), nr1 * nr2 * nr3, 3, 3, nat_blk, nat_blk));
  } else {
    readfc(trimmed(in.flfrc), nr1, nr2, nr3, epsil.view(), nat_blk, ibrav, alat, at_blk.view(),
           ntyp_blk, amass_blk.view(), omega_blk, has_zeu);
  }
  recips_of(at_blk.view(), bg_blk.view());

  // Species and masses.
  if (in.ntyp < 0) errore("phondisp", "wrong ntyp ", -in.ntyp);
  // Zero means that the namelist gave no count, and the count of the force constant file is used.
  const int ntyp = in.ntyp == 0 ? ntyp_blk : in.ntyp;
  if (ntyp > ifc::ntypx)
    errore("phondisp", "too many species for the mass table (at most 10)", ntyp);
  // One mass per entry of the namelist table: types above ntyp keep the namelist's masses.
  farray<double, 1> amass(ifc::ntypx);
  for (int it = 1; it <= ifc::ntypx; ++it) amass(it) = in.amass[it - 1];
  for (int it = 1; it <= ntyp; ++it) {
    const double m = in.amass[it - 1];
    if (m < 0.0) errore("phondisp", "wrong mass in the namelist", it);
    // A zero mass means "take it from the file", which works only for types the file has. With
    // ntyp = 3 and two types in the file, a zero third mass is fatal.
    if (m == 0.0) {
      if (it > ntyp_blk) errore("phondisp", "missing mass in the namelist", it);
      edit::writef(out, "(a,i3,a,a)", " mass for atomic type ", it,
                   " not given; uses mass from file ",
                   fixed_text(in.flfrc, std::max<std::size_t>(in.flfrc.size(), 256)));
      amass(it) = amass_blk(it);
    } else {
      amass(it) = m;
    }
  }

  // Supercell.
  farray<double, 2> at(3, 3), bg(3, 3);
  double asum = 0.0;
  // Absolute values keep entries of opposite sign from cancelling, so the sum is zero only when
  // the whole cell is. In that case the supercell is built from l1, l2, l3.
  for (int k = 0; k < 9; ++k) asum += std::abs(in.at[k]);
  if (asum == 0.0) {
    if (in.l1 < 1 || in.l2 < 1 || in.l3 < 1) errore("phondisp", " wrong l1,l2 or l3", 1);
    for (int i = 1; i <= 3; ++i)
      at(i, 1) = at_blk(i, 1) * in.l1, at(i, 2) = at_blk(i, 2) * in.l2,
            at(i, 3) = at_blk(i, 3) * in.l3;
  } else {
    // The namelist cell is stored flat with the vectors one after another: at(2, 3) is in.at[3 * 2
    // + 2 - 1], that is in.at[7].
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) at(i, j) = in.at[3 * (j - 1) + i - 1];
  }
  double omega = 0.0;
  check_at(at.view(), bg_blk.view(), alat, omega);
  // The supercell must hold a whole number of primitive cells. A ratio of 3.9999999 rounds to 4
  // and passes, since it is off by 1e-7, while 3.99 is fatal. l1, l2, l3 = 2, 2, 1 gives 4.
  const int ncell = static_cast<int>(std::lround(omega / omega_blk));
  if (std::abs(omega / omega_blk - ncell) > 1.0e-6)
    errore("phondisp", "volume ratio not integer", 1);
  const int nat = ncell * nat_blk, nat3 = 3 * nat;
  farray<double, 2> tau(3, nat);
  // iat_blk(na) is the primitive-cell atom that supercell atom na copies. The force constants,
  // charges and moments, stored per primitive atom, are reached through it.
  farray<int, 1> ityp(nat), iat_blk(nat);
  if (in.readtau)
    read_tau(nat, nat_blk, ntyp, bg_blk.view(), tau.view(), ifc::tau_blk.view(), ityp.view(),
             iat_blk.view());
  else
    set_tau(nat, nat_blk, at.view(), at_blk.view(), tau.view(), ifc::tau_blk.view(), ityp.view(),
            ifc::ityp_blk.view(), iat_blk.view());
  if (!blank(in.fltau)) write_tau(in.fltau, nat, tau.view(), ityp.view());
  recips_of(at.view(), bg.view());

  // Wigner-Seitz cell of the super-lattice of the grid.
  farray<double, 2> rws({0, 3}, {1, nrwsx}), atws(3, 3);
  // The super-lattice is the primitive cell repeated nr1, nr2, nr3 times, the range of the force
  // constant grid, and is unrelated to the supercell in at.
  for (int i = 1; i <= 3; ++i)
    atws(i, 1) = at_blk(i, 1) * nr1, atws(i, 2) = at_blk(i, 2) * nr2,
            atws(i, 3) = at_blk(i, 3) * nr3;
  int nrws = 0;
  wsinit(rws.view(), nrwsx, nrws, atws.view());

  // q points: the irreducible points of a grid with its tetrahedra, or the list on unit 5.
  farray<double, 2> q;
  int nq = 0, ntetra = 0;
  farray<int, 2> tetra;
  if (in.dos) {
    if (in.nk1 < 1 || in.nk2 < 1 || in.nk3 < 1)
      errore("phondisp", "specify correct q-point grid!", 1);
    // With ndos at most 1 the number of energies is computed later by dividing by deltae, so a
    // zero step has to be refused now.
    if (in.ndos <= 1 && !(in.deltae != 0.0))
      errore("phondisp", "deltae must not be zero when ndos is not given", 1);
    const int nkr = in.nk1 * in.nk2 * in.nk3;
    ntetra = 6 * nkr;
    // Sized for the unreduced grid because nq is known only after the reduction; the nq points in
    // use are copied to q below. An 8x8x8 grid gives room for 512 points and 3072 tetrahedra.
    farray<double, 2> qg(3, nkr);
    tetra = farray<int, 2>(4, ntetra);
    gen_qpoints(ibrav, at.view(), bg.view(), nat, tau.view(), ityp.view(), in.nk1, in.nk2, in.nk3,
                ntetra, nq, qg.view(), tetra.view(), in.nosym);
    q = farray<double, 2>(3, nq);
    for (int n = 1; n <= nq; ++n)
      for (int i = 1; i <= 3; ++i) q(i, n) = qg(i, n);
  } else {
    q_data qd;
    if (io) read_q_data(qd, in.q_in_band_form);
    // The status goes first, so that a failed read stops every process before any of them relies
    // on nq or the arrays.
    bcast(qd.ios);
    if (qd.ios == 1) errore("phondisp", "Missing lines", 1);
    if (qd.ios == 2) errore("phondisp", "Error reading q points", 1);
    if (qd.ios == 3) errore("phondisp", "problem reading number of points", 1);
    bcast(qd.nq);
    nq = qd.nq;
    // The receiving processes must have arrays of the right shape before the data arrive. The
    // vertex list of the labels is resized below for the same reason.
    if (!io) qd.q = farray<double, 2>(3, nq), qd.nqb = farray<int, 1>(nq);
    bcast(qd.q), bcast(qd.nqb), bcast(qd.qlabel);
    int nlab = static_cast<int>(qd.qlabel.size());
    bcast(nlab);
    qd.qlabel_vertex.resize(nlab);
    bcast(qd.qlabel_vertex);
    if (in.q_in_band_form) {
      // Labels become coordinates in the system the user chose, before the conversion to Cartesian
      // axes, so labelled and numeric vertices go through that step alike.
      if (nlab > 0)
        bz_form::transform_label_coord(ibrav, ifc::celldm, qd.q.view(), qd.qlabel, qd.qlabel_vertex,
                                       nlab, nq, in.q_in_cryst_coord ? "crystal" : "tpiba",
                                       in.point_label_type);
      if (in.q_in_cryst_coord) cryst_to_cart(nq, qd.q.view(), bg.view(), 1);
      int npath = 1;
      // Each segment adds its count, or one point when the count is 0, and the final vertex adds
      // one. The last vertex's own count is not used. Counts 20, 10, 0 give 1 + 20 + 10 = 31, and
      // 0, 10, 0 give 1 + 1 + 10 = 12.
      for (int n = 1; n < nq; ++n) npath += qd.nqb(n) == 0 ? 1 : qd.nqb(n);
      q = farray<double, 2>(3, npath);
      farray<double, 1> wq(npath);
      generate_k_along_lines(nq, qd.q.view(), qd.nqb.view(), q.view(), wq.view(), npath);
      // From here on nq counts the points of the whole path, no longer the vertices.
      nq = npath;
    } else {
      q = std::move(qd.q);
      if (in.q_in_cryst_coord) cryst_to_cart(nq, q.view(), bg.view(), 1);
    }
  }

  // Works on the stored force constants and charges, so it must run before the q loop interpolates
  // them.
  if (trimmed(in.asr) != "no")
    set_asr(trimmed(in.asr), nr1, nr2, nr3, ifc::frc.view(), ifc::zeu.view(), nat_blk, ibrav,
            ifc::tau_blk.view());

  // Unit 0 stands for a file that was not requested; opening, writing and closing all test for it.
  const int iumodes = blank(in.flvec) ? 0 : 4, iudyn = blank(in.fldyn) ? 0 : 44,
            iueig = blank(in.fleig) ? 0 : 313;
  auto open_out = [&](int unit, const std::string& name) {
    if (unit != 0 && io &&
        file_units::open(unit, {.file = trimmed(name), .status = "unknown", .form = "formatted"}) !=
            0)
      errore("phondisp", "cannot open " + trimmed(name), 1);
  };
  open_out(iumodes, in.flvec);
  open_out(iudyn, in.fldyn);
  open_out(iueig, in.fleig);
  constexpr int iua2f = 300;
  if (in.la2f) open_out(iua2f, "dyna2F");

  // Symmetry of the supercell for the mode labels (XML force constants only).
  farray<int, 2> num_rap_mode;
  std::vector<char> group_change;
  if (xmlifc) {
    // The symmetry routines work on these shared variables, and find_representations_mode_q reads
    // the cell from them, so they must be set before set_sym.
    cell_base::alat = alat;
    cell_base::at = at;
    cell_base::bg = bg;
    cell_base::omega = omega;
    // The moments of the supercell atoms are those of the atoms they copy.
    farray<double, 2> m_loc_sc(3, nat);
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) m_loc_sc(i, na) = m_loc(i, iat_blk(na));
    symm_base::set_sym(nat, tau.view(), ityp.view(), nmag, m_loc_sc.view(), 6, 6, 6);
    num_rap_mode = farray<int, 2>(nat3, nq);
    // The value -1 marks an unlabelled mode. It stays for the q points where the analysis is
    // skipped or gives up, and is written as such to the ".rap" file.
    num_rap_mode.fill(-1);
    group_change.assign(nq, 1);
  }
  int code_group_old = 0;

  farray<cplx, 4> dyn(3, 3, nat, nat), fc_nonanal(3, 3, nat, nat), dyn_blk(3, 3, nat_blk, nat_blk);
  farray<double, 2> w2(nat3, nq);
  farray<cplx, 2> z(nat3, nat3), tmp_z, zr;
  farray<double, 2> abs_similarity;
  farray<double, 1> w2r;
  if (in.eigen_similarity)
    tmp_z = farray<cplx, 2>(nat3, nat3), zr = farray<cplx, 2>(nat3, nat3),
    abs_similarity = farray<double, 2>(nat3, nat3), w2r = farray<double, 1>(nat3);
  std::vector<char> taken(nat3);
  std::vector<cplx> zrow(nat3);  // one row of z for "dyna2F"

  // Gathers sizes and views for setupmat and a2fdos. The views point into arrays of this function,
  // so those must not be reallocated while s is in use. New values of fc_nonanal at each q are
  // seen through its view.
  supercell_fc s;
  s.nat = nat, s.nat_blk = nat_blk, s.ncell = ncell, s.nr1 = nr1, s.nr2 = nr2, s.nr3 = nr3;
  s.nrws = nrws, s.alat = alat, s.omega_blk = omega_blk, s.has_zeu = has_zeu;
  s.na_ifc = in.na_ifc, s.fd = in.fd;
  s.at = at.view(), s.bg = bg.view(), s.tau = tau.view(), s.at_blk = at_blk.view();
  s.bg_blk = bg_blk.view(), s.tau_blk = ifc::tau_blk.view(), s.epsil = epsil.view();
  s.rws = rws.view(), s.iat_blk = iat_blk.view(), s.zeu = ifc::zeu.view();
  s.frc = ifc::frc.view(), s.fc_nonanal = fc_nonanal.view();

  for (int n = 1; n <= nq; ++n) {
    // Cleared at every q so that no contribution of the previous point remains. Without na_ifc,
    // fc_nonanal stays zero.
    dyn.fill(0.0), fc_nonanal.fill(0.0);
    std::array<double, 3> qn{q(1, n), q(2, n), q(3, n)};
    if (in.na_ifc) {
      const double ql = std::sqrt(qn[0] * qn[0] + qn[1] * qn[1] + qn[2] * qn[2]);
      std::array<double, 3> qh = qn;
      // At q = 0 there is no direction to normalize; the zero vector is kept and a division by
      // zero avoided.
      if (ql != 0.0)
        for (double& x : qh) x /= ql;
      nonanal_ifc(nat, nat_blk, iat_blk.view(), epsil.view(), qh, ifc::zeu.view(), omega,
                  dyn.view(), nr1, nr2, nr3, fc_nonanal.view());
    }
    setupmat(qn, dyn.view(), dyn_blk.view(), s);

    bool on_g = true, lo_to_split = false;
    for (int i = 1; i <= 3; ++i) {
      // q is a reciprocal vector of the supercell when its product with each cell vector is an
      // integer. For a simple cubic cell doubled along x, q = (0.5, 0, 0) gives 0.5 * 2 = 1 and
      // counts; without the doubling it gives 0.5 and does not.
      const double qc = qn[0] * at(1, i) + qn[1] * at(2, i) + qn[2] * at(3, i);
      if (std::abs(qc - std::nearbyint(qc)) > 1.0e-6) on_g = false;
    }
    if (on_g) {
      std::array<double, 3> qh{};
      auto diff = [&](int a, int b) {
        for (int i = 1; i <= 3; ++i) qh[i - 1] = q(i, a) - q(i, b);
      };
      // The nonanalytic term depends on the direction from which the point is approached, so it is
      // taken from a neighbour in the list. For X, Gamma, Gamma, L the first Gamma uses the
      // direction from X. The second sees a zero point before it and uses the direction to L. The
      // sign of the difference does not matter.
      if (n == 1) {
        if (nq > 1) diff(1, 2);
      } else if (q(1, n - 1) == 0.0 && q(2, n - 1) == 0.0 && q(3, n - 1) == 0.0 && n < nq) {
        diff(n, n + 1);
      } else {
        diff(n, n - 1);
      }
      const double ql = std::sqrt(qh[0] * qh[0] + qh[1] * qh[1] + qh[2] * qh[2]);
      // The length is zero when the list has a single point or the chosen neighbour coincides with
      // this one; qh is then passed on as zero.
      if (ql != 0.0)
        for (double& x : qh) x /= ql;
      if (ql != 0.0 && !has_zeu)
        infomsg("phondisp", "Z* not found in file " + trimmed(in.flfrc) +
                                ", TO-LO splitting at q=0 will be absent!");
      nonanal(nat, nat_blk, iat_blk.view(), epsil.view(), qh, ifc::zeu.view(), omega, dyn.view());
      // Decides whether the labelling below is skipped. Among these points it still runs only
      // where a direction exists but the file has no effective charges.
      lo_to_split = ql == 0.0 || has_zeu;
    }
    if (iudyn != 0 && io) write_dyn_on_file(qn, dyn.view(), nat, iudyn);
    // A view of column n of w2, so the diagonalization and the reordering below store their
    // results directly in the table used after the loop.
    fview<double, 1> w2n(&w2(1, n), nat3);
    dyndiag(nat, ntyp, amass.view(), ityp.view(), dyn.view(), w2n, z.view());
    // Written before the similarity reordering, so this file keeps ascending frequencies, whereas
    // the flvec file at the end of the loop follows the reordered modes.
    if (iueig != 0 && io)
      write_eigenvectors(nat, ntyp, amass.view(), ityp.view(), qn, w2n, z.view(), iueig);

    if (xmlifc && !lo_to_split) {
      edit::writef(out, "(10x,\"xq=\",3F8.4)", qn[0], qn[1], qn[2]);
      std::vector<std::string> name_rap(nat3);
      find_representations_mode_q(nat, ntyp, qn, w2n, z.view(), tau.view(), ityp.view(),
                                  amass.view(), fview<int, 1>(&num_rap_mode(1, n), nat3), nmag);
      const int code_group = mode_symmetry::pg_code;
      // The flag stays 1 where the group differs from that of the last labelled point, unless the
      // previous point is flagged itself. Group codes 5, 7, 7, 8 give 1, 0, 0, 1. Points that are
      // not labelled keep their 1.
      if (n > 1 && (code_group == code_group_old || group_change[n - 2])) group_change[n - 1] = 0;
      code_group_old = code_group;
    }

    if (in.eigen_similarity) {
      if (n > 1) {
        for (int i = 1; i <= nat3; ++i)
          for (int j = 1; j <= nat3; ++j) {
            cplx sum = 0.0;
            // Overlap of the present mode j with mode i of the previous q; its modulus removes the
            // arbitrary phase of the eigenvectors.
            for (int k = 1; k <= nat3; ++k) sum += std::conj(z(k, j)) * tmp_z(k, i);
            abs_similarity(j, i) = std::abs(sum);
          }
        std::fill(taken.begin(), taken.end(), 0);
        // Each previous mode in turn takes the free present mode that resembles it most. If mode 1
        // overlaps 0.2 and 0.9 with the present modes it takes the second, and mode 2 must then
        // take the first even if its overlap with the second is 0.95. Marking modes as taken keeps
        // the result a permutation.
        for (int i = 1; i <= nat3; ++i) {
          int best = 0;
          for (int j = 1; j <= nat3; ++j)
            if (!taken[j - 1] && (best == 0 || abs_similarity(j, i) > abs_similarity(best, i)))
              best = j;
          taken[best - 1] = 1;
          w2r(i) = w2n(best);
          for (int k = 1; k <= nat3; ++k) zr(k, i) = z(k, best);
        }
        // After this the column is ordered by continuity with the previous q and is no longer
        // necessarily ascending.
        for (int i = 1; i <= nat3; ++i) w2n(i) = w2r(i);
        z = zr;
      }
      // The reordered modes are the reference for the next q, which carries the ordering along the
      // whole path.
      tmp_z = z;
    }
    if (in.la2f && io) {
      listio::writel(iua2f, n);
      for (int r = 1; r <= nat3; ++r) {
        // Each record holds one displacement component for all modes. The elements of a row are
        // not adjacent in z, so they are collected in zrow first.
        for (int c = 1; c <= nat3; ++c) zrow[c - 1] = z(r, c);
        listio::writel(iua2f, std::span<const cplx>(zrow));
      }
    }
    if (iumodes != 0 && io) writemodes(nat, qn, w2n, z.view(), iumodes);
  }
  if (io) {
    if (in.la2f) file_units::close(iua2f);
    if (iumodes != 0) file_units::close(iumodes);
    if (iudyn != 0) file_units::close(iudyn);
    if (iueig != 0) file_units::close(iueig);
  }

  farray<double, 2> freq(nat3, nq);
  for (int n = 1; n <= nq; ++n)
    for (int i = 1; i <= nat3; ++i) {
      // An unstable mode gets a negative frequency instead of an imaginary one: w2 = -1e-6 Ry^2 is
      // 0.001 Ry in size and becomes about -109.7 cm-1.
      const double f = std::sqrt(std::abs(w2(i, n))) * ry_to_cmm1;
      freq(i, n) = w2(i, n) < 0.0 ? -f : f;
    }

  if (!blank(in.flfrq) && io) {
    const std::string name = trimmed(in.flfrq);
    if (file_units::open(2, {.file = name, .status = "unknown", .form = "formatted"}) != 0)
      errore("phondisp", "cannot open " + name, 1);
    edit::writef(2, "(\" &plot nbnd=\",i4,\", nks=\",i4,\" /\")", nat3, nq);
    std::vector<double> row(nat3);
    for (int n = 1; n <= nq; ++n) {
      edit::writef(2, "(10x,3f10.6)", q(1, n), q(2, n), q(3, n));
      for (int i = 1; i <= nat3; ++i) row[i - 1] = freq(i, n);
      edit::writef(2, "(6f10.4)", std::span<const double>(row));
    }
    file_units::close(2);
    if (file_units::open(2, {.file = name + ".gp", .status = "unknown", .form = "formatted"}) != 0)
      errore("phondisp", "cannot open " + name + ".gp", 1);
    // The abscissa of the ".gp" file is the path length so far, in the units of q. The points
    // (0,0,0), (0.5,0,0), (0.5,0.5,0) are placed at 0, 0.5 and 1.
    double dist = 0.0;
    for (int n = 1; n <= nq; ++n) {
      if (n > 1) {
        double d2 = 0.0;
        for (int i = 1; i <= 3; ++i) d2 += (q(i, n) - q(i, n - 1)) * (q(i, n) - q(i, n - 1));
        dist += std::sqrt(d2);
      }
      for (int i = 1; i <= nat3; ++i) row[i - 1] = freq(i, n);
      edit::writef(2, "(f10.6,3x,999f10.4)", dist, std::span<const double>(row));
    }
    file_units::close(2);
    if (xmlifc) {
      if (file_units::open(2, {.file = name + ".rap", .status = "unknown", .form = "formatted"}) !=
          0)
        errore("phondisp", "cannot open " + name + ".rap", 1);
      edit::writef(2, "(\" &plot_rap nbnd_rap=\",i4,\", nks_rap=\",i4,\" /\")", nat3, nq);
      std::vector<int> irow(nat3);
      for (int n = 1; n <= nq; ++n) {
        edit::writef(2, "(10x,3f10.6,l6)", q(1, n), q(2, n), q(3, n), group_change[n - 1] != 0);
        for (int i = 1; i <= nat3; ++i) irow[i - 1] = num_rap_mode(i, n);
        edit::writef(2, "(6i10)", std::span<const int>(irow));
      }
      file_units::close(2);
    }
  }

  // Density of states on the grid (states per cm-1; dos_t counts two spin states).
  double emin = 0.0, emax = 0.0, deltae = in.deltae;
  int ndos = in.ndos;
  if (in.dos) {
    // Both limits start at 0, so the energy range always includes zero, and emin is negative only
    // when there are unstable modes.
    for (double f : freq) emin = std::min(emin, f), emax = std::max(emax, f);
    if (ndos <= 1)
      ndos = static_cast<int>(std::lround((emax - emin) / deltae + 1.51));
    else
      deltae = (emax - emin) / (ndos - 1);
    // The energies are shared out over the image's processes, the values summed on all.
    std::vector<double> dos_e(static_cast<std::size_t>(std::max(ndos, 0)), 0.0);
    const bool split = mp_images::image_comm != MPI_COMM_NULL;
    const int np = split ? mp_images::nproc_image : 1, me = split ? mp_images::image_rank : 0;
    // Energies are dealt out in turn: with four processes, rank 1 computes k = 2, 6, 10 and so on.
    // The other entries of dos_e stay zero, so the sum over processes completes the table.
    for (int k = 1 + me; k <= ndos; k += np) {
      double d[2] = {0.0, 0.0};
      dos_t(freq.view(), 1, nat3, nq, ntetra, tetra.view(), emin + (k - 1) * deltae,
            std::span<double, 2>(d));
      dos_e[k - 1] = 0.5 * d[0];
    }
    if (split) mp::mp_sum(dos_e, mp_images::image_comm);
    const int iudos = 2;
    if (io) {
      if (file_units::open(
              iudos, {.file = trimmed(in.fldos), .status = "unknown", .form = "formatted"}) != 0)
        errore("phondisp", "cannot open " + trimmed(in.fldos), 1);
      for (int k = 1; k <= ndos; ++k)
        edit::writef(iudos, "(ES12.4,ES12.4)", emin + (k - 1) * deltae, dos_e[k - 1]);
      file_units::close(iudos);
    }
  }

  // Linewidths and the Eliashberg function, in Rydberg units.
  if (in.la2f) {
    // Units 201 to 210 get their headers here and stay open during the call of a2fdos; they are
    // closed after it. With a density of states they are not opened at all.
    if (!in.dos && io)
      for (int isig = 1; isig <= 10; ++isig) {
        const std::string name = "elph.gamma." + std::to_string(isig);
        if (file_units::open(200 + isig,
                             {.file = name, .status = "unknown", .form = "formatted"}) != 0)
          errore("phondisp", "cannot open " + name, 1);
        edit::writef(200 + isig, "(\" &plot nbnd=\",i4,\", nks=\",i4,\" /\")", nat3, nq);
      }
    // Dividing by the same factor returns the frequencies to Ry and keeps the negative sign of
    // unstable modes.
    farray<double, 2> freq_ry(nat3, nq);
    for (int n = 1; n <= nq; ++n)
      for (int i = 1; i <= nat3; ++i) freq_ry(i, n) = freq(i, n) / ry_to_cmm1;
    a2fdos(s, nq, ibrav, in.dos, emin / ry_to_cmm1, deltae / ry_to_cmm1, ndos, ntetra, tetra.view(),
           trimmed(in.asr), q.view(), freq_ry.view());
    if (!in.dos && io)
      for (int isig = 1; isig <= 10; ++isig) file_units::close(200 + isig);
  }
}

// Reads the namelist on the image's I/O process, shares it and runs the calculation. The q list,
// if any, follows the namelist on unit 5, so it must be read after it.
void phondisp_main() {
  mp_global::mp_startup();
  environment::environment_start("PHONDISP");
  phondisp_input in;
  int ios = 0;
  farray<double, 1> amass(10);
  farray<double, 2> at(3, 3);
  if (io_roles.image_io) {
    namelist::group g("input");
    g.add("flfrc", in.flfrc).add("amass", amass).add("asr", in.asr).add("flfrq", in.flfrq);
    g.add("flvec", in.flvec).add("fleig", in.fleig).add("at", at).add("dos", in.dos);
    g.add("fldos", in.fldos).add("nk1", in.nk1).add("nk2", in.nk2).add("nk3", in.nk3);
    g.add("l1", in.l1).add("l2", in.l2).add("l3", in.l3).add("ntyp", in.ntyp);
    g.add("readtau", in.readtau).add("fltau", in.fltau).add("la2f", in.la2f);
    g.add("ndos", in.ndos).add("deltae", in.deltae).add("q_in_band_form", in.q_in_band_form);
    g.add("q_in_cryst_coord", in.q_in_cryst_coord).add("eigen_similarity", in.eigen_similarity);
    g.add("fldyn", in.fldyn).add("na_ifc", in.na_ifc).add("fd", in.fd);
    g.add("point_label_type", in.point_label_type).add("nosym", in.nosym);
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5X,A)", r.message);
  }
  // The read status is shared before it is tested, so a bad namelist stops all processes and not
  // just the one that read it.
  bcast(ios);
  if (ios != 0) errore("phondisp", "reading input namelist", std::abs(ios));
  // The namelist fills 1-based arrays, which are copied here to the flat members of the input. On
  // processes other than the reader the broadcast below replaces these copies.
  for (int i = 1; i <= 10; ++i) in.amass[i - 1] = amass(i);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) in.at[3 * (j - 1) + i - 1] = at(i, j);
  // A variable added to the namelist group above also needs a broadcast here, or the processes
  // that did not read it would keep its default.
  bcast(in.flfrc), bcast(in.amass), bcast(in.asr), bcast(in.flfrq), bcast(in.flvec);
  bcast(in.fleig), bcast(in.at), bcast(in.dos), bcast(in.fldos), bcast(in.nk1), bcast(in.nk2);
  bcast(in.nk3), bcast(in.l1), bcast(in.l2), bcast(in.l3), bcast(in.ntyp), bcast(in.readtau);
  bcast(in.fltau), bcast(in.la2f), bcast(in.ndos), bcast(in.deltae), bcast(in.q_in_band_form);
  bcast(in.q_in_cryst_coord), bcast(in.eigen_similarity), bcast(in.fldyn), bcast(in.na_ifc);
  bcast(in.fd), bcast(in.point_label_type), bcast(in.nosym);
  phondisp(in);
  environment::environment_end("PHONDISP");
  mp_global::mp_global_end();
}

}  // namespace sorvane
