/*
 * Predicts the charge density and wavefunctions at new ionic positions from up to three earlier
 * configurations. A text file of past positions gives their number and, once there are three, the
 * coefficients alpha and beta that best reproduce the new positions; the same coefficients then
 * combine the stored densities and wavefunctions. update_pot runs this chain and needs tau to hold
 * the new positions while block 1 of the file holds the previous ones, so update_file has to run
 * before the atoms move. update_neb does both jobs, recording the positions after the prediction.
 * The image's I/O process reads the position file, chooses the orders and broadcasts them, so that
 * the processes follow the same branches.
 */
#include "groundstate/dynamics/extrapolation.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/atomic_rho.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/rho2zeta.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/set_rhoc.hpp"
#include "groundstate/density/sum_band.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/dynamics/scale_h.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::extrapolation {

namespace {

namespace cf = control_flags;
namespace ea = electronic_algorithms;
using cplx = std::complex<double>;

// The two names are joined without a separator, so tmp_dir has to bring its own trailing one.
std::string scratch_prefix() {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix));
}

// Reads the count and the 9 nat positions; a file of another system is refused.
void read_history(const std::string& name, int nat, farray<double, 3>& tauold) {
  std::ifstream f(name);
  std::vector<double> values;
  // An empty file leaves the count at -1 and is refused. For 2 atoms exactly 18 coordinates must
  // follow the count.
  int count = -1;
  f >> count;
  for (double v; f >> v;) values.push_back(v);
  if (count < 0 || count > 3 || values.size() != static_cast<std::size_t>(9 * nat))
    errore("extrapolation",
           "history file " + name + " does not hold " + std::to_string(nat) +
               " atoms: it belongs to another run; remove it or start from scratch",
           1);
  // The shared count changes only after the check. The values are copied in storage order, the
  // order write_history uses: components, then atoms, then blocks.
  history_count = count;
  std::copy(values.begin(), values.end(), tauold.data());
}

void write_history(const std::string& name, const farray<double, 3>& tauold) {
  std::ofstream f(name, std::ios::trunc);
  // With this many digits a double reads back unchanged, so the differences of nearby positions
  // are not spoiled by the text form.
  f.precision(std::numeric_limits<double>::max_digits10);
  f << history_count << '\n';
  for (std::size_t i = 0; i < tauold.size(); ++i) f << ' ' << tauold.data()[i];
  f << '\n';
  if (!f) errore("extrapolation", "cannot write the history file " + name, 1);
}

bool density_file_present(const std::string& ext) {
  const std::string base = scratch_prefix() + ".save/charge-density." + ext;
  return std::filesystem::exists(base + ".dat") || std::filesystem::exists(base + ".xml");
}

// Overwrites the shared strf and eigts tables, so code that reads them afterwards works with the
// positions passed here, which need not be ions_base::tau.
void recompute_structure_factors(fview<const double, 2> tau) {
  const auto& d = fft_base::dfft_dense;
  struc_fact(ions_base::nat, tau, ions_base::nsp, ions_base::ityp.view(), gvect::ngm,
             gvect::g.view(), cell_base::bg.view(), d.nr1, d.nr2, d.nr3,
             local_potential::strf.view(), gvect::eigts1.view(), gvect::eigts2.view(),
             gvect::eigts3.view());
}

// Total density and relative magnetization, so that the magnetization follows the density: the
// collinear zeta is relative to valence plus core.
void to_relative_magnetization(farray<double, 2>& r, int nnr) {
  const int nspin = spin_layout::nspin;
  if (nspin == 2) {
    rho2zeta(r.view(), local_potential::rho_core.view(), nnr, nspin, 1);
  } else if (nspin == 4) {
    // Where the density is 1e-32 or less the ratio is set to zero instead of dividing. A moment of
    // 0.5 on a density of 2 becomes 0.25; if the density is then extrapolated to 2.2, the way back
    // gives 0.55.
    for (int i = 1; i <= nnr; ++i)
      for (int k = 2; k <= 4; ++k) r(i, k) = r(i, 1) > 1.0e-32 ? r(i, k) / r(i, 1) : 0.0;
  }
}
void from_relative_magnetization(farray<double, 2>& r, int nnr) {
  const int nspin = spin_layout::nspin;
  if (nspin == 2) {
    rho2zeta(r.view(), local_potential::rho_core.view(), nnr, nspin, -1);
  } else if (nspin == 4) {
    for (int i = 1; i <= nnr; ++i)
      for (int k = 2; k <= 4; ++k) r(i, k) = r(i, 1) > 1.0e-32 ? r(i, k) * r(i, 1) : 0.0;
  }
}

