/*
 * Turns dynamical matrices on a uniform q grid into real-space force constants and writes them to
 * a file. realfold_main reads the namelist on the I/O process, broadcasts it and calls realfold,
 * which lets realfold_gather do the reading and the transform before writing text or XML.
 * realfold_gather takes geometry and dielectric data from the first file, places each matrix on
 * the grid, checks that the grid is full and transforms it in place. Because of this, the file
 * with q = 0 and the charges has to come first in the list.
 */
#include "phonon_tools/forceconst/realfold.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include "fft/fft_scalar.hpp"
#include "numeric/lattice_vectors.hpp"
#include "phonon/output/io_dyn_mat.hpp"
#include "phonon/output/io_dyn_mat_old.hpp"
#include "phonon/output/q_to_r.hpp"
#include "phonon_tools/forceconst/asr.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
#include "phonon_tools/forceconst/rigid.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "structure/cell_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr int max_q = 48;  // the largest star of q

template <class V>
void bcast(V& v) {
  // Without an image communicator there is nobody to send to and v stays as it is.
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

std::string trimmed(const std::string& s) { return std::string(trim_trailing(s)); }

// The number of species on the header record of a text dynamical-matrix file (0 when it cannot
// be read), so that the species arrays can be sized before the reader fills them.
int peek_ntyp(int unit) {
  int ntyp = 0;
  if (io_roles.image_io) {
    std::string line;
    // The count is the first number on the third record, so two records are read and passed over.
    if (file_units::read_line(unit, line) == 0 && file_units::read_line(unit, line) == 0 &&
        file_units::read_line(unit, line) == 0)
      if (listio::sreadl(line, ntyp) != 0) ntyp = 0;
    // The unit goes back to its start because read_dyn_from_file reads the same open file next.
    file_units::rewind(unit);
  }
  bcast(ntyp);
  return ntyp;
}

}  // namespace

