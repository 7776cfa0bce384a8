// Operations on the SCF density records: creation by the presence rules, copies and linear
// combinations, the transfers between the full and the mixing form, the mixing metric and the
// mixing history in a work buffer.
#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/fields/add_efield.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane::scf {

namespace {

using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;

// Presence of the optional fields, decided at call time.
bool kinetic_present() { return funct::dft_is_meta() || dispersion::vdw_xdm; }
bool paw_present() { return paw_variables::paw_enabled; }
bool dipole_present() { return extfield::dipfield; }

// At most one of the two flags is true, and both are false without DFT+U. The copy, mixing and
// broadcast routines read these stored flags, whereas the other optional fields are tested afresh
// on each call.
void set_hubbard_flags() {
  has_ns = ldaU::lda_plus_u && spin_layout::nspin != 4;
  has_ns_nc = ldaU::lda_plus_u && spin_layout::nspin == 4;
}

// Sized for the largest Hubbard l in the run: l = 2 gives 5. Species with a smaller l use only the
// leading block.
int hubbard_dim() { return 2 * ldaU::hubbard_lmax + 1; }
// Number of pairs i <= j among nh_max projectors, so 8 projectors need 36 entries.
int becsum_dim() { return uspp_param::nh_max * (uspp_param::nh_max + 1) / 2; }

// Column s of r from the coefficients of column s of g on the dense grid (the -G half filled
// by conjugation in a Gamma-point run).
void to_real_space(const farray<cplx, 2>& g, farray<double, 2>& r, int s) {
  const auto& dfft = fft_base::dfft_dense;
  // Grid places that no G vector maps to must enter the transform as zero, hence the cleared work
  // array.
  std::vector<cplx> psic(static_cast<std::size_t>(dfft.nnr), cplx(0.0, 0.0));
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    // nl and nlm count from 1 while the vector counts from 0.
    psic[static_cast<std::size_t>(gvect::nl(ig) - 1)] = g(ig, s);
    if (control_flags::gamma_only)
      psic[static_cast<std::size_t>(gvect::nlm(ig) - 1)] = std::conj(g(ig, s));
  }
  invfft_x("Dense", psic, dfft);
  // The density is real, so only the real part of the transform is kept.
  for (int i = 1; i <= dfft.nnr; ++i) r(i, s) = psic[static_cast<std::size_t>(i - 1)].real();
}

// Fatal when the element counts differ or y is not allocated. This keeps the raw pointer loop of
// axpy inside both arrays.
template <class T, int R>
void same_shape(const farray<T, R>& x, const farray<T, R>& y, std::string_view routine) {
  if (x.size() != y.size() || !y.allocated()) errore(routine, "records of different shapes", 1);
}

template <class T, int R>
void axpy(double a, const farray<T, R>& x, farray<T, R>& y) {
  same_shape(x, y, "mix_type_axpy");
  const T* px = x.data();
  T* py = y.data();
  for (std::size_t i = 0; i < x.size(); ++i) py[i] += a * px[i];
}

template <class T, int R>
void scal(double a, farray<T, R>& x) {
  for (T& v : x) v *= a;
}

// Sum over ig from the first nonzero G to gf of Re(conj(a) b) [/ gg].
template <class A, class B>
double g_sum(int gf, A&& a, B&& b, bool over_gg) {
  // Starting at the first nonzero G avoids a division by gg = 0, so callers that want the G = 0
  // term add it themselves. The result covers only the coefficients of this process and still has
  // to be summed over the band group.
  double s = 0.0;
  for (int ig = gvect::first_nonzero_g; ig <= gf; ++ig) {
    const double p = std::real(std::conj(a(ig)) * b(ig));
    s += over_gg ? p / gvect::gg(ig) : p;
  }
  return s;
}

// True where the local list begins with G = 0, so that its nonzero vectors start at 2. Callers
// then add the G = 0 term from index 1, and the other processes add nothing.
bool holds_g0() { return gvect::first_nonzero_g == 2; }

