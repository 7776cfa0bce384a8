// Electron-phonon matrix elements (see elphon.hpp).
#include "phonon/elph/elphon.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elph_wannier.hpp"
#include "phonon/output/io_dyn_mat.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/scf/dvqpsi_us.hpp"
#include "phonon/scf/kq_pair.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "response/newdq.hpp"
#include "response/perturbations.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace ep = el_phon;

// Tolerances of the comparison of a dynamical-matrix file with the run: its first cell parameter
// and its masses.
constexpr double tol_cell = 1.0e-5, tol_mass = 1.0e-5;

// Blank-padded names are cut here before they are compared or joined into paths and messages; the
// result owns its characters, so it does not depend on the argument staying alive.
std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }

std::string vec3(const double* v) { return edit::sformat("(3f14.9)", v[0], v[1], v[2]); }

// The pool's offset in the global k list and a check of its share (the k-point pool rule).
int pool_offset(std::string_view routine, int nksqtot, int nksq) {
  // The first rest pools hold one point more than the others. Their offset is a plain multiple of
  // the share, while the later pools add rest to it. With 10 points on 4 pools the shares are 3,
  // 3, 2, 2 and the offsets 0, 3, 6 (2 * 2 + 2) and 8 (3 * 2 + 2).
  const int npool = mp_pools::npool, r = mp_pools::pool_index;
  const int nks1 = nksqtot / npool, rest = nksqtot % npool;
  const int share = r < rest ? nks1 + 1 : nks1;
  // The offset is built from nksq itself, so a count from another distribution would make the
  // blocks of two pools overlap or leave gaps in the global list.
  if (nksq != share) errore(routine, "problems with nks1", 1);
  return r < rest ? r * nksq : r * nksq + rest;
}

// Plane-wave list of k (or k+q) from the "igk" work file.
// readmat: one line of the file; a failed read names the file's part.
std::string next_line(int iudyn, std::string_view part) {
  std::string line;
  const int ios = file_units::read_line(iudyn, line);
  // The end of the file counts as a failure here too. The code is kept at 1 or above because
  // errore returns when it is given zero.
  if (ios != file_units::ios_ok)
    errore("readmat",
           "reading the dynamical-matrix file " + file_units::inquire(iudyn).name + " failed at " +
               std::string(part),
           std::max(1, std::abs(ios)));
  return line;
}

// Splits a line that has already been read into typed items by list-directed rules, so the items
// are parted by blanks and their columns do not matter. Any nonzero status is fatal, which lets
// the callers use the items without a test.
template <class... A>
void parse(std::string_view line, std::string_view part, A&&... items) {
  const int ios = listio::sreadl(line, std::forward<A>(items)...);
  if (ios != 0)
    errore("readmat", "reading the dynamical-matrix file failed at " + std::string(part),
           std::max(1, std::abs(ios)));
}

}  // namespace

void elph_modes_from_dyn(int nat, fview<const int, 1> ityp, std::span<const double> amass,
                         fview<cplx, 2> dyn, fview<double, 1> w2) {
  const int n = 3 * nat;
  // Row mu belongs to atom (mu - 1) / 3 + 1: rows 1 to 3 to atom 1, row 4 to atom 2. Species are
  // counted from 1 in ityp and from 0 in the span, hence the last - 1.
  auto mass = [&](int mu) { return amass[static_cast<std::size_t>(ityp((mu - 1) / 3 + 1) - 1)]; };
  farray<cplx, 2> h(n, n);
  // The scaled matrix goes into a separate h because dyn receives the eigenvectors. Dividing by
  // the roots of both masses, not by one mass, keeps a Hermitian matrix Hermitian, as the
  // diagonalization needs.
  for (int nu = 1; nu <= n; ++nu)
    for (int mu = 1; mu <= n; ++mu)
      h(mu, nu) = dyn(mu, nu) / std::sqrt(mass(mu) * mass(nu)) / amu_ry;
  cdiagh(n, h.data(), n, w2.data(), dyn.data());
  // The eigenvectors of h are orthonormal in mass-weighted coordinates; the row scaling turns them
  // into displacements. The columns lose their unit length by this: what holds afterwards is
  // sum_mu M_mu |dyn(mu, nu)|^2 = 1, with M in Rydberg units.
  for (int nu = 1; nu <= n; ++nu)
    for (int mu = 1; mu <= n; ++mu) dyn(mu, nu) /= std::sqrt(amu_ry * mass(mu));
}

