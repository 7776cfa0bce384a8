/*
 * Turns a range of Bloch bands into one function per Hubbard orbital at each k point and stores S
 * times these functions in the ".hub" buffer. maxorb_main reads and shares the input, loads the
 * saved run, checks the band range and hands over to projection, which loops over the k points of
 * its pool. There the overlaps with the atomic orbitals pass through window_weight and
 * orthonormal_rows, and the resulting matrix rotates the bands. The status of each k point is only
 * recorded inside the loop; orthogonality_check judges the full list after the pools have combined
 * theirs. The ".hub" buffer stays open across projection and is closed by maxorb_main.
 */
#include "postproc/wannier/maxorb.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/smearing.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/namelist.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_at_1.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace maxorb_detail {

// The lower bound of 1 keeps the leading dimensions valid when a size is zero. Five times the
// larger dimension covers both needs of zgesvd: for m = 10 and nb = 16 each work array has 80
// entries, against 2*10 + 16 = 36 complex and 5*10 = 50 real ones required.
svd_work::svd_work(int m, int nb)
    : u(std::max(m, 1), std::max(m, 1)),
      vt(std::max(nb, 1), std::max(nb, 1)),
      o(std::max(m, 1), std::max(m, 1)),
      s(std::max(m, 1)),
      work(static_cast<std::size_t>(5 * std::max({m, nb, 1}))),
      rwork(static_cast<std::size_t>(5 * std::max({m, nb, 1}))) {}

// Setting the singular values to one keeps the directions of p and drops their lengths. For m = 1,
// nb = 2 and p = (3, 4) the only singular value is 5, and p comes back as (0.6, 0.8), whose
// squares sum to 1.
int orthonormal_rows(int m, int nb, fview<cplx, 2> p, svd_work& w) {
  // -1 means undecided. A failed decomposition changes it to -2, which the orthonormality test at
  // the end then leaves alone, so the first cause is the one reported.
  int status = -1;
  const lapack_int lwork = static_cast<lapack_int>(w.work.size());
  // zgesvd overwrites its input: p is rebuilt from the singular vectors below.
  const lapack_int info = LAPACKE_zgesvd_work(
      LAPACK_COL_MAJOR, 'A', 'A', m, nb, reinterpret_cast<lapack_complex_double*>(p.data()),
      static_cast<lapack_int>(p.extent(1)), w.s.data(),
      reinterpret_cast<lapack_complex_double*>(w.u.data()), static_cast<lapack_int>(w.u.extent(1)),
      reinterpret_cast<lapack_complex_double*>(w.vt.data()),
      static_cast<lapack_int>(w.vt.extent(1)),
      reinterpret_cast<lapack_complex_double*>(w.work.data()), lwork, w.rwork.data());
  if (info != 0) status = -2;
  // p = U (rows 1..m of V^H): every singular value replaced by one.
  const cplx one(1.0), zero(0.0);
  // vt holds nb rows, but the inner dimension m uses just its first m; the remaining rows belong
  // to no singular value of p.
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, nb, m, &one, w.u.data(),
              static_cast<int>(w.u.extent(1)), w.vt.data(), static_cast<int>(w.vt.extent(1)), &zero,
              p.data(), static_cast<int>(p.extent(1)));
  // o becomes p p^H, the m x m matrix of overlaps between the rows, which has to equal the unit
  // matrix.
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, m, m, nb, &one, p.data(),
              static_cast<int>(p.extent(1)), p.data(), static_cast<int>(p.extent(1)), &zero,
              w.o.data(), static_cast<int>(w.o.extent(1)));
  // The deviations of all m*m entries are added up, so the limit of 1e-10 applies to their sum and
  // not to single entries.
  double d = 0.0;
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= m; ++i) d += std::abs(w.o(i, j) - (i == j ? one : zero));
  // A NaN sum fails the test as well.
  if (status == -1) status = d <= 1.0e-10 ? 0 : -3;
  return status;
}

// The first argument grows with e and the second falls, so each factor looks after one edge. With
// emin = 0, emax = 10 and sigma = 0.5 a band at 5 gives the arguments 10 and 10, a band at 0 gives
// 0 and 20. sigma is a divisor; projection calls this only when it is positive.
double window_weight(double e, double emin, double emax, double sigma) {
  return wgauss((e - emin) / sigma, 0) * wgauss((emax - e) / sigma, 0);
}

