/*
 * Recomputes the total energy term by term from the converged orbitals and density, checks it
 * against the SCF value, and then writes the orbitals as plane waves or blip coefficients. The
 * processes of the image gather the G vectors in use into one list in rank order, and each orbital
 * is assembled in that order. Plane-wave orbitals go straight to the output process; blip orbitals
 * are dealt out in rounds, one or two per process, transformed in parallel and then fetched and
 * written in band order. All processes must make the same calls in the same sequence, since
 * gathers, gets and sums are collective. Energies are in Ry until the header halves them to Ha.
 */
#include "groundstate/casino/write_casino_wfn.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/casino/blip_accuracy.hpp"
#include "groundstate/casino/casino_files.hpp"
#include "groundstate/casino/casino_writers.hpp"
#include "groundstate/casino/tarvel2blip.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/exx/exx_operator.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/ewald.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/elements.hpp"
#include "numeric/gvect.hpp"
#include "numeric/smearing.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_gather.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane::casino_export {

namespace {

using cplx = std::complex<double>;
namespace es = scf_state;
namespace lp = local_potential;

int out() { return io_roles.out_unit; }

// k points per spin and spin components of the collinear run.
int spins() { return spin_layout::lsda ? 2 : 1; }
// nkstot counts the k points of both spins: 8 in a spin-polarized run means 4 per spin.
int kpoints_per_spin() { return kpoint_set::nkstot / spins(); }

// With a single k point nothing is read, and evc is used as it stands in memory. Otherwise evc is
// overwritten by record ik, so after a loop it holds the last one read.
void load_orbitals(int ik) {
  if (kpoint_set::nks <= 1) return;
  auto& evc = wavefunctions_module::evc;
  const long nword = work_buffers::wfc.nword;
  buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, work_buffers::wfc.unit, ik);
}

void report_term(const char* label, double ry) {
  listio::writel(out(), label, 0.5 * ry, " au  =  ", ry, " Ry");
}

}  // namespace

