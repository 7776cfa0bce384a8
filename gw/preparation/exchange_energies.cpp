/*
 * Turns Gamma-point states into real functions on the dense grid, multiplies them pair by pair,
 * transforms the products to G and sums their squared moduli times a Coulomb factor. dft_exchange
 * drives this: it takes the factor from exchange_coulomb_factor, fills blocks of real states
 * through states_to_dense, reduces over the processes of the dense layout and only then prints and
 * writes the scratch files. The two readers expect the record order of the writers, the count
 * first and then the columns. addus_charge stands apart from that path and adds to a density its
 * caller already holds in real space.
 */
#include "gw/preparation/exchange_energies.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "gw/preparation/checked_reads.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "gw/preparation/wfc_gamma_real.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::wannier_gw {

namespace {

using cplx = std::complex<double>;
constexpr const char* routine = "dft_exchange";

// States first .. last of spin is of wfc as real functions on the dense grid, into the columns
// column0, column0 + 1, ... of buf: two states per complex transform on the smooth grid, brought
// to the dense grid by Fourier interpolation when the grids differ.
void states_to_dense(fview<const cplx, 3> wfc, int is, int first, int last, fview<double, 2> buf,
                     int column0, std::span<cplx> psic, fview<double, 1> smooth) {
  const int nnr_s = std::max(fft_base::dffts.nnr, 1);
  const long nnr_d = buf.extent(1);
  const long rows = wfc.extent(1);
  auto state = [&](int n) { return std::span<const cplx>(&wfc(1, n, is), rows); };
  // Takes state n out of the real or the imaginary part of psic and puts it in its buffer column:
  // with first = 5 and column0 = 1, state 7 goes to column 3. psic is reused for the next pair of
  // states, so the values have to be copied out here.
  auto store = [&](int n, bool imaginary) {
    const long column = column0 + (n - first);
    if (gvecs::smooth_differs) {
      for (int r = 1; r <= nnr_s; ++r)
        smooth(r) = imaginary ? psic[r - 1].imag() : psic[r - 1].real();
      interpolate(buf.column(column), smooth, 1);
    } else {
      const long m = std::min<long>(nnr_d, static_cast<long>(psic.size()));
      for (long r = 1; r <= m; ++r)
        buf(r, column) = imaginary ? psic[r - 1].imag() : psic[r - 1].real();
    }
  };
  states_to_smooth_grid(first, last, state, psic, store);
}

std::string scratch_name(const char* suffix) {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + suffix;
}

void write_exchange(int num_nbnds, fview<double, 2> e_x, bool zero) {
  const int nspin = e_x.extent(2);
  const std::string name = scratch_name(".exchange");
  // Zeroing comes before the I/O test, so e_x is cleared on every process that calls, not just on
  // the one that writes.
  if (zero)
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= num_nbnds; ++i) e_x(i, s) = 0.0;
  if (!io_roles.image_io) return;
  const int unit = open_sequential(routine, name);
  int ios = file_units::write_items(unit, num_nbnds);
  farray<double, 1> values(std::max(num_nbnds, 1));
  for (int s = 1; s <= nspin && !ios; ++s) {
    for (int i = 1; i <= num_nbnds; ++i) values(i) = e_x(i, s);
    ios = file_units::write_items(unit, std::span<const double>(values.data(), num_nbnds));
  }
  if (ios) errore(routine, "error writing \"" + name + "\": " + file_units::iostat_message(ios), 1);
  file_units::close(unit);
}

// ".exchange_off" on the I/O process: the count, then column j of every spin's matrix.
void write_exchange_off(int num_nbnds, const farray<double, 3>& e_x_off) {
  if (!io_roles.image_io) return;
  const std::string name = scratch_name(".exchange_off");
  const int unit = find_free_unit();
  if (const int ios = open_unformatted(unit, name, "unknown"))
    errore(routine, "cannot open \"" + name + "\": " + file_units::iostat_message(ios), 1);
  int ios = file_units::write_items(unit, num_nbnds);
  for (int s = 1; s <= e_x_off.extent(3) && !ios; ++s)
    for (int j = 1; j <= num_nbnds && !ios; ++j)
      ios = file_units::write_items(unit, std::span<const double>(&e_x_off(1, j, s), num_nbnds));
  if (ios) errore(routine, "error writing \"" + name + "\": " + file_units::iostat_message(ios), 1);
  file_units::close(unit);
}

}  // namespace