bool wavefunction_file_present(std::string_view ext) {
  bool exists = false;
  io_files::diropn(find_free_unit(), ext, -1, exists, trim_trailing(io_files::wfc_dir));
  return exists;
}

// The wavefunctions of local k point ik: the buffer holds them when the pool has several.
void fetch_evc(int ik) {
  if (kpoint_set::nks <= 1) return;
  auto& evc = wavefunctions_module::evc;
  const auto& b = work_buffers::wfc;
  // Here nword counts complex numbers, whereas the nword of wavefunction_history counts 8-byte
  // words.
  buffers::get_buffer(std::span<cplx>(evc.data(), static_cast<std::size_t>(b.nword)), b.nword,
                      b.unit, ik);
}
void store_evc(int ik) {
  if (kpoint_set::nks <= 1) return;
  auto& evc = wavefunctions_module::evc;
  const auto& b = work_buffers::wfc;
  buffers::save_buffer(std::span<const cplx>(evc.data(), static_cast<std::size_t>(b.nword)),
                       b.nword, b.unit, ik);
}

// Direct-access history file of this process's wavefunctions, one record per local k point.
struct wavefunction_history {
  // Owns the open unit: the constructor opens the file and the destructor closes it with "keep",
  // so its records are there at the next ionic step. Copying is deleted because two owners would
  // close one unit twice.
  int unit = 0;
  int nword = 0;  // 8-byte words of a record
  // A complex number takes two 8-byte words, so 1000 coefficients make a record of 2000.
  wavefunction_history(std::string_view ext, long nword_complex)
      : unit(find_free_unit()), nword(static_cast<int>(2 * nword_complex)) {
    bool exists = false;
    io_files::diropn(unit, ext, nword, exists, trim_trailing(io_files::wfc_dir));
  }
  ~wavefunction_history() { file_units::close(unit, "keep"); }
  wavefunction_history(const wavefunction_history&) = delete;
  wavefunction_history& operator=(const wavefunction_history&) = delete;
  void read(farray<cplx, 2>& psi, int ik) const { io_files::davcio(psi, nword, unit, ik, -1); }
  void write(farray<cplx, 2>& psi, int ik) const { io_files::davcio(psi, nword, unit, ik, 1); }
};

// out(:, 1..nbnd) = in(:, 1..nbnd) * m^H over the first rows of each column.
void rotate_conjugate(int rows, int lda, int nbnd, const farray<cplx, 2>& in,
                      const farray<cplx, 2>& m, farray<cplx, 2>& out) {
  // lda is the column stride and rows the part used; elements of out below rows keep their values.
  // in and out must be different arrays, as the matrix product does not allow overlap.
  const cplx one(1.0), zero(0.0);
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, rows, nbnd, nbnd, &one, in.data(), lda,
              m.data(), nbnd, &zero, out.data(), lda);
}

// The blocks move back one step (the oldest is dropped) and tau becomes block 1.
void record_positions(int nat, farray<double, 3>& tauold) {
  // The oldest block is overwritten first; in the opposite order the newest positions would end up
  // in all three. The count stops at 3.
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) {
      tauold(i, na, 3) = tauold(i, na, 2);
      tauold(i, na, 2) = tauold(i, na, 1);
      tauold(i, na, 1) = ions_base::tau(i, na);
    }
  history_count = std::min(history_count + 1, 3);
}

}  // namespace

