// The coupling constants and linewidths on a dense k grid, from the matrix elements of the
// coarse grid interpolated linearly (elphsum.hpp).
#include "phonon/elph/elphsum.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "datafile/xml_io_base.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/smearing.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elphon.hpp"
#include "phonon/output/dyn_star.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "response/lr_state.hpp"
#include "response/small_group_q.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Band energies of the dense grid: rows 1-5 of the "a2Fsave" file.
struct dense_grid {
  // In a spin-polarized run nks counts both spins, the spin-up points in the first half of the
  // list and the spin-down points in the second.
  int nbnd = 0, nks = 0;
  farray<double, 2> et, xk;  // (nbnd, nks), (3, nks)
  farray<double, 1> wk;      // (nks)
  std::array<int, 3> n{};
};

// Read on the I/O process from the scratch directory of the ground-state run, then shared over
// the image. A missing or short file stops the run with its name.
dense_grid read_dense_grid() {
  constexpr int iuna2fsave = 40;
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  const std::string dir(trim_trailing(control_ph::saved_tmp_dir));
  const std::string name = dir + std::string(trim_trailing(io_files::prefix)) + ".a2Fsave";
  dense_grid d;
  int missing = 0, ios = 0;
  if (io_roles.image_io) {
    bool exists = false;
    io_files::seqopn(iuna2fsave, "a2Fsave", "FORMATTED", exists, dir);
    if (!exists) {
      // Closing with delete leaves nothing under this name, so a later run again finds the file
      // missing and does not take an empty one for band data.
      file_units::close(iuna2fsave, "delete");
      missing = 1;
    } else {
      ios = listio::readl(iuna2fsave, d.nbnd, d.nks);
      // Sizes below 1 are turned into a read error before they reach the allocations. Each later
      // read runs only while ios is zero, so the first failure is the one reported.
      if (ios == 0 && (d.nbnd < 1 || d.nks < 1)) ios = 1;
      if (ios == 0) {
        d.et = farray<double, 2>(d.nbnd, d.nks);
        d.xk = farray<double, 2>(3, d.nks);
        d.wk = farray<double, 1>(d.nks);
        ios = listio::readl(iuna2fsave, d.et);
        if (ios == 0) ios = listio::readl(iuna2fsave, d.xk);
        if (ios == 0) ios = listio::readl(iuna2fsave, d.wk);
        if (ios == 0) ios = listio::readl(iuna2fsave, d.n[0], d.n[1], d.n[2]);
      }
      file_units::close(iuna2fsave, "KEEP");
    }
  }
  // The status is shared before it is tested, so all processes of the image stop together;
  // otherwise the others would wait in the next broadcast. With a zero code errore returns and the
  // run goes on.
  mp::mp_bcast(missing, root, comm);
  errore("elphsum",
         "dense-grid band file " + name +
             " not found: it is written by a tarvel run on the dense grid with la2F = .true.",
         missing);
  mp::mp_bcast(ios, root, comm);
  errore("elphsum", "reading dense-grid band file " + name, std::abs(ios));
  mp::mp_bcast(d.nbnd, root, comm);
  mp::mp_bcast(d.nks, root, comm);
  // The I/O process allocated its arrays before reading. The others can do so only now that the
  // sizes have arrived, and must before the array broadcasts.
  if (!io_roles.image_io) {
    d.et = farray<double, 2>(d.nbnd, d.nks);
    d.xk = farray<double, 2>(3, d.nks);
    d.wk = farray<double, 1>(d.nks);
  }
  mp::mp_bcast(d.et, root, comm);
  mp::mp_bcast(d.xk, root, comm);
  mp::mp_bcast(d.wk, root, comm);
  for (int& v : d.n) mp::mp_bcast(v, root, comm);
  return d;
}

