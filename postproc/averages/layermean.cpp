/*
 * Integrates the density of each band at each k-point over planes across the third axis and then
 * over atomic layers. layermean_main groups the atoms with find_layers and loops over k-points and
 * bands: local_dos1d builds the density of one state, addusdens1d reduces it to a column of nr3
 * plane values, and layer_charges sums that column between the layer bounds. Wavefunctions and
 * projections are renewed for each k-point before its bands. Finally the results of the pools are
 * joined and one process writes them.
 */
#include "postproc/averages/layermean.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "postproc/averages/cft.hpp"
#include "postproc/gleaner/becsum_band.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::layermean_tool {

using cplx = std::complex<double>;

// Puts a bound halfway between neighbouring layers of the periodic cell. With nr3 = 60 and layers
// at planes 16 and 46 the list becomes 16, 46, 76 and the bounds 31 and 61, so a bound may exceed
// nr3.
layer_set find_layers(const std::vector<double>& z, double h, double tol, int nr3) {
  layer_set out;
  const int nat = static_cast<int>(z.size());
  if (nat == 0) return out;
  // An atom joins the first layer whose reference z_ref has |fmod(z_ref - z, h)| < tol; the
  // references stay those of the atoms that opened the layers, the sums take the raw z.
  std::vector<double> zref, zsum;
  std::vector<int> count;
  for (int a = 0; a < nat; ++a) {
    bool joined = false;
    for (std::size_t k = 0; k < zref.size(); ++k) {
      if (std::abs(std::fmod(zref[k] - z[a], h)) < tol) {
        zsum[k] += z[a];
        count[k] += 1;
        joined = true;
        break;
      }
    }
    if (!joined) {
      zref.push_back(z[a]);
      zsum.push_back(z[a]);
      count.push_back(1);
    }
  }
  out.n = static_cast<int>(zref.size());
  std::vector<int> planes(out.n);
  for (int k = 0; k < out.n; ++k) {
    // The mean in (-h, h) gives a plane index in (-nr3, nr3]: a non-positive one gets nr3 more.
    const double mean = std::fmod(zsum[k] / count[k], h);
    // Planes count from 1. With h = 3 and nr3 = 60 a mean of 0.75 gives plane 16; a mean of -0.75
    // gives -14, then 46, the plane of its periodic image at 2.25.
    int p = static_cast<int>(mean / h * nr3 + 1);
    if (p <= 0) p += nr3;
    planes[k] = p;
  }
  // Layers were opened in atom order. Sorting makes neighbours in the list neighbours in the cell,
  // which the midpoints below rely on.
  std::stable_sort(planes.begin(), planes.end());
  planes.push_back(planes[0] + nr3);
  out.bounds.resize(out.n);
  for (int k = 0; k < out.n; ++k) out.bounds[k] = (planes[k] + planes[k + 1]) / 2;
  return out;
}

// Each layer takes the planes from the preceding bound up to, but not including, its own. Every
// plane thus falls into exactly one layer, and the charges add up to the whole column times dz.
// out needs room for layers.n values.
void layer_charges(const layer_set& layers, const double* column, int nr3, double dz, double* out) {
  const int n = layers.n;
  for (int k = 0; k < n; ++k) {
    // The first layer starts at the last bound moved down by one cell: bounds 31 and 61 with nr3 =
    // 60 give it planes 1 to 30, and the next layer 31 to 60.
    const int start = k == 0 ? layers.bounds[n - 1] - nr3 : layers.bounds[k - 1];
    const int end = layers.bounds[k];
    double sum = 0.0;
    for (int p = start; p < end; ++p) {
      // The remainder of a negative number is negative, so nr3 is added before the second one: p =
      // -14 with nr3 = 60 gives -15, then 45.
      const int plane = ((p - 1) % nr3 + nr3) % nr3;  // 0-based
      sum += column[plane];
    }
    out[k] = sum * dz;
  }
}

namespace {

// The cell height along the third axis (alat units): celldm(3); where it is zero (cubic lattices,
// a lattice given by its vectors) the third lattice vector, assumed along z.
double cell_height() {
  return cell_base::celldm[2] != 0.0 ? cell_base::celldm[2] : cell_base::at(3, 3);
}

}  // namespace