// K points are dealt out in units of kunit, and the first nkr pools get one unit more. With nkstot
// = 10, npool = 4 and kunit = 1, nkl is 2 and nkr is 2: pools 0 and 1 hold 3 points at offsets 0
// and 3, pools 2 and 3 hold 2 points at offsets 2*2 + 2 = 6 and 3*2 + 2 = 8.
int pool_kpoint_offset(int nkstot, int nks, int npool, int pool, int kunit) {
  const int nkl = kunit * ((nkstot / kunit) / npool);
  const int nkr = (nkstot - nkl * npool) / kunit;
  // In both branches nks must match the computed share, because the offset is built from it and a
  // different split would number the k points wrongly.
  if (pool < nkr) {
    if (nks != nkl + kunit) errore("projection", "problems with nks1", 1);
    return pool * nks;
  }
  if (nks != nkl) errore("projection", "problems with nks1", 1);
  return pool * nks + nkr * kunit;
}

// Printing is limited to the I/O process, but the loop and the error calls run on every caller, so
// the list must be identical everywhere. A status other than 0 and -2 counts as a failed check,
// including a -1 that was never overwritten.
void orthogonality_check(fview<const int, 1> kstatus) {
  const int out = io_roles.out_unit;
  const bool root = io_roles.image_io;
  if (root) edit::writef(out, "(/5x,\"Orthogonality check\")");
  for (int k = 1; k <= static_cast<int>(kstatus.extent(1)); ++k) {
    const std::string head = edit::sformat("(7x,\"k-point\",i8,\" : \")", k);
    if (kstatus(k) == 0) {
      if (root) edit::writef(out, "(a,a)", head, "ok");
      continue;
    }
    // The stop leaves the records written, the ".hub" file included.
    if (root) edit::writef(out, "(a)", head);
    if (kstatus(k) == -2) errore("projection", "Singular Value Decomposition failed", k);
    errore("projection", "orthogonality check failed", k);
  }
}

}  // namespace maxorb_detail

namespace {

using cplx = std::complex<double>;
using namespace maxorb_detail;

// The projection matrix of k point kglobal (its index in the run's list) as prefix.pp<k>.
void write_pp_file(int kglobal, int m, int nb, const farray<cplx, 2>& p) {
  // The global index in the name keeps pools from writing to the same file: local point 1 of a
  // pool with offset 6 goes to ".pp7".
  const std::string name =
      std::string(trim_trailing(io_files::prefix)) + ".pp" + std::to_string(kglobal);
  const int unit = find_free_unit();
  const int ios = file_units::open(unit, {.file = name, .status = "replace", .form = "formatted"});
  if (ios != 0)
    errore("projection", "cannot open " + name + ": " + file_units::iostat_message(ios), 1);
  // One element per line, real part then imaginary part, with the band index running fastest;
  // blank lines separate the orbitals.
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= nb; ++j) edit::writef(unit, "(2f22.15)", p(i, j).real(), p(i, j).imag());
    edit::writef(unit, "(/)");
  }
  file_units::close(unit);
}

// The symmetry operations of the run as prefix.pp0.
void write_pp0_file() {
  namespace sb = symm_base;
  const std::string name = std::string(trim_trailing(io_files::prefix)) + ".pp0";
  const int unit = find_free_unit();
  const int ios = file_units::open(unit, {.file = name, .status = "replace", .form = "formatted"});
  if (ios != 0)
    errore("projection", "cannot open " + name + ": " + file_units::iostat_message(ios), 1);
  edit::writef(unit, "(a,4i4)", "# nrot,nsym,nsym_ns,nsym_na", sb::nrot, sb::nsym, sb::nsym_ns,
               sb::nsym_na);
  const int nat = ions_base::nat;
  for (int isym = 1; isym <= sb::nsym; ++isym) {
    // op_name counts from 0, while the matrices and translations count from 1, hence the shift by
    // one.
    edit::writef(unit, "(a,i3,a,a)", "#symm", isym, " : ",
                 std::string(trim_trailing(sb::op_name[static_cast<std::size_t>(isym - 1)])));
    for (int r = 1; r <= 3; ++r)
      edit::writef(unit, "(3i3,i7,5x,3f7.2,f9.2)", sb::s(r, 1, isym), sb::s(r, 2, isym),
                   sb::s(r, 3, isym), sb::frac_tr_grid(r, isym), sb::s_cart(r, 1, isym),
                   sb::s_cart(r, 2, isym), sb::s_cart(r, 3, isym), sb::frac_tr(r, isym));
    std::string line;
    // The images of the atoms are collected in lines of at most 99 entries, three columns each.
    // With 100 atoms the first line takes 99 and the second the last one; the test on nat flushes
    // that incomplete line.
    for (int na = 1; na <= nat; ++na) {
      line += edit::sformat("(i3)", sb::atom_map(isym, na));
      if (na % 99 == 0 || na == nat) {
        edit::writef(unit, "(a)", line);
        line.clear();
      }
    }
  }
  file_units::close(unit);
}

