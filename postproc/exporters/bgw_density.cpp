/*
 * Writes the density, the exchange-correlation potential and the total local potential as G-space
 * binary files, and the G = 0 exchange-correlation terms as a text table. Each binary writer fills
 * its process's rows of a zeroed global array, sums it over the pool, and lets the I/O process
 * write the result. Because the sums precede the I/O test, every process of the pool has to make
 * the call. Two options change shared state that later calls read: a band range replaces the
 * density in scf_state, and zero_rho_core clears the core charge.
 */
#include "postproc/exporters/bgw_density.hpp"

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/exporters/bgw_header.hpp"
#include "postproc/exporters/bgw_wfng.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/sym_rho.hpp"

namespace sorvane::bgw {

namespace {

// Column is of the field in the global G order from the transform of a real-space field.
void to_global(std::vector<cplx>& psic, farray<cplx, 2>& field, int is) {
  const auto& d = fft_base::dfft_dense;
  // The transform works in place, so psic holds G coefficients afterwards and callers refill it
  // for each spin.
  fwfft_x("Dense", std::span<cplx>(psic.data(), static_cast<std::size_t>(d.nnr)), d);
  // Rows of G vectors held by other processes stay untouched, which is why the array must start at
  // zero and be summed over the pool later. The index map nl counts from 1 and psic from 0, hence
  // the -1.
  for (int ig = 1; ig <= gvect::ngm; ++ig) field(gvect::ig_l2g(ig), is) = psic[gvect::nl(ig) - 1];
}

// The header, the G block and the data block of a density-like file, on the I/O process.
void write_density_file(const std::string& path, std::string_view kind, std::string_view routine,
                        int real_or_complex, const cell_records& cell, const title_record& title,
                        const farray<std::int32_t, 2>& g_g, const farray<cplx, 2>& field) {
  // The other processes leave only here, after their callers have taken part in the pool sum.
  if (!io_roles.image_io) return;
  using file_units::write_items;
  const int ns = spin_layout::nspin, ngm_g = gvect::ngm_g;
  (void)kind;
  const int unit = open_binary(path, routine);
  write_title(unit, title, path, routine);
  const std::int32_t h2[5] = {ns, ngm_g, cell.nsym, cell.cell_symmetry, cell.nat};
  check_write(write_items(unit, h2, gvect::ecutrho), path, routine);
  const auto& d = fft_base::dfft_dense;
  const std::int32_t nr[3] = {d.nr1, d.nr2, d.nr3};
  check_write(write_items(unit, nr), path, routine);
  write_cell_records(unit, cell, path, routine);
  write_block(unit, ngm_g,
              std::as_bytes(std::span<const std::int32_t>(g_g.data(), 3 * std::size_t(ngm_g))),
              path, routine);
  // The spin columns lie one after the other in memory, so one block holds them all: 1000 G
  // vectors and 2 spins give 2000 coefficients.
  const std::size_t n = static_cast<std::size_t>(ngm_g) * ns;
  // Flavour 1 stores one double per coefficient and drops the imaginary part without testing its
  // size here; any other value stores the full complex numbers.
  if (real_or_complex == 1) {
    std::vector<double> re(n);
    for (std::size_t i = 0; i < n; ++i) re[i] = field.data()[i].real();
    write_block(unit, ngm_g, std::as_bytes(std::span<const double>(re)), path, routine);
  } else {
    write_block(unit, ngm_g, std::as_bytes(std::span<const cplx>(field.data(), n)), path, routine);
  }
  close_file(unit, path, routine);
}

// Common steps of the three binary writers: title, cell and symmetry records, inversion test.
struct common_part {
  title_record title;
  cell_records cell;
  farray<std::int32_t, 2> g_g;
};
common_part common(std::string_view kind, std::string_view routine, int real_or_complex,
                   const std::string& symm_type) {
  common_part c{make_title(kind, real_or_complex), make_cell_records(routine, symm_type), {}};
  check_inversion(real_or_complex, fview<const double, 2>(c.cell.translation.data(), fbounds(3),
                                                          fbounds(std::max(c.cell.nsym, 1))));
  c.g_g = global_miller();
  return c;
}

// The zero fill matters to the pool sum, which would otherwise add whatever stood in rows a
// process does not own. At least one row is allocated even with no G vectors.
farray<cplx, 2> empty_field() {
  farray<cplx, 2> f(std::max(gvect::ngm_g, 1), spin_layout::nspin);
  f.fill(cplx{});
  return f;
}

// The run's density rebuilt from bands nvmin..nvmax of this pool's k points, symmetrized.
void band_range_density(int nvmin, int nvmax) {
  namespace kps = kpoint_set;
  const auto& d = fft_base::dfft_dense;
  const int nspin = spin_layout::nspin, nnr = d.nnr;
  // Called ahead of the k loop because the accumulation below reads band_set::wg.
  weights();
  auto& rho = scf_state::rho;
  for (int is = 1; is <= nspin; ++is)
    for (int ir = 1; ir <= nnr; ++ir) rho.r_space(ir, is) = 0.0;
  // The record length counts complex numbers and nword counts doubles, so the buffer takes nword /
  // 2 elements and holds all bands of one k point.
  const long nword = 2 * pp_wfc::wfc_record_length;
  std::vector<cplx> evc(static_cast<std::size_t>(std::max(nword / 2, 1L)));
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  const int npwx = kpoint_basis::npwx;
  for (int ik = 1; ik <= kps::nks; ++ik) {
    io_files::davcio(std::span<cplx>(evc), static_cast<int>(nword), pp_wfc::iunwfc, ik, -1);
    // With LSDA a k point carries a single spin, so its bands add to that column only; otherwise
    // everything goes to column 1.
    const int is = spin_layout::lsda ? spin_layout::kpoint_spin(ik) : 1;
    for (int ib = nvmin; ib <= nvmax; ++ib) {
      // Each band sets only the grid points of its own plane waves, so leftovers of the previous
      // band's real-space values would corrupt the transform.
      std::fill(psic.begin(), psic.end(), cplx{});
      // Bands are npwx apart in the record, even where this k point uses fewer plane waves: with
      // npwx 100, band 3 starts at element 200.
      for (int ig = 1; ig <= kps::ngk(ik); ++ig)
        psic[gvect::nl(kps::igk_k(ig, ik)) - 1] =
            evc[static_cast<std::size_t>(ib - 1) * npwx + ig - 1];
      invfft_x("Dense", std::span<cplx>(psic.data(), static_cast<std::size_t>(nnr)), d);
      // Dividing by the cell volume turns the squared orbital into a density; wg already carries
      // the k weight and the occupation.
      const double w = band_set::wg(ib, ik) / cell_base::omega;
      for (int ir = 1; ir <= nnr; ++ir) rho.r_space(ir, is) += w * std::norm(psic[ir - 1]);
    }
  }
  // Each pool has summed only its own k points, so the total must be formed before the transform
  // to G space.
  mp::mp_sum(rho.r_space, mp_pools::pool_cross_comm);
  for (int is = 1; is <= nspin; ++is) {
    for (int ir = 1; ir <= nnr; ++ir) psic[ir - 1] = cplx(rho.r_space(ir, is), 0.0);
    fwfft_x("Dense", std::span<cplx>(psic.data(), static_cast<std::size_t>(nnr)), d);
    for (int ig = 1; ig <= gvect::ngm; ++ig) rho.g_space(ig, is) = psic[gvect::nl(ig) - 1];
  }
  // A sum over a symmetry-reduced k set need not have the crystal's symmetry. Only g_space is
  // passed on for symmetrization, and that is the part write_rhog reads; r_space keeps the plain
  // band sum.
  symme::sym_rho_init(false);
  symme::sym_rho(nspin, rho.g_space.view());
}

}  // namespace

farray<double, 2> xc_potential(bool zero_rho_core) {
  const auto& d = fft_base::dfft_dense;
  farray<double, 2> vxc(std::max(d.nnr, 1), spin_layout::nspin);
  vxc.fill(0.0);
  // These are the shared core arrays, not copies, so the core charge stays zero after the return.
  if (zero_rho_core) {
    local_potential::rho_core.fill(0.0);
    local_potential::rhog_core.fill(cplx{});
  }
  double etxc = 0.0, vtxc = 0.0;
  // Evaluates the potential from the density now in scf_state, so a preceding write_rhog with a
  // band range affects it. The two energies are required outputs and are discarded.
  v_xc(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), etxc,
       vtxc, vxc.view());
  return vxc;
}