// Returns the terms in Ry, and as side effects overwrites evc and the projectors vkb and, once the
// check has passed, the stored SCF energy terms. It has to run on every process because of the
// sums at its end.
energy_terms casino_energies() {
  namespace ks = kpoint_set;
  namespace bs = band_set;
  const int nspin = spins(), nk = kpoints_per_spin(), nbnd = bs::nbnd, nkb = uspp::nkb;
  const bool gamma = control_flags::gamma_only;
  // A width of zero would be a divisor in the smearing sum below, so it counts as no smearing.
  const bool smearing = bs::smearing_on && bs::degauss > 0.0;
  auto& evc = wavefunctions_module::evc;
  auto& e = es::energy_terms;
  energy_terms t;

  becmod::bec_type becp;
  becmod::allocate_bec_type(nkb, nbnd, becp);
  farray<double, 1> g2kin(std::max(kpoint_basis::npwx, 1));
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  std::vector<cplx> aux(static_cast<std::size_t>(std::max(nnr, 1)));
  const double tpiba2 = cell_base::tpiba2;

  for (int s = 1; s <= nspin; ++s) {
    // Local energy: the density of this spin against the local pseudopotential, in G space.
    for (int ir = 1; ir <= nnr; ++ir) aux[ir - 1] = cplx(es::rho.r_space(ir, s), 0.0);
    // aux is transformed in place: density in real space before, its G components after. It is
    // refilled for each spin, and the contributions of both spins add up in eloc.
    fwfft_x("Dense", std::span<cplx>(aux.data(), nnr), dfft);
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      for (int ig = 1; ig <= gvect::ngm; ++ig) {
        // The bracket below is the real part of conj(sf) * rg; the imaginary parts of G and -G
        // cancel in the full sum.
        const cplx sf = lp::strf(ig, nt), rg = aux[gvect::nl(ig) - 1];
        const double x =
            (sf.real() * rg.real() + sf.imag() * rg.imag()) * lp::vloc(gvect::igtongl(ig), nt);
        t.eloc += x;
        // Counting a term twice stands for its -G partner. The loop starts doubling at
        // first_nonzero_g so that G = 0, its own partner, enters once.
        if (gamma && ig >= gvect::first_nonzero_g) t.eloc += x;  // the -G half not stored
      }
    const double ef = bs::two_fermi ? (s == 1 ? e.fermi_up : e.fermi_down) : e.fermi;
    for (int ikk = 1; ikk <= nk; ++ikk) {
      // Spin 2 follows all k points of spin 1: with nk = 4, the third k point of spin 2 is record
      // 7.
      const int ik = (s - 1) * nk + ikk;
      load_orbitals(ik);
      const int npw = ks::ngk(ik);
      const fview<const int, 1> igk = ks::igk_k.column(ik);
      const std::array<double, 3> xk = {ks::xk(1, ik), ks::xk(2, ik), ks::xk(3, ik)};
      // Projectors depend on k, so they are rebuilt and projected on the orbitals just loaded;
      // becp is valid for this ik alone.
      if (nkb > 0) {
        init_us_2(npw, igk, xk, uspp::vkb.view());
        becmod::calbec(npw, uspp::vkb.view().columns(1, nkb), evc.view(), becp, nbnd);
      }
      if (smearing)
        for (int b = 1; b <= nbnd; ++b)
          t.demet += ks::wk(ik) * bs::degauss *
                     w1gauss((ef - bs::et(b, ik)) / bs::degauss, bs::smearing_kind);
      for (int j = 1; j <= npw; ++j) {
        const int ig = igk(j);
        double q2 = 0.0;
        for (int i = 1; i <= 3; ++i)
          q2 += (xk[i - 1] + gvect::g(i, ig)) * (xk[i - 1] + gvect::g(i, ig));
        // |k + G|^2 comes in units of (2 pi/alat)^2, and tpiba2 turns it into Ry.
        g2kin(j) = q2 * tpiba2;
      }
      for (int b = 1; b <= nbnd; ++b) {
        const double w = bs::wg(b, ik);
        double kin = 0.0;
        for (int j = 1; j <= npw; ++j) kin += std::norm(evc(j, b)) * g2kin(j);
        // The factor 2 restores the -G half of a real orbital. G = 0 needs no exception here
        // because its kinetic energy is zero at the Gamma point.
        t.ek += w * kin * (gamma ? 2.0 : 1.0);
        for (int na = 1; na <= ions_base::nat; ++na) {
          const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), j0 = uspp::indv_ijkb0(na);
          double sum = 0.0;
          // The coupling matrix is taken as symmetric: diagonal terms enter once, and each pair ih
          // < jh once with a factor 2 instead of both orders. j0 is the offset of this atom's
          // projectors in becp.
          for (int ih = 1; ih <= nh; ++ih) {
            if (gamma) {
              const double bi = becp.r(j0 + ih, b);
              sum += uspp::dvan(ih, ih, nt) * bi * bi;
              for (int jh = ih + 1; jh <= nh; ++jh)
                sum += 2.0 * uspp::dvan(ih, jh, nt) * bi * becp.r(j0 + jh, b);
            } else {
              const cplx bi = becp.k(j0 + ih, b);
              sum += uspp::dvan(ih, ih, nt) * std::norm(bi);
              for (int jh = ih + 1; jh <= nh; ++jh)
                sum += 2.0 * uspp::dvan(ih, jh, nt) * (std::conj(bi) * becp.k(j0 + jh, b)).real();
            }
          }
          t.enl += w * sum;
        }
      }
    }
  }
  becmod::deallocate_bec_type(becp);
  // Each term is summed only over the processes that share it out. eloc and ek are partial sums
  // over local G vectors, hence the band-group sum. demet comes from eigenvalues and weights that
  // the processes of a group hold alike, so a group sum would count it once per process.
  mp::mp_sum(t.eloc, mp_bands::bgrp_comm);
  mp::mp_sum(t.ek, mp_bands::bgrp_comm);
  mp::mp_sum(t.ek, mp_pools::pool_cross_comm);
  mp::mp_sum(t.enl, mp_pools::pool_cross_comm);
  mp::mp_sum(t.demet, mp_pools::pool_cross_comm);
  t.eloc *= cell_base::omega;

  t.ewald = ewald(cell_base::alat, ions_base::nat, ions_base::nsp, ions_base::ityp.view(),
                  ions_base::zv, cell_base::at.view(), cell_base::bg.view(), ions_base::tau.view(),
                  cell_base::omega, gvect::g.view(), gvect::gg.view(), gvect::ngm, gvect::gcutm,
                  gvect::first_nonzero_g, gamma, lp::strf.view());

  // Hartree and exchange-correlation of the current density; the potential is built on a copy,
  // so the potential the forces and the next steps use stays as the SCF left it.
  scf::scf_type v;
  scf::scf_type_copy(es::v, v);
  double ehart = 0.0, etxc = 0.0, vtxc = 0.0, eth = 0.0, etotefield = e.sawtooth_field,
         charge = 0.0;
  v_of_rho(es::rho, lp::rho_core.view(), lp::rhog_core.view(), ehart, etxc, vtxc, eth, etotefield,
           charge, v);
  scf::destroy_scf_type(v);
  t.ehart = ehart;
  t.exc = etxc - e.xc_core;
  // The exchange term stays zero while a hybrid functional has not yet switched its exchange on.
  if (funct::dft_is_hybrid() && funct::exx_is_active()) t.exx = 0.5 * exx::exxenergy2();

  t.total = t.exc + t.ek + t.ehart + t.eloc + t.enl + t.ewald + t.demet + t.exx;
  const double escf = e.total;
  // The tolerance is relative: for a total of -100 Ry a difference above 0.0001 Ry stops the run.
  // Both values are printed first.
  if (std::abs(escf - t.total) > std::abs(escf * 1.0e-6)) {
    edit::writef(out(), "(5x,'Etot: ',f15.8,' Ry from TARVEL vs ',f15.8,' Ry from tarvel2casino!')",
                 escf, t.total);
    errore("tarvel2casino", "Mismatch in computed energy", 1);
  }
  // From here the stored SCF terms are replaced by the recomputed ones, which agree in total
  // within the tolerance.
  e.ewald_energy = t.ewald;
  e.hartree = ehart;
  e.xc = etxc;
  e.vxc_rho = vtxc;
  e.smearing = t.demet;
  e.total = t.total;

  listio::writel(out());
  listio::writel(out(), "Energies determined by tarvel2casino tool");
  listio::writel(out(), std::string(37, '-'));
  report_term("Kinetic energy   ", t.ek);
  report_term("Local energy     ", t.eloc);
  report_term("Non-Local energy ", t.enl);
  report_term("Ewald energy     ", t.ewald);
  report_term("xc contribution  ", t.exc);
  report_term("hartree energy   ", t.ehart);
  if (funct::dft_is_hybrid()) report_term("EXX energy       ", t.exx);
  // demet is part of the total in any case and is zero without smearing; only the printed line is
  // left out.
  if (smearing) report_term("Smearing (-TS)   ", t.demet);
  report_term("Total energy     ", t.total);
  listio::writel(out());
  return t;
}

}  // namespace sorvane::casino_export

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace cw = casino_files;