realfold_grid realfold_gather(const realfold_input& in, bool remove_dipole) {
  const int out = io_roles.out_unit;
  if (trim_trailing(in.flfrc).empty()) errore("realfold", " bad flfrc", 1);
  std::string fildyn = in.fildyn;
  const bool xml = has_xml(fildyn);
  fildyn = trimmed(fildyn);
  const std::string suffix = xml ? ".xml" : "    ";

  // Grid: the list file, else standard input.
  int nr1 = 0, nr2 = 0, nr3 = 0, nfile = 0;
  bool names_from_input = false;
  // The blank suffix of the text format trims to nothing, so base name "dyn" gives "dyn0" there.
  // In XML the list name ends in "0.xml", or in "0" alone with bare_list.
  const std::string list_name = fildyn + "0" + (in.bare_list ? std::string() : trimmed(suffix));
  if (io_roles.image_io) {
    if (file_units::open(1, {.file = list_name, .status = "old", .form = "formatted"}) == 0) {
      edit::writef(out, "(/,4x,\" reading grid info from file \",a)", list_name);
      listio::readl(1, nr1, nr2, nr3);
      listio::readl(1, nfile);
      file_units::close(1, "keep");
    } else {
      edit::writef(out, "()");
      listio::writel(out, " file ", list_name, " not found");
      listio::writel(out, " reading grid info from input");
      // Unit 5 goes on where the namelist ended: the grid, the number of files, then one file name
      // per line, read in the loop below.
      listio::readl(5, nr1, nr2, nr3);
      listio::readl(5, nfile);
      names_from_input = true;
    }
  }
  bcast(nr1), bcast(nr2), bcast(nr3), bcast(nfile), bcast(names_from_input);
  // Tested after the broadcast, so that all processes see the same values and stop together.
  if (nr1 < 1 || nr1 > 1024) errore("realfold", " nr1 wrong or missing", 1);
  if (nr2 < 1 || nr2 > 1024) errore("realfold", " nr2 wrong or missing", 1);
  if (nr3 < 1 || nr3 > 1024) errore("realfold", " nr3 wrong or missing", 1);
  // std::max keeps the code handed to errore at 1 or more when nfile is zero or negative.
  if (nfile < 1 || nfile > 1024) errore("realfold", "too few or too many file", std::max(nfile, 1));
  // The limits above keep this product within int: 1024^3 = 1073741824, below 2^31 - 1.
  const int nn = nr1 * nr2 * nr3;
  // Marks the grid points already filled, 0 or 1, to catch both repeated and missing q.
  farray<int, 3> nc(nr1, nr2, nr3);
  nc.fill(0);

  // Geometry and dielectric data of the first file.
  realfold_grid g;
  g.xml = xml, g.nr1 = nr1, g.nr2 = nr2, g.nr3 = nr3, g.nfile = nfile;
  int& ntyp = g.ntyp;
  int& nat = g.nat;
  int& ibrav = g.ibrav;
  int& nspin = g.nspin;
  int& nqs = g.nqs;
  std::array<double, 6>& celldm = g.celldm;
  farray<double, 2>&at = g.at, &bg = g.bg, &epsil = g.epsil;
  farray<double, 2> q(3, max_q);
  at = farray<double, 2>(3, 3), bg = farray<double, 2>(3, 3), epsil = farray<double, 2>(3, 3);
  at.fill(0.0), bg.fill(0.0), epsil.fill(0.0);
  double& omega = g.omega;
  std::vector<std::string>& atm = g.atm;
  farray<double, 1>& amass = g.amass;
  farray<double, 2>&tau = g.tau, &m_loc = g.m_loc;
  farray<int, 1>& ityp = g.ityp;
  farray<double, 3>& zeu = g.zeu;
  farray<cplx, 5> phiq_xml;
  farray<cplx, 5>& phid = g.phid;
  bool& lrigid = g.lrigid;
  bool lrigid1 = false;
  namespace old = io_dyn_mat_old;
  // Raised on each call, so that a second gather in the same process does not start from the state
  // the previous one left in the reader.
  old::first = true;

  for (int ifile = 1; ifile <= nfile; ++ifile) {
    std::string name;
    if (names_from_input) {
      if (io_roles.image_io) file_units::read_line(5, name);
      bcast(name);
      name = trimmed(name);
    } else {
      name = fildyn + trimmed(int_to_char(ifile));
    }
    listio::writel(out, " reading force constants from file ", name);
    // A view only: it points into the reader's array for text files and into phiq_xml for XML, so
    // it is valid just for the current file.
    fview<cplx, 5> phiq;
    if (!xml) {
      int ios = 0;
      if (io_roles.image_io)
        ios = file_units::open(1, {.file = name, .status = "old", .form = "formatted"});
      // Only the I/O process knows whether the open worked; sharing ios makes every process fail
      // here instead of one alone.
      bcast(ios);
      if (ios != 0) errore("realfold", "file " + name + " missing!", 1);
      if (ifile == 1) {
        // At least one entry, so the views passed to the reader are not empty when the species
        // count could not be read.
        const int nt = std::max(peek_ntyp(1), 1);
        atm.assign(nt, std::string());
        amass = farray<double, 1>(nt);
        amass.fill(0.0);
      }
      fview<std::string, 1> atm_v(atm.data(), static_cast<long>(atm.size()));
      read_dyn_from_file(nqs, q.view(), epsil.view(), lrigid, ntyp, nat, ibrav, celldm, at.view(),
                         atm_v, amass.view());
      if (io_roles.image_io) file_units::close(1);
      if (ifile == 1) {
        // Positions and types are taken from the first file alone. Nothing in this branch supplies
        // magnetic moments, so m_loc is zeroed.
        tau = old::tau, ityp = old::ityp;
        m_loc = farray<double, 2>(3, nat);
        m_loc.fill(0.0);
      }
      // The charges of the Gamma file (the first, when it has them).
      if (ifile == 1 && lrigid) zeu = old::zeu;
      phiq = old::phiq.view();
    } else {
      // The species and atom counts come first because they size the arrays that the header call
      // fills.
      int ntyp_f = 0, nat_f = 0;
      io_dyn_mat::read_dyn_mat_param(name, ntyp_f, nat_f);
      if (ifile == 1) {
        ntyp = ntyp_f, nat = nat_f;
        m_loc = farray<double, 2>(3, nat);
        tau = farray<double, 2>(3, nat);
        ityp = farray<int, 1>(nat);
        zeu = farray<double, 3>(3, 3, nat);
        zeu.fill(0.0);
        atm.assign(ntyp, std::string());
        amass = farray<double, 1>(ntyp);
        // Only the first file gets these pointers. Later headers are read without them, so lrigid,
        // epsil and zeu keep the values of file 1.
        io_dyn_mat::dielectric_out d;
        d.lrigid = &lrigid;
        d.epsil = epsil.view();
        d.zstareu = zeu.view();
        io_dyn_mat::read_dyn_mat_header(ntyp, nat, ibrav, nspin, celldm, at.view(), bg.view(),
                                        omega, atm, std::span<double>(amass.begin(), amass.size()),
                                        tau.view(), ityp.view(), m_loc.view(), nqs, d);
      } else {
        // The geometry is that of file 1; a file of another cell cannot be placed on its grid.
        if (ntyp_f != ntyp) errore("realfold", "wrong ntyp in file " + name, ifile);
        if (nat_f != nat) errore("realfold", "wrong nat in file " + name, ifile);
        // The header of a later file goes into throwaway locals; of its output only nqs is used.
        int ib = 0, ns = 0;
        std::array<double, 6> cd{};
        farray<double, 2> a(3, 3), b(3, 3), t(3, nat), ml(3, nat);
        farray<int, 1> it(nat);
        std::vector<std::string> an(ntyp);
        std::vector<double> am(ntyp);
        double om = 0.0;
        io_dyn_mat::read_dyn_mat_header(ntyp, nat, ib, ns, cd, a.view(), b.view(), om, an, am,
                                        t.view(), it.view(), ml.view(), nqs);
      }
      // Must precede the loop below, which writes the q vectors through raw addresses into q(3,
      // max_q).
      if (nqs > max_q) errore("realfold", "a file must hold at most 48 q points: " + name, nqs);
      phiq_xml = farray<cplx, 5>(3, 3, nat, nat, std::max(nqs, 0));
      for (int iq = 1; iq <= nqs; ++iq)
        io_dyn_mat::read_dyn_mat(nat, iq, std::span<double, 3>(&q(1, iq), 3),
                                 fview<cplx, 4>(&phiq_xml(1, 1, 1, 1, iq), 3, 3, nat, nat));
      io_dyn_mat::read_dyn_mat_tail(nat);
      phiq = phiq_xml.view();
    }

    if (ifile == 1) {
      // The grid is folded into the first, fastest index, so the nn values of one matrix element
      // lie next to each other, as the transform at the end needs.
      phid = farray<cplx, 5>(nn, 3, 3, nat, nat);
      phid.fill(0.0);
      // Remembers whether file 1 had dielectric data; later text files pass lrigid to the reader
      // again.
      lrigid1 = lrigid;
      std::array<double, 3> a1{at(1, 1), at(2, 1), at(3, 1)}, a2{at(1, 2), at(2, 2), at(3, 2)},
          a3{at(1, 3), at(2, 3), at(3, 3)};
      cell_base::latgen(ibrav, celldm, a1, a2, a3, omega);
      // Division by celldm[0] brings the vectors to alat, the unit in which recips then gives bg
      // in 2 pi/alat; volume takes celldm[0] separately to return omega in bohr^3.
      for (int i = 1; i <= 3; ++i) {
        at(i, 1) = a1[i - 1] / celldm[0];
        at(i, 2) = a2[i - 1] / celldm[0];
        at(i, 3) = a3[i - 1] / celldm[0];
      }
      std::array<double, 3> c1{at(1, 1), at(2, 1), at(3, 1)}, c2{at(1, 2), at(2, 2), at(3, 2)},
          c3{at(1, 3), at(2, 3), at(3, 3)}, b1{}, b2{}, b3{};
      volume(celldm[0], c1, c2, c3, omega);
      recips(c1, c2, c3, b1, b2, b3);
      for (int i = 1; i <= 3; ++i) bg(i, 1) = b1[i - 1], bg(i, 2) = b2[i - 1], bg(i, 3) = b3[i - 1];
      // The sum rule is imposed before any dipole term is subtracted, so the charges used by
      // rgd_blk are the same ones that realfold writes to the file.
      if (lrigid && trimmed(in.zasr) != "no")
        set_zasr(in.zasr, nr1, nr2, nr3, nat, ibrav, tau.view(), zeu.view());
    }
    // Charges that first turn up in a later file come too late: the matrices of earlier files are
    // already stored with their dipole part.
    if (lrigid && !lrigid1)
      errore("realfold", "file with dyn.mat. at q=0 should be first of the list", ifile);
    listio::writel(out, " nqs= ", nqs);

    for (int n = 1; n <= nqs; ++n) {
      const std::span<const double, 3> qn(&q(1, n), 3);
      edit::writef(out, "(a,3f12.8)", std::string(" q= "), qn[0], qn[1], qn[2]);
      const auto m = q_grid_point(qn, at.view(), nr1, nr2, nr3, "init");
      // A second matrix for the same point means overlapping files or a wrong grid size; its
      // indices are printed before the stop.
      if (nc(m[0], m[1], m[2]) == 1) {
        edit::writef(out, "(3i4)", m[0], m[1], m[2]);
        errore("init", " nc already filled: wrong q grid or wrong nr", 1);
      }
      nc(m[0], m[1], m[2]) = 1;
      // Has to come before trasl stores the matrix: the long-range dipole part would not decay
      // within the finite grid of cells. The factor -1.0 subtracts it.
      if (lrigid && remove_dipole)
        rgd_blk(nr1, nr2, nr3, nat, fview<cplx, 4>(&phiq(1, 1, 1, 1, n), 3, 3, nat, nat), qn,
                tau.view(), epsil.view(), zeu.view(), bg.view(), omega, -1.0);
      trasl(phid.view(), phiq, n, nr1, nr2, nr3, nat, m[0], m[1], m[2]);
    }
    // phiq points into this array, so it is released only after the last trasl of the file.
    if (xml) phiq_xml.deallocate();
  }

  int s = 0;
  // Repeats were refused above, so the sum equals nn only when every point is filled: a 4 x 4 x 4
  // grid needs exactly 64.
  for (const int v : nc) s += v;
  if (s != nn) errore("init", " missing q-point(s)!", 1);
  edit::writef(out, "(/5x,a,i4)", std::string(" q-space grid ok, #points = "), s);

  // C(R) = (1/N) sum_q Phi(q) exp(+2 pi i q.R), one nr1 x nr2 x nr3 transform per element.
  for (int na2 = 1; na2 <= nat; ++na2)
    for (int na1 = 1; na1 <= nat; ++na1)
      for (int j2 = 1; j2 <= 3; ++j2)
        for (int j1 = 1; j1 <= 3; ++j1) {
          // Each element is transformed in place over its nn grid values, and the division below
          // supplies the factor 1/N.
          std::span<cplx> f(&phid(1, j1, j2, na1, na2), static_cast<std::size_t>(nn));
          fft_scalar::cfft3d(f, nr1, nr2, nr3, nr1, nr2, nr3, +1);
          for (cplx& v : f) v /= static_cast<double>(nn);
        }
  // The caller gets the flag of the first file, the one epsil and zeu belong to.
  lrigid = lrigid1;
  return g;
}

