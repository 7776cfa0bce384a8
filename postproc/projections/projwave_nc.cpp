/*
 * Projects noncollinear bands on Lowdin-orthogonalized atomic spinors and reports the weights. For
 * each k point of the pool the atomic states are built, multiplied by S, orthogonalized and
 * applied to the bands; the squared moduli, averaged over the symmetry operations if asked, go to
 * the shared projection store. From there control splits: the force-theorem branch sums band
 * energies over the pools, writes its file and returns. The normal branch gathers the whole k list
 * on the I/O process, which alone writes the files and prints compositions and charges. Orbital
 * labels must be filled before anything else uses them.
 */
#include "postproc/projections/projwave_nc.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hubbard/orthoatwfc.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/hpsort.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/projections/projections.hpp"
#include "postproc/projections/projwave.hpp"
#include "postproc/projections/projwave_files.hpp"
#include "postproc/projections/spinor_rotations.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_at_1.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using projections::gather_complex;
using projections::gathered;

using cplx = std::complex<double>;
constexpr int iuntext = 33;

// The state line of orbital i (report and text file).
std::string state_line(int i) {
  const auto& lab = projections::nlmchi(i);
  const std::string head =
      edit::sformat("(5x,\"state #\",i3,\": atom \",i3,\" (\",a3,\"), wfc \",i2)", i, lab.atom,
                    fixed_text(ions_base::atm[ions_base::ityp(lab.atom) - 1], 3), lab.wfc);
  if (noncollin_module::lspinorb)
    return head + edit::sformat("(\" (j=\",f3.1,\" l=\",i1,\" m_j=\",f4.1,\")\")", lab.j, lab.l,
                                compute_mj(lab.j, lab.l, lab.m));
  // The integer division gives the spin: for l = 1 the divisor is 4, so ind 1 to 3 give 0 and s_z
  // = 0.5, while ind 4 to 6 give 1 and s_z = -0.5.
  const double s_z = 0.5 - lab.ind / (2 * lab.l + 2);
  return head + edit::sformat("(\" (l=\",i1,\" m=\",i2,\" s_z=\",f4.1,\")\")", lab.l, lab.m, s_z);
}