namespace {

// readmat and readmat_findq: the file's title, cell, species and atoms against the run (the
// species of each atom; its coordinates are read and not used).
void readmat_header(int iudyn, int ibrav, std::span<const double, 6> celldm, int nat, int ntyp,
                    fview<const int, 1> ityp, std::span<const double> amass) {
  // The rewind makes the check independent of where the unit stood. On return the unit is just
  // past the atom lines, and both callers go on reading from there, so a line more or less here
  // would shift all their later reads.
  file_units::rewind(iudyn);
  next_line(iudyn, "the title");
  next_line(iudyn, "the title");
  int ntyp_f = 0, nat_f = 0, ibrav_f = 0;
  double celldm_f[6] = {0, 0, 0, 0, 0, 0};
  parse(next_line(iudyn, "the cell"), "the cell", ntyp_f, nat_f, ibrav_f, celldm_f[0], celldm_f[1],
        celldm_f[2], celldm_f[3], celldm_f[4], celldm_f[5]);
  // Of the six cell parameters the first alone is compared. The two counts have to agree before
  // the loops below, which take their number of lines from the run and not from the file.
  if (ntyp_f != ntyp || nat_f != nat || ibrav_f != ibrav ||
      std::abs(celldm_f[0] - celldm[0]) > tol_cell)
    errore("readmat", "inconsistent data", 1);
  if (ibrav == 0) {
    // A free lattice: the "Basis vectors" line and the three vectors follow the cell line.
    for (int j = 0; j <= 3; ++j) next_line(iudyn, "the basis vectors");
  }
  // Species must be listed in the run's order. The file holds masses in Rydberg units, so the
  // run's atomic mass units are multiplied by amu_ry before the comparison; the label is read to
  // get past it and is not compared.
  for (int nt = 1; nt <= ntyp; ++nt) {
    int i = 0;
    std::string label;
    double m = 0.0;
    parse(next_line(iudyn, "the species"), "the species", i, label, m);
    if (i != nt || std::abs(m - amu_ry * amass[static_cast<std::size_t>(nt - 1)]) > tol_mass)
      errore("readmat", "inconsistent data", 1 + nt);
  }
  // The matrix blocks are addressed by atom number alone, so a file with its atoms in another
  // order would fill the wrong rows of dyn; it is stopped here, with code 13 for atom 3.
  for (int na = 1; na <= nat; ++na) {
    int i = 0, t = 0;
    double p[3] = {0, 0, 0};
    parse(next_line(iudyn, "the positions"), "the positions", i, t, p[0], p[1], p[2]);
    // The coordinates are read and not used.
    if (i != na || t != ityp(na)) errore("readmat", "inconsistent data", 10 + na);
  }
}

// The nat x nat blocks of one matrix into dyn (3 nat, 3 nat).
void readmat_blocks(int iudyn, int nat, fview<cplx, 2> dyn) {
  // The second atom runs fastest, and each block must carry the header expected at its place: a
  // header out of step shows that the reads have lost their position. Every element of dyn is
  // assigned, so nothing is left of a matrix read before.
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb) {
      int i = 0, j = 0;
      parse(next_line(iudyn, "a block header"), "a block header", i, j);
      if (i != na || j != nb) errore("readmat", "error reading file", nb);
      // One list-directed read of the block, row by row, over as many lines as it takes.
      double v[18] = {};
      const int ios = listio::readl(iudyn, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                                    v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17]);
      if (ios != 0)
        errore("readmat",
               "reading the dynamical-matrix file " + file_units::inquire(iudyn).name +
                   " failed at a block",
               std::max(1, std::abs(ios)));
      // A row of the block holds three pairs of real and imaginary part, so element (a, b) starts
      // at v[6 (a - 1) + 2 (b - 1)]. For a = 2, b = 3 that is v[10] and v[11], and with atoms na =
      // 2, nb = 1 it lands in dyn(5, 3).
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b)
          dyn(3 * (na - 1) + a, 3 * (nb - 1) + b) =
              cplx(v[6 * (a - 1) + 2 * b - 2], v[6 * (a - 1) + 2 * b - 1]);
    }
}

}  // namespace