// With wfc_extr 1 it just saves the present wavefunctions. With 2 or 3 it first aligns the older
// sets with the present one, since bands are defined only up to a phase or a mixing among
// themselves, and then leaves the combination in evc and the buffer. tau must be that of the
// present wavefunctions.
void extrapolate_wfcs(int wfc_extr) {
  const MPI_Comm image = mp_images::image_comm;
  mp::mp_barrier(image);
  auto& evc = wavefunctions_module::evc;
  const long nword = work_buffers::wfc.nword;
  const int nbnd = band_set::nbnd, nks = kpoint_set::nks;
  const int npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  const int u = io_roles.out_unit;
  const wavefunction_history old("oldwfc", nword);
  if (wfc_extr == 1) {
    for (int ik = 1; ik <= nks; ++ik) {
      fetch_evc(ik);
      old.write(evc, ik);
    }
    mp::mp_barrier(image);
    return;
  }
  // Also opened for a first order step when the run asks for a higher order, because that step has
  // to leave the record the next one reads.
  std::optional<wavefunction_history> old2;
  if (wfc_extr > 2 || ea::wfc_order > 2) old2.emplace("old2wfc", nword);
  if (wfc_extr == 2) {
    edit::writef(u, "(/5X,\"first order wave-functions extrapolation\")");
  } else {
    edit::writef(u, "(/5X,\"second order wave-functions extrapolation\")");
  }
  const long rows_all = long(npwx) * npol;
  farray<cplx, 2> evcold(rows_all, nbnd), aux(rows_all, nbnd);
  // The flat copy of evc into aux and the shared column stride below rely on equal sizes.
  if (aux.size() != evc.size())
    errore(
        "extrapolate_wfcs ", " aux wrong size ",
        static_cast<int>(std::abs(static_cast<long>(aux.size()) - static_cast<long>(evc.size()))));
  farray<cplx, 2> sp_m(nbnd, nbnd), uu(nbnd, nbnd), vt(nbnd, nbnd);
  farray<double, 2> rp_m(nbnd, nbnd);
  std::vector<double> sv(static_cast<std::size_t>(nbnd)), rwork(static_cast<std::size_t>(5 * nbnd));
  std::vector<cplx> work(static_cast<std::size_t>(5 * nbnd));
  {
    // A workspace length of -1 makes LAPACK return the best size in query without decomposing
    // anything. The added 1 covers the truncation to an integer.
    lapack_complex_double query;
    LAPACKE_zgesvd_work(LAPACK_COL_MAJOR, 'A', 'A', nbnd, nbnd,
                        reinterpret_cast<lapack_complex_double*>(sp_m.data()), nbnd, sv.data(),
                        reinterpret_cast<lapack_complex_double*>(uu.data()), nbnd,
                        reinterpret_cast<lapack_complex_double*>(vt.data()), nbnd, &query, -1,
                        rwork.data());
    const auto wanted = static_cast<std::size_t>(reinterpret_cast<const cplx&>(query).real()) + 1;
    if (wanted > work.size()) work.resize(wanted);
  }
  auto& becp = becmod::becp;
  if (uspp::okvan) {
    // becp is shared, so an allocation left by other code is released before one with this number
    // of bands is made.
    if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
    becmod::allocate_bec_type(uspp::nkb, nbnd, becp, mp_bands::bgrp_comm);
  }
  const double alpha = alpha_coeff, beta = beta_coeff;
  int small = 0;
  for (int ik = 1; ik <= nks; ++ik) {
    const int npw = kpoint_set::ngk(ik);
    // Spinors are aligned as a whole: both components of every band.
    const int rows = npol == 1 ? npw : static_cast<int>(rows_all);
    // evcold gets the set of the step before, then the present set replaces it on file. This must
    // happen before evc is changed, or the next step would align with an extrapolated set.
    old.read(evcold, ik);
    fetch_evc(ik);
    old.write(evc, ik);
    if (uspp::okvan) {
      if (uspp::nkb > 0)
        init_us_2(npw, kpoint_set::igk_k.column(ik),
                  std::span<const double, 3>(&kpoint_set::xk(1, ik), 3), uspp::vkb.view());
      becmod::calbec(npw, uspp::vkb.view().columns(1, std::max(uspp::nkb, 0)), evc.view(), becp);
      s_psi(npwx, npw, nbnd, evc.view(), aux.view());
    } else {
      // Without ultrasoft projectors S is the identity, so the present wavefunctions stand for S
      // times themselves.
      std::copy(evc.begin(), evc.begin() + static_cast<long>(aux.size()), aux.begin());
    }
    // sp_m(i, j) = <aux_i|evcold_j>
    if (control_flags::gamma_only) {
      // The gamma-point overlaps are real. They are copied into the complex matrix so that one
      // decomposition serves both cases.
      becmod::calbec(rows, aux.view(), evcold.view(), rp_m.view(), nbnd);
      for (int j = 1; j <= nbnd; ++j)
        for (int i = 1; i <= nbnd; ++i) sp_m(i, j) = cplx(rp_m(i, j), 0.0);
    } else {
      becmod::calbec(rows, aux.view(), evcold.view(), sp_m.view(), nbnd);
    }
    // Destroys sp_m, which is free to take the product U V^H afterwards. vt already holds V^H, so
    // that product needs no conjugation. A singular value near 1 means a direction shared by both
    // sets, one near 0 a direction with hardly any counterpart.
    const lapack_int info =
        LAPACKE_zgesvd_work(LAPACK_COL_MAJOR, 'A', 'A', nbnd, nbnd,
                            reinterpret_cast<lapack_complex_double*>(sp_m.data()), nbnd, sv.data(),
                            reinterpret_cast<lapack_complex_double*>(uu.data()), nbnd,
                            reinterpret_cast<lapack_complex_double*>(vt.data()), nbnd,
                            reinterpret_cast<lapack_complex_double*>(work.data()),
                            static_cast<lapack_int>(work.size()), rwork.data());
    if (info != 0)
      errore("extrapolate_wfcs", "singular value decomposition failed", std::abs(info));
    small = static_cast<int>(std::count_if(sv.begin(), sv.end(), [](double x) { return x < 0.1; }));
    // The unitary matrix closest to the overlap, U V^H, and the old set aligned with it.
    const cplx one(1.0), zero(0.0);
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nbnd, nbnd, nbnd, &one, uu.data(), nbnd,
                vt.data(), nbnd, &zero, sp_m.data(), nbnd);
    // For a single band with old = i * evc the overlap is i, the unitary factor is i, and old
    // times its conjugate -i is evc again, so the phase is gone.
    rotate_conjugate(rows, static_cast<int>(rows_all), nbnd, evcold, sp_m, aux);
    for (int ib = 1; ib <= nbnd; ++ib)
      for (int ig = 1; ig <= rows; ++ig) {
        if (wfc_extr == 3) {
          // With the beta term subtracted further down, the weights 1 + alpha, beta - alpha and
          // -beta add up to 1. For alpha = 1 and beta = 0 they become the 2 and -1 of the first
          // order formula.
          evc(ig, ib) = (1.0 + alpha) * evc(ig, ib) + (beta - alpha) * aux(ig, ib);
        } else {
          evc(ig, ib) = 2.0 * evc(ig, ib) - aux(ig, ib);
        }
      }
    if (ea::wfc_order > 2) {
      // The older set is read before its record is replaced by the aligned previous set. It was
      // aligned with that previous set when saved, so the same rotation sp_m now brings it in line
      // with evc. aux is reused once it has been written.
      if (wfc_extr == 3) old2->read(evcold, ik);
      old2->write(aux, ik);
      if (wfc_extr == 3) {
        rotate_conjugate(rows, static_cast<int>(rows_all), nbnd, evcold, sp_m, aux);
        for (int ib = 1; ib <= nbnd; ++ib)
          for (int ig = 1; ig <= rows; ++ig) evc(ig, ib) -= beta * aux(ig, ib);
      }
    }
    store_evc(ik);
  }
  if (small > 0)
    edit::writef(u,
                 "( 5X,\"Message from extrapolate_wfcs: \",/,   5X,\"the matrix <psi(t-dt)|psi(t)> "
                 "has \",  I2,\" small (< 0.1) eigenvalues\")",
                 small);
  if (uspp::okvan) becmod::deallocate_bec_type(becp);
  mp::mp_barrier(image);
}

