// The Wannier Hamiltonian: projections of the bands on the trial orbitals, their Loewdin
// orthonormalization, H_k from the band energies, occupations, energies and the k average.
#include "postproc/wannier/locorb.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/orthoatwfc.hpp"
#include "groundstate/hubbard/wannier_new.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/wannier/locorb_writers.hpp"
#include "pseudo/init_at_1.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/wrappers.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace wn = wannier_new;

// Builds the Hamiltonian of a band window in a basis of trial orbitals and reports its
// occupations, energies and eigenvalues. new_hamiltonian drives everything: it prepares the
// plane-wave lists and atomic states, then at each k point lets wannier_proj project, window and
// orthonormalize the bands and forms H_k from the result. The projections travel through the
// shared table band_proj and one "wproj" record per k point, so a reader holds one k point at a
// time. wannier_occupancies and wannier_enrg reread these records and therefore run after the k
// loop. Energies stay in Ry until they are printed.
int out() { return io_roles.out_unit; }

// Without spin polarization every k point maps to 1, the only spin index that occ, enrg and hams
// then have.
int spin_of(int ik) { return spin_layout::lsda ? spin_layout::kpoint_spin(ik) : 1; }

// Band n lies in the window of description d at k point ik.
bool in_window(const wn::wannier_data& d, int n, int ik) {
  // Both limits are inclusive. Energy limits are compared directly with et and so must be in Ry;
  // otherwise the limits are band numbers, cut to integers: 5.0 and 8.0 select the four bands 5,
  // 6, 7 and 8.
  if (wn::use_energy_int) {
    const double e = band_set::et(n, ik);
    return e >= d.bands_from && e <= d.bands_to;
  }
  return n >= static_cast<int>(d.bands_from) && n <= static_cast<int>(d.bands_to);
}

// Overwrites band_proj with record ik, which wannier_proj must have saved before. References to
// band_proj held by the callers see the new k point at once.
void read_projections(int ik) {
  const auto& b = wn::wproj;
  buffers::get_buffer(std::span<cplx>(wn::band_proj.data(), wn::band_proj.size()), b.nword, b.unit,
                      ik);
}

// The plane-wave lists of every k point (gk_sort) into kpoint_set::igk_k and ngk.
void sort_all_kpoints() {
  // Scratch for gk_sort, overwritten at each k point; npwx is its length, as for the columns of
  // the wave functions.
  farray<double, 1> gk(kpoint_basis::npwx);
  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    int npw = 0;
    gk_sort(std::span<const double, 3>(&kpoint_set::xk(1, ik), 3), gvect::ngm, gvect::g.view(),
            gvecw::gcut_wave, npw, kpoint_set::igk_k.column(ik), gk.view());
    // wannier_proj takes its number of plane waves from ngk, so this routine has to run before the
    // k loop.
    kpoint_set::ngk(ik) = npw;
  }
}

// Every ingredient must name an atomic state of its atom (wannier_check leaves 0 otherwise).
void check_ingredients() {
  // wannier_proj uses iatomwfc as a 1-based column of swfcatom, so a 0 would address memory in
  // front of the array. Checking here stops the run before the costly steps.
  for (int is = 1; is <= spin_layout::nspin_channels; ++is)
    for (int i = 1; i <= wn::nwan; ++i) {
      const auto& d = wn::wan_in(i, is);
      for (int j = 0; j < d.ning; ++j)
        if (d.ing[static_cast<std::size_t>(j)].iatomwfc < 1)
          errore("locorb",
                 "no atomic wavefunction of the atom matches an orbital of function " +
                     std::to_string(i),
                 i);
    }
}

// Work arrays of the k loop, allocated when a size first changes (once per run).
template <class T, int R, class... N>
farray<T, R>& sized(farray<T, R>& a, N... extents) {
  // When the extents match, the array comes back with the contents of its last use, so a caller
  // that accumulates into it must clear it first.
  const long want[] = {static_cast<long>(extents)...};
  bool same = a.allocated();
  for (int d = 0; d < R && same; ++d) same = a.extent(d + 1) == want[d];
  if (!same) a = farray<T, R>(extents...);
  return a;
}