// Takes the first matrix of the file; readmat_findq shares the header check and the block reader
// but goes on to the matrix of a given q. The unnamed parameters are not used.
void readmat(int iudyn, int ibrav, std::span<const double, 6> celldm, int nat, int ntyp,
             fview<const int, 1> ityp, double /*omega*/, std::span<const double> amass,
             fview<const double, 2> /*tau*/, std::span<const double, 3> /*xq*/, fview<double, 1> w2,
             fview<cplx, 2> dyn) {
  readmat_header(iudyn, ibrav, celldm, nat, ntyp, ityp, amass);
  for (int l = 1; l <= 3; ++l) next_line(iudyn, "the q vector");
  const std::string qline = next_line(iudyn, "the q vector");
  // "     q = ( x y z ) ": the numbers start in column 11; the whole line is read.
  double q_f[3] = {0, 0, 0};
  // The bracket is searched for, so the indentation of the line does not matter. It must be known
  // to exist before the parse, since npos + 1 wraps to 0 and would start the parse at the head of
  // the line.
  const std::size_t open = qline.find('(');
  if (open == std::string::npos) errore("readmat", "no q vector in the dynamical-matrix file", 1);
  parse(std::string_view(qline).substr(open + 1), "the q vector", q_f[0], q_f[1], q_f[2]);
  // Read and not used: the run's q stays.
  next_line(iudyn, "the q vector");
  readmat_blocks(iudyn, nat, dyn);
  elph_modes_from_dyn(nat, ityp, amass, dyn, w2);
}

// Goes through the matrices from the first one and stops at the first whose q equals xq. Blocks of
// other q points are read in full too, as this is what brings the unit to the next title; dyn is
// overwritten each time and holds the matching matrix when the loop ends. The vectors are compared
// as they stand, so -q or q plus a reciprocal lattice vector does not match.
void readmat_findq(int iudyn, int ibrav, std::span<const double, 6> celldm, int nat, int ntyp,
                   fview<const int, 1> ityp, double /*omega*/, std::span<const double> amass,
                   fview<const double, 2> /*tau*/, std::span<const double, 3> xq,
                   fview<double, 1> w2, fview<cplx, 2> dyn) {
  readmat_header(iudyn, ibrav, celldm, nat, ntyp, ityp, amass);
  const std::string name = tr(file_units::inquire(iudyn).name);
  const std::string missing =
      "the dynamical-matrix file " + name + " has no block of q = (" + vec3(xq.data()) + " )";
  for (;;) {
    // A matrix block: a blank line, its title, a blank line, "q = ( ... )", a blank line. The
    // end of the file or the section after the last matrix means q is not there.
    std::string lines[4];
    for (auto& l : lines)
      if (file_units::read_line(iudyn, l) != file_units::ios_ok) errore("readmat", missing, 1);
    if (lines[1].find("Dynamical") == std::string::npos) errore("readmat", missing, 1);
    double q_f[3] = {0, 0, 0};
    // substr throws when its start lies beyond the end of the string, so a line too short to hold
    // a vector is reported as a missing q first.
    if (lines[3].size() <= 10) errore("readmat", missing, 1);
    parse(std::string_view(lines[3]).substr(10, 70), "the q vector", q_f[0], q_f[1], q_f[2]);
    next_line(iudyn, "the q vector");
    readmat_blocks(iudyn, nat, dyn);
    // The tolerance is absolute and applies to each component. It absorbs the rounding of the
    // text: 0.333333333 in the file against 1/3 in the run differs by about 3e-10 and passes.
    if (std::abs(q_f[0] - xq[0]) < 1.0e-7 && std::abs(q_f[1] - xq[1]) < 1.0e-7 &&
        std::abs(q_f[2] - xq[2]) < 1.0e-7)
      break;
  }
  elph_modes_from_dyn(nat, ityp, amass, dyn, w2);
}