// Adds to proj_k the squares of the projections p averaged over the operations, each rotated
// by the spinor matrices of its shell (the double-group form of the collinear average).
void symmetrize_nc(int nbnd, fview<const cplx, 2> p, const farray<cplx, 3>* d,
                   fview<double, 2> proj_k, std::vector<cplx>& w) {
  namespace pj = projections;
  const bool so = noncollin_module::lspinorb;
  const int natomwfc = static_cast<int>(p.extent(1)), nsym = symm_base::nsym;
  // The extra partner term is used only with spin-orbit coupling and no magnetization; the halving
  // at the end of the orbital loop belongs to it.
  const bool add_partner = so && !noncollin_module::domag;
  for (int i = 1; i <= natomwfc; ++i) {
    const auto& lab = pj::nlmchi(i);
    const int l = lab.l;
    const farray<cplx, 3>* dm = nullptr;
    // Number of spinor states that mix under rotation: both spins of the 2l + 1 orbitals, or 2j +
    // 1 states with spin-orbit coupling.
    int size = 2 * (2 * l + 1);
    if (so) {
      // Picks the matrices by j: 1/2, 3/2, 5/2 and 7/2 are entries 0 to 3, so j = 1.5 takes d[1]
      // with size 4. Any other j leaves dm null and stops the run below.
      for (int k = 0; k < 4; ++k)
        if (std::abs(lab.j - (k + 0.5)) < 1e-8) dm = &d[k];
      size = static_cast<int>(std::lround(2 * lab.j + 1));
    } else {
      dm = &d[l];
    }
    if (dm == nullptr) errore("projwave_nc", "cannot symmetrize", 1);
    for (int s = 1; s <= nsym; ++s) {
      const bool trev = symm_base::t_rev(s) == 1;
      // Time reversal flips the spin. With spin-orbit coupling the order in the shell is reversed,
      // so for j = 3/2 ind 1 becomes 4. Otherwise the orbital keeps m and changes spin: for l = 1
      // and m = 2, ind 2 becomes 5 and 5 becomes 2.
      const int ind0 = !trev ? lab.ind : (so ? size + 1 - lab.ind : 2 * (lab.m + l) + 1 - lab.ind);
      const int nb = symm_base::atom_map(s, lab.atom);
      int i1 = 0;
      // Looks for the first state of the same shell on the atom that operation s maps to. The sum
      // in term then steps through i1 + m1 - 1, so the states of a shell must be stored one after
      // another in the order of ind.
      for (int k = 1; k <= natomwfc && i1 == 0; ++k) {
        const auto& o = pj::nlmchi(k);
        if (o.atom == nb && o.wfc == lab.wfc && o.l == l && o.ind == 1 && (!so || o.j == lab.j))
          i1 = k;
      }
      if (i1 == 0) errore("projwave_nc", "cannot symmetrize", 1);
      const auto term = [&](int col) {
        for (int n = 1; n <= nbnd; ++n) {
          cplx sum = 0.0;
          for (int m1 = 1; m1 <= size; ++m1) sum += (*dm)(m1, col, s) * p(i1 + m1 - 1, n);
          w[n - 1] = sum;
          // The rotated amplitudes are summed before squaring, and the squares are then averaged
          // over the operations. proj_k is only added to, so the caller must hand it in zeroed.
          proj_k(i, n) += std::norm(sum) / nsym;
        }
      };
      term(ind0);
      // Without a magnetization every operation goes with its time-reversed partner.
      if (add_partner && !trev) term(size + 1 - lab.ind);
    }
    // Each operation has contributed two terms, the state and its partner, while the division was
    // by nsym alone.
    if (add_partner)
      for (int n = 1; n <= nbnd; ++n) proj_k(i, n) *= 0.5;
  }
}

// Loops over all nkstot k points, so it has to run on the I/O process after the projections and
// energies have been recovered from the pools.
void print_band_compositions(const farray<double, 2>& xk_full) {
  namespace pj = projections;
  const int out = io_roles.out_unit;
  const int natomwfc = band_set::natomwfc, nbnd = band_set::nbnd;
  farray<double, 1> w(std::max(natomwfc, 1));
  farray<int, 1> idx(std::max(natomwfc, 1));
  for (int ik = 1; ik <= kpoint_set::nkstot; ++ik) {
    edit::writef(out, "(/\" k = \",3f14.10)", xk_full(1, ik), xk_full(2, ik), xk_full(3, ik));
    for (int n = 1; n <= nbnd; ++n) {
      edit::writef(out, "(\"==== e(\",i4,\") = \",f11.5,\" eV ==== \")", n,
                   band_set::et(n, ik) * rytoev);
      write_band_composition(n, ik, 3, w, idx);
    }
  }
}