std::string history_file_name() { return scratch_prefix() + ".update"; }

// Least squares fit of tau by tauold1 + alpha (tauold1 - tauold2) + beta (tauold2 - tauold3). The
// a and b sums are its normal equations; d3 has the opposite sign to the last displacement, hence
// the minus signs in b1 and b2.
void find_alpha_and_beta(int nat, fview<const double, 2> tau, fview<const double, 3> tauold,
                         double& alpha0, double& beta0) {
  alpha0 = 0.0;
  beta0 = 0.0;
  if (nat == 0) return;
  double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) {
      const double d1 = tauold(i, na, 1) - tauold(i, na, 2);
      const double d2 = tauold(i, na, 2) - tauold(i, na, 3);
      const double d3 = tauold(i, na, 1) - tau(i, na);
      a11 += d1 * d1;
      a12 += d1 * d2;
      a22 += d2 * d2;
      b1 -= d1 * d3;
      b2 -= d2 * d3;
    }
  // In exact arithmetic det cannot be negative, so a negative value comes from rounding. It is
  // close to zero when the two past displacements are parallel, and the pair of equations then has
  // no unique solution.
  const double det = a11 * a22 - a12 * a12;
  if (det < -1.0e-16)
    edit::writef(io_roles.out_unit, "(5X,\"WARNING: in find_alpha_and_beta  det = \",F10.6)", det);
  if (det > 1.0e-16) {
    alpha0 = (a22 * b1 - a12 * b2) / det;
    beta0 = (a11 * b2 - a12 * b1) / det;
  } else if (a11 != 0.0) {
    // One coordinate at 0, 1, 2 and now 3 has det = 0, a11 = 1 and b1 = 1, so alpha = 1 and beta =
    // 0. If the last displacement is zero as well, both coefficients stay zero.
    alpha0 = b1 / a11;  // the oldest configuration is discarded
  }
}