void el_ph_collect(int nmodes, fview<const cplx, 4> el_ph_local, fview<cplx, 4> el_ph_all,
                   int nksqtot, int nksq) {
  // Each pool fills its own k points and leaves zeros elsewhere, which makes the sum over the
  // pools act as a gather. Without the clearing, old contents of el_ph_all would be added to the
  // result.
  for (cplx& x : el_ph_all) x = cplx{};
  const int offset = pool_offset("el_ph_collect", nksqtot, nksq);
  const long nb1 = el_ph_local.extent(1), nb2 = el_ph_local.extent(2);
  // The band block of one k point and mode is copied as one contiguous run, so el_ph_all must have
  // the same first two extents as el_ph_local. A pool without k points copies nothing but still
  // takes part in the sum.
  for (int m = 1; m <= nmodes; ++m)
    for (int k = 1; k <= nksq; ++k)
      std::copy_n(&el_ph_local(1, 1, k, m), nb1 * nb2, &el_ph_all(1, 1, offset + k, m));
  if (mp_pools::npool > 1) mp::mp_sum(el_ph_all, mp_pools::pool_cross_comm);
}

// The inverse of el_ph_collect: both take their position from pool_offset, so a round trip gives
// back the same elements. el_ph_all must already be complete on this pool.
void el_ph_distribute(int nmodes, fview<cplx, 4> el_ph_local, fview<const cplx, 4> el_ph_all,
                      int nksqtot, int nksq) {
  for (cplx& x : el_ph_local) x = cplx{};
  const int offset = pool_offset("el_ph_distribute", nksqtot, nksq);
  const long nb1 = el_ph_local.extent(1), nb2 = el_ph_local.extent(2);
  for (int m = 1; m <= nmodes; ++m)
    for (int k = 1; k <= nksq; ++k)
      std::copy_n(&el_ph_all(1, 1, offset + k, m), nb1 * nb2, &el_ph_local(1, 1, k, m));
}

void add_dvscf_psi(int ik, int ipert, fview<const cplx, 3> dvscfins, fview<cplx, 2> aux1,
                   fview<cplx, 2> aux2) {
  const int nnrs = fft_base::dffts.nnr, ns = static_cast<int>(dvscfins.extent(2));
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  // All of aux2 is added to dvpsi at the end, including entries past the plane waves in use, so
  // whatever an earlier call left there has to go first.
  std::fill(aux2.data(), aux2.data() + aux2.size(), cplx{});
  const fview<const cplx, 2> dv(&dvscfins(1, 1, ipert), dvscfins.extent(1), ns);
  const int nbnd = band_set::nbnd;
  auto& dffts = fft_base::dffts;
  if (dffts.ntg > 1) {
    apply_dvscf_tg(dv, aux2, nbnd);
  } else {
    // One band at a time goes to real space in aux1, where the potential is a plain product at
    // each grid point, and returns as plane-wave coefficients in its column of aux2. current_spin
    // must already belong to point ik, since it is handed to apply_dpot for the choice of the
    // potential's component.
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
      cft_wave(evc.column(ibnd), aux1, +1);
      apply_dpot(nnrs, aux1, dv, spin_layout::current_spin);
      cft_wave(aux2.column(ibnd), aux1, -1);
    }
  }
  // The bare term that the caller put into dvpsi is kept and added to, so dvpsi must be filled
  // anew before each call. The loop takes its length from dvpsi, which requires aux2 to be at
  // least as large.
  for (std::size_t i = 0; i < dvpsi.size(); ++i) dvpsi.data()[i] += aux2.data()[i];
  adddvscf(ipert, ik);
}