void realfold(realfold_input in) {
  const int out = io_roles.out_unit;
  realfold_grid g = realfold_gather(in, true);
  const bool xml = g.xml, lrigid = g.lrigid;
  const int nr1 = g.nr1, nr2 = g.nr2, nr3 = g.nr3, nfile = g.nfile, ntyp = g.ntyp, nat = g.nat;
  const int ibrav = g.ibrav, nspin = g.nspin, nqs = g.nqs;
  const double omega = g.omega;
  const auto& celldm = g.celldm;
  const auto& atm = g.atm;
  auto &at = g.at, &bg = g.bg, &epsil = g.epsil, &tau = g.tau, &m_loc = g.m_loc;
  auto& amass = g.amass;
  auto& ityp = g.ityp;
  auto& zeu = g.zeu;
  auto& phid = g.phid;

  // Text input without charges leaves zeu unallocated, yet its view is passed to the writer, so it
  // gets a zeroed array of the right shape.
  if (!lrigid) zeu = farray<double, 3>(3, 3, nat), zeu.fill(0.0);
  if (!xml) {
    if (io_roles.image_io) {
      if (file_units::open(
              2, {.file = trimmed(in.flfrc), .status = "replace", .form = "formatted"}) != 0)
        errore("realfold", "cannot open " + trimmed(in.flfrc), 1);
      write_fc_text(2, ntyp, nat, ibrav, celldm, at.view(), atm,
                    std::span<const double>(amass.begin(), amass.size()), tau.view(), ityp.view(),
                    lrigid, epsil.view(), zeu.view(), nr1, nr2, nr3, phid.view());
      file_units::close(2);
    }
  } else {
    // Left unset when there are no dielectric data, so the header call receives no tensor or
    // charges.
    io_dyn_mat::dielectric_in d;
    if (lrigid) {
      d.epsil = fview<const double, 2>(epsil.begin(), 3, 3);
      d.zstareu = fview<const double, 3>(zeu.begin(), 3, 3, nat);
    }
    io_dyn_mat::write_dyn_mat_header(trimmed(in.flfrc), ntyp, nat, ibrav, nspin, celldm, at.view(),
                                     bg.view(), omega, atm,
                                     std::span<const double>(amass.begin(), amass.size()),
                                     tau.view(), ityp.view(), m_loc.view(), nqs, d);
    // Takes no file name, so it has to follow the header call that names the file.
    io_dyn_mat::write_ifc(nr1, nr2, nr3, nat, phid.view());
  }

  double t = 0.0;
  // Constants of a consistent grid are real, so this sum measures the error of the input. It runs
  // over all elements: 4 x 4 x 4 cells and 2 atoms give 64*9*4 = 2304 terms, about 4e-16 each at
  // the limit. A larger sum only prints a warning, after the file is written.
  for (const cplx& v : phid) t += std::abs(v.imag());
  if (t > 1.0e-12)
    edit::writef(out, "(/5x,' fft-check warning: sum of imaginary terms = ',es12.6)", t);
  else
    edit::writef(out, "(/5x,' fft-check success (sum of imaginary terms < 10^-12)')");
  // Frees the largest array before the linewidths are handled.
  phid.deallocate();

  if (in.la2f) gamma_grid_to_r(nfile, nat, nr1, nr2, nr3, at.view());
}

void realfold_main() {
  mp_global::mp_startup();
  environment::environment_start("REALFOLD");
  realfold_input in;
  int ios = 0;
  if (io_roles.image_io) {
    // bare_list is not a namelist variable, so a run started here keeps its default of false.
    namelist::group g("input");
    g.add("fildyn", in.fildyn).add("flfrc", in.flfrc).add("zasr", in.zasr).add("la2f", in.la2f);
    // Comes before the read because it decides what unit 5 is connected to.
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5X,A)", r.message);
  }
  // The status goes out before the values, so all processes stop on a bad namelist; std::abs makes
  // a negative end-of-file status a positive code.
  bcast(ios);
  if (ios != 0) errore("realfold", "error reading input namelist", std::abs(ios));
  // realfold runs on every process and needs identical input, while only the I/O process has read
  // it.
  bcast(in.fildyn), bcast(in.flfrc), bcast(in.zasr), bcast(in.la2f);
  realfold(in);
  environment::environment_end("REALFOLD");
  mp_global::mp_global_end();
}

}  // namespace sorvane