farray<double, 1> exchange_coulomb_factor() {
  namespace cb = cell_base;
  const int ngm = gvect::ngm;
  farray<double, 1> fac(std::max(ngm, 1));
  fac.fill(0.0);
  if (options.l_truncated_coulomb) {
    const double r = options.truncation_radius;
    const double e2fpi = 8.0 * std::numbers::pi;  // e^2 4 pi in Rydberg units
    for (int ig = 1; ig <= ngm; ++ig) {
      const double q2 = gvect::gg(ig);
      // 1 - cos x goes to x^2/2, so the first form tends to e2fpi r^2/2 as G goes to 0, where it
      // would itself be 0/0. With r = 10 that limit is 8 pi 100/2, about 1257, before the division
      // by the volume. At |G| r = pi the bracket is 2, at 2 pi it is 0.
      if (q2 > 1e-8) {
        fac(ig) = e2fpi / (cb::tpiba2 * q2) * (1.0 - std::cos(std::sqrt(q2) * cb::tpiba * r));
      } else {
        fac(ig) = e2fpi * r * r / 2.0;
      }
      fac(ig) /= cb::omega;
    }
  } else {
    const int npw = kpoint_basis::npw;
    if (!vg_q.allocated() || vg_q.size() < static_cast<std::size_t>(npw))
      errore(routine, "the Coulomb kernel vg_q is not there for the plane waves", 1);
    for (int g = 1; g <= npw; ++g) {
      // vg_q counts plane waves while fac counts dense-grid vectors: with igk(2) = 5, fac(5) takes
      // vg_q(2). Vectors that no plane wave maps to keep the zero of the fill and drop out of the
      // exchange sum.
      const int ig = kpoint_basis::igk(g);
      if (ig >= 1 && ig <= ngm) fac(ig) = vg_q(g);
    }
  }
  return fac;
}