int out_unit() { return io_roles.out_unit; }

// Labels an orbital by 1-based k point, spin and band, so that the output process can name it
// after its coefficients return from another process.
struct orbital_id {
  int k = 0, s = 0, b = 0;
};

// Collects the header values and converts units on the way: energies from Ry to Ha by 0.5, lengths
// from alat to bohr, k vectors from 2 pi/alat to 1/bohr. For a blip file tarvel2blip_init must
// have run, since the grid sizes are taken from its module state.
cw::header_data run_header(const casino_export::energy_terms& en, int n_g, bool single_blips) {
  namespace ib = ions_base;
  const double alat = cell_base::alat, tpiba = cell_base::tpiba;
  const int nspin = spin_layout::lsda ? 2 : 1, nk = kpoint_set::nkstot / nspin;
  const int nbnd = band_set::nbnd, nat = ib::nat;
  cw::header_data h;
  h.title = io_files::title;
  h.ecutwfc = 0.5 * gvecw::ecutwfc;
  h.spin_polarized = spin_layout::lsda;
  h.smearing = band_set::smearing_on && band_set::degauss > 0.0;
  h.etot = 0.5 * en.total;
  h.demet = 0.5 * en.demet;
  h.ek = 0.5 * en.ek;
  h.eloc = 0.5 * en.eloc;
  h.enl = 0.5 * en.enl;
  h.ehart = 0.5 * en.ehart;
  h.ewald = 0.5 * en.ewald;
  h.nelec = static_cast<int>(std::lround(kpoint_set::nelec));
  h.tau = farray<double, 2>(3, std::max(nat, 1));
  for (int na = 1; na <= nat; ++na) {
    // Species numbers count from 1 while atm is indexed from 0, hence the shift.
    h.atomic_numbers.push_back(atomic_number(trim_trailing(ib::atm[ib::ityp(na) - 1])));
    for (int i = 1; i <= 3; ++i) h.tau(i, na) = ib::tau(i, na) * alat;
  }
  h.at = farray<double, 2>(3, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) h.at(i, j) = cell_base::at(i, j) * alat;
  // The count depends on the file: all plane waves of the whole sphere for the plane-wave file,
  // the gathered vectors as stored for blips.
  h.n_gathered_g = n_g;
  h.nk = nk;
  h.nspin = nspin;
  h.nbnd = nbnd;
  h.blipgrid = tarvel2blip::blipgrid;
  h.gamma_only = control_flags::gamma_only;
  h.xk = farray<double, 2>(3, std::max(nk, 1));
  // Only the first nk vectors are copied, as the header holds one set for both spins; the
  // eigenvalues below cover nk * nspin columns.
  for (int k = 1; k <= nk; ++k)
    for (int i = 1; i <= 3; ++i) h.xk(i, k) = kpoint_set::xk(i, k) * tpiba;
  h.et = farray<double, 2>(std::max(nbnd, 1), std::max(nk * nspin, 1));
  for (int kk = 1; kk <= nk * nspin; ++kk)
    for (int b = 1; b <= nbnd; ++b) h.et(b, kk) = 0.5 * band_set::et(b, kk);
  h.single_blips = single_blips;
  return h;
}