// Scratch of ortho_wfc for n rows of length m: overlap, vectors, scaled and root are n x n, copy
// is n x m and e holds the n eigenvalues.
struct ortho_work {
  farray<cplx, 2> overlap, vectors, scaled, root, copy;
  farray<double, 1> e;
};
// One set serves all calls, so two calls of ortho_wfc must not overlap in time.
ortho_work ortho_arrays;
farray<cplx, 2> trial_arrays;

// Eigenvalues of the Hermitian n x n matrix h (not changed) into e.
void eigenvalues(int n, const cplx* h, double* e, farray<cplx, 2>& vectors) {
  cdiagh(n, h, n, e, vectors.data());
}

}  // namespace

// Multiplies wfc from the left by O^(-1/2), O being the overlap matrix of its rows, which treats
// all rows alike instead of favouring the first as Gram-Schmidt does. For the single row (3, 4), O
// is 25, the factor is 1/5 and the row becomes (0.6, 0.8).
void ortho_wfc(int n, int m, fview<cplx, 2> wfc, int& ierr) {
  ierr = 0;
  if (n <= 0) return;
  const long ld = wfc.extent(1);
  ortho_work& w = ortho_arrays;
  auto& overlap = sized(w.overlap, n, n);
  auto& vectors = sized(w.vectors, n, n);
  auto& scaled = sized(w.scaled, n, n);
  auto& root = sized(w.root, n, n);
  auto& work = sized(w.copy, n, m);
  auto& e = sized(w.e, n);
  const cplx one{1.0, 0.0}, zero{};
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, n, n, m, &one, wfc.data(), ld,
              wfc.data(), ld, &zero, overlap.data(), n);
  cdiagh(n, overlap.data(), n, e.data(), vectors.data());
  // A vanishing eigenvalue means that the rows are linearly dependent, for instance when a window
  // holds fewer bands than there are functions. The test precedes the division by sqrt(e) and any
  // write to wfc.
  for (int k = 1; k <= n; ++k)
    if (std::abs(e(k)) < 1e-10) {
      ierr = 1;
      return;
    }
  // Scaling the columns of vectors by 1/sqrt(e) first lets a single product with vectors^H give
  // root = V e^(-1/2) V^H.
  for (int k = 1; k <= n; ++k)
    for (int i = 1; i <= n; ++i) scaled(i, k) = vectors(i, k) / std::sqrt(e(k));
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, n, n, n, &one, scaled.data(), n,
              vectors.data(), n, &zero, root.data(), n);
  // zgemm may not write its result over an input, so the product reads this copy, packed with
  // leading dimension n, and writes to wfc.
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) work(i, j) = wfc(i, j);
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, m, n, &one, root.data(), n, work.data(),
              n, &zero, wfc.data(), ld);
}

// Rows that ortho_wfc has orthonormalized print as the unit matrix; the imaginary parts of the
// products are left out.
void check_ortho(int n, int m, fview<const cplx, 2> wfc) {
  const int u = out();
  edit::writef(u, "(5x,a45,2i5)", "check_ortho for wavefunction with dimentions", n, m);
  std::vector<double> row(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      cplx s{};
      for (int k = 1; k <= m; ++k) s += wfc(i, k) * std::conj(wfc(j, k));
      row[static_cast<std::size_t>(j - 1)] = s.real();
    }
    edit::writef(u, "(5x,8f8.4)", std::span<const double>(row));
  }
  edit::writef(u, "(5x,a)", "end of check_ortho");
}