// Opens the ".hub" buffer of this process empty, telling when an earlier file is replaced.
void open_empty_hub_file(long nword) {
  // An already open buffer counts as an existing file. Closing with "delete" and opening again
  // leaves no record from before, so what the buffer holds afterwards comes from this run alone.
  auto& hub = work_buffers::hub;
  hub.nword = nword;
  bool existed = hub.opened;
  if (!hub.opened) existed = buffers::open_buffer(hub.unit, hub.extension, nword, 1);
  if (existed && io_roles.image_io)
    edit::writef(io_roles.out_unit, "(5x,\".hub files will be overwritten\")");
  buffers::close_buffer(hub.unit, "delete");
  buffers::open_buffer(hub.unit, hub.extension, nword, 1);
  hub.opened = true;
}

}  // namespace

// wfcu and swfcatom serve twice per k point: first for the atomic orbitals and S times them, then
// for the new functions and S times those. The second use overwrites the first, so the overlaps
// must be complete before the rotation.
void projection(int first_band, int last_band, double min_energy, double max_energy, double sigma,
                bool writepp) {
  namespace kps = kpoint_set;
  namespace kb = kpoint_basis;
  const int out = io_roles.out_unit;
  const bool root = io_roles.image_io;
  const bool gamma = control_flags::gamma_only;
  const int m = ldaU::nwfc_hub, nb = last_band - first_band + 1;
  const int nbnd = band_set::nbnd, natomwfc = band_set::natomwfc;
  const int nkstot = kps::nkstot, nks = kps::nks, npwx = kb::npwx, nkb = uspp::nkb;

  if (root) {
    edit::writef(out, "(/5x,\"Calling projection to compute Wannier projectors ... \")");
    if (gamma) edit::writef(out, "(5x,\"gamma-point specific algorithms are used\")");
  }
  // m orthonormal rows cannot exist in fewer than m columns. With 10 orbitals and 8 bands the run
  // stops with code 2.
  if (nb < m) errore("projection", "too few bands", m - nb);
  if (ldaU::hubbard_lmax > 3) errore("projection", "l > 3 not yet implemented", 1);

  if (root) {
    edit::writef(out, "()");
    const auto row = [&](const char* label, int value) {
      edit::writef(out, "(5x,a30,5x,i8)", label, value);
    };
    row("number of k-points            ", nkstot);
    row("number of atomic wfcs with U  ", m);
    row("total number of atomic wfcs   ", natomwfc);
    row("number of Wannier functions   ", m);
    row("number of bands for projecting", nb);
    row("total number bands            ", nbnd);
    edit::writef(out, "()");
    if (sigma > 0.0) {
      edit::writef(out, "(5x,\"projection limited to an energy window\")");
      edit::writef(out, "(5x,a37,f10.4,\" eV\")", "smoothing simgma                     ", sigma);
      edit::writef(out, "(5x,a37,f10.4,\" eV\")", "minimum energy                       ",
                   min_energy);
      edit::writef(out, "(5x,a37,f10.4,\" eV\")", "maximum energy                       ",
                   max_energy);
      edit::writef(out, "()");
    }
  }

  // One column per k point of the whole run, though a pool fills only its first nks columns before
  // they are combined. The single row makes the array contiguous, so it can later be viewed as a
  // plain list.
  farray<int, 2> kstatus(1, std::max(nkstot, 1));
  kstatus.fill(-1);
  const int offset =
      pool_kpoint_offset(nkstot, nks, mp_pools::npool, mp_pools::pool_index, mp_pools::kunit);

  // The record length is computed as long because the product can pass the int range: 100000 plane
  // waves times 30000 orbitals is 3e9.
  open_empty_hub_file(long(npwx) * m);
  init_us_1();
  if (interpolation_tables::tab_at.size() > 0) init_at_1();

  // Work arrays, sized once: nothing is allocated inside the k loop.
  farray<cplx, 2> wfcatom(npwx, std::max(natomwfc, 1)), wfcu(npwx, std::max(m, 1));
  farray<cplx, 2> swfcatom(npwx, std::max(m, 1));
  farray<cplx, 2> proj0(std::max(m, 1), std::max(nbnd, 1)), p(std::max(m, 1), std::max(nb, 1));
  farray<double, 2> rproj0(std::max(m, 1), std::max(nbnd, 1));
  farray<double, 1> gk(npwx);
  svd_work work(m, nb);
  auto& evc = wavefunctions_module::evc;
  if (!evc.allocated() || evc.extent(1) < npwx || evc.extent(2) < nbnd)
    evc = farray<cplx, 2>(npwx, nbnd);
  auto& becp = becmod::becp;
  // A becp left over from earlier work may have another number of columns; apply_s needs exactly
  // room for m functions.
  if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
  becmod::allocate_bec_type(nkb, std::max(m, 1), becp);
  const auto& hub = work_buffers::hub;
  const cplx one(1.0), zero(0.0);

  // S applied to the m columns of wfcu (the projectors of the k point loaded in vkb).
  const auto apply_s = [&](int npw) {
    if (nkb > 0) becmod::calbec(npw, uspp::vkb.view(), wfcu.view(), becp, m);
    s_psi(npwx, npw, m, wfcu.view(), swfcatom.view());
  };

  for (int ik = 1; ik <= nks; ++ik) {
    const int npw = read_pp_kpoint(
        ik, gk.view(), std::span<cplx>(evc.data(), static_cast<std::size_t>(npwx) * nbnd));

    // atomic_wfc takes a three-dimensional array; the middle dimension of 1 is enough because
    // maxorb_main refuses noncollinear runs. The view shares the memory of wfcatom.
    atomic_wfc(ik, fview<cplx, 3>(wfcatom.data(), fbounds(npwx), fbounds(1), fbounds(natomwfc)));
    wfcu.fill(zero);
    // Of the natomwfc atomic functions, only the m that carry a Hubbard U go on to the projection.
    copy_u_wfc(wfcatom.view(), false, wfcu.view());
    if (nkb > 0)
      init_us_2(npw, kps::igk_k.column(ik), std::span<const double, 3>(&kps::xk(1, ik), 3),
                uspp::vkb.view());
    // vkb must already belong to this k point, since apply_s reads it both here and after the
    // rotation.
    apply_s(npw);

    // proj0(i, n) = <S phi_i|psi_n>, summed over the plane waves of the band group.
    if (gamma) {
      // At gamma the overlaps are real. Copying them into the complex array lets the steps after
      // this branch serve both cases.
      becmod::calbec(npw, swfcatom.view(), evc.view(), rproj0.view(), nbnd);
      for (int n = 1; n <= nbnd; ++n)
        for (int i = 1; i <= m; ++i) proj0(i, n) = rproj0(i, n);
    } else {
      becmod::calbec(npw, swfcatom.view(), evc.view(), proj0.view(), nbnd);
    }
    // Column j of p stands for band first_band + j - 1: with first_band = 5, column 1 is band 5.
    // The eigenvalues are converted to eV to match the window limits, and without a positive sigma
    // all weights are 1.
    for (int j = 1; j <= nb; ++j) {
      const double weight = sigma > 0.0
                                ? window_weight(band_set::et(first_band + j - 1, ik) * rytoev,
                                                min_energy, max_energy, sigma)
                                : 1.0;
      for (int i = 1; i <= m; ++i) p(i, j) = proj0(i, first_band + j - 1) * weight;
    }
    kstatus(1, ik) = orthonormal_rows(m, nb, p.view(), work);

    // W_i = sum_j psi_(first_band + j - 1) conj(P(i, j)): wfcu = evc(:, bands) P^H.
    wfcu.fill(zero);
    // Because the rows of P are orthonormal and the bands are orthonormal with respect to S, the
    // new functions are too: <W_i|S|W_j> is the element (i, j) of P P^H. Only the first npw rows
    // are written, which is why wfcu is cleared beforehand.
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, npw, m, nb, &one, &evc(1, first_band),
                npwx, p.data(), static_cast<int>(p.extent(1)), &zero, wfcu.data(), npwx);
    apply_s(npw);
    // The record always covers npwx plane waves, so the rows past npw are zeroed; they could
    // otherwise carry values of another k point into the file.
    for (int i = 1; i <= m; ++i)
      for (int ig = npw + 1; ig <= npwx; ++ig) swfcatom(ig, i) = zero;
    // Records are numbered by the index within the pool, unlike the text files, which use the
    // index within the run.
    buffers::save_buffer(
        std::span<const cplx>(swfcatom.data(), static_cast<std::size_t>(long(npwx) * m)), hub.nword,
        hub.unit, ik);

    // p now holds the orthonormalized matrix, not the raw overlaps. One process per pool writes
    // it.
    if (writepp && mp_pools::pool_rank == mp_pools::pool_root) write_pp_file(offset + ik, m, nb, p);
  }
  becmod::deallocate_bec_type(becp);

  // Every process needs the whole list: all of them stop together on a failure.
  ipoolrecover(kstatus.view(), 1, nkstot, nks);
  // After the pools have combined their parts, the copy of the I/O process becomes the common one,
  // so that all processes reach the same verdict.
  mp::mp_bcast(kstatus, io_roles.image_io_rank, mp_images::image_comm);
  orthogonality_check(fview<const int, 1>(kstatus.data(), fbounds(std::max(nkstot, 0))));
  if (writepp && root) write_pp0_file();
}