void check_write(int ios, const std::string& file) {
  if (ios != 0)
    errore("write_casino_wfn", "cannot write \"" + file + "\": " + file_units::iostat_message(ios),
           ios);
}

// One orbital's blip coefficients: text lines (i slowest, l fastest) or one binary record in
// array order (i fastest), from the real part, the imaginary part or the complex psic.
void write_blip_coefficients(int unit, int part, bool binary, bool single,
                             std::vector<std::byte>& bytes, const std::string& file) {
  namespace tb = tarvel2blip;
  const int n1 = tb::blipgrid[0], n2 = tb::blipgrid[1], n3 = tb::blipgrid[2];
  const long n = static_cast<long>(n1) * n2 * n3;
  // part chooses what is written: 0 the complex value, 1 the real part, 2 the imaginary part. For
  // two real orbitals in one psic, parts 1 and 2 are therefore the first and second orbital. p
  // counts from 0, psic from 1.
  auto value = [&](long p) -> cplx {
    const cplx c = tb::psic(p + 1);
    return part == 1 ? cplx(c.real(), 0.0) : part == 2 ? cplx(c.imag(), 0.0) : c;
  };
  if (!binary) {
    for (int i = 0; i < n1; ++i)
      for (int j = 0; j < n2; ++j)
        for (int l = 0; l < n3; ++l) {
          // The text order differs from the storage order, so the position is computed for each
          // point. On a 24 x 24 x 24 grid the point (1, 2, 3) has p = 1 + 24 * (2 + 24 * 3) =
          // 1777.
          const long p = i + static_cast<long>(n1) * (j + static_cast<long>(n2) * l);
          const cplx c = value(p);
          check_write(part == 0 ? listio::writel(unit, c) : listio::writel(unit, c.real()), file);
        }
    return;
  }
  const long words = n * (part == 0 ? 2 : 1);
  // The size is checked before memory is reserved. A 512^3 grid of complex doubles needs 134217728
  // * 16 = 2147483648 bytes, just above the limit; single precision halves that and fits.
  const std::int64_t size = words * static_cast<std::int64_t>(single ? 4 : 8);
  if (size > cw::max_record_bytes)
    errore("write_casino_wfn",
           "a record of " + std::to_string(size) + " bytes for \"" + file +
               "\" exceeds the 4-byte record-length limit (reduce the blip grid or use "
               "blip_single_prec)",
           1);
  bytes.clear();  // the record's work array, kept from orbital to orbital
  bytes.reserve(static_cast<std::size_t>(size));
  // Appends the bytes of x as they lie in memory, so the record has the number format and byte
  // order of the machine that writes it.
  auto push = [&](const auto& x) {
    const auto* p = reinterpret_cast<const std::byte*>(&x);
    bytes.insert(bytes.end(), p, p + sizeof(x));
  };
  // Storage order, i fastest, with the imaginary part directly after each real part when part is
  // 0.
  for (long p = 0; p < n; ++p) {
    const cplx c = value(p);
    if (single) {
      push(static_cast<float>(c.real()));
      if (part == 0) push(static_cast<float>(c.imag()));
    } else {
      push(c.real());
      if (part == 0) push(c.imag());
    }
  }
  const std::span<const std::byte> items[] = {std::span<const std::byte>(bytes)};
  cw::write_record(unit, items, file);
}

}  // namespace