void write_rhog(const std::string& path, int real_or_complex, const std::string& symm_type,
                int nvmin, int nvmax) {
  constexpr const char* routine = "write_rhog";
  const common_part c = common("RHO", routine, real_or_complex, symm_type);
  // A zero in either bound keeps the current density and skips the range test: 0 and 8 write the
  // density as it stands.
  if (nvmin != 0 && nvmax != 0) {
    // Bands outside 1..nbnd are not in the wavefunction record; a reversed range holds no band
    // and gives a zero density, whatever its ends.
    if (nvmin <= nvmax && (nvmin < 1 || nvmax > band_set::nbnd))
      errore(routine, "rhog_nvmin and rhog_nvmax must give bands 1 to nbnd", 1);
    band_range_density(nvmin, nvmax);
  }
  farray<cplx, 2> field = empty_field();
  for (int is = 1; is <= spin_layout::nspin; ++is)
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      field(gvect::ig_l2g(ig), is) = scf_state::rho.g_space(ig, is);
  mp::mp_sum(field, mp_pools::pool_comm);
  // Cancels the division by the volume: with one spin component, 8 electrons per cell give 8 /
  // omega at G = 0 and 8 in the file.
  for (std::size_t i = 0; i < field.size(); ++i) field.data()[i] *= cell_base::omega;
  write_density_file(path, "RHO", routine, real_or_complex, c.cell, c.title, c.g_g, field);
}