// Call it while tau still holds the configuration that the density and wavefunctions belong to.
// After configurations A, B and C the file has count 3 and the blocks C, B, A.
void update_file() {
  const int nat = ions_base::nat;
  farray<double, 3> tauold(3, nat, 3);
  const std::string name = history_file_name();
  // Without a history the blocks start at zero.
  history_count = 0;
  if (std::filesystem::exists(name)) read_history(name, nat, tauold);
  record_positions(nat, tauold);
  write_history(name, tauold);
}

// Works on its own copy of the history and does not write the file. Wavefunctions come before the
// density, because the density may be built from them.
void update_pot() {
  start_clock("update_pot");
  const int nat = ions_base::nat;
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  farray<double, 3> tauold(3, nat, 3);
  int rho_extr = 0;
  if (io_roles.image_io) {
    const std::string name = history_file_name();
    if (std::filesystem::exists(name)) {
      read_history(name, nat, tauold);
      // With fewer than three configurations the coefficients keep their earlier values. The
      // orders chosen below cannot exceed the count, and the coefficients enter only at order 3.
      if (history_count > 2)
        find_alpha_and_beta(nat, ions_base::tau.view(), tauold.view(), alpha_coeff, beta_coeff);
    } else {
      history_count = 0;
      alpha_coeff = 1.0;
      beta_coeff = 0.0;
    }
  }
  mp::mp_bcast(alpha_coeff, root, comm);
  mp::mp_bcast(beta_coeff, root, comm);
  mp::mp_bcast(history_count, root, comm);
  mp::mp_bcast(tauold, root, comm);

  if (ea::wfc_order > 0) {
    int wfc_extr = 0;
    if (io_roles.image_io) {
      // The order is the smallest of what the files, the number of configurations and the settings
      // allow. With three configurations and order 3 requested, oldwfc without old2wfc gives 2.
      wfc_extr = std::min(1, history_count);
      if (wavefunction_file_present("oldwfc")) {
        wfc_extr = std::min({2, history_count, ea::wfc_order});
        if (wavefunction_file_present("old2wfc"))
          wfc_extr = std::min({3, history_count, ea::wfc_order});
      }
    }
    mp::mp_bcast(wfc_extr, root, comm);
    // The projectors of S must belong to the positions of the wavefunctions (time t): the new
    // positions wait in block 2 while tau holds block 1.
    auto& tau = ions_base::tau;
    // Block 2 can be overwritten because the coefficients have already been computed and tauold is
    // a local copy.
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) {
        tauold(i, na, 2) = tau(i, na);
        tau(i, na) = tauold(i, na, 1);
      }
    extrapolate_wfcs(wfc_extr);
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) tau(i, na) = tauold(i, na, 2);
  }

  if (io_roles.image_io) {
    const int order = ea::pot_order;
    // A negative pot_order passes through each minimum unchanged and makes extrapolate_charge sum
    // the density from the wavefunctions.
    rho_extr = std::min({1, history_count, order});
    if (density_file_present("old")) {
      rho_extr = std::min({2, history_count, order});
      if (density_file_present("old2")) rho_extr = std::min({3, history_count, order});
    }
  }
  mp::mp_bcast(rho_extr, root, comm);
  extrapolate_charge(rho_extr);
  stop_clock("update_pot");
}