// Every process of the image calls this with the same arguments; only the output process touches
// the file.
void write_casino_wfn(bool blip, double multiplicity, bool binary_blips, bool single_blips,
                      int n_points_for_test, const std::string& file_suffix) {
  namespace ks = kpoint_set;
  namespace tb = tarvel2blip;
  // The energies come first so that a mismatch stops the run before an existing file is replaced.
  const casino_export::energy_terms en = casino_export::casino_energies();

  const MPI_Comm comm = mp_images::image_comm;
  const int me = mp_images::image_rank, nproc = mp_images::nproc_image;
  const int ionode_id = io_roles.image_io_rank;
  const bool ionode = io_roles.image_io;
  const bool gamma = control_flags::gamma_only;
  const int nspin = spin_layout::lsda ? 2 : 1, nk = ks::nkstot / nspin, nbnd = band_set::nbnd;
  const bool binary = blip && binary_blips;
  auto& evc = wavefunctions_module::evc;

  // 1. The local G vectors some k point uses, in increasing local order.
  const int ngm = gvect::ngm;
  // pos serves twice: first as a 0/1 mark of use, then as the position in the compact local list.
  // With local vectors 2, 5 and 6 in use, pos becomes 1, 2 and 3 there and stays 0 elsewhere.
  // Element 0 is unused because the indices count from 1.
  std::vector<int> pos(static_cast<std::size_t>(ngm) + 1, 0);
  for (int ik = 1; ik <= ks::nks; ++ik)
    for (int j = 1; j <= ks::ngk(ik); ++j) pos[ks::igk_k(j, ik)] = 1;
  int n_local = 0;
  for (int ig = 1; ig <= ngm; ++ig)
    if (pos[ig] != 0) pos[ig] = ++n_local;

  // 2. The file, on the output process.
  std::string dir(trim_trailing(io_files::tmp_dir));
  if (dir.empty() || dir.back() != '/') dir += '/';
  // The name tells the format: prefix "si" at step 7 gives "si.bwfn.data.b1.7" for binary blips
  // and "si.pwfn.data.7" for plane waves.
  const std::string name = std::string(trim_trailing(io_files::prefix)) +
                           (binary ? ".bwfn.data.b1"
                            : blip ? ".bwfn.data"
                                   : ".pwfn.data") +
                           file_suffix;
  const std::string file = dir + name;
  const int unit = binary ? 78 : 77;
  if (ionode) {
    edit::writef(out_unit(), "(a)", "Writing file " + name + " for program CASINO.");
    file_units::open_spec how;
    how.file = file;
    how.status = "replace";
    how.action = "write";
    how.form = binary ? "unformatted" : "formatted";
    const int ios = file_units::open(unit, how);
    if (ios != 0)
      errore("write_casino_wfn", "cannot open \"" + file + "\": " + file_units::iostat_message(ios),
             ios);
    edit::writef(out_unit(), "(a)", "");
  }

  // 3-5. The used G vectors of every process, gathered in rank order.
  const int nloc1 = std::max(n_local, 1);
  farray<double, 2> g_l(3, nloc1);
  farray<int, 2> mill_l(3, nloc1);
  for (int ig = 1; ig <= ngm; ++ig)
    if (pos[ig] != 0) {
      for (int i = 1; i <= 3; ++i) {
        g_l(i, pos[ig]) = gvect::g(i, ig);
        mill_l(i, pos[ig]) = gvect::mill(i, ig);
      }
    }
  std::vector<cplx> evc_l(nloc1);
  std::vector<std::int32_t> ngtot_d(nproc, 0), ngtot_cumsum(nproc, 0);
  mp::mp_gather(static_cast<std::int32_t>(n_local), ngtot_d, ionode_id, comm);
  // The counts go back to every process, because in the blip rounds any process can be the one
  // that assembles an orbital. Counts 3, 5, 2 give displacements 0, 3, 8 and a total of 10.
  mp::mp_bcast(ngtot_d, ionode_id, comm);
  std::int32_t n_gathered_g = 0;
  mp::mp_set_displs(ngtot_d, ngtot_cumsum, n_gathered_g, nproc);
  const int ngg = n_gathered_g, ngg1 = std::max(ngg, 1);
  farray<double, 2> g_g(3, ngg1);
  std::vector<double> g2(ngg1, 0.0);
  // The second buffer is needed only for pairs of real orbitals.
  std::vector<cplx> evc_g(ngg1), evc_g2(blip && gamma ? ngg1 : 0);
  mp::mp_gatherv(g_l, g_g, ngtot_d, ngtot_cumsum, ionode_id, comm);

  // 6-7. Blips: every process sets up the module; plane waves: the order of the file.
  std::vector<int> indx;        // plane waves: order of the written list
  std::vector<int> from;        // plane waves: gathered vector of each written entry
  std::vector<bool> conjugate;  // ... its -G partner (real orbitals)
  farray<double, 2> g_file;     // plane waves: the written vectors (1/bohr)
  int n_file = ngg;             // G vectors of the plane-wave orbitals, the whole sphere
  if (blip) {
    // The gather filled g_g on the output process alone, while the setup needs the same full list
    // everywhere.
    mp::mp_bcast(g_g, ionode_id, comm);
    for (int i = 1; i <= ngg; ++i)
      g2[i - 1] = g_g(1, i) * g_g(1, i) + g_g(2, i) * g_g(2, i) + g_g(3, i) * g_g(3, i);
    // Setup precedes the header, which records the grid sizes chosen here.
    tb::tarvel2blip_init(ngg, fview<const double, 2>(g_g.data(), 3, ngg), multiplicity);
    if (ionode) {
      edit::writef(out_unit(), "(a)",
                   "Blip grid: " + std::to_string(tb::blipgrid[0]) + "x" +
                       std::to_string(tb::blipgrid[1]) + "x" + std::to_string(tb::blipgrid[2]));
      edit::writef(out_unit(), "(a)", "");
    }
  } else {
    // The Miller indices are gathered only to recognize G = 0 exactly by integers.
    farray<int, 2> mill_g(3, ngg1);
    mp::mp_gatherv(mill_l, mill_g, ngtot_d, ngtot_cumsum, ionode_id, comm);
    if (ionode) {
      // The gathered vectors in rank order. With real orbitals only half of the sphere is
      // stored, while CASINO sums its plane waves over the listed vectors alone: the -G half
      // follows as the conjugates, or the orbitals it reads would be neither real nor right.
      for (int i = 1; i <= ngg; ++i) {
        from.push_back(i);
        conjugate.push_back(false);
      }
      // G = 0 is left out because it is its own partner and would be listed twice: 10 gathered
      // vectors including G = 0 become 19 entries.
      if (gamma)
        for (int i = 1; i <= ngg; ++i)
          if (mill_g(1, i) != 0 || mill_g(2, i) != 0 || mill_g(3, i) != 0) {
            from.push_back(i);
            conjugate.push_back(true);
          }
      // Sorted by their lengths in units of 2 pi/alat, as gathered: scaled to 1/bohr, vectors of
      // equal length would differ by rounding and come in another order.
      n_file = static_cast<int>(from.size());
      g_file = farray<double, 2>(3, std::max(n_file, 1));
      farray<double, 2> g_sort(3, std::max(n_file, 1));
      for (int j = 1; j <= n_file; ++j)
        for (int i = 1; i <= 3; ++i) {
          // Negating a zero component gives -0.0; adding 0.0 turns it into +0.0, so no minus sign
          // appears before a zero in the text.
          g_sort(i, j) = (conjugate[j - 1] ? -1.0 : 1.0) * g_g(i, from[j - 1]) + 0.0;
          g_file(i, j) = g_sort(i, j) * cell_base::tpiba + 0.0;
        }
      indx.assign(n_file, 0);
      cw::create_index2(fview<const double, 2>(g_sort.data(), 3, n_file), indx);
    }
  }

  // 8. The head of the file.
  cw::header_data h;
  if (ionode) {
    h = run_header(en, n_file, single_blips);
    cw::write_header(unit, h, blip, binary_blips, file);
    if (!blip) {
      cw::write_gvecs(unit, fview<const double, 2>(g_file.data(), 3, n_file), indx, file);
    } else if (!binary) {
      cw::write_blip_grid_block(unit, tb::blipgrid, file);
    }
    // The text head of the orbital section has no counterpart in the binary file, where the
    // orbital records follow the header directly.
    if (!binary) cw::write_wavefunction_head(unit, nk, file);
  }
  // 9. The rounds below assume the output process is rank 0.
  if (ionode_id != 0) errore("write_casino_wfn", "ionode_id/=0: ", ionode_id);

  // 10. The orbitals, k point by k point, spin by spin, band by band.
  std::vector<cplx> evc_file(blip ? 0 : std::max(n_file, 1));
  // Each process fills both tables itself from the loop counters, so no labels have to be sent.
  std::vector<orbital_id> first(nproc), second(nproc);  // round tables
  std::vector<std::byte> record;                        // one binary orbital record
  const int total = nk * nspin * nbnd;
  int n = 0;
  for (int k = 1; k <= nk; ++k)
    for (int s = 1; s <= nspin; ++s) {
      // Orbitals are stored with all k points of spin 1 first, while the file runs over spins
      // within each k point; kk converts between the two orders.
      const int kk = (s - 1) * nk + k;
      if (ks::nks > 1) {
        const long nword = work_buffers::wfc.nword;
        buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, work_buffers::wfc.unit, kk);
      }
      for (int b = 1; b <= nbnd; ++b, ++n) {
        // Vectors that this k point does not use must be zero; without the clearing they would
        // keep coefficients of an earlier k point.
        std::fill(evc_l.begin(), evc_l.end(), cplx(0.0, 0.0));
        // Coefficients are placed by G vector rather than by plane-wave number, which puts the
        // orbitals of every k point on the one common list.
        for (int j = 1; j <= ks::ngk(kk); ++j) evc_l[pos[ks::igk_k(j, kk)] - 1] = evc(j, b);
        if (!blip) {
          mp::mp_gatherv(evc_l, evc_g, ngtot_d, ngtot_cumsum, ionode_id, comm);
          if (ionode) {
            for (int j = 1; j <= n_file; ++j) {
              // A -G entry takes the conjugate of its stored +G coefficient. evc_file stays in the
              // unsorted order of from; indx gives the written order, as for the G vectors.
              const cplx c = evc_g[from[j - 1] - 1];
              evc_file[j - 1] = conjugate[j - 1] ? std::conj(c) : c;
            }
            cw::write_pwfn_data(unit, h, k, s, b, evc_file, indx, file);
          }
          continue;
        }
        // Blips: the orbital goes to process q of this round.
        const bool first_of_pair = !gamma || n % 2 == 0;
        // Orbitals are dealt out in turn, two at a time when real. With 3 processes and real
        // orbitals, n = 0 and 1 go to process 0, 2 and 3 to 1, 4 and 5 to 2, and n = 6 starts the
        // next round at 0.
        const int q = gamma ? (n / 2) % nproc : n % nproc;
        (first_of_pair ? first : second)[q] = {k, s, b};
        std::vector<cplx>& target = first_of_pair ? evc_g : evc_g2;
        // Process q collects the orbital piece by piece, each landing at the displacement of its
        // sender, so the result has the same order as g_g. A process offers its coefficients only
        // when p is its own rank.
        for (int p = 0; p < nproc; ++p)
          mp::mp_get(std::span<cplx>(target.data() + ngtot_cumsum[p], ngtot_d[p]),
                     std::span<const cplx>(evc_l.data(), me == p ? n_local : 0), me, q, p, 1234,
                     comm);
        // A round is full when the last process has its orbital, or its second one for real
        // orbitals. The final orbital closes a round early, since what has been dealt out must
        // still be written.
        const bool complete = gamma ? (!first_of_pair && q == nproc - 1) : q == nproc - 1;
        const bool last = n + 1 == total;
        if (!complete && !last) continue;
        // Processes 0 to L hold work in this round. With 7 complex orbitals on 3 processes the
        // third round has L = 0.
        const int L = q;
        // An odd number of real orbitals leaves the final one without a partner. Its process must
        // use the single transform, as evc_g2 there still holds an orbital of an earlier round or
        // nothing.
        const bool lone = gamma && last && total % 2 == 1 && me == L;
        // Processes above L skip the transform but still join the loop of fetches below.
        if (me <= L) {
          if (!gamma || lone)
            tb::tarvel2blip_transform(evc_g);
          else
            tb::tarvel2blip_transform2(evc_g, evc_g2);
          if (n_points_for_test > 0)
            blip_accuracy::blip_accuracy_test(
                std::span<const double>(g2.data(), ngg), std::span<const cplx>(evc_g.data(), ngg),
                gamma && !lone ? std::span<const cplx>(evc_g2.data(), ngg)
                               : std::span<const cplx>());
        }
        // Ascending r keeps the file in band order and lets the output process write its own
        // orbital before psic is replaced.
        for (int r = 0; r <= L; ++r) {
          tb::tarvel2blip_get(r, me, ionode_id, comm);
          auto message = [&](const char* kind, const orbital_id& o) {
            if (ionode)
              listio::writel(out_unit(), std::string("Transformed ") + kind + " orbital k=" +
                                             std::to_string(o.k) + ", spin=" + std::to_string(o.s) +
                                             ", band=" + std::to_string(o.b) + " on node " +
                                             std::to_string(r));
          };
          if (!gamma) {
            message("complex", first[r]);
            blip_accuracy::print_overlap(r, 1, me, ionode_id, comm);
            if (ionode) {
              const orbital_id& o = first[r];
              if (!binary) cw::write_bwfn_orbital_head(unit, h, o.k, o.s, o.b, false, file);
              write_blip_coefficients(unit, 0, binary, single_blips, record, file);
            }
          } else {
            message("real", first[r]);
            blip_accuracy::print_overlap(r, 1, me, ionode_id, comm);
            // On the output process norb_psic arrived together with psic and describes process r;
            // elsewhere it is the local value, so two may differ between processes and steers only
            // output.
            const bool two = tb::norb_psic == 2;
            if (two) message("real", second[r]);
            // Called outside the test on two, so that all processes make the same calls whatever
            // their own norb_psic says.
            blip_accuracy::print_overlap(r, 2, me, ionode_id, comm);
            if (ionode) {
              for (int w = 1; w <= (two ? 2 : 1); ++w) {
                const orbital_id& o = w == 1 ? first[r] : second[r];
                if (!binary) cw::write_bwfn_orbital_head(unit, h, o.k, o.s, o.b, true, file);
                // w doubles as the part to write: 1 takes the real part of psic, 2 the imaginary
                // part.
                write_blip_coefficients(unit, w, binary, single_blips, record, file);
              }
            }
          }
        }
      }
    }

  // 11-12. Close the file and free the work data.
  if (ionode) {
    // Buffered output can fail as late as the close, so its status is checked like that of a
    // write.
    const int ios = file_units::close(unit);
    if (ios != 0)
      errore("write_casino_wfn",
             "cannot close \"" + file + "\": " + file_units::iostat_message(ios), ios);
  }
  // Besides freeing the arrays this allows the export of a later step, whose setup would otherwise
  // stop on a module already set up.
  if (blip) tb::tarvel2blip_cleanup();
}

}  // namespace sorvane