void write_vxcg(const std::string& path, int real_or_complex, const std::string& symm_type,
                bool zero_rho_core) {
  constexpr const char* routine = "write_vxcg";
  const common_part c = common("VXC", routine, real_or_complex, symm_type);
  const farray<double, 2> vxc = xc_potential(zero_rho_core);
  farray<cplx, 2> field = empty_field();
  const int nnr = fft_base::dfft_dense.nnr;
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int is = 1; is <= spin_layout::nspin; ++is) {
    // The potential goes out as transformed, without the volume factor that write_rhog applies.
    for (int ir = 1; ir <= nnr; ++ir) psic[ir - 1] = cplx(vxc(ir, is), 0.0);
    to_global(psic, field, is);
  }
  mp::mp_sum(field, mp_pools::pool_comm);
  write_density_file(path, "VXC", routine, real_or_complex, c.cell, c.title, c.g_g, field);
}

void write_vscg(const std::string& path, int real_or_complex, const std::string& symm_type) {
  constexpr const char* routine = "write_vscg";
  const common_part c = common("VXC", routine, real_or_complex, symm_type);
  farray<cplx, 2> field = empty_field();
  const int nnr = fft_base::dfft_dense.nnr;
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int is = 1; is <= spin_layout::nspin; ++is) {
    // vltot has no spin index, so the same local part is added to each spin's own potential. The
    // core arrays are not touched on this path.
    for (int ir = 1; ir <= nnr; ++ir)
      psic[ir - 1] = cplx(local_potential::vltot(ir) + scf_state::v.r_space(ir, is), 0.0);
    to_global(psic, field, is);
  }
  mp::mp_sum(field, mp_pools::pool_comm);
  write_density_file(path, "VSC", routine, real_or_complex, c.cell, c.title, c.g_g, field);
}

void write_vxc0(const std::string& path, bool zero_rho_core) {
  constexpr const char* routine = "write_vxc0";
  const int ns = spin_layout::nspin;
  const farray<double, 2> vxc = xc_potential(zero_rho_core);
  const auto& d = fft_base::dfft_dense;
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(d.nnr, 1)));
  std::vector<cplx> vxc0(static_cast<std::size_t>(ns), cplx{});
  for (int is = 1; is <= ns; ++is) {
    for (int ir = 1; ir <= d.nnr; ++ir) psic[ir - 1] = cplx(vxc(ir, is), 0.0);
    fwfft_x("Dense", std::span<cplx>(psic.data(), static_cast<std::size_t>(d.nnr)), d);
    // G = 0 is found by its Miller indices instead of a fixed position. A process without it
    // leaves its zero in place, so the pool sum hands the value to every process.
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      if (gvect::mill(1, ig) == 0 && gvect::mill(2, ig) == 0 && gvect::mill(3, ig) == 0)
        vxc0[is - 1] = psic[gvect::nl(ig) - 1];
  }
  mp::mp_sum(vxc0, mp_pools::pool_comm);
  // Converts from Ry to eV, so 1 Ry prints as about 13.6057.
  for (auto& v : vxc0) v *= rytoev;
  if (!io_roles.image_io) return;
  const int unit = open_text(path, routine);
  check_write(edit::writef(unit,
                           "( /, 5X, \"--------------------------------------------\", /, 5X, "
                           "\"spin    Re Vxc(G=0) (eV)    Im Vxc(G=0) (eV)\", /, 5X, "
                           "\"--------------------------------------------\" )"),
              path, routine);
  // One row per spin; the imaginary part is printed too and should be close to zero, since the
  // transformed field is real.
  for (int is = 1; is <= ns; ++is)
    check_write(
        edit::writef(unit, "( 5X, I1, 3X, 2F20.15 )", is, vxc0[is - 1].real(), vxc0[is - 1].imag()),
        path, routine);
  check_write(edit::writef(unit, "( 5X, \"--------------------------------------------\", / )"),
              path, routine);
  close_file(unit, path, routine);
}

}  // namespace sorvane::bgw