void elphel(int irr, int npe, int mode_offset, fview<const cplx, 3> dvscfins) {
  // A repeated call for a finished representation returns at once and leaves el_ph_mat as it is.
  // The caller must advance its mode offset all the same, as elphon does.
  if (!ep::comp_elph(irr) || ep::done_elph(irr)) return;
  start_clock("elphel");
  // Task-group mode is on only while the bands meet the potential (add_dvscf_psi).
  auto& dffts = fft_base::dffts;
  const bool tg_saved = dffts.use_tg;
  dffts.use_tg = false;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nksq = qpoint::nksq;
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const int nnrs = dffts.nnr;
  const long ld = static_cast<long>(npwx) * npol;

  farray<cplx, 3> elphmat(nbnd, nbnd, npe);
  // Holds this representation alone, with patterns numbered from 1, while el_ph_mat is numbered
  // over all 3 nat. ph_writefile is given names and numbers but no array, so the data has to stay
  // in el_phon until that call returns.
  ep::el_ph_mat_rec = farray<cplx, 4>(nbnd, nbnd, std::max(nksq, 1), npe);
  farray<cplx, 2> aux1(std::max(nnrs, 1), npol), aux2(ld, nbnd);
  auto& dvpsi = eqv::dvpsi;
  // The plane-wave lists are read in sequence, so the file goes back to its start for each
  // representation and the k loop has to run upwards.
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int npwq = load_kq_pair(ik, "elphel");
    auto& evq = *eqv::evc_kq;
    for (int ipert = 1; ipert <= npe; ++ipert) {
      const int mode = mode_offset + ipert;
      if (control_ph::trans) {
        // The records run over the k points first and over the patterns of the representation
        // second: with nksq = 4, pattern 2 at ik = 3 is record 7. The number uses ipert and not
        // mode, so the buffer must still hold the bare terms of this representation.
        buffers::get_buffer(std::span<cplx>(dvpsi.data(), dvpsi.size()), units_ph::lrbar,
                            units_ph::iubar, (ipert - 1) * nksq + ik);
      } else {
        // The bare term is computed here from column mode of u, so u must describe the same
        // displacements as the potentials in dvscfins.
        dvqpsi_us(ik, modes::u.column(mode), false);
      }
      add_dvscf_psi(ik, ipert, dvscfins, aux1.view(), aux2.view());
      // elphmat(j, i) = sum over the plane waves of k+q of conj(psi_j(k+q)) dvpsi_i.
      const cplx one(1.0), zero(0.0);
      // The second spinor component starts npwx rows down in both blocks. The first product
      // overwrites elphmat (beta zero) and the second adds to it (beta one). The products stop at
      // npwq rows, which keeps the padding up to npwx out of the sum.
      for (int s = 0; s < npol; ++s)
        cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nbnd, npwq, &one,
                    evq.data() + static_cast<long>(s) * npwx, ld,
                    dvpsi.data() + static_cast<long>(s) * npwx, ld, s == 0 ? &zero : &one,
                    &elphmat(1, 1, ipert), nbnd);
    }
    // Each process of the band group has summed over its own plane waves so far. One reduction
    // covers all npe patterns of the k point, and it must come before the copies below.
    mp::mp_sum(elphmat, mp_bands::bgrp_comm);
    for (int ipert = 1; ipert <= npe; ++ipert)
      for (int i = 1; i <= nbnd; ++i)
        for (int j = 1; j <= nbnd; ++j) {
          ep::el_ph_mat(j, i, ik, mode_offset + ipert) = elphmat(j, i, ipert);
          ep::el_ph_mat_rec(j, i, ik, ipert) = elphmat(j, i, ipert);
        }
  }
  ep::done_elph(irr) = true;
  // The saved data must cover the k points of the whole run. With one pool el_ph_mat_rec already
  // does; with several the pools' shares are collected first, a step in which each pool has to
  // take part.
  if (mp_pools::npool > 1) {
    ep::el_ph_mat_rec_col = farray<cplx, 4>(nbnd, nbnd, qpoint::nksqtot, npe);
    el_ph_collect(npe, ep::el_ph_mat_rec.view(), ep::el_ph_mat_rec_col.view(), qpoint::nksqtot,
                  nksq);
  }
  int ierr = 0;
  ph_restart::ph_writefile("el_phon", control_ph::current_iq, irr, ierr);
  if (ierr != 0)
    errore(
        "elphel",
        "the electron-phonon data of representation " + std::to_string(irr) + " could not be saved",
        std::abs(ierr));
  ep::el_ph_mat_rec_col.deallocate();
  ep::el_ph_mat_rec.deallocate();
  dffts.use_tg = tg_saved;
  stop_clock("elphel");
}