// One process looks and the rest of the image takes its answer, so all of them follow the same
// branch in elphsum even if their views of the file system differ.
bool io_directory_exists(const std::string& dir) {
  int exists = 0;
  if (io_roles.image_io) {
    // With the error code argument is_directory does not throw; a failed query counts as no
    // directory.
    std::error_code ec;
    exists = std::filesystem::is_directory(dir, ec) ? 1 : 0;
  }
  mp::mp_bcast(exists, io_roles.image_io_rank, mp_images::image_comm);
  return exists != 0;
}

}  // namespace

namespace elph {

// Sums conj(g) g over k and over band pairs, weighted by two Gaussians at the Fermi energy, for
// each broadening. The energies come from the dense grid, while the products of elements are
// rotated from the irreducible coarse points to the full coarse grid and interpolated to the dense
// one. The resulting matrices are left in Cartesian displacements. Collective over the image. The
// final sum is not reduced, because each pool holds all the k points and forms it whole.
broadening_sums dense_grid_sums() {
  namespace ep = el_phon;
  namespace md = modes;
  namespace ks = kpoint_set;
  namespace sb = symm_base;
  namespace cb = cell_base;
  const int nat = ions_base::nat, n = 3 * nat, nbnd = band_set::nbnd, nsig = ep::el_ph_nsigma;
  const int nspin_c = spin_layout::lsda ? 2 : 1;
  const std::span<const double, 3> xq(qpoint::xq.data(), 3);

  // The k list and the matrix elements of all pools.
  const int nkstot = ks::nkstot;
  int nksq_all = qpoint::nksq;
  farray<cplx, 4> el_ph_all;
  farray<double, 2> xk_all;
  if (mp_pools::npool > 1) {
    // Away from q = 0 the k list holds k and k+q as pairs, so there are half as many elements as
    // points: 20 listed points give 10.
    nksq_all = qpoint::lgamma ? nkstot : nkstot / 2;
    el_ph_all = farray<cplx, 4>(nbnd, nbnd, nksq_all, n);
    xk_all = farray<double, 2>(3, nkstot);
    xk_wk_collect(xk_all.view(), fview<const double, 2>(ks::xk.data(), 3, ks::nks), nkstot,
                  ks::nks);
    el_ph_collect(n, std::as_const(ep::el_ph_mat).view(), el_ph_all.view(), nksq_all, qpoint::nksq);
  }
  // With one pool the views go straight to the run's arrays and nothing is copied; with several
  // they go to the collected copies, which must outlive the loops below.
  const fview<const cplx, 4> g =
      mp_pools::npool > 1 ? std::as_const(el_ph_all).view() : std::as_const(ep::el_ph_mat).view();
  const fview<const double, 2> xk = mp_pools::npool > 1
                                        ? std::as_const(xk_all).view()
                                        : fview<const double, 2>(ks::xk.data(), 3, nkstot);

  const dense_grid d = read_dense_grid();
  if (d.nbnd != nbnd) errore("elphsum", "wrong file read", 40);
  const int nf1 = d.n[0], nf2 = d.n[1], nf3 = d.n[2];
  const int nk1 = start_k::nk1, nk2 = start_k::nk2, nk3 = start_k::nk3;
  if (nf1 < 1 || nf2 < 1 || nf3 < 1)
    errore("elphsum", "the dense-grid band file gives no Monkhorst-Pack grid", 1);
  if (nk1 < 1 || nk2 < 1 || nk3 < 1)
    errore("elphsum", "the k points of the run are not a Monkhorst-Pack grid", 1);
  // The linear interpolation needs every coarse point to be a dense point.
  const std::array<int, 3> nkc{nk1, nk2, nk3};
  for (int dd = 0; dd < 3; ++dd)
    if (d.n[dd] % nkc[dd] != 0)
      errore("elphsum",
             edit::sformat("(a,3i4,a,3i4)", "the dense grid", nf1, nf2, nf3,
                           " is not a multiple of the coarse grid", nk1, nk2, nk3),
             dd + 1);
  // Dense steps per coarse step along each axis. With 12 dense and 4 coarse divisions the ratio is
  // 3, so every third dense point is a coarse one.
  const int r1 = nf1 / nk1, r2 = nf2 / nk2, r3 = nf3 / nk3;
  const int m = d.nks, nfine = nf1 * nf2 * nf3, ncoarse = nk1 * nk2 * nk3;

  // The dense points shared out among the pools for the Fermi energy and the density of states.
  const int np = mp_pools::npool, ip = mp_pools::pool_index;
  // The first m % np pools take one point more. For m = 10 on 4 pools the shares are 3, 3, 2, 2,
  // and this count must agree with the one poolscatter uses.
  const int m_loc = m / np + (ip < m % np ? 1 : 0);
  farray<double, 2> et_dist(nbnd, std::max(m_loc, 1)), wk_dist(1, std::max(m_loc, 1));
  {
    // The dense points are dealt out singly, while the run's kunit may keep k and k+q together on
    // a pool. The old value is put back right after, since kunit is shared state.
    const int kunit = mp_pools::kunit;
    mp_pools::kunit = 1;
    poolscatter(nbnd, m, std::as_const(d.et).view(), m_loc, et_dist.view());
    poolscatter(1, m, fview<const double, 2>(d.wk.data(), 1, m), m_loc, wk_dist.view());
    mp_pools::kunit = kunit;
  }
  farray<int, 1> isk_dist(std::max(m_loc, 1));
  // Number of dense points on the pools before this one, needed because the spin depends on the
  // position in the whole list. With m = 10 on 4 pools, pool index 1 has first = 3 and holds
  // points 4 to 6; in a spin-polarized run 4 and 5 are spin up and 6 is spin down.
  const int first = ip * (m / np) + std::min(ip, m % np);
  for (int k = 1; k <= m_loc; ++k) isk_dist(k) = nspin_c == 2 && first + k > m / 2 ? 2 : 1;
  broadening_sums r;
  // Entry 0 stays unused, so that the broadenings are numbered from 1 here as they are in gmat.
  r.deg.assign(nsig + 1, 0.0);
  r.ef = r.dos = r.ddelta = r.deg;
  std::vector<double>&deg = r.deg, &ef = r.ef, &dos = r.dos;
  // The broadenings are whole multiples of one step: 0.02 gives 0.02, 0.04, 0.06. Each has its own
  // Fermi energy, found with the same Gaussian smearing (type 0) that the double-delta weights
  // use, and a density of states halved to count one spin.
  for (int isig = 1; isig <= nsig; ++isig) {
    deg[isig] = isig * ep::el_ph_sigma;
    ef[isig] = efermig(std::as_const(et_dist).view(), nbnd, m_loc, ks::nelec,
                       fview<const double, 1>(wk_dist.data(), std::max(m_loc, 1)), deg[isig], 0, 0,
                       std::as_const(isk_dist).view());
    dos[isig] = dos_ef(0, deg[isig], ef[isig], std::as_const(et_dist).view(),
                       fview<const double, 1>(wk_dist.data(), std::max(m_loc, 1)), m_loc, nbnd) /
                2.0;
  }

  // Every dense point onto the irreducible dense list, by the full point group.
  farray<int, 1> idx_k(nfine), idx_kq(nfine), unused(nfine);
  // The band energies are invariant under the whole point group, so the full group may be used.
  // One spin's half of the list is passed, which keeps the indices within that half; the spin-down
  // energies are reached later by adding oc.
  lint(sb::nsym, sb::s.view(), true, cb::at.view(), cb::bg.view(), 40000, 0, 0, 0, nf1, nf2, nf3,
       m / nspin_c, std::as_const(d.xk).view(), 1, nfine, idx_k.view(), unused.view());

  // q in dense-grid steps.
  std::array<int, 3> nq{};
  // The crystal coordinate of q times the divisions gives the steps: 0.25 on 12 divisions is 3,
  // and -0.25 is -3, folded to 9. A single fold is made each way, which covers components from -1
  // to 2.
  for (int dd = 1; dd <= 3; ++dd) {
    const double xc = xq[0] * cb::at(1, dd) + xq[1] * cb::at(2, dd) + xq[2] * cb::at(3, dd);
    const double steps = d.n[dd - 1] * xc;
    int v = static_cast<int>(std::lround(steps));
    if (std::abs(v - steps) > 1.0e-6) errore("elphsum", "q is not a vector in the dense grid", dd);
    if (v < 0) v += d.n[dd - 1];
    if (v > d.n[dd - 1]) v -= d.n[dd - 1];
    nq[dd - 1] = v;
  }
  // k+q is found by stepping on the grid and wrapping at its edge, then reduced through idx_k, so
  // its energies come from the same irreducible list. Points are numbered with the third axis
  // fastest: on a 4 x 4 x 4 grid (2, 1, 3) is 16 + 0 + 3 = 19.
  for (int i = 1; i <= nf1; ++i)
    for (int j = 1; j <= nf2; ++j)
      for (int k = 1; k <= nf3; ++k) {
        int ii = i + nq[0], jj = j + nq[1], kk = k + nq[2];
        if (ii > nf1) ii -= nf1;
        if (jj > nf2) jj -= nf2;
        if (kk > nf3) kk -= nf3;
        idx_kq((i - 1) * nf2 * nf3 + (j - 1) * nf3 + k) =
            idx_k((ii - 1) * nf2 * nf3 + (jj - 1) * nf3 + kk);
      }

  // Every coarse point onto the phonon k list, by the small group of q.
  farray<int, 1> irr_of(ncoarse), sym_of(ncoarse);
  // The matrix elements depend on q as well as on k, so only operations of the small group of q
  // may relate them. irr_of counts pairs of k and k+q, not single points, and sym_of keeps the
  // operation needed later to rotate the matrix.
  lint(md::nsymq, sb::s.view(), md::minus_q, cb::at.view(), cb::bg.view(), 40000, 0, 0, 0, nk1, nk2,
       nk3, nkstot / nspin_c, xk, qpoint::lgamma ? 1 : 2, ncoarse, irr_of.view(), sym_of.view());

  // The double-delta sum, one band pair at a time.
  r.g = farray<cplx, 3>(n, n, std::max(nsig, 1));
  farray<cplx, 3>& gmat = r.g;
  // Each dense point has the same weight, as the sum runs over the full grid. The factor 2 stands
  // for spin when nspin is 1; otherwise the spin components are summed explicitly or the bands are
  // spinors.
  const double w = (spin_layout::nspin == 1 ? 2.0 : 1.0) / nfine;
  farray<double, 3> wdd(nfine, std::max(nsig, 1), nspin_c);  // w d(ef - e_i(k)) d(ef - e_j(k+q))
  farray<cplx, 3> pk(n, n, nksq_all);
  farray<cplx, 3> cc(ncoarse * nspin_c, n, n);
  farray<cplx, 2> rot(n, n);
  farray<cplx, 1> fcol(ncoarse), gcol(nfine);
  for (int ibnd = 1; ibnd <= nbnd; ++ibnd)
    for (int jbnd = 1; jbnd <= nbnd; ++jbnd) {
      // The weights of all broadenings and spins are computed before the test, so a pair is
      // skipped only if none of them needs it. This spares the rotation and interpolation, the
      // costly part of the loop.
      bool any = false;
      for (int c = 1; c <= nspin_c; ++c) {
        const int oc = ((c - 1) * m) / 2;
        for (int isig = 1; isig <= nsig; ++isig)
          for (int nn = 1; nn <= nfine; ++nn) {
            const double x1 = (ef[isig] - d.et(ibnd, idx_k(nn) + oc)) / deg[isig];
            const double x2 = (ef[isig] - d.et(jbnd, idx_kq(nn) + oc)) / deg[isig];
            const double v = w * w0gauss(x1, 0) / deg[isig] * w0gauss(x2, 0) / deg[isig];
            wdd(nn, isig, c) = v;
            any = any || v > 1.0e-20 * w / (deg[isig] * deg[isig]);
          }
      }
      // A pair with no level near the Fermi energy (only Gaussian tails, below 1e-20 of the
      // peak weight) adds nothing that could be seen.
      if (!any) continue;
      // The band at k+q comes first in g, so jbnd matches the energy taken through idx_kq and ibnd
      // the one through idx_k. Swapping the two would pair the elements with the wrong weights.
      for (int ik = 1; ik <= nksq_all; ++ik)
        for (int nup = 1; nup <= n; ++nup)
          for (int nu = 1; nu <= n; ++nu)
            pk(nu, nup, ik) = std::conj(g(jbnd, ibnd, ik, nu)) * g(jbnd, ibnd, ik, nup);
      for (int c = 1; c <= nspin_c; ++c)
        for (int nn = 1; nn <= ncoarse; ++nn) {
          // irr_of covers one spin, and the elements of spin down fill the second half of the
          // list: with nksq_all = 20, point 3 of spin down is 23.
          const int ik = irr_of(nn) + (c - 1) * (nksq_all / 2);
          // Several coarse points share one irreducible point but need different operations. symm
          // works in place, so each starts from a fresh copy and pk stays unrotated.
          for (int nup = 1; nup <= n; ++nup)
            for (int nu = 1; nu <= n; ++nu) rot(nu, nup) = pk(nu, nup, ik);
          symm(rot.view(), md::u.view(), xq, sb::s.view(), sym_of(nn), md::rtau.view(),
               sb::atom_map.view(), cb::at.view(), cb::bg.view(), nat);
          for (int nup = 1; nup <= n; ++nup)
            for (int nu = 1; nu <= n; ++nu) cc(nn + (c - 1) * ncoarse, nu, nup) = rot(nu, nup);
        }
      for (int mup = 1; mup <= n; ++mup)
        for (int mu = 1; mu <= n; ++mu)
          for (int c = 1; c <= nspin_c; ++c) {
            // Interpolation needs one matrix element over the whole coarse grid, while cc was
            // filled one k point at a time. The two spins are interpolated apart because each has
            // its own energies and weights.
            for (int nn = 1; nn <= ncoarse; ++nn) fcol(nn) = cc(nn + (c - 1) * ncoarse, mu, mup);
            clinear(nk1, nk2, nk3, r1, r2, r3, std::as_const(fcol).view(), gcol.view());
            for (int isig = 1; isig <= nsig; ++isig) {
              cplx sum = 0.0;
              for (int nn = 1; nn <= nfine; ++nn) sum += gcol(nn) * wdd(nn, isig, c);
              gmat(mu, mup, isig) += sum;
            }
          }
    }

  return r;
}

}  // namespace elph