// A plane integral keeps only the G vectors with no component along the first two axes. For these
// the augmentation charge, built from uspp::becsum, is added to the dense-grid coefficients prho,
// and a one-dimensional transform gives plan. becsum must already belong to the state in question.
void addusdens1d(double* plan, std::span<const cplx> prho) {
  const int nr3 = fft_base::dfft_dense.nr3;
  // ggen1d: the G vectors of this process on the third reciprocal axis.
  std::vector<int> ig1d, pos1d;
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    if (std::abs(gvect::g(1, ig)) < 1e-12 && std::abs(gvect::g(2, ig)) < 1e-12) {
      if (static_cast<int>(ig1d.size()) == nr3) errore("ggen1d", "too many G", 1);
      ig1d.push_back(ig);
      // The product is the integer index of G along the third axis. Negative indices go to the
      // upper end, as the transform needs: with nr3 = 60 index 2 lands at position 3 and index -2
      // at 59.
      int p = static_cast<int>(std::lround(gvect::g(3, ig) * cell_base::at(3, 3))) + 1;
      if (p < 1) p += nr3;
      pos1d.push_back(p);
    }
  }
  const int m = static_cast<int>(ig1d.size());
  std::vector<cplx> aug(m, cplx{});
  if (m > 0 && uspp::okvan) {
    farray<double, 2> g1d(3, m);
    farray<double, 1> gg1d(m), qmod(m);
    for (int i = 1; i <= m; ++i) {
      const int ig = ig1d[i - 1];
      g1d(1, i) = 0.0;
      g1d(2, i) = 0.0;
      g1d(3, i) = gvect::g(3, ig);
      gg1d(i) = gvect::gg(ig);
      qmod(i) = std::sqrt(gg1d(i));
    }
    const int lmaxq2 = uspp_param::lmaxq * uspp_param::lmaxq;
    farray<double, 2> ylm(m, std::max(lmaxq2, 1));
    ylmr2(lmaxq2, m, g1d.view(), gg1d.view(), ylm.view());
    farray<cplx, 1> qg(m);
    const int spin = noncollin_module::noncolin ? 1 : spin_layout::current_spin;
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      if (!uspp_param::upf(nt).is_ultrasoft) continue;
      // Packed index of the pairs ih <= jh, which must advance in the storage order of becsum: for
      // nh = 3 the pairs 11, 12, 13, 22, 23, 33 become 1 to 6.
      int ijh = 0;
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
        for (int jh = ih; jh <= uspp_param::nh(nt); ++jh) {
          ++ijh;
          qvan2(m, ih, jh, nt, qmod.view(), qg.view(), ylm.view());
          for (int na = 1; na <= ions_base::nat; ++na) {
            if (ions_base::ityp(na) != nt) continue;
            const double bs = uspp::becsum(ijh, na, spin);
            for (int i = 1; i <= m; ++i) {
              const int ig = ig1d[i - 1];
              aug[i - 1] += qg(i) * bs * gvect::eigts1(gvect::mill(1, ig), na) *
                            gvect::eigts2(gvect::mill(2, ig), na) *
                            gvect::eigts3(gvect::mill(3, ig), na);
            }
          }
        }
      }
    }
  }
  std::vector<cplx> q(nr3, cplx{});
  for (int i = 0; i < m; ++i) q[pos1d[i] - 1] = aug[i] + prho[gvect::nl(ig1d[i]) - 1];
  // The G vectors are spread over the processes, so the column is complete only now. A process
  // with m = 0 takes part too, with zeros.
  mp::mp_sum(q, mp_bands::bgrp_comm);
  std::vector<double> qr(nr3), qi(nr3);
  for (int i = 0; i < nr3; ++i) {
    qr[i] = q[i].real();
    qi[i] = q[i].imag();
  }
  int isn = 1;
  cft(qr.data(), qi.data(), nr3, nr3, nr3, isn);
  const double length = cell_height() * cell_base::alat;
  // Mean density times volume over height is charge per unit length. A lone coefficient 1/omega at
  // G = 0 makes every value 1/length, and nr3 of them times the spacing length/nr3 add up to 1.
  for (int i = 0; i < nr3; ++i) plan[i] = cell_base::omega * qr[i] / length;
}