// Copies n doubles into or out of the history segment starting at word `start` of length len.
void to_segment(const void* src, std::size_t n, long start, long len) {
  if (static_cast<long>(n) != len)
    errore("davcio_mix_type", "record does not match the history layout", 1);
  auto* buf = reinterpret_cast<double*>(io_buffer->data());
  // Starts count complex words from 1, while the copy works in doubles from 0: start 11 becomes
  // offset 20. The standard lets an array of std::complex<double> be accessed as pairs of doubles.
  std::copy_n(static_cast<const double*>(src), n, buf + 2 * (start - 1));
}
void from_segment(void* dst, std::size_t n, long start, long len) {
  if (static_cast<long>(n) != len)
    errore("davcio_mix_type", "record does not match the history layout", 1);
  const auto* buf = reinterpret_cast<const double*>(io_buffer->data());
  std::copy_n(buf + 2 * (start - 1), n, static_cast<double*>(dst));
}

}  // namespace

void create_scf_type(scf_type& rho, bool without_becsum) try {
  // A record must be destroyed before it can be created again, for instance after the grid
  // dimensions have changed.
  if (rho.r_space.allocated() || rho.g_space.allocated())
    errore("create_scf_type", "record already created", 1);
  const int nnr = fft_base::dfft_dense.nnr, ngm = gvect::ngm, nspin = spin_layout::nspin;
  set_hubbard_flags();
  rho.r_space.allocate(nnr, nspin);
  rho.g_space.allocate(ngm, nspin);
  if (kinetic_present()) {
    rho.kin_r_space.allocate(nnr, nspin);
    rho.kin_g_space.allocate(ngm, nspin);
  } else {
    rho.kin_r_space.allocate(1, 1);
    rho.kin_g_space.allocate(1, 1);
  }
  const int ldim = hubbard_dim(), nat = ions_base::nat;
  if (has_ns) rho.ns.allocate(ldim, ldim, nspin, nat);
  // has_ns_nc is set only when nspin is 4, so the third extent is the four components of the
  // noncollinear form.
  if (has_ns_nc) rho.ns_nc.allocate(ldim, ldim, nspin, nat);
  if (paw_present() && !without_becsum) rho.becsum.allocate(becsum_dim(), nat, nspin);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void destroy_scf_type(scf_type& rho) {
  rho.r_space.deallocate();
  rho.g_space.deallocate();
  rho.kin_r_space.deallocate();
  rho.kin_g_space.deallocate();
  rho.ns.deallocate();
  rho.ns_nc.deallocate();
  rho.becsum.deallocate();
}

void create_mix_type(mix_type& rho) try {
  if (rho.g_space.allocated()) errore("create_mix_type", "record already created", 1);
  const int ngms = gvecs::ngms, nspin = spin_layout::nspin;
  // Refreshed here as well, so that the flags match the current switches whichever kind of record
  // is created first.
  set_hubbard_flags();
  rho.g_space.allocate(ngms, nspin);
  if (kinetic_present()) rho.kin_g_space.allocate(ngms, nspin);
  const int ldim = hubbard_dim(), nat = ions_base::nat;
  if (has_ns) rho.ns.allocate(ldim, ldim, nspin, nat);
  if (has_ns_nc) rho.ns_nc.allocate(ldim, ldim, nspin, nat);
  if (paw_present()) rho.becsum.allocate(becsum_dim(), nat, nspin);
  rho.el_dip = 0.0;
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void destroy_mix_type(mix_type& rho) {
  rho.g_space.deallocate();
  rho.kin_g_space.deallocate();
  rho.ns.deallocate();
  rho.ns_nc.deallocate();
  rho.becsum.deallocate();
}

// The present switches decide what is copied, not the contents of x. Fields that are switched off
// keep whatever y had.
void scf_type_copy(const scf_type& x, scf_type& y) {
  y.r_space = x.r_space;
  y.g_space = x.g_space;
  if (kinetic_present()) {
    y.kin_r_space = x.kin_r_space;
    y.kin_g_space = x.kin_g_space;
  }
  if (has_ns_nc) y.ns_nc = x.ns_nc;
  if (has_ns) y.ns = x.ns;
  if (paw_present()) y.becsum = x.becsum;
}

void mix_type_copy(const mix_type& x, mix_type& y) {
  y.g_space = x.g_space;
  if (kinetic_present()) y.kin_g_space = x.kin_g_space;
  if (has_ns_nc) y.ns_nc = x.ns_nc;
  if (has_ns) y.ns = x.ns;
  if (paw_present()) y.becsum = x.becsum;
  if (dipole_present()) y.el_dip = x.el_dip;
}

// Both records must already have the same fields and sizes, because y is updated in place and not
// reshaped. The dipole is combined with the same factor as the density, so it stays consistent
// with the mixed coefficients.
void mix_type_axpy(double a, const mix_type& x, mix_type& y) {
  axpy(a, x.g_space, y.g_space);
  if (kinetic_present()) axpy(a, x.kin_g_space, y.kin_g_space);
  if (has_ns_nc) axpy(a, x.ns_nc, y.ns_nc);
  if (has_ns) axpy(a, x.ns, y.ns);
  if (paw_present()) axpy(a, x.becsum, y.becsum);
  if (dipole_present()) y.el_dip += a * x.el_dip;
}

void mix_type_scal(double a, mix_type& x) {
  scal(a, x.g_space);
  if (kinetic_present()) scal(a, x.kin_g_space);
  if (has_ns_nc) scal(a, x.ns_nc);
  if (has_ns) scal(a, x.ns);
  if (paw_present()) scal(a, x.becsum);
  if (dipole_present()) x.el_dip *= a;
}

void assign_scf_to_mix_type(const scf_type& s, mix_type& m) {
  const int ngms = gvecs::ngms;
  for (int is = 1; is <= spin_layout::nspin; ++is)
    std::copy_n(&s.g_space(1, is), ngms, &m.g_space(1, is));
  if (kinetic_present())
    for (int is = 1; is <= spin_layout::nspin; ++is)
      std::copy_n(&s.kin_g_space(1, is), ngms, &m.kin_g_space(1, is));
  if (has_ns_nc) m.ns_nc = s.ns_nc;
  if (has_ns) m.ns = s.ns;
  if (paw_present()) m.becsum = s.becsum;
  // The dipole is computed from the real-space density, so s.r_space must agree with s.g_space at
  // the time of the call.
  if (dipole_present())
    m.el_dip =
        compute_el_dip(extfield::emaxpos, extfield::eopreg, extfield::edir, s.r_space.view());
}

void assign_mix_to_scf_type(const mix_type& m, scf_type& s) {
  const int ngms = gvecs::ngms, nspin = spin_layout::nspin;
  for (int is = 1; is <= nspin; ++is) {
    // The copy has to come before the transform, which uses the whole column. Coefficients beyond
    // ngms are left alone, so whatever high_frequency_mixing put there becomes part of the new
    // real-space density. The dipole of m has no counterpart in s and is not carried over.
    std::copy_n(&m.g_space(1, is), ngms, &s.g_space(1, is));
    to_real_space(s.g_space, s.r_space, is);
  }
  if (kinetic_present())
    for (int is = 1; is <= nspin; ++is) {
      std::copy_n(&m.kin_g_space(1, is), ngms, &s.kin_g_space(1, is));
      to_real_space(s.kin_g_space, s.kin_r_space, is);
    }
  if (has_ns_nc) s.ns_nc = m.ns_nc;
  if (has_ns) s.ns = m.ns;
  if (paw_present()) s.becsum = m.becsum;
}

void high_frequency_mixing(scf_type& s_in, const scf_type& s_out, double beta) {
  const int ngms = gvecs::ngms, ngm = gvect::ngm, nspin = spin_layout::nspin;
  auto mix = [&](farray<cplx, 2>& g_in, const farray<cplx, 2>& g_out, farray<double, 2>& r_in) {
    // With equal cut-offs the compact record already holds every coefficient, so nothing is left
    // to mix here and the input is simply cleared.
    if (ngms < ngm) {
      for (int is = 1; is <= nspin; ++is) {
        // Linear step towards the output: 1.0 in, 2.0 out and beta = 0.3 give 1.3.
        for (int ig = 1; ig <= ngm; ++ig) g_in(ig, is) += beta * (g_out(ig, is) - g_in(ig, is));
        // The smooth coefficients are supplied by the compact mixing record, so they are zeroed
        // here. Until assign_mix_to_scf_type fills them in, s_in holds only the high-frequency
        // part, in real space too.
        for (int ig = 1; ig <= ngms; ++ig) g_in(ig, is) = 0.0;
        to_real_space(g_in, r_in, is);
      }
    } else {
      g_in = cplx(0.0, 0.0);
      r_in = 0.0;
    }
  };
  mix(s_in.g_space, s_out.g_space, s_in.r_space);
  if (kinetic_present()) mix(s_in.kin_g_space, s_out.kin_g_space, s_in.kin_r_space);
  if (has_ns_nc) s_in.ns_nc = cplx(0.0, 0.0);
  if (has_ns) s_in.ns = 0.0;
}

double rho_ddot(const mix_type& m1, const mix_type& m2, int gf) {
  const bool gamma = control_flags::gamma_only;
  const int nspin = spin_layout::nspin;
  // Hartree factor 4 pi e2 / G^2 with e2 = 2 in Rydberg units. Dividing by tpiba2 accounts for gg
  // being in units of that square; the factor omega / 2 follows after the spin terms.
  const double fac = 8.0 * pi / cell_base::tpiba2;
  const double mag0 = 2.0 / pi;                    // G = 0 magnetization factor
  const double mag = gamma ? 4.0 / pi : 2.0 / pi;  // G != 0 factor (half sphere doubled)
  const auto& a = m1.g_space;
  const auto& b = m2.g_space;

  double sum = 0.0;
  if (nspin == 2) {
    sum = fac * g_sum(
                    gf, [&](int ig) { return a(ig, 1) + a(ig, 2); },
                    [&](int ig) { return b(ig, 1) + b(ig, 2); }, true);
    // A Gamma-point run stores one of each pair G and -G, and both contribute equally to the sum.
    // The charge term leaves out G = 0, so the whole sum can be doubled.
    if (gamma) sum *= 2.0;
    auto ma = [&](int ig) { return a(ig, 1) - a(ig, 2); };
    auto mb = [&](int ig) { return b(ig, 1) - b(ig, 2); };
    // G = 0 has no partner at -G, so it takes the undoubled factor, and only the process that
    // holds it adds the term.
    if (holds_g0()) sum += mag0 * std::real(std::conj(ma(1)) * mb(1));
    sum += mag * g_sum(gf, ma, mb, false);
  } else {
    sum = fac * g_sum(
                    gf, [&](int ig) { return a(ig, 1); }, [&](int ig) { return b(ig, 1); }, true);
    if (gamma) sum *= 2.0;
    // Without domag the three magnetization columns do not enter the metric.
    if (nspin == 4 && noncollin_module::domag) {
      for (int c = 2; c <= 4; ++c) {
        if (holds_g0()) sum += mag0 * std::real(std::conj(a(1, c)) * b(1, c));
        sum += mag *
               g_sum(
                   gf, [&](int ig) { return a(ig, c); }, [&](int ig) { return b(ig, c); }, false);
      }
    }
  }
  sum *= cell_base::omega * 0.5;
  // This sum must come before the terms below. tauk_ddot returns a value already summed over the
  // band group, and the Hubbard and dipole terms are complete on each process; added earlier, they
  // would be counted once per process.
  mp::mp_sum(sum, mp_bands::bgrp_comm);

  if (funct::dft_is_meta()) sum += tauk_ddot(m1, m2, gf);
  if (ldaU::lda_plus_u) sum += ns_ddot(m1, m2);
  if (dipole_present()) sum += m1.el_dip * m2.el_dip * cell_base::omega / (4.0 * pi);
  return sum;
}

double tauk_ddot(const mix_type& m1, const mix_type& m2, int gf) {
  const int nspin = spin_layout::nspin;
  const auto& a = m1.kin_g_space;
  const auto& b = m2.kin_g_space;
  double sum = 0.0;
  for (int is = 1; is <= nspin; ++is)
    sum += g_sum(
        gf, [&](int ig) { return a(ig, is); }, [&](int ig) { return b(ig, is); }, false);
  // The doubling for the missing half sphere is done before G = 0 is added, because that term must
  // count once.
  if (control_flags::gamma_only) sum *= 2.0;
  if (holds_g0())
    for (int is = 1; is <= nspin; ++is) sum += std::real(std::conj(a(1, is)) * b(1, is));
  sum *= 2.0 / pi;
  if (nspin == 2) sum *= 0.5;
  sum *= cell_base::omega * 0.5;
  mp::mp_sum(sum, mp_bands::bgrp_comm);
  return sum;
}

double ns_ddot(const mix_type& m1, const mix_type& m2) {
  const int nspin = spin_layout::nspin;
  double sum = 0.0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const double u = ldaU::hubbard_u[static_cast<std::size_t>(nt - 1)];
    // An atom with neither U nor alpha is skipped. The sum below is weighted by U alone, so an
    // atom with only alpha set adds zero.
    if (u == 0.0 && ldaU::hubbard_alpha[static_cast<std::size_t>(nt - 1)] == 0.0) continue;
    // Only the block belonging to this species' own l is summed: with l = 2 that is 5 x 5, even
    // where the arrays are 7 x 7 for an f species.
    const int m = 2 * ldaU::hubbard_l[static_cast<std::size_t>(nt - 1)] + 1;
    double s = 0.0;
    if (has_ns_nc) {
      for (int is = 1; is <= 4; ++is)
        for (int j = 1; j <= m; ++j)
          for (int i = 1; i <= m; ++i)
            s += std::real(std::conj(m1.ns_nc(i, j, is, na)) * m2.ns_nc(i, j, is, na));
    } else if (has_ns) {
      for (int is = 1; is <= nspin; ++is)
        for (int j = 1; j <= m; ++j)
          for (int i = 1; i <= m; ++i) s += m1.ns(i, j, is, na) * m2.ns(i, j, is, na);
    }
    sum += 0.5 * u * s;
  }
  // With nspin 1 the single stored block stands for both spins: u = 0.3 and s = 2 give 0.3,
  // doubled to 0.6. No sum over processes follows, so each one must hold the full occupations.
  if (nspin == 1) sum *= 2.0;
  return sum;
}

// Same form as the charge term of rho_ddot, for one plain coefficient vector: G = 0 is left out,
// the half sphere is doubled, and the result is summed over the band group.
double local_tf_ddot(fview<const cplx, 1> a, fview<const cplx, 1> b, int gf) {
  const double fac = 8.0 * pi / cell_base::tpiba2;
  double sum = fac * g_sum(gf, a, b, true) * cell_base::omega * 0.5;
  if (control_flags::gamma_only) sum *= 2.0;
  mp::mp_sum(sum, mp_bands::bgrp_comm);
  return sum;
}

void open_mix_file(int unit, std::string_view extension, bool& exists) try {
  // io_buffer also serves as the open flag, so only one history can be open at a time.
  if (io_buffer) errore("open_mix_file", "mixing history already open", 1);
  const long ngms = gvecs::ngms, nspin = spin_layout::nspin, nat = ions_base::nat;
  const long ldim = hubbard_dim();
  len_rho = 2 * ngms * nspin;
  start_rho = 1;
  len_kin = kinetic_present() ? 2 * ngms * nspin : 0;
  start_kin = 1 + ngms * nspin;
  // The Hubbard flags are those of the last create call, so a record must be created before the
  // history is opened. Complex occupations take two doubles per element.
  len_ldaU = has_ns ? ldim * ldim * nspin * nat : has_ns_nc ? 2 * ldim * ldim * nspin * nat : 0;
  start_ldaU = start_kin + len_kin / 2;
  len_bec = paw_present() ? static_cast<long>(becsum_dim()) * nat * nspin : 0;
  // Rounds an odd number of doubles up to whole words. With ngms = 100, nspin = 1, no kinetic part
  // and 25 Hubbard values, start_ldaU is 101 and start_bec is 114, since 25 doubles need 13 words.
  start_bec = start_ldaU + (len_ldaU + 1) / 2;
  len_dipole = dipole_present() ? 1 : 0;
  start_dipole = start_bec + (len_bec + 1) / 2;
  // The dipole has a whole word to itself, so its length of 1 is added without halving. With no
  // optional segment the record is just ngms * nspin words.
  mix_record_length = start_dipole + len_dipole - 1;

  exists = buffers::open_buffer(unit, extension, mix_record_length, control_flags::disk_level);
  io_buffer.emplace(static_cast<std::size_t>(mix_record_length), cplx(0.0, 0.0));
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void davcio_mix_type(mix_type& m, int unit, int nrec, int flag) {
  if (flag == 0) return;
  if (!io_buffer) errore("davcio_mix_type", "mixing history not open", 1);
  if (flag > 0) {
    // The size is counted in doubles, two per complex coefficient. to_segment stops the run if the
    // record no longer matches the layout fixed when the history was opened.
    to_segment(m.g_space.data(), 2 * m.g_space.size(), start_rho, len_rho);
    if (len_kin > 0) to_segment(m.kin_g_space.data(), 2 * m.kin_g_space.size(), start_kin, len_kin);
    if (has_ns_nc) to_segment(m.ns_nc.data(), 2 * m.ns_nc.size(), start_ldaU, len_ldaU);
    if (has_ns) to_segment(m.ns.data(), m.ns.size(), start_ldaU, len_ldaU);
    if (len_bec > 0) to_segment(m.becsum.data(), m.becsum.size(), start_bec, len_bec);
    // The dipole travels in the real part of its word, and the read below takes it from there.
    if (len_dipole > 0) (*io_buffer)[static_cast<std::size_t>(start_dipole - 1)] = {m.el_dip, 0.0};
    // The record is written only after all its segments are staged, as a single transfer.
    buffers::save_buffer(*io_buffer, mix_record_length, unit, nrec);
  } else {
    // The full record is fetched before any field is unpacked, since each from_segment call reads
    // from io_buffer.
    buffers::get_buffer(*io_buffer, mix_record_length, unit, nrec);
    // m must already be created with the sizes of the current run: the data are copied into its
    // arrays, which are not allocated here.
    from_segment(m.g_space.data(), 2 * m.g_space.size(), start_rho, len_rho);
    if (len_kin > 0)
      from_segment(m.kin_g_space.data(), 2 * m.kin_g_space.size(), start_kin, len_kin);
    if (has_ns_nc) from_segment(m.ns_nc.data(), 2 * m.ns_nc.size(), start_ldaU, len_ldaU);
    if (has_ns) from_segment(m.ns.data(), m.ns.size(), start_ldaU, len_ldaU);
    if (len_bec > 0) from_segment(m.becsum.data(), m.becsum.size(), start_bec, len_bec);
    if (len_dipole > 0) m.el_dip = (*io_buffer)[static_cast<std::size_t>(start_dipole - 1)].real();
  }
}

void close_mix_file(int unit, std::string_view status) {
  if (!io_buffer) errore("close_mix_file", "mixing history not open", 1);
  // Resetting the buffer also clears the open flag, so open_mix_file can be called again, possibly
  // with a different layout.
  io_buffer.reset();
  buffers::close_buffer(unit, status);
}

// Every process of comm must have created rho with the same switches, because each field present
// is a separate collective call and the sequence has to match. Real and reciprocal space are both
// sent, so the receivers need no transform.
void bcast_scf_type(scf_type& rho, int root, MPI_Comm comm) {
  mp::mp_bcast(rho.g_space, root, comm);
  mp::mp_bcast(rho.r_space, root, comm);
  if (kinetic_present()) {
    mp::mp_bcast(rho.kin_g_space, root, comm);
    mp::mp_bcast(rho.kin_r_space, root, comm);
  }
  if (has_ns) mp::mp_bcast(rho.ns, root, comm);
  if (has_ns_nc) mp::mp_bcast(rho.ns_nc, root, comm);
  if (paw_present()) mp::mp_bcast(rho.becsum, root, comm);
}

}  // namespace sorvane::scf