// Both loops run in blocks of nset, so two buffers of at most nset columns suffice; ten valence
// states with nset = 4 go as 1-4, 5-8 and 9-10. The state blocks are transformed again for each
// valence block, so a larger nset trades memory for fewer transforms.
void dft_exchange(const farray<int, 1>& num_nbndv, int num_nbnds, int nset, fview<double, 2> e_x,
                  fview<const cplx, 3> ks_wfcs) {
  const auto& dense = fft_base::dfft_dense;
  const int nspin = spin_layout::nspin;
  if (!control_flags::gamma_only)
    errore(routine, "the exchange energies of the states need a Gamma-only run", 1);
  // nset is the stride of both block loops; zero would never advance them.
  if (nset < 1) errore(routine, "nset must be positive", 1);
  if (num_nbnds < 0 || num_nbnds > e_x.extent(1) || num_nbnds > ks_wfcs.extent(2))
    errore(routine, "num_nbnds = " + std::to_string(num_nbnds) + " exceeds the bands", 1);
  if (e_x.extent(2) < nspin || ks_wfcs.extent(3) < nspin)
    errore(routine, "the arrays hold fewer spins than the run", 1);
  for (int s = 1; s <= nspin; ++s)
    if (num_nbndv(s) > ks_wfcs.extent(2) ||
        (band_set::wg.allocated() && num_nbndv(s) > band_set::wg.extent(1)))
      errore(routine, "num_nbndv(" + std::to_string(s) + ") exceeds the bands", 1);

  const farray<double, 1> fac = exchange_coulomb_factor();
  const int ngm = gvect::ngm;
  // The first nonzero vector is number 2 only on the process whose vector 1 is G = 0; elsewhere
  // nothing may be subtracted for it.
  const bool has_g0 = gvect::first_nonzero_g == 2;
  const long nnr_d = std::max(dense.nnr, 1);
  // Points of the planes held here. The array may be longer, to fit the sticks of the transform,
  // and what lies past these points is no real-space data.
  const long planes = static_cast<long>(dense.my_npp) * dense.plane_size;
  int nv_max = 0;
  for (int s = 1; s <= nspin; ++s) nv_max = std::max(nv_max, num_nbndv(s));
  const int vcols = std::max(std::min(nset, nv_max), 1);
  const int scols = std::max(std::min(nset, num_nbnds), 1);
  farray<double, 2> vbuf(nnr_d, vcols), sbuf(nnr_d, scols);
  farray<double, 1> smooth(std::max(fft_base::dffts.nnr, 1));
  farray<cplx, 1> psic(std::max<long>(fft_base::dffts.nnr, 1));
  farray<cplx, 1> prod_c(nnr_d);
  const std::span<cplx> w(psic.data(), psic.size()), p(prod_c.data(), prod_c.size());
  farray<double, 1> x(std::max(num_nbnds, 1));
  // Whole-matrix mode: the pair densities of the current valence state with every state, and the
  // exchange matrix (no occupation factor).
  const bool whole = options.l_whole_s;
  const int nb = std::max(num_nbnds, 1);
  farray<cplx, 2> rho_vj(whole ? std::max(ngm, 1) : 1, whole ? nb : 1);
  farray<double, 2> jbuf(whole ? nnr_d : 1, 1);
  farray<double, 3> e_x_off(whole ? nb : 1, whole ? nb : 1, whole ? nspin : 1);
  e_x_off.fill(0.0);
  // rho_vv'(G) at the G vectors of this process from the product of two real states on the grid.
  auto pair_density = [&](const double* a, const double* b) {
    // The transform works in place, so p still holds the coefficients of the previous pair;
    // clearing it also zeroes whatever lies past the local planes.
    std::fill(p.begin(), p.end(), cplx{});
    for (long r = 1; r <= std::min(planes, nnr_d); ++r) prod_c(r) = a[r - 1] * b[r - 1];
    fwfft_x("Dense", p, dense);
  };

  for (int s = 1; s <= e_x.extent(2); ++s)
    for (int i = 1; i <= e_x.extent(1); ++i) e_x(i, s) = 0.0;
  for (int s = 1; s <= nspin; ++s) {
    x.fill(0.0);
    const int nv = num_nbndv(s);
    for (int v0 = 1; v0 <= nv; v0 += nset) {
      const int v1 = std::min(v0 + nset - 1, nv);
      states_to_dense(ks_wfcs, s, v0, v1, vbuf.view(), 1, w, smooth.view());
      for (int i0 = 1; i0 <= num_nbnds; i0 += nset) {
        const int i1 = std::min(i0 + nset - 1, num_nbnds);
        states_to_dense(ks_wfcs, s, i0, i1, sbuf.view(), 1, w, smooth.view());
        for (int v = v0; v <= v1; ++v) {
          // An unpolarized run with wg = 2 gives 2 * 1 * 0.5 = 1, a two-spin run with wg = 1 gives
          // 1 * 2 * 0.5 = 1: a full state counts once in its own spin channel.
          const double weight = band_set::wg(v, s) * nspin * 0.5;
          const double* psi_v = &vbuf(1, v - v0 + 1);
          // The rho_vj are stored before the i loop because pair_density has the single work array
          // p, which must keep rho_vi while column i of the matrix is summed. The step repeats for
          // each state block: 100 states with nset = 25 cost 400 such products per valence state.
          if (whole)
            for (int j = 1; j <= num_nbnds; ++j) {
              states_to_dense(ks_wfcs, s, j, j, jbuf.view(), 1, w, smooth.view());
              pair_density(psi_v, &jbuf(1, 1));
              for (int ig = 1; ig <= ngm; ++ig) rho_vj(ig, j) = p[gvect::nl(ig) - 1];
            }
          for (int i = i0; i <= i1; ++i) {
            pair_density(psi_v, &sbuf(1, i - i0 + 1));
            double sum = 0.0;
            for (int ig = 1; ig <= ngm; ++ig)
              sum += 2.0 * std::norm(p[gvect::nl(ig) - 1]) * fac(ig);
            // The half sphere counts every G but G = 0 twice.
            if (has_g0) {
              const double r0 = p[gvect::nl(1) - 1].real();
              sum -= r0 * r0 * fac(1);
            }
            x(i) += sum * weight;
            if (!whole) continue;
            listio::writel(6, "Call complete X operator part", v);
            file_units::flush(6);
            // The full sphere of rho_vi(G) conj(rho_vj(G)), real for real states.
            for (int j = 1; j <= num_nbnds; ++j) {
              double y = 0.0;
              for (int ig = 1; ig <= ngm; ++ig)
                y += fac(ig) * 2.0 * (p[gvect::nl(ig) - 1] * std::conj(rho_vj(ig, j))).real();
              if (has_g0) y -= fac(1) * (p[gvect::nl(1) - 1] * std::conj(rho_vj(1, j))).real();
              e_x_off(j, i, s) -= y;
            }
          }
        }
      }
    }
    // Each process has summed its own G vectors and this completes the sum, so every process of
    // the layout must arrive here with the same num_nbnds. The minus sign is applied to the
    // finished sum.
    mp::mp_sum(x, dense.layout_comm);
    for (int i = 1; i <= num_nbnds; ++i) e_x(i, s) = -x(i);
  }
  if (whole) mp::mp_sum(e_x_off, dense.layout_comm);
  // Printed ahead of write_exchange, which zeroes e_x with l_selfconsistent; the output therefore
  // shows the computed energies while the file and the caller get zeros.
  for (int s = 1; s <= nspin; ++s)
    for (int i = 1; i <= num_nbnds; ++i) listio::writel(6, "Exchange energy", i, s, e_x(i, s));
  file_units::flush(6);
  write_exchange(num_nbnds, e_x, options.l_selfconsistent);
  if (whole) {
    if (io_roles.image_io)
      for (int i = 1; i <= num_nbnds; ++i)
        listio::writel(6, "Exchange energy off", i, e_x_off(i, i, 1));
    file_units::flush(6);
    write_exchange_off(num_nbnds, e_x_off);
  }
}

