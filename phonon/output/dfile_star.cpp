// Rotation of the response files of the current q to the star of q; see dfile_star.hpp.
#include "phonon/output/dfile_star.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "phonon/output/dfile_autoname.hpp"
#include "phonon/output/io_pattern.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/symmetry/set_irr.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "response/lr_state.hpp"
#include "response/small_group_q.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace dfile_star {

using cplx = std::complex<double>;

// npert_max bounds the dimension of one representation in rep_sym and rep_sym_minus_q; every other
// size follows from nat or from the limit of 48 operations. The scalar members keep the values
// they had.
void allocate_rotated_pattern_repr(rotated_pattern_repr& rep, int nat, int npert_max) {
  const int n = 3 * nat;
  rep.npert = farray<int, 1>(n);
  rep.small_group_ops = farray<int, 1>(48);
  rep.g_shift = farray<double, 2>(3, 48);
  rep.g_shift_minus_q = farray<double, 1>(3);
  rep.pattern_eigenvalues = farray<double, 1>(n);
  rep.u = farray<cplx, 2>(n, n);
  rep.rep_sym = farray<cplx, 4>(npert_max, npert_max, 48, n);
  rep.rep_sym_minus_q = farray<cplx, 3>(npert_max, npert_max, n);
  rep.num_rap_mode = farray<int, 1>(n);
  rep.name_rap_mode = farray<std::string, 1>(n);
}

// Assigning a default-constructed object resets the counters and flags along with the arrays, so
// nothing from an earlier q survives in rep.
void deallocate_rotated_pattern_repr(rotated_pattern_repr& rep) { rep = rotated_pattern_repr{}; }

namespace {

std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }

// The patterns of the current q into rep: set_irr of xq for the basis "modes" (collective over
// the image), the identity as 3nat one-dimensional representations for "cartesian".
void patterns_of_current_q(rotated_pattern_repr& rep, std::string_view basis, int nsym,
                           std::span<const double, 3> xq, fview<const int, 3> s,
                           fview<const double, 3> sr, fview<const int, 1> invs,
                           fview<const int, 2> irt, int ntyp, fview<const int, 1> ityp) {
  const int nat = ions_base::nat, n = 3 * nat;
  // The bound of 3 leaves room for representations of up to three partners.
  allocate_rotated_pattern_repr(rep, nat, 3);
  const std::string b = tr(basis);
  if (b == "modes") {
    // rtau is filled here for set_irr and lives only as long as this block; q keeps a view of it,
    // so q must not outlive the block either.
    farray<double, 3> rtau(3, 48, nat);
    sgam_ph_new(cell_base::at.view(), cell_base::bg.view(), nsym, s, irt, ions_base::tau.view(),
                rtau.view(), nat);
    q_symmetry q;
    q.xq = {xq[0], xq[1], xq[2]};
    q.nsym = nsym;
    // set_irr takes q by reference, and minus_q, nsymq and minus_q_op are read back from it after
    // the call. The value set here is therefore a starting value, not the result.
    q.minus_q = true;
    q.nat = nat;
    q.s = s;
    q.invs = invs;
    q.irt = irt;
    q.sr = sr;
    q.rtau = rtau.view();
    q.at = cell_base::at.view();
    q.bg = cell_base::bg.view();
    pattern_options opt;
    opt.tau = ions_base::tau.view();
    opt.amass = fview<const double, 1>(ions_base::amass.data(), ntyp);
    opt.ityp = ityp;
    opt.ntyp = ntyp;
    opt.search_sym = false;
    // out holds views into rep and a pointer to its n_repr, so set_irr writes the patterns, their
    // number and their labels straight into rep.
    pattern_views out{rep.u.view(), rep.npert.view(), &rep.n_repr, rep.num_rap_mode.view(),
                      rep.name_rap_mode.view()};
    std::array<double, 3> gmq{};
    set_irr(q, symm_base::frac_tr_grid.view(), symm_base::t_rev.view(), spin_layout::nspin_mag == 4,
            opt, false, rep.small_group_ops.view(), rep.g_shift.view(), gmq, out,
            rep.pattern_eigenvalues.view(), mp_images::image_comm, io_roles.image_io_rank);
    rep.nsymq = q.nsymq;
    rep.minus_q = q.minus_q;
    rep.isym_minus_q = q.minus_q_op;
    // gmq counts from 0 and the farray from 1, hence the shift of the index.
    for (int i = 1; i <= 3; ++i) rep.g_shift_minus_q(i) = gmq[i - 1];
  } else if (b == "cartesian") {
    rep.n_repr = n;
    // With u equal to the identity, pattern m is the Cartesian displacement m itself: for atom 2
    // along y, m = 3 (2 - 1) + 2 = 5. The operation tables in rep are not filled in this basis.
    rep.u.fill(cplx{});
    for (int m = 1; m <= n; ++m) {
      rep.npert(m) = 1;
      rep.u(m, m) = 1.0;
    }
  } else {
    errore("dfile_star", "basis can only be \"modes\" or \"cartesian\"", 3);
  }
}

}  // namespace