void elphon() {
  namespace ib = ions_base;
  namespace cb = cell_base;
  start_clock("elphon");
  const int o = io_roles.out_unit;
  const int nat = ib::nat, n3 = 3 * nat;
  // Potentials stored per Cartesian displacement go with unit patterns, where pattern 4 is atom 2
  // along x. This must be done before the loop, because elphel builds the bare term from u.
  if (tr(dfile_star::dvscf_star.basis) == "cartesian") {
    listio::writel(o, "Setting patterns to identity");
    modes::u.fill(cplx{});
    for (int i = 1; i <= n3; ++i) modes::u(i, i) = 1.0;
  }
  edit::writef(o, "(5x,a)", "Reading dVscf from file " + tr(output::fildvscf));
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, nnrs = fft_base::dffts.nnr, ns = spin_layout::nspin_mag;
  const bool okvan = uspp::okvan, okpaw = paw_variables::paw_enabled;
  const bool dual = gvecs::smooth_differs;
  const int nhm = std::max(uspp_param::nh_max, 1);
  // Counts the patterns of the representations before irr and gives both the record in the
  // potential file and the index in el_ph_mat. With representations of 1, 2 and 3 patterns the
  // offsets are 0, 1 and 3, so pattern 2 of the third is record 5.
  int mode_offset = 0;
  for (int irr = 1; irr <= modes::nirr; ++irr) {
    const int npe = modes::npert(irr);
    farray<cplx, 3> dvscfin(nnr, ns, npe);
    // The PAW integrals are allocated within the ultrasoft branch, so the read and the broadcast
    // below count on okvan being set whenever okpaw is.
    if (okvan) {
      phus::int3 = farray<cplx, 5>(nhm, nhm, nat, ns, npe);
      if (okpaw) phus::int3_paw = farray<cplx, 5>(nhm, nhm, nat, ns, npe);
      if (noncollin_module::noncolin)
        phus::int3_nc = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin, npe);
    }
    for (int ipert = 1; ipert <= npe; ++ipert) {
      davcio_drho(fview<cplx, 2>(&dvscfin(1, 1, ipert), nnr, ns), units_ph::lrdrho,
                  units_ph::iudvscf, mode_offset + ipert, -1);
      // One process of the band group reads the integrals; the broadcast after the loop hands all
      // npe patterns to the others at once.
      if (okpaw && mp_bands::bgrp_rank == 0)
        io_files::davcio(fview<cplx, 4>(&phus::int3_paw(1, 1, 1, 1, ipert), nhm, nhm, nat, ns),
                         units_ph::lint3paw, units_ph::iuint3paw, mode_offset + ipert, -1);
    }
    if (okpaw) mp::mp_bcast(phus::int3_paw, 0, mp_bands::bgrp_comm);
    farray<cplx, 3> dvscfins_storage;
    // The smooth-grid potential goes into its own array because newdq still needs the dense one.
    // Where the two grids are the same, dvscfin itself is passed to elphel.
    if (dual) {
      dvscfins_storage = farray<cplx, 3>(std::max(nnrs, 1), ns, npe);
      for (int ipert = 1; ipert <= npe; ++ipert)
        for (int is = 1; is <= ns; ++is)
          cinterpolate(fview<cplx, 1>(&dvscfin(1, is, ipert), nnr),
                       fview<cplx, 1>(&dvscfins_storage(1, is, ipert), dvscfins_storage.extent(1)),
                       -1);
    }
    // Must come before elphel, whose ultrasoft term takes the int3 made here from this
    // representation's potentials.
    newdq(dvscfin.view(), npe);
    elphel(irr, npe, mode_offset, dual ? dvscfins_storage.view() : dvscfin.view());
    mode_offset += npe;
    if (okvan) {
      phus::int3.deallocate();
      phus::int3_paw.deallocate();
      phus::int3_nc.deallocate();
    }
  }

  // The modes can be read after the loop because elphel does not use them: the elements stay in
  // the pattern basis, and dyn and w2 enter when couplings are formed from them.
  if (!control_ph::trans) {
    auto& dyn = dynmat::dyn;
    const std::span<const double, 3> xq(qpoint::xq.data(), 3);
    std::vector<double> amass(ib::amass.begin(), ib::amass.begin() + ib::nsp);
    if (output::dyn_xml) {
      int ntyp_f = 0, nat_f = 0;
      io_dyn_mat::read_dyn_mat_param(tr(output::fildyn), ntyp_f, nat_f);
      if (ntyp_f != ib::nsp || nat_f != nat) errore("elphon", "uncorrect nat or ntyp", 1);
      // The file's cell, masses, positions, species and moments replace the run's; its q
      // replaces the run's q.
      int ibrav_f = 0, nspin_f = 0, nqs_f = 0;
      std::array<double, 6> celldm_f{};
      std::vector<std::string> atm_f(static_cast<std::size_t>(ib::nsp));
      auto& m_loc = noncollin_module::m_loc;
      farray<double, 2> m_loc_own;
      // The header reader wants a 3 x nat array for the moments. When the run's own array has
      // another shape, a local one takes them and is dropped afterwards.
      if (m_loc.extent(1) != 3 || m_loc.extent(2) != nat) m_loc_own = farray<double, 2>(3, nat);
      io_dyn_mat::read_dyn_mat_header(
          ib::nsp, nat, ibrav_f, nspin_f, celldm_f, cb::at.view(), cb::bg.view(), cb::omega, atm_f,
          std::span<double>(ib::amass.data(), ib::nsp), ib::tau.view(), ib::ityp.view(),
          m_loc_own.allocated() ? m_loc_own.view() : m_loc.view(), nqs_f);
      // By now the header has already replaced the run's cell and atoms, so a mismatch cannot be
      // passed over and has to stop the run.
      if (ibrav_f != cb::ibrav || nspin_f != ns || std::abs(celldm_f[0] - cb::celldm[0]) > tol_cell)
        errore("elphon", "inconsistent data", 1);
      for (int nt = 1; nt <= ib::nsp; ++nt) amass[nt - 1] = ib::amass[nt - 1];
      farray<cplx, 4> phi(3, 3, nat, nat);
      io_dyn_mat::read_dyn_mat(nat, 1, std::span<double, 3>(qpoint::xq.data(), 3), phi.view());
      // The same layout as in readmat_blocks, so both file formats hand the same matrix to
      // elph_modes_from_dyn: phi(1, 2, 2, 1) goes to dyn(4, 2).
      for (int nb = 1; nb <= nat; ++nb)
        for (int na = 1; na <= nat; ++na)
          for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i)
              dyn(3 * (na - 1) + i, 3 * (nb - 1) + j) = phi(i, j, na, nb);
      elph_modes_from_dyn(nat, ib::ityp.view(), amass, dyn.view(), dynmat::w2.view());
      io_dyn_mat::read_dyn_mat_tail(nat);
    } else {
      edit::writef(o, "(5x,a)", "Reading dynamics matrix from file " + tr(output::fildyn));
      readmat(units_ph::iudyn, cb::ibrav, std::span<const double, 6>(cb::celldm), nat, ib::nsp,
              ib::ityp.view(), cb::omega, amass, ib::tau.view(), xq, dynmat::w2.view(), dyn.view());
    }
  }
  stop_clock("elphon");
}

}  // namespace sorvane