// Treats the state as holding one electron. evc and the projections of ik must be loaded; wg(ibnd,
// ik) is overwritten, so the occupation read from the run is gone afterwards.
void local_dos1d(int ik, int ibnd, double* plan) {
  using noncollin_module::noncolin;
  const auto& dffts = fft_base::dffts;
  const auto& dense = fft_base::dfft_dense;
  band_set::wg(ibnd, ik) = 1.0;
  const double w = 1.0;
  auto& evc = wavefunctions_module::evc;
  const int npw = kpoint_set::ngk(ik);
  const int npwx = kpoint_basis::npwx;

  // Sized for the larger grid, because interpolate goes from the smooth to the dense grid within
  // this same array.
  std::vector<double> aux(std::max(dense.nnr, dffts.nnr), 0.0);
  if (uspp::becsum.allocated()) uspp::becsum.fill(0.0);
  std::vector<cplx> psic(std::max(dffts.nnr, 1));
  const int npol = noncolin ? 2 : 1;
  for (int ipol = 0; ipol < npol; ++ipol) {
    std::fill(psic.begin(), psic.end(), cplx{});
    // In evc the second spinor component starts at offset npwx, not npw. Only npw grid places are
    // set, so psic has to be cleared first.
    for (int ig = 1; ig <= npw; ++ig)
      psic[gvecs::nls(kpoint_set::igk_k(ig, ik)) - 1] = evc(ipol * npwx + ig, ibnd);
    invfft_x("Smooth", std::span<cplx>(psic.data(), dffts.nnr), dffts);
    for (int ir = 0; ir < dffts.nnr; ++ir) aux[ir] += w / cell_base::omega * std::norm(psic[ir]);
  }

  // Band-summed projector products of the ultrasoft species: this one state.
  if (uspp::okvan) {
    std::vector<cplx> be1(2 * std::max(uspp_param::nh_max, 1)), be2(be1.size());
    add_becsum_band(ibnd, w, noncolin ? 1 : spin_layout::current_spin, be1, be2);
  }

  if (gvecs::smooth_differs)
    interpolate(fview<double, 1>(aux.data(), dense.nnr), fview<double, 1>(aux.data(), dffts.nnr),
                1);
  std::vector<cplx> prho(std::max(dense.nnr, 1));
  for (int ir = 0; ir < dense.nnr; ++ir) prho[ir] = aux[ir];
  fwfft_x("Dense", std::span<cplx>(prho.data(), dense.nnr), dense);
  addusdens1d(plan, prho);
}

namespace {

int io_root() { return io_roles.image_io_rank; }
MPI_Comm io_comm() { return mp_images::image_comm; }

void write_output(const std::string& filplot, const layer_set& layers,
                  const farray<double, 3>& plan, const farray<double, 3>& charges,
                  const farray<double, 2>& xk) {
  namespace ib = ions_base;
  const auto& d = fft_base::dfft_dense;
  const int nkstot = kpoint_set::nkstot, nbnd = band_set::nbnd;
  const int u = find_free_unit();
  file_units::open_spec spec;
  spec.file = filplot;
  spec.form = "formatted";
  spec.status = "unknown";
  const int ios = file_units::open(u, spec);
  if (ios != 0) errore("layermean", "opening file " + filplot, std::abs(ios));
  // An end-of-file record written at the start drops the old content of an existing file before
  // the header is written.
  file_units::endfile(u);
  file_units::rewind(u);
  edit::writef(u, "(a)", fixed_text(io_files::title, 75));
  edit::writef(u, "(8i8)", d.nr1x, d.nr2x, d.nr3x, d.nr1, d.nr2, d.nr3, ib::nat, ib::nsp);
  edit::writef(u, "(i6,6f12.8)", cell_base::ibrav, std::span<const double>(cell_base::celldm));
  if (cell_base::ibrav == 0)
    for (int i = 1; i <= 3; ++i)
      listio::writel(u, cell_base::at(1, i), cell_base::at(2, i), cell_base::at(3, i));
  edit::writef(u, "(3f20.10,i6)", gvect::gcutm, gvecs::dual, gvecw::ecutwfc, 9);
  for (int nt = 1; nt <= ib::nsp; ++nt)
    edit::writef(u, "(i4,3x,a2,3x,f5.2)", nt, fixed_text(ib::atm[nt - 1], 2), ib::zv[nt - 1]);
  for (int na = 1; na <= ib::nat; ++na)
    edit::writef(u, "(i4,3x,3f15.9,3x,i2)", na, ib::tau(1, na), ib::tau(2, na), ib::tau(3, na),
                 ib::ityp(na));
  edit::writef(u, "(3i8)", layers.n, nkstot, nbnd);
  const int nr3 = d.nr3;
  for (int ik = 1; ik <= nkstot; ++ik)
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
      edit::writef(u, "(3f15.9,i5)", xk(1, ik), xk(2, ik), xk(3, ik), ibnd);
      edit::writef(u, "(4(1pe17.9))", std::span<const double>(&charges(1, ibnd, ik), layers.n));
      for (int ir = 1; ir <= nr3; ++ir) listio::writel(u, ir, plan(ir, ibnd, ik));
    }
  file_units::close(u, "keep");
}

}  // namespace