void wannier_proj(int ik, fview<cplx, 2> wan_func) {
  const int nwan = wn::nwan, nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  const int natw = band_set::natomwfc, npw = kpoint_set::ngk(ik), s = spin_of(ik);
  auto& evc = wavefunctions_module::evc;
  std::fill(evc.begin(), evc.end(), cplx{});
  io_files::davcio(std::span<cplx>(evc.data(), static_cast<std::size_t>(npwx) * nbnd),
                   static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, ik, -1);
  auto& swfc = basis::swfcatom;
  const auto& sat = work_buffers::satwfc;
  buffers::get_buffer(std::span<cplx>(swfc.data(), static_cast<std::size_t>(npwx) * natw),
                      sat.nword, sat.unit, ik);

  // Trial orbitals: the combinations of S phi that the descriptions give.
  auto& trial = sized(trial_arrays, npwx, nwan);
  // sized returns the orbitals of the previous k point when the shape is unchanged, and the loop
  // below adds to them.
  trial.fill(cplx{});
  for (int i = 1; i <= nwan; ++i) {
    const auto& d = wn::wan_in(i, s);
    for (int j = 0; j < d.ning; ++j) {
      const auto& g = d.ing[static_cast<std::size_t>(j)];
      const double c = g.c;
      for (int ig = 1; ig <= npw; ++ig) trial(ig, i) += c * swfc(ig, g.iatomwfc);
    }
  }

  auto& proj = wn::band_proj;
  const cplx one{1.0, 0.0}, zero{};
  // proj(i, n) is the overlap of trial orbital i with band n. The sum covers the npw plane waves
  // of this k point, while npwx only sets the column spacing of trial.
  cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nwan, nbnd, npw, &one, trial.data(),
              npwx, evc.data(), evc.extent(1), &zero, proj.data(), nwan);
  // The window has to be applied before the orthonormalization, which then normalizes what is left
  // of each function. Afterwards a row is a mixture of all rows and can be nonzero in a band that
  // only another function's window includes.
  for (int n = 1; n <= nbnd; ++n)
    for (int i = 1; i <= nwan; ++i)
      if (!in_window(wn::wan_in(i, s), n, ik)) proj(i, n) = cplx{};

  int ierr = 0;
  // With ierr 1 proj keeps the windowed projections as they were, and the lines below save and use
  // them in that form.
  ortho_wfc(nwan, nbnd, proj.view(), ierr);
  if (ierr != 0)
    edit::writef(out(), "(/,5x,a43,i4,a12,i2,/)", "Wannier orthogonalization failed on k-point", ik,
                 "with status", ierr);

  const auto& wp = wn::wproj;
  buffers::save_buffer(std::span<const cplx>(proj.data(), proj.size()), wp.nword, wp.unit, ik);

  std::fill(wan_func.data(), wan_func.data() + wan_func.size(), cplx{});
  // Function i is the sum over bands of band n times conj(proj(i, n)), hence the conjugate
  // transpose of proj. The rows of wan_func beyond npw stay 0 from the fill above.
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, npw, nwan, nbnd, &one, evc.data(),
              evc.extent(1), proj.data(), nwan, &zero, wan_func.data(), wan_func.extent(1));
  const auto& ww = wn::wwf;
  buffers::save_buffer(std::span<const cplx>(wan_func.data(), wan_func.size()), ww.nword, ww.unit,
                       ik);
}

// Needs the "wproj" record of every k point, and leaves band_proj holding the last one.
void wannier_occupancies(fview<double, 3> occ) {
  const int nwan = wn::nwan, nbnd = band_set::nbnd;
  std::fill(occ.data(), occ.data() + occ.size(), 0.0);
  const auto& p = wn::band_proj;
  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    read_projections(ik);
    const int s = spin_of(ik);
    // wg carries the occupation of band n as well as the k weight, so wk does not appear here.
    // Taking the real part makes occ symmetric in i and j.
    for (int n = 1; n <= nbnd; ++n)
      for (int j = 1; j <= nwan; ++j)
        for (int i = 1; i <= nwan; ++i)
          occ(i, j, s) += band_set::wg(n, ik) * (p(i, n) * std::conj(p(j, n))).real();
  }
  // For a function whose wg-weighted sum is 2.0, one electron of each spin, the reported
  // occupation is 1.0.
  if (!spin_layout::lsda)
    std::for_each(occ.data(), occ.data() + occ.size(), [](double& v) { v *= 0.5; });
}