void elphsum() {
  namespace ep = el_phon;
  namespace md = modes;
  namespace sb = symm_base;
  namespace cb = cell_base;
  // The coupling mixes all 3 nat patterns, so with one representation still to be done nothing is
  // computed and no file is touched.
  for (int irr = 1; irr <= md::nirr; ++irr)
    if (!ep::done_elph(irr)) return;

  const int nat = ions_base::nat, n = 3 * nat, nsig = ep::el_ph_nsigma;
  const int iq = control_ph::current_iq, out = io_roles.out_unit;
  const bool io = io_roles.image_io;
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  const std::span<const double, 3> xq(qpoint::xq.data(), 3);

  if (!io_directory_exists("elph_dir")) xml_io_base::create_directory("elph_dir/");
  edit::writef(out, "(5x,\"electron-phonon interaction  ...\"/)");

  // Called by all processes, since it reads and collects data together; only the writing further
  // down is left to the I/O process.
  const elph::broadening_sums r = elph::dense_grid_sums();
  const std::vector<double>&deg = r.deg, &ef = r.ef, &dos = r.dos;
  const farray<cplx, 3>& gmat = r.g;

  // gamma and lambda of every mode, on standard output.
  farray<double, 2> gamma(n, std::max(nsig, 1)), lambda(n, std::max(nsig, 1));
  // gamma and lambda are kept for all broadenings, as the same columns are written again to the
  // summary file.
  for (int isig = 1; isig <= nsig; ++isig) {
    elph::mode_coupling(fview<const cplx, 2>(&gmat(1, 1, isig), n, n),
                        std::as_const(dynmat::dyn).view(), std::as_const(dynmat::w2).view(),
                        dos[isig], gamma.column(isig), lambda.column(isig));
    elph::write_broadening(out, deg[isig], dos[isig], ef[isig]);
    elph::write_lambdas(out, std::as_const(gamma).column(isig), std::as_const(lambda).column(isig));
  }

  // The summary file.
  const std::string summary = elph::lambda_file_name(iq);
  constexpr int iuelph = 12;
  int ios = 0;
  // The I/O process opens the file alone, but its status is shared, so a failure stops every
  // process and not just that one.
  if (io)
    ios = file_units::open(iuelph, {.file = summary, .status = "unknown", .form = "formatted"});
  mp::mp_bcast(ios, root, comm);
  if (ios != file_units::ios_ok) errore("elphsum", "problem opening file" + summary, 1);
  if (io) {
    edit::writef(iuelph, "(5x,3f14.6,2i6)", xq[0], xq[1], xq[2], nsig, n);
    edit::writef(iuelph, "(6e14.6)", std::span<const double>(dynmat::w2.data(), n));
    for (int isig = 1; isig <= nsig; ++isig) {
      elph::write_broadening(iuelph, deg[isig], dos[isig], ef[isig]);
      elph::write_lambdas(iuelph, std::as_const(gamma).column(isig),
                          std::as_const(lambda).column(isig));
    }
    file_units::close(iuelph, "keep");
  }

  // The star of q, and the coupling matrix of each of its members per broadening.
  edit::writef(out, "()");
  int nqs = 0, minus_q_index = 0;
  // A star has at most 48 members, the largest number of operations in a crystal point group.
  farray<double, 2> q_star(3, 48);
  farray<int, 1> star_index(48);
  star_q(xq, cb::at.view(), cb::bg.view(), sb::nsym, sb::s.view(), sb::inv_op.view(), nqs,
         q_star.view(), star_index.view(), minus_q_index, true);
  // When -q is not in the star, the matrices of the opposite vectors are counted as well: a star
  // of 4 gives 8. The number goes into the file ahead of the matrices, so it must agree with what
  // symfold_ph writes.
  const int nq_written = minus_q_index == 0 ? 2 * nqs : nqs;
  constexpr int iua2f = 4;
  for (int isig = 1; isig <= nsig; ++isig) {
    const std::string name = elph::a2fgrid_file_name(isig, iq);
    ios = 0;
    if (io) ios = file_units::open(iua2f, {.file = name, .status = "unknown", .form = "formatted"});
    mp::mp_bcast(ios, root, comm);
    if (ios != file_units::ios_ok) errore("elphsum", "opening output file " + name, 1);
    if (io) {
      listio::writel(iua2f, deg[isig], ef[isig], dos[isig]);
      listio::writel(iua2f, nq_written);
    }
    // symfold_ph is given a copy it may change, because the sums in r are constant here.
    farray<cplx, 2> gs(n, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) gs(i, j) = gmat(i, j, isig);
    // The matrices go in the text layout whatever the dynamical-matrix files of the run are.
    const bool xml = output::dyn_xml;
    // The flag is shared with the rest of the run, so it is changed around this one call and put
    // back at once. The call is made by all processes; those without the open file pass unit 0.
    output::dyn_xml = false;
    symfold_ph(gs.view(), cb::at.view(), cb::bg.view(), nat, sb::nsym, sb::s.view(),
               sb::inv_op.view(), sb::atom_map.view(), md::rtau.view(), nqs, q_star.view(),
               star_index.view(), minus_q_index, io ? iua2f : 0);
    output::dyn_xml = xml;
    if (io) file_units::close(iua2f, "KEEP");
  }
}

}  // namespace sorvane