// Works in G space: the terms of all atoms are gathered in aux, and a single inverse transform
// brings the total to the grid, however many atoms there are.
void addus_charge(fview<cplx, 1> rho, fview<const cplx, 1> becp_i, fview<const cplx, 1> becp_j) {
  namespace up = uspp_param;
  if (!uspp::okvan) return;
  bool any = false;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) any = any || up::upf(nt).is_ultrasoft;
  if (!any) return;
  const auto& dense = fft_base::dfft_dense;
  const int ngm = gvect::ngm;
  if (becp_i.extent(1) < uspp::nkb || becp_j.extent(1) < uspp::nkb)
    errore("addus_charge", "the projections are shorter than the projectors", 1);
  const int lmaxq2 = std::max(up::lmaxq * up::lmaxq, 1);
  farray<double, 1> qmod(std::max(ngm, 1));
  farray<double, 2> ylm(std::max(ngm, 1), lmaxq2);
  for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(gvect::gg(ig));
  ylmr2(lmaxq2, ngm, gvect::g.view(), gvect::gg.view(), ylm.view());
  farray<cplx, 1> qg(std::max(ngm, 1)), aux(std::max(ngm, 1));
  aux.fill(cplx{});
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!up::upf(nt).is_ultrasoft) continue;
    const int nh = up::nh(nt);
    // Both (ih, jh) and (jh, ih) are visited because conj(becp_i) becp_j is in general not
    // symmetric under their exchange.
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = 1; jh <= nh; ++jh) {
        // The form factor belongs to the species, not to the atom, so it is computed once per pair
        // and reused for the atoms of type nt.
        qvan2(ngm, ih, jh, nt, qmod.view(), qg.view(), ylm.view());
        for (int na = 1; na <= ions_base::nat; ++na) {
          if (ions_base::ityp(na) != nt) continue;
          // The projectors of atom na follow its offset: with an offset of 8, ih = 2 reads element
          // 10 of becp_i.
          const int off = uspp::indv_ijkb0(na);
          const cplx b = std::conj(becp_i(off + ih)) * becp_j(off + jh);
          for (int ig = 1; ig <= ngm; ++ig) {
            // The phase of the atom's position factors into three one-dimensional tables looked up
            // by the Miller indices, which avoids an exponential for each G and atom.
            const cplx phase = gvect::eigts1(gvect::mill(1, ig), na) *
                               gvect::eigts2(gvect::mill(2, ig), na) *
                               gvect::eigts3(gvect::mill(3, ig), na);
            aux(ig) += qg(ig) * phase * b;
          }
        }
      }
  }
  farray<cplx, 1> work(std::max(dense.nnr, 1));
  work.fill(cplx{});
  for (int ig = 1; ig <= ngm; ++ig) {
    work(gvect::nl(ig)) = aux(ig);
    // At Gamma just half the sphere is listed; the other half comes from rho(-G) = conj(rho(G)),
    // without which the transform would not give a real charge.
    if (control_flags::gamma_only) work(gvect::nlm(ig)) = std::conj(aux(ig));
  }
  invfft_x("Dense", std::span<cplx>(work.data(), work.size()), dense);
  const long n = std::min<long>(rho.extent(1), work.size());
  for (long r = 1; r <= n; ++r) rho(r) += work(r);
}