// The response is read in the patterns u, taken to crystal components with the phase of q removed,
// rotated on the grid to each star member, given the phase of that member, and projected on the
// patterns in rep. Everything before the early return for processes without I/O must be reached by
// the whole image, because it contains broadcasts and the collective construction of the patterns.
void write_dfile_star(open_star_descriptor& descr, std::string_view source, int nsym,
                      std::span<const double, 3> xq, fview<const cplx, 2> u, int nq,
                      fview<const double, 2> sxq, fview<const int, 1> isq, fview<const int, 3> s,
                      fview<const double, 3> sr, fview<const int, 1> invs, fview<const int, 2> irt,
                      int ntyp, fview<const int, 1> ityp, bool minus_q_missing, int iq_index) {
  if (!descr.open) return;
  if (tr(descr.ext).rfind("auto:", 0) != 0)
    descr.ext = fixed_text("auto:" + tr(descr.ext), descr.ext.size());

  if (nsym == 1)
    errore("write_dfile_star", "this subroutine produces random garbage without symmetry!", 1);
  if (tr(descr.dir).empty()) errore("dfile_star", "directory not specified", 1);
  const std::string dir = tr(trimcheck(tr(descr.dir)));
  const bool io = io_roles.image_io;
  const MPI_Comm comm = mp_images::image_comm;
  const int root = io_roles.image_io_rank;
  // Only the I/O process looks at the disk. The answer is broadcast so that all processes of the
  // image take the same branch and call f_mkdir_safe together.
  bool exists = io && file_units::inquire_file(dir + ".").exists;
  if (comm != MPI_COMM_NULL) mp::mp_bcast(exists, root, comm);
  if (!exists) wrappers::f_mkdir_safe(dir);

  const int nat = ions_base::nat, nmodes = 3 * nat;
  const int ns = spin_layout::nspin_mag;
  const auto& grid = fft_base::dfft_dense;
  const int nr1 = grid.nr1, nr2 = grid.nr2, nr3 = grid.nr3;
  const int nr1x = grid.nr1x, nr2x = grid.nr2x;
  // The record covers the allocated dimensions nr1x, nr2x, nr3x, which may exceed the grid nr1,
  // nr2, nr3. The factor 2 in lrec counts a complex value as two real words.
  const int npts = grid.nr1x * grid.nr2x * grid.nr3x;
  const int lrec = 2 * npts * ns;

  // Collective: the patterns in which the rotated records are written (those of xq).
  rotated_pattern_repr rep;
  // This has to come before the return below: set_irr receives the image communicator, so leaving
  // out the other processes would leave the I/O process waiting.
  patterns_of_current_q(rep, descr.basis, nsym, xq, s, sr, invs, irt, ntyp, ityp);
  if (!io) return;

  // The first operation that produces each member of the star.
  farray<int, 1> first_op(nq);
  // Several operations can lead to the same member; the lowest one is taken. A member that no
  // operation reaches is an error, since there would be nothing to rotate it with.
  for (int i = 1; i <= nq; ++i) {
    first_op(i) = 0;
    for (int isym = 1; isym <= nsym && first_op(i) == 0; ++isym)
      if (isq(isym) == i) first_op(i) = isym;
    if (first_op(i) == 0) errore("write_dfile_star", "no symmetry relates q at star(q)", i);
  }

  // A(point, spin, mode): the response of the current q to each pattern.
  farray<cplx, 3> a(npts, ns, nmodes);
  {
    // generate is false, so a source with the "auto:" prefix must already have an index entry for
    // xq.
    const std::string name = dfile_autoname::response_file_name(source, xq, false);
    const int unit = 90334;
    bool there = false;
    io_files::diropn(unit, name, lrec, there);
    // The whole file is held in memory, because each rotated record mixes all three directions of
    // an atom and then all the modes.
    for (int m = 1; m <= nmodes; ++m)
      io_files::davcio(fview<cplx, 2>(&a(1, 1, m), npts, ns), lrec, unit, m, -1);
    file_units::close(unit, "keep");
  }

  // From the patterns u of the file to Cartesian displacements, then to crystal components,
  // with the phase of q removed.
  const double tpi = 2.0 * std::numbers::pi;
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  const auto& tau = ions_base::tau;
  {
    farray<cplx, 1> b(nmodes);
    for (int is = 1; is <= ns; ++is)
      for (int p = 1; p <= npts; ++p) {
        for (int i = 1; i <= nmodes; ++i) {
          cplx sum{};
          // u is unitary and its columns are the patterns, so the conjugate of u undoes the
          // projection. The same transformation without the conjugate builds the output records at
          // the end.
          for (int m = 1; m <= nmodes; ++m) sum += std::conj(u(i, m)) * a(p, is, m);
          b(i) = sum;
        }
        for (int na = 1; na <= nat; ++na)
          for (int j = 1; j <= 3; ++j) {
            cplx sum{};
            // Contraction with the direct lattice vectors gives crystal components, on which the
            // integer matrices s can act. The contraction with bg after the rotation is its
            // inverse.
            for (int k = 1; k <= 3; ++k) sum += at(k, j) * b(3 * (na - 1) + k);
            a(p, is, 3 * (na - 1) + j) = sum;
          }
      }
    for (int na = 1; na <= nat; ++na) {
      double arg = 0.0;
      for (int k = 1; k <= 3; ++k) arg += xq[k - 1] * tau(k, na);
      // This phase is tied to the atom's position and to the old q. It is taken out before atoms
      // are exchanged; the opposite phase, with q_i and the position of the receiving atom, is put
      // in after the rotation.
      const cplx phase = std::polar(1.0, tpi * arg);
      for (int j = 1; j <= 3; ++j)
        for (int is = 1; is <= ns; ++is)
          for (int p = 1; p <= npts; ++p) a(p, is, 3 * (na - 1) + j) *= phase;
    }
  }

  farray<cplx, 3> rotated(npts, ns, nmodes), records(npts, ns, nmodes);
  farray<cplx, 2> upat(nmodes, nmodes), rec(npts, ns);
  const double q2 = xq[0] * xq[0] + xq[1] * xq[1] + xq[2] * xq[2];
  // Maps 1-based grid indices to a 1-based position in the record, with strides from the allocated
  // dimensions. With nr1x = 10 and nr2x = 8, point (3, 2, 1) is 3 + 10 = 13.
  const auto point = [&](int i1, int i2, int i3) {
    return i1 + nr1x * (i2 - 1) + nr1x * nr2x * (i3 - 1);
  };

  // Writes the current contents of records for qi, or their conjugates when conjugate is set, so
  // records must be complete before the call. The name lookup adds an index entry when there is
  // none.
  auto write_one = [&](std::span<const double, 3> qi, bool conjugate) {
    const std::string name = dfile_autoname::dfile_name(qi, at.view(), tr(descr.ext),
                                                        dir + tr(io_files::prefix), true, iq_index);
    const int unit = find_free_unit();
    bool there = false;
    io_files::diropn(unit, name, lrec, there, dir);
    edit::writef(io_roles.out_unit, "(7x,a,3f10.6,3a)", "Writing drho for q = (", qi[0], qi[1],
                 qi[2], ") on file \"", name, "\"");
    for (int m = 1; m <= nmodes; ++m) {
      if (conjugate) {
        // Conjugating both the response and the patterns keeps record m tied to pattern m of the
        // pattern file for -q, because the projection on conj(u) of a conjugated response is the
        // conjugate of the original projection.
        for (int is = 1; is <= ns; ++is)
          for (int p = 1; p <= npts; ++p) rec(p, is) = std::conj(records(p, is, m));
        io_files::davcio(rec, lrec, unit, m, +1);
      } else {
        io_files::davcio(fview<cplx, 2>(&records(1, 1, m), npts, ns), lrec, unit, m, +1);
      }
    }
    // The patterns are conjugated under the same condition as the data; changing one without the
    // other would make the two files disagree.
    if (descr.pat) {
      for (int j = 1; j <= nmodes; ++j)
        for (int i = 1; i <= nmodes; ++i)
          upat(i, j) = conjugate ? std::conj(rep.u(i, j)) : rep.u(i, j);
      std::array<double, 3> qw{qi[0], qi[1], qi[2]};
      int nirr = rep.n_repr;
      io_pattern(nat, name, nirr, rep.npert.view(), upat.view(), qw, dir, +1);
    }
    file_units::close(unit, "keep");
  };

  for (int iq = 1; iq <= nq; ++iq) {
    // The value at a point of the rotated function is fetched from the point it came from, so the
    // inverse of the operation that takes q to q_i is used for the grid, the atoms and the
    // components alike.
    const int isym = invs(first_op(iq));
    std::array<double, 3> qi{sxq(1, iq), sxq(2, iq), sxq(3, iq)};
    // Clearing is needed for each member because the rotation adds to the array. It also leaves
    // zeros at points of the allocated box outside nr1, nr2, nr3, which the loops below never
    // visit.
    rotated.fill(cplx{});
    const int* ft = &symm_base::frac_tr_grid(1, isym);
    const fview<const int, 2> rot(&s(1, 1, isym), 3, 3);
    for (int is = 1; is <= ns; ++is)
      for (int i3 = 1; i3 <= nr3; ++i3)
        for (int i2 = 1; i2 <= nr2; ++i2)
          for (int i1 = 1; i1 <= nr1; ++i1) {
            int r1 = 0, r2 = 0, r3 = 0;
            exx::ruotaijk(rot, ft, i1, i2, i3, nr1, nr2, nr3, r1, r2, r3);
            const int p = point(i1, i2, i3), pr = point(r1, r2, r3);
            for (int na = 1; na <= nat; ++na) {
              // The receiving atom na takes its response from nb, its image under the inverse
              // operation.
              const int nb = irt(isym, na);
              for (int j = 1; j <= 3; ++j) {
                cplx sum{};
                for (int k = 1; k <= 3; ++k) sum += double(rot(j, k)) * a(pr, is, 3 * (nb - 1) + k);
                rotated(p, is, 3 * (na - 1) + j) += sum;
              }
            }
          }
    // Phase of q_i on each atom, back to Cartesian components.
    for (int na = 1; na <= nat; ++na) {
      double arg = 0.0;
      for (int k = 1; k <= 3; ++k) arg += qi[k - 1] * tau(k, na);
      const cplx phase = std::polar(1.0, -tpi * arg);
      for (int is = 1; is <= ns; ++is)
        for (int p = 1; p <= npts; ++p) {
          // The three components are copied before any is overwritten, since each Cartesian
          // component needs all the crystal ones.
          std::array<cplx, 3> c{};
          for (int j = 1; j <= 3; ++j) c[j - 1] = phase * rotated(p, is, 3 * (na - 1) + j);
          for (int i = 1; i <= 3; ++i)
            rotated(p, is, 3 * (na - 1) + i) = bg(i, 1) * c[0] + bg(i, 2) * c[1] + bg(i, 3) * c[2];
        }
    }
    // Records in the patterns.
    for (int m = 1; m <= nmodes; ++m)
      for (int is = 1; is <= ns; ++is)
        for (int p = 1; p <= npts; ++p) {
          cplx sum{};
          for (int i = 1; i <= nmodes; ++i) sum += rep.u(i, m) * rotated(p, is, i);
          records(p, is, m) = sum;
        }
    write_one(qi, false);
    // At q = 0 the opposite vector is q itself, so a second file would only repeat the entry just
    // written. The threshold is on the squared length.
    if (minus_q_missing && q2 > 1.0e-5) {
      const std::array<double, 3> mqi{-qi[0], -qi[1], -qi[2]};
      write_one(mqi, true);
    }
  }
}

}  // namespace dfile_star