// Atomic charges follow the ions rigidly, so they are subtracted at the old positions and added
// back at the new ones, and only the smoother remainder is extrapolated. The structure factors
// must still be those of the old positions on entry.
void extrapolate_charge(int density_order) {
  const int u = io_roles.out_unit;
  auto& rho = scf_state::rho;
  const int nnr = fft_base::dfft_dense.nnr;
  const int nspin = spin_layout::nspin;

  if (density_order < 1) {
    // The cell is rescaled first, since the structure factors are computed from its vectors.
    if (cf::variable_cell) scale_h();
    recompute_structure_factors(ions_base::tau.view());
    if (density_order == 0) {
      edit::writef(u, "(5X,  \"charge density from previous step\")");
    } else {
      sum_band();
      edit::writef(u, "(5X,  \"charge density from extrapolated wavefunctions\")");
    }
    set_rhoc();
  } else {
    farray<double, 2> w1(nnr, 1);
    // Has to precede set_rhoc, because the collinear form uses the core charge of the old
    // positions.
    to_relative_magnetization(rho.r_space, nnr);
    atomic_rho(w1.view(), 1);
    for (int i = 1; i <= nnr; ++i) {
      rho.r_space(i, 1) -= w1(i, 1);
      // Multiplying by start_omega here and dividing by omega later removes the volume from the
      // stored differences, so those of different cells can be combined. A difference of 0.02 with
      // start_omega = 100 is stored as 2 and returns as 0.01818 for omega = 110.
      if (cf::variable_cell) rho.r_space(i, 1) *= ions_mover::start_omega;
    }
    // A view of the first column, so changing diff changes the density in place. The magnetization
    // columns are left as ratios.
    fview<double, 2> diff(&rho.r_space(1, 1), nnr, 1);
    if (density_order == 1) {
      edit::writef(u, "(5X,  \"NEW-OLD atomic charge density approx. for the potential\")");
      io_rho_xml::write_rho_only(diff, 1, "old");
    } else if (density_order == 2) {
      edit::writef(u, "(5X,\"first order charge density extrapolation\")");
      // The previous difference is read before its file is overwritten, and then moves on to
      // "old2". With 0.05 now and 0.04 before, the prediction is 0.06.
      io_rho_xml::read_rho_only(w1.view(), 1, "old");
      io_rho_xml::write_rho_only(diff, 1, "old");
      io_rho_xml::write_rho_only(w1.view(), 1, "old2");
      for (int i = 1; i <= nnr; ++i) diff(i, 1) = 2.0 * diff(i, 1) - w1(i, 1);
    } else {
      edit::writef(u, "(5X,\"second order charge density extrapolation\")");
      farray<double, 2> w2(nnr, 1);
      // Both files are read before either is written, as the writes shift the history by one step.
      io_rho_xml::read_rho_only(w2.view(), 1, "old2");
      io_rho_xml::read_rho_only(w1.view(), 1, "old");
      io_rho_xml::write_rho_only(diff, 1, "old");
      io_rho_xml::write_rho_only(w1.view(), 1, "old2");
      // The same combination as the fit of the positions; alpha = 1 and beta = 0 turn it into the
      // first order formula.
      for (int i = 1; i <= nnr; ++i)
        diff(i, 1) =
            diff(i, 1) + alpha_coeff * (diff(i, 1) - w1(i, 1)) + beta_coeff * (w1(i, 1) - w2(i, 1));
    }
    if (cf::variable_cell) {
      for (int i = 1; i <= nnr; ++i) diff(i, 1) /= cell_base::omega;
      scale_h();
    }
    // From here atomic_rho works with the new positions. The new core charge and the full density
    // must both be in place before the ratios are turned back into a magnetization.
    recompute_structure_factors(ions_base::tau.view());
    set_rhoc();
    atomic_rho(w1.view(), 1);
    for (int i = 1; i <= nnr; ++i) diff(i, 1) += w1(i, 1);
    from_relative_magnetization(rho.r_space, nnr);

    // The density was changed in real space, so the reciprocal-space components are computed again
    // for each spin column, with nl picking the grid element of each G vector.
    std::vector<cplx> aux(nnr);
    for (int is = 1; is <= nspin; ++is) {
      for (int i = 1; i <= nnr; ++i) aux[i - 1] = rho.r_space(i, is);
      fwfft_x("Dense", std::span<cplx>(aux), fft_base::dfft_dense);
      for (int ig = 1; ig <= gvect::ngm; ++ig) rho.g_space(ig, is) = aux[gvect::nl(ig) - 1];
    }
  }

  auto& en = scf_state::energy_terms;
  double etotefield = 0.0, charge = 0.0;
  v_of_rho(rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), en.hartree,
           en.xc, en.vxc_rho, en.hubbard, etotefield, charge, scf_state::v);
  if (paw_variables::paw_enabled)
    paw_onecenter::paw_potential(rho.becsum.view(), paw_variables::ddd_paw.view(), &en.paw);

  const double nelec = kpoint_set::nelec;
  // The tolerance is relative: 8.00001 against 8 electrons differs by 1.25e-6 and is rescaled.
  // Scaling all columns by one factor keeps the ratio of magnetization to density. A zero charge
  // is left alone to avoid the division.
  if (charge != 0.0 && std::abs(charge - nelec) / charge > 1.0e-7) {
    edit::writef(u, "(5X,\"extrapolated charge \",F10.5,\", renormalised to \",F10.5)", charge,
                 nelec);
    const double f = nelec / charge;
    for (auto& v : rho.r_space) v *= f;
    for (auto& v : rho.g_space) v *= f;
  }
}