void maxorb_main() {
  mp_global::mp_startup();
  environment::environment_start("MAXORB");

  std::string outdir = tool_outdir(), prefix = "tarvel";
  int first_band = -1, last_band = -1;
  bool writepp = false;
  double min_energy = -9.0e99, max_energy = 9.0e99, sigma = -1.0;
  namelist::group g("inputpp");
  g.add("outdir", outdir).add("prefix", prefix).add("first_band", first_band);
  g.add("last_band", last_band).add("writepp", writepp).add("min_energy", min_energy);
  g.add("max_energy", max_energy).add("sigma", sigma);

  const int rroot = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  int ios = 0;
  if (io_roles.image_io) {
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5x,a)", r.message);
    if (ios == 0) io_files::tmp_dir = fixed_text(trimcheck(outdir), io_files::name_length);
  }
  mp::mp_bcast(ios, rroot, comm);
  if (ios != 0) errore("maxorb", "reading inputpp namelist", std::abs(ios));
  // Only the I/O process has read the input and set tmp_dir, so each value has to be sent to the
  // others before anything uses it. The status went first, to stop everywhere on a bad read.
  mp::mp_bcast(io_files::tmp_dir, rroot, comm);
  mp::mp_bcast(prefix, rroot, comm);
  mp::mp_bcast(first_band, rroot, comm);
  mp::mp_bcast(last_band, rroot, comm);
  mp::mp_bcast(min_energy, rroot, comm);
  mp::mp_bcast(max_energy, rroot, comm);
  mp::mp_bcast(sigma, rroot, comm);
  mp::mp_bcast(writepp, rroot, comm);
  io_files::prefix = fixed_text(prefix, io_files::name_length);
  // The ".hub" files live where a ground-state run looks for them (hub_file_name).
  io_files::wfc_dir = io_files::tmp_dir;

  read_file();

  const int nbnd = band_set::nbnd;
  // The pool size must equal that of the saved run; the test precedes openfil_pp and the reading
  // of wavefunctions.
  if (mp_pools::nproc_pool != pw_restart::saved_nproc_pool)
    errore("maxorb", "tarvel.x run on a different number of procs/pools",
           pw_restart::saved_nproc_pool);
  // With 20 bands, first_band = 5 and no last_band the range becomes 5 to 20, which is nb = 16 in
  // projection. The defaults must be filled in before the range checks, which would otherwise
  // reject the -1.
  if (first_band == -1) first_band = 1;
  if (last_band == -1) last_band = nbnd;
  if (last_band < first_band) errore("maxorb", " first_band > last_band", 1);
  if (first_band < 0) errore("maxorb", " first_band < 0 ", std::abs(first_band));
  // Bands are numbered from 1: band 0 would index before the first band.
  if (first_band == 0) errore("maxorb", " first_band < 1 ", 1);
  if (last_band > nbnd) errore("maxorb", " last_band > nbnd ", nbnd);
  if (sigma > 0.0 && max_energy < min_energy) errore("maxorb", " min_energy > max_energy", 1);
  if (noncollin_module::noncolin) errore("maxorb", "non-colinear not implemented / not tested", 1);
  if (!ldaU::lda_plus_u) errore("maxorb", "Hubbard U calculation required", 1);

  openfil_pp({.nbnd = nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc,
              .nwfcU = ldaU::nwfc_hub});
  projection(first_band, last_band, min_energy, max_energy, sigma, writepp);
  // The complete file is kept for the ground-state run that reads it.
  auto& hub = work_buffers::hub;
  // projection left the buffer open. Closing it with "keep" preserves the records, in contrast to
  // the "delete" used when the buffer was emptied.
  if (hub.opened) {
    buffers::close_buffer(hub.unit, "keep");
    hub.opened = false;
  }
  environment::environment_end("MAXORB");
  stop_pp();
}

}  // namespace sorvane