// imq == 0 means the star does not contain -q, and it becomes the minus_q_missing flag.
void write_star_files(int iq, int nq, fview<const double, 2> sxq, fview<const int, 1> isq,
                      int imq) {
  using namespace dfile_star;
  const fview<const int, 1> ityp = ions_base::ityp.view();
  auto rotate = [&](open_star_descriptor& d, std::string_view name, int unit, int index) {
    // The work unit is closed and kept before the same response is opened for reading on another
    // unit.
    if (file_units::is_connected(unit)) file_units::close(unit, "keep");
    write_dfile_star(d, name, symm_base::nsym, qpoint::xq, modes::u.view(), nq, sxq, isq,
                     symm_base::s.view(), symm_base::s_cart.view(), symm_base::inv_op.view(),
                     symm_base::atom_map.view(), ions_base::nsp, ityp, imq == 0, index);
  };
  if (drho_star.open) rotate(drho_star, tr(output::fildrho), units_ph::iudrho, -1);
  if (dvscf_star.open) rotate(dvscf_star, tr(output::fildvscf), units_ph::iudvscf, iq);
}

// Leaves before the star is computed when neither descriptor is open, so the call costs nothing in
// that case.
void rotate_dvscf_star(int iq) {
  using namespace dfile_star;
  if (!drho_star.open && !dvscf_star.open) return;
  start_clock("rotate_dvscf_star");
  int nq = 0, imq = 0;
  farray<double, 2> sxq(3, 48);
  farray<int, 1> isq(48);
  star_q(qpoint::xq, cell_base::at.view(), cell_base::bg.view(), symm_base::nsym,
         symm_base::s.view(), symm_base::inv_op.view(), nq, sxq.view(), isq.view(), imq, true);
  write_star_files(iq, nq, sxq.view(), isq.view(), imq);
  stop_clock("rotate_dvscf_star");
}

}  // namespace sorvane