void print_lowdin_charges(int lmax_wfc, const farray<double, 2>& wg_full) {
  namespace pj = projections;
  const int out = io_roles.out_unit, nat = ions_base::nat;
  // States of given j mix up and down spin, so with spin-orbit coupling there is one channel and
  // no polarization is printed.
  const int nchan = noncollin_module::lspinorb ? 1 : 2;
  farray<double, 3> charges(nat, fbounds{0, lmax_wfc}, nchan);
  charges.fill(0.0);
  for (int ik = 1; ik <= kpoint_set::nkstot; ++ik)
    for (int n = 1; n <= band_set::nbnd; ++n)
      for (int i = 1; i <= band_set::natomwfc; ++i) {
        const auto& lab = pj::nlmchi(i);
        const int ch = nchan == 2 && lab.ind > 2 * lab.l + 1 ? 2 : 1;
        // The occupation weight of the band at this k point already includes the k weight's share,
        // so plain addition gives electrons per atom, l and channel.
        charges(lab.atom, lab.l, ch) += wg_full(n, ik) * pj::proj(i, n, ik);
      }
  edit::writef(out, "(/\"Lowdin Charges: \"/)");
  const auto f84 = [](double v) { return edit::sformat("(f8.4)", v); };
  double total = 0.0;
  for (int na = 1; na <= nat; ++na) {
    double sum[2] = {0.0, 0.0};
    std::string ls;
    for (int l = 0; l <= lmax_wfc; ++l) {
      double v = 0.0;
      for (int ch = 1; ch <= nchan; ++ch) {
        v += charges(na, l, ch);
        sum[ch - 1] += charges(na, l, ch);
      }
      ls += f84(v);
    }
    total += sum[0] + sum[1];
    edit::writef(out, "(a)",
                 "     Atom # " + edit::sformat("(i3)", na) +
                     ": total charge = " + f84(sum[0] + sum[1]) + ", s, p, d, f = " + ls);
    if (nchan == 2) {
      const char* const names[3] = {"  spin up      = ", "  spin down    = ", "  polarization = "};
      for (int k = 0; k < 3; ++k) {
        std::string vals;
        // Rows 0 and 1 are channels 1 and 2, and row 2 is their difference for each l.
        for (int l = 0; l <= lmax_wfc; ++l)
          vals += f84(k == 2 ? charges(na, l, 1) - charges(na, l, 2) : charges(na, l, k + 1));
        const double t = k == 2 ? sum[0] - sum[1] : sum[k];
        edit::writef(out, "(a)",
                     std::string(15, ' ') + names[k] + f84(t) + ", s, p, d, f = " + vals);
      }
    }
  }
  // The share of the electrons that the atomic states fail to capture: 7.9 projected out of 8
  // gives 0.0125.
  edit::writef(out, "(5x,\"Spilling Parameter: \",f8.4)", 1.0 - total / kpoint_set::nelec);
}

// The force-theorem file: per atom and shell the band energies of the spin-up and spin-down
// orbitals (eV), the atom's sum, and the totals.
void write_force_theorem(std::string_view filproj, const std::vector<double>& eband_proj,
                         double eband_tot) {
  namespace pj = projections;
  const int natomwfc = band_set::natomwfc;
  file_units::open_spec spec;
  spec.file = std::string(trim_trailing(filproj));
  spec.form = "formatted";
  spec.status = "unknown";
  const int unit = 4;
  const int ios = file_units::open(unit, spec);
  if (ios != 0) errore("projwave_nc", "opening file " + spec.file, std::abs(ios));
  double proj_tot = 0.0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    listio::writel(unit, "Atom   ", na, fixed_text(ions_base::atm[ions_base::ityp(na) - 1], 3));
    double atom_sum = 0.0;
    int i = 1;
    // Orbitals of other atoms are passed one at a time, but on the wanted atom i stands at the
    // start of a shell and moves on by the whole shell. This needs the shells of an atom to be
    // stored without gaps.
    while (i <= natomwfc) {
      const auto& lab = pj::nlmchi(i);
      if (lab.atom != na) {
        ++i;
        continue;
      }
      const int l = lab.l, nm = 2 * l + 1;
      static const char* const labels[4] = {"... s_up, s_down", "... {p_up}, {p_down}",
                                            "... {d_up}, {d_down}", "... {f_up}, {f_down}"};
      if (l < 0 || l > 3) errore("projwave_nc", "Force Theorem not implemented for l > 2", 1);
      listio::writel(unit, labels[l]);
      for (int m = 1; m <= nm; ++m) {
        // A shell holds its 2l + 1 up states first and the down states after them. For i = 5, l =
        // 1 and m = 1 the zero-based entries are 4 for up and 7 for down, and the next shell
        // starts at i = 11.
        const double up = eband_proj[i + m - 2], dw = eband_proj[i + m - 2 + nm];
        edit::writef(unit, "(2e30.10)", up * rytoev, dw * rytoev);
        atom_sum += up + dw;
      }
      i += 2 * nm;
    }
    edit::writef(unit, "(a,i5,e30.10)", "eband_atom (eV) = ", na, atom_sum * rytoev);
    listio::writel(unit, "");
    proj_tot += atom_sum;
  }
  // The two totals can be compared directly: the second holds only what the atomic states capture
  // of the first.
  edit::writef(unit, "(a,2e30.10)", "eband_tot, eband_proj_tot (eV) = ", eband_tot * rytoev,
               proj_tot * rytoev);
  file_units::close(unit);
}

}  // namespace