exchange_off_file read_exchange_off_file(const std::string& path, int nspin) {
  record_reader in(path, "read_exchange_off_file");
  exchange_off_file f;
  in.read(f.num_nbnds, 4);
  if (f.num_nbnds < 0) errore(in.routine, "\"" + path + "\": negative state count", 1);
  // The count comes from the file, so the space it implies is checked before anything is
  // allocated: 100 states and 2 spins need 100 * 100 * 2 * 8 = 160000 bytes.
  in.fits("num_nbnds", f.num_nbnds, checked_reads::bytes_of({f.num_nbnds, f.num_nbnds, nspin}, 8));
  const int n = f.num_nbnds;
  f.e_x_off.allocate(std::max(n, 1), std::max(n, 1), std::max(nspin, 1));
  f.e_x_off.fill(0.0);
  std::vector<double> column(n);
  for (int s = 1; s <= nspin; ++s)
    for (int j = 1; j <= n; ++j) {
      in.read(column, 8LL * n);
      for (int i = 1; i <= n; ++i) f.e_x_off(i, j, s) = column[i - 1];
    }
  in.at_end();
  f.records = in.count;
  return f;
}

exchange_file read_exchange_file(const std::string& path, int nspin, bool skip_extra) {
  constexpr const char* reader = "read_exchange_file";
  exchange_file f;
  checked_file in(path, reader);
  // Set before the first read so that the leniency covers the count record too.
  in.file.extra_ok = skip_extra;
  in.read(f.num_nbnds);
  if (f.num_nbnds < 0) errore(reader, "\"" + path + "\": negative state count", 1);
  checked_reads::check_in_file(reader, path, "num_nbnds", f.num_nbnds,
                               checked_reads::bytes_of({f.num_nbnds, nspin}, 8));
  for (int s = 1; s <= nspin; ++s) {
    std::vector<double> v(f.num_nbnds);
    in.read(v);
    f.e_x.push_back(std::move(v));
  }
  in.close_at_end("the last spin");
  f.records = in.records;
  return f;
}

}  // namespace sorvane::wannier_gw