// Does for one configuration of an image what update_pot and update_file do in a dynamics run, in
// the order predict, then record.
void update_neb() {
  const int nat = ions_base::nat;
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  farray<double, 3> tauold(3, nat, 3);
  const std::string name = history_file_name();
  if (io_roles.image_io) {
    if (std::filesystem::exists(name)) {
      read_history(name, nat, tauold);
    } else {
      // The first configuration has no predecessor: a file with count 0 is created and the
      // prediction below is skipped.
      history_count = 0;
      write_history(name, tauold);
    }
  }
  mp::mp_bcast(history_count, root, comm);
  mp::mp_bcast(tauold, root, comm);
  // The test uses the broadcast count, so the processes enter update_pot and its collective calls
  // together.
  if (history_count > 0) {
    // The density in memory belongs to the image's previous configuration (block 1).
    if (ea::pot_order > 0)
      recompute_structure_factors(fview<const double, 2>(&tauold(1, 1, 1), 3, nat));
    update_pot();
  }
  if (io_roles.image_io) {
    // update_pot has used the old file by now, and tauold still holds what was read at the top, so
    // the new positions can be pushed in front.
    record_positions(nat, tauold);
    write_history(name, tauold);
  }
  // record_positions raised the count on the I/O process alone, so it is sent to the others again.
  mp::mp_bcast(history_count, root, comm);
}

}  // namespace sorvane::extrapolation