// Shifts m by a half, upward for j = l + 1/2 and downward for j = l - 1/2. With l = 1, j = 1.5 and
// m = -2 give -1.5, while j = 0.5 and m = 1 give 0.5. A j that fits neither case within 1e-4 is an
// error.
double compute_mj(double j, int l, int m) {
  if (std::abs(j - l - 0.5) < 1e-4) return m + 0.5;
  if (std::abs(j - l + 0.5) < 1e-4) return m - 0.5;
  errore("compute_mj", "l and j not compatible", 1);
  return 0.0;
}

// The shared stores are made here and filled under the pool's own k indices, then recovered as a
// whole. After a normal run pj::proj is left allocated for later use, while the complex
// projections and overlaps are freed once written.
void projwave_nc(std::string_view filproj, bool lsym, bool lwrite_overlaps, bool lbinary_data,
                 double ef_0, bool lforcet) {
  namespace pj = projections;
  namespace kps = kpoint_set;
  namespace kb = kpoint_basis;
  const int out = io_roles.out_unit;
  const bool ionode = io_roles.image_io;
  if (!noncollin_module::noncolin) errore("projwave_nc", "called in the wrong case", 1);
  if (control_flags::gamma_only) errore("projwave_nc", "gamma_only not yet implemented", 1);
  const bool so = noncollin_module::lspinorb;
  const int natomwfc = band_set::natomwfc, nbnd = band_set::nbnd;
  const int nkstot = kps::nkstot, nks = kps::nks, npwx = kb::npwx, nkb = uspp::nkb;
  const int rows = 2 * npwx;

  if (ionode) edit::writef(out, "(/5x,\"Calling projwave_nc .... \")");
  int nwfc = 0, lmax_wfc = 0;
  pj::fill_nlmchi(natomwfc, nwfc, lmax_wfc);
  // Results still held from an earlier call stop the run here, before any of the new stores is
  // made.
  pj::refuse_allocated(pj::proj.allocated(), "proj");
  pj::refuse_allocated(pj::proj_aux.allocated(), "proj_aux");
  pj::refuse_allocated(pj::ovps_aux.allocated(), "ovps_aux");
  pj::allocate_store(pj::proj, natomwfc, nbnd, std::max(nkstot, 1));
  pj::proj.fill(0.0);
  pj::allocate_store(pj::proj_aux, natomwfc, nbnd, std::max(nkstot, 1));
  pj::proj_aux.fill(0.0);
  // The overlaps take natomwfc squared values for each k point, so without the flag only a single
  // element is made, enough to pass the array on to the writer.
  if (lwrite_overlaps)
    pj::allocate_store(pj::ovps_aux, natomwfc, natomwfc, std::max(nkstot, 1));
  else
    pj::allocate_store(pj::ovps_aux, 1, 1, 1);
  pj::ovps_aux.fill(0.0);
  init_us_1();
  if (interpolation_tables::tab_at.size() > 0) init_at_1();

  // Rotation matrices of the shells: l = 0..3, or j = 1/2..7/2.
  farray<cplx, 3> d[4];
  for (int k = 0; k < 4; ++k) {
    // Sizes follow the shells: 2, 4, 6 and 8 states for j = 1/2 to 7/2, or 2, 6, 10 and 14 for l =
    // 0 to 3 with both spins. The last index is the symmetry operation.
    const int n = so ? 2 * k + 2 : 2 * (2 * k + 1);
    d[k] = farray<cplx, 3>(n, n, 48);
    d[k].fill(0.0);
  }
  if (so)
    d_matrix_so(d[0].view(), d[1].view(), d[2].view(), d[3].view());
  else
    d_matrix_nc(d[0].view(), d[1].view(), d[2].view(), d[3].view());

  std::vector<double> eband_proj;
  double eband_tot = 0.0, ef = 0.0;
  if (lforcet) {
    if (lsym) errore("projwave_nc", "Force Theorem    implemented only with lsym=.false.", 1);
    // Runs ahead of the k loop, which reads the occupations from band_set::wg.
    weights();
    eband_proj.assign(std::max(natomwfc, 1), 0.0);
    // The reference energy arrives in eV, while the band energies it is subtracted from are in Ry.
    ef = ef_0 / rytoev;
  }

  // Work arrays, sized once.
  farray<cplx, 2> wfcatom(rows, natomwfc), swfcatom(rows, natomwfc);
  farray<cplx, 2> overlap(natomwfc, natomwfc), xinv(natomwfc, natomwfc), proj0(natomwfc, nbnd);
  lowdin_work lowdin;
  lowdin.resize(natomwfc);
  std::vector<cplx> work1(std::max(nbnd, 1));
  farray<double, 1> gk(npwx);
  auto& evc = wavefunctions_module::evc;
  if (!evc.allocated() || evc.extent(1) < rows || evc.extent(2) < nbnd)
    evc = farray<cplx, 2>(rows, nbnd);
  auto& becp = becmod::becp;
  // becp may still have the shape of another use. It is made anew with one column per atomic
  // state, as it holds their products with the beta functions.
  if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
  becmod::allocate_bec_type(nkb, natomwfc, becp);
  const cplx one = 1.0, zero = 0.0;

  for (int ik = 1; ik <= nks; ++ik) {
    // The products below run over all 2 * npwx rows, so rows beyond this k point's plane waves
    // must be zero. The array still holds the orthogonalized states of the previous k point, which
    // may have had more plane waves.
    wfcatom.fill(0.0);
    swfcatom.fill(0.0);
    const int npw = read_pp_kpoint(
        ik, gk.view(), std::span<cplx>(evc.data(), static_cast<std::size_t>(rows) * nbnd));
    // The force theorem needs pure up and down states, because its file pairs them within each
    // shell; otherwise the states follow the labels used for the report.
    if (lforcet)
      atomic_wfc_nc_updown(ik, wfcatom.view());
    else
      atomic_wfc_nc_proj(
          ik, fview<cplx, 3>(wfcatom.data(), fbounds(npwx), fbounds(2), fbounds(natomwfc)));
    // The products with the beta functions must be in becp before s_psi forms S phi. Without beta
    // functions there is nothing to compute.
    if (nkb > 0) {
      init_us_2(npw, kps::igk_k.column(ik), std::span<const double, 3>(&kps::xk(1, ik), 3),
                uspp::vkb.view());
      becmod::calbec(npw, uspp::vkb.view(), wfcatom.view(), becp);
    }
    s_psi(npwx, npw, natomwfc, wfcatom.view(), swfcatom.view());

    // O over both spinor components (rows past the plane waves of the k point are zero),
    // summed over the pool.
    becmod::calbec(rows, wfcatom.view(), swfcatom.view(), overlap.view());
    if (lwrite_overlaps)
      for (int j = 1; j <= natomwfc; ++j)
        for (int i = 1; i <= natomwfc; ++i) pj::ovps_aux(i, j, ik) = overlap(i, j);
    lowdin_inverse_sqrt(natomwfc, overlap.view(), xinv.view(), ik, "projwave_nc", lowdin);
    // S phi~ = S phi O^-1/2.
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows, natomwfc, natomwfc, &one,
                swfcatom.data(), rows, xinv.data(), natomwfc, &zero, wfcatom.data(), rows);
    // wfcatom now holds S phi~, so the plain product with the bands already contains S, and the
    // bands themselves need no multiplication by it.
    becmod::calbec(rows, wfcatom.view(), evc.view(), proj0.view(), nbnd);
    for (int n = 1; n <= nbnd; ++n)
      for (int i = 1; i <= natomwfc; ++i) pj::proj_aux(i, n, ik) = proj0(i, n);

    // A view straight into the store: both branches below write the weights of this k point in
    // place. The symmetrized one adds to them and relies on the zero fill after allocation.
    fview<double, 2> proj_k(&pj::proj(1, 1, ik), fbounds(natomwfc), fbounds(nbnd));
    if (lsym) {
      symmetrize_nc(nbnd, proj0.view(), d, proj_k, work1);
    } else {
      for (int n = 1; n <= nbnd; ++n)
        for (int i = 1; i <= natomwfc; ++i) proj_k(i, n) = std::norm(proj0(i, n));
    }
    if (lforcet)
      for (int n = 1; n <= nbnd; ++n) {
        // Energy measured from the reference and weighted by occupation: et = 0.3, ef = 0.5 and wg
        // = 1 give -0.2 Ry, of which an orbital with weight 0.25 receives -0.05.
        const double e = (band_set::et(n, ik) - ef) * band_set::wg(n, ik);
        eband_tot += e;
        for (int i = 1; i <= natomwfc; ++i) eband_proj[i - 1] += e * proj_k(i, n);
      }
  }
  becmod::deallocate_bec_type(becp);

  if (lforcet) {
    // Only the pools are summed over, since calbec has already summed the projections inside each
    // pool.
    mp::mp_sum(eband_tot, mp_pools::pool_cross_comm);
    mp::mp_sum(std::span<double>(eband_proj.data(), eband_proj.size()), mp_pools::pool_cross_comm);
    if (ionode) write_force_theorem(filproj, eband_proj, eband_tot);
    return;
  }

  // The whole k list on the I/O process, which works on it from here on.
  const pj::whole_kpoints whole = pj::recover_projections(lwrite_overlaps);
  // The recovery just above involves every pool, so the other processes may leave only after it.
  if (!ionode) return;
  const farray<double, 2>&wg_full = whole.wg, &xk_full = whole.xk, &wk_full = whole.wk;

  if (!trim_trailing(filproj).empty()) {
    const auto& dense = fft_base::dfft_dense;
    write_io_header(filproj, iuntext, io_files::title, dense.nr1, dense.nr2, dense.nr3, dense.nr1,
                    dense.nr2, dense.nr3, ions_base::nat, ions_base::nsp, cell_base::ibrav,
                    cell_base::celldm.data(), cell_base::at.view(), gvect::gcutm, gvecs::dual,
                    gvecw::ecutwfc, nkstot, nbnd, natomwfc);
    // Same value lines as the collinear text file, but one file holds all k points and each
    // orbital is introduced by its full state line.
    for (int i = 1; i <= natomwfc; ++i) {
      edit::writef(iuntext, "(a)", state_line(i));
      for (int ik = 1; ik <= nkstot; ++ik)
        for (int n = 1; n <= nbnd; ++n)
          edit::writef(iuntext, "(2i8,f20.10)", ik, n, std::abs(pj::proj(i, n, ik)));
    }
    file_units::close(iuntext);
  }
  write_proj("atomic_proj", lbinary_data, pj::proj_aux, lwrite_overlaps, pj::ovps_aux, xk_full,
             wk_full);
  // The remaining reports need only the squared weights in pj::proj, so the complex arrays can go
  // now.
  pj::proj_aux.deallocate();
  pj::ovps_aux.deallocate();

  edit::writef(out, "(/5x,\"Atomic states used for projection\")");
  edit::writef(out, "(5x,\"(read from pseudopotential files):\"/)");
  for (int i = 1; i <= natomwfc; ++i) edit::writef(out, "(a)", state_line(i));
  print_band_compositions(xk_full);
  print_lowdin_charges(lmax_wfc, wg_full);
}

}  // namespace sorvane