// The weight is wk and not wg, so empty bands count as much as filled ones: the result is the
// position of the function, not its share of the band energy.
void wannier_enrg(fview<double, 2> enrg) {
  const int nwan = wn::nwan, nbnd = band_set::nbnd;
  std::fill(enrg.data(), enrg.data() + enrg.size(), 0.0);
  const auto& p = wn::band_proj;
  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    read_projections(ik);
    const int s = spin_of(ik);
    for (int n = 1; n <= nbnd; ++n)
      for (int i = 1; i <= nwan; ++i)
        enrg(i, s) += kpoint_set::wk(ik) * band_set::et(n, ik) * std::norm(p(i, n));
  }
  if (!spin_layout::lsda)
    std::for_each(enrg.data(), enrg.data() + enrg.size(), [](double& v) { v *= 0.5; });
}

void new_hamiltonian(std::string_view form, bool plot_bands) {
  const int nwan = wn::nwan, nbnd = band_set::nbnd, nks = kpoint_set::nks;
  const int nspin = spin_layout::nspin_channels, npwx = kpoint_basis::npwx;
  const int u = out();
  if (noncollin_module::noncolin) errore("locorb", "noncollinear runs are not implemented", 1);
  // Placed ahead of the allocations and the projections because wannier_proj relies on the indices
  // without testing them.
  check_ingredients();

  farray<cplx, 3> hamk(nwan, nwan, nks), hams(nwan, nwan, nspin);
  farray<double, 2> wan_bands(nwan, nks);
  farray<cplx, 2> wan_func(npwx, nwan), vectors(nwan, nwan);
  hamk.fill(cplx{});
  hams.fill(cplx{});
  wan_bands.fill(0.0);

  // The k sums below add the matrices as they are, with no rotation to the symmetry-related k
  // points, so a reduced k set gives wrong averages. The run only warns and goes on.
  if (symm_base::nsym > 1) {
    edit::writef(u, "()");
    edit::writef(u, "(5x,a103)", "WARNING: k-points set is in the irreducible brillouin zone.");
    edit::writef(u, "()");
    edit::writef(u, "()");
    edit::writef(u, "(5x,a103)", " Wannier energies and occupations are wrong!");
    edit::writef(u, "()");
  }

  spin_layout::current_spin = 1;
  init_us_1();
  if (interpolation_tables::tab_at.size() > 0) init_at_1();
  sort_all_kpoints();
  auto& evc = wavefunctions_module::evc;
  if (!evc.allocated() || evc.extent(1) < npwx || evc.extent(2) < nbnd)
    evc = farray<cplx, 2>(npwx, nbnd);
  // Follows the plane-wave lists and tables set up above and precedes the k loop, in which
  // wannier_proj reads "satwfc".
  orthoatwfc(true);

  const auto& p = wn::band_proj;
  for (int ik = 1; ik <= nks; ++ik) {
    listio::writel(u, "       Computing k-point", ik);
    kpoint_basis::current_kpoint = ik;
    kpoint_basis::npw = kpoint_set::ngk(ik);
    const int s = spin_of(ik);
    if (spin_layout::lsda) spin_layout::current_spin = s;
    wannier_proj(ik, wan_func.view());
    read_projections(ik);
    // H(i, j) = sum over n of P(i, n) conj(P(j, n)) et(n), taken over the window of function i.
    // H(j, i) uses the window of function j, so the matrix is Hermitian only if both windows agree
    // on the bands that contribute.
    for (int j = 1; j <= nwan; ++j)
      for (int i = 1; i <= nwan; ++i) {
        const auto& d = wn::wan_in(i, s);
        cplx h{};
        for (int n = 1; n <= nbnd; ++n)
          if (in_window(d, n, ik)) h += p(i, n) * std::conj(p(j, n)) * band_set::et(n, ik);
        hamk(i, j, ik) = h;
        hams(i, j, s) += kpoint_set::wk(ik) * h;
      }
    if (plot_bands) eigenvalues(nwan, &hamk(1, 1, ik), &wan_bands(1, ik), vectors);
    // The limit is 1e-8 Ry. For i = j the difference is twice the imaginary part, so a diagonal
    // element passes with an imaginary part below 5e-9.
    for (int i = 1; i <= nwan; ++i)
      for (int j = 1; j <= nwan; ++j)
        if (std::abs(hamk(i, j, ik) - std::conj(hamk(j, i, ik))) >= 1e-8) {
          edit::writef(u, "(5x,a,2i3,a,i4,a)", "Wrong elements", i, j, " in", ik, " k-point");
          errore("locorb", "Hamiltonian is not hermitian", ik);
        }
  }

  // Both routines go through all "wproj" records, which are complete only once the k loop has
  // ended.
  wannier_occupancies(wn::wannier_occ.view());
  wannier_enrg(wn::wannier_energy.view());
  const std::string row_format = "(7x," + std::to_string(nwan) + "f7.3)";
  std::vector<double> row(static_cast<std::size_t>(nwan));
  for (int s = 1; s <= nspin; ++s) {
    edit::writef(u, "()");
    edit::writef(u, "(5x,a,i2,a)", "Spin", s, ":");
    for (int i = 1; i <= nwan; ++i) {
      edit::writef(u, "(7x,a,i3)", "Wannier#", i);
      edit::writef(u, "(9x,a,f5.3)", "occupation:", wn::wannier_occ(i, i, s));
      edit::writef(u, "(9x,a,f7.3,a)", "energy:", wn::wannier_energy(i, s) * rytoev, " eV");
    }
    edit::writef(u, "(7x,a,/)", "Wannier occupation matrix:");
    for (int i = 1; i <= nwan; ++i) {
      for (int j = 1; j <= nwan; ++j)
        row[static_cast<std::size_t>(j - 1)] = wn::wannier_occ(i, j, s);
      edit::writef(u, row_format, std::span<const double>(row));
    }
  }

  if (trim_trailing(form) == "amulet") {
    // The same number goes into hamilt.am and system.am, so that the two files can be recognized
    // as a pair.
    const long hash = static_cast<long>(cclock());
    write_hamiltonian_amulet(nwan, hamk.view(), hash, find_free_unit());
    double nelec = 0.0;
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= nwan; ++i) nelec += wn::wannier_occ(i, i, s);
    write_systemdata_amulet(hash, nelec, find_free_unit());
  } else {
    write_hamiltonian_default(nwan, hamk.view(), find_free_unit());
  }

  // Comes after the writers, which take hamk and not hams. With weights that add up to 2, an
  // element of 0.5 Ry at every k point has summed to 1.0 and returns to 0.5 here, 6.803 eV in
  // print.
  if (!spin_layout::lsda) std::for_each(hams.begin(), hams.end(), [](cplx& v) { v *= 0.5; });
  farray<double, 1> e(nwan);
  const std::string eig_format = "(6x,a,i1,4x," + std::to_string(nwan) + "f9.4)";
  for (int s = 1; s <= nspin; ++s) {
    edit::writef(u, "()");
    // These are the eigenvalues of the k-averaged matrix, in general not the averages of the
    // eigenvalues of H_k.
    eigenvalues(nwan, &hams(1, 1, s), e.data(), vectors);
    edit::writef(u, "(5x,a)", "Projected Hamiltonian eigenvalues (eV):");
    for (int i = 1; i <= nwan; ++i) row[static_cast<std::size_t>(i - 1)] = e(i) * rytoev;
    edit::writef(u, eig_format, " spin", s, std::span<const double>(row));
    edit::writef(u, "()");
  }
  double imaginary = 0.0;
  for (const cplx& v : hams) imaginary += v.imag();
  if (imaginary >= 1e-9) {
    listio::writel(u, "ATTENTION! Hamiltonian is NOT hermitian");
    listio::writel(u, "Imaginary part is:");
    const std::string im_format = "(" + std::to_string(nwan) + "f9.5)";
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= nwan; ++i) {
        for (int j = 1; j <= nwan; ++j)
          row[static_cast<std::size_t>(j - 1)] = hams(i, j, s).imag() * rytoev;
        edit::writef(u, im_format, std::span<const double>(row));
      }
    listio::writel(u, "---");
  }

  // wan_bands was filled in the k loop under the same flag; without it the array holds zeros.
  if (plot_bands) plot_wannier_bands(wan_bands.view());
}

}  // namespace sorvane