void layermean_main() {
  mp_global::mp_startup();
  environment::environment_start("LAYERMEAN");
  if (io_roles.image_io) input_from_file();

  std::string outdir, prefix = "tarvel", filplot = "tmp.pp";
  outdir = tool_outdir();
  int ios = 0;
  if (io_roles.image_io) {
    namelist::group g("inputpp");
    g.add("outdir", outdir).add("prefix", prefix).add("filplot", filplot);
    ios = namelist::read(5, g).iostat;
    outdir = trimcheck(outdir);
  }
  mp::mp_bcast(ios, io_root(), io_comm());
  if (ios != 0) errore("layermean", "reading inputpp namelist", std::abs(ios));
  mp::mp_bcast(outdir, io_root(), io_comm());
  mp::mp_bcast(prefix, io_root(), io_comm());
  mp::mp_bcast(filplot, io_root(), io_comm());
  io_files::tmp_dir = fixed_text(outdir, io_files::name_length);
  io_files::prefix = fixed_text(std::string(trim_trailing(prefix)), io_files::name_length);

  refuse_output_in_save(filplot, "layermean");
  read_file();
  // With gamma tricks only half of the plane waves is stored, and local_dos1d fills the grid from
  // the stored ones alone.
  if (control_flags::gamma_only)
    errore("layermean", " planar average with gamma tricks not yet implemented", 2);
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc});

  // Layers from the atoms' third coordinates; tolerance 2 bohr.
  const double h = cell_height();
  const int nr3 = fft_base::dfft_dense.nr3;
  std::vector<double> z(ions_base::nat);
  for (int na = 1; na <= ions_base::nat; ++na) z[na - 1] = ions_base::tau(3, na);
  const layer_set layers = find_layers(z, h, 2.0 / cell_base::alat, nr3);
  const double dz = h * cell_base::alat / nr3;

  const int nbnd = band_set::nbnd, nkstot = kpoint_set::nkstot, nks = kpoint_set::nks;
  const int nat = ions_base::nat;
  // An atom opens at most one layer, so nat rows suffice for charges, of which write_output prints
  // the first layers.n. There is a slot for each of the nkstot k-points, though the loop below
  // fills only nks.
  farray<double, 3> plan(nr3, nbnd, nkstot), charges(std::max(nat, 1), nbnd, nkstot);
  plan.fill(0.0);
  charges.fill(0.0);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp);
  auto& evc = wavefunctions_module::evc;
  for (int ik = 1; ik <= nks; ++ik) {
    band_operators::load_kpoint(ik);
    io_files::davcio(std::span<cplx>(evc.data(), evc.size()),
                     static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, ik, -1);
    if (uspp::nkb > 0)
      becmod::calbec(kpoint_set::ngk(ik), uspp::vkb.view(), evc.view(), becmod::becp);
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
      local_dos1d(ik, ibnd, &plan(1, ibnd, ik));
      layer_charges(layers, &plan(1, ibnd, ik), nr3, dz, &charges(1, ibnd, ik));
    }
  }
  becmod::deallocate_bec_type(becmod::becp);

  farray<double, 2> xk(3, nkstot);
  xk.fill(0.0);
  for (int ik = 1; ik <= nks; ++ik)
    for (int i = 1; i <= 3; ++i) xk(i, ik) = kpoint_set::xk(i, ik);
  // Planes and bands are folded into one index, leaving one column per k-point. All pools have to
  // take part, so these calls stay outside the image_io test that guards the writing.
  poolrecover(fview<double, 2>(plan.data(), nr3 * nbnd, nkstot), nr3 * nbnd, nkstot, nks);
  poolrecover(fview<double, 2>(charges.data(), charges.extent(1) * nbnd, nkstot),
              charges.extent(1) * nbnd, nkstot, nks);
  poolrecover(xk.view(), 3, nkstot, nks);

  if (io_roles.image_io)
    write_output(std::string(trim_trailing(filplot)), layers, plan, charges, xk);

  environment::environment_end("LAYERMEAN");
  stop_pp();
}

}  // namespace sorvane::layermean_tool
