// The dielectric tensor and the field-response output (see dielec.hpp).
#include "phonon/efield/dielec.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>

#include "fft/fft_base.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/phescf.hpp"
#include "phonon/efield/zstar.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
namespace cp = control_ph;
namespace ef = efield_mod;
constexpr double fpi = 4.0 * std::numbers::pi;

// A view, not a copy: writing through it changes efield_mod::epsilon itself, which is how dielec
// stores its result.
fview<double, 2> epsilon_view() { return fview<double, 2>(ef::epsilon.data(), 3, 3); }
}  // namespace

// Overwrites eqv::dvpsi and eqv::dpsi with stored records, so nothing still needed may be in them.
// The records for all three directions and every k point of this pool must already have been
// saved.
void response_to_field_tensor(fview<double, 2> t) {
  t.fill(0.0);
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  const int nksq = qpoint::nksq;
  const long nrow = dvpsi.extent(1);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    const double w = kpoint_set::wk(ikk);
    const int nocc = control_lr::nbnd_occ(ikk);
    for (int i = 1; i <= 3; ++i) {
      // Both buffers number their records with the k point running fastest: with nksq = 10,
      // direction 2 and k point 3 give record 13.
      buffers::get_buffer(std::span<cplx>(dvpsi.data(), dvpsi.size()), units_ph::lrebar,
                          units_ph::iuebar, (i - 1) * nksq + ik);
      for (int j = 1; j <= 3; ++j) {
        buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                            units_ph::iudwf, (j - 1) * nksq + ik);
        for (int n = 1; n <= nocc; ++n) {
          double re = 0.0;
          const cplx* a = &dvpsi(1, n);
          const cplx* b = &dpsi(1, n);
          // The sum runs over the full column length of dvpsi, so both spinor components are
          // covered in one pass; spare rows are included too and add nothing as long as one of the
          // two arrays is zero there. Both arrays must share this column length.
          for (long g = 0; g < nrow; ++g) re += (std::conj(a[g]) * b[g]).real();
          // 4 fpi = 16 pi, the prefactor of the tensor; the weight w belongs to the k point, so it
          // is applied band by band here.
          t(i, j) -= 4.0 * w * fpi / cell_base::omega * re;
        }
      }
    }
  }
  // Plane waves are spread over the band group and k points over the pools, so both sums are
  // needed before t is the full tensor on every process.
  mp::mp_sum(std::span<double>(t.data(), 9), mp_bands::bgrp_comm);
  mp::mp_sum(std::span<double>(t.data(), 9), mp_pools::pool_cross_comm);
  // The rotation comes first because the symmetrization is applied to Cartesian components.
  symme::crys_to_cart(t);
  symme::symmatrix(t);
}

void dielec() {
  // The done_epsil test also protects the stored tensor: a second pass would recompute it from
  // whatever the buffers then hold.
  if (!cp::epsil || ef::done_epsil) return;
  start_clock("dielec");
  auto eps = epsilon_view();
  response_to_field_tensor(eps);
  // Set before summarize_epsilon, which prints nothing while the flag is false.
  ef::done_epsil = true;
  // The vacuum term is added after the symmetrization; the unit matrix is unchanged by any
  // rotation, so the order does not alter the result.
  for (int i = 1; i <= 3; ++i) eps(i, i) += 1.0;
  summarize_epsilon();
  int ierr = 0;
  ph_restart::ph_writefile("tensors", 0, 0, ierr);
  stop_clock("dielec");
}

void summarize_epsilon() {
  if (!ef::done_epsil) return;
  const int o = io_roles.out_unit;
  const auto eps = epsilon_view();
  // lnoloc is tested first, so it decides the header when lrpa is set as well.
  if (cp::lnoloc)
    edit::writef(o, "(/,10x,\"Dielectric constant in cartesian axis (DV_Hxc=0)\",/)");
  else if (cp::lrpa)
    edit::writef(o, "(/,10x,\"RPA dielectric constant in cartesian axis (DV_xc=0)\",/)");
  else
    edit::writef(o, "(/,10x,\"Dielectric constant in cartesian axis \",/)");
  // Each printed line is a column of eps, whereas write_epsilon_and_zeu writes rows.
  for (int j = 1; j <= 3; ++j)
    edit::writef(o, "(10x,\"(\",3f18.9,\" )\")", eps(1, j), eps(2, j), eps(3, j));
  if (cp::lgamma_gamma) {
    const double omega = cell_base::omega;
    // The diagonal uses the Clausius-Mossotti relation, the off-diagonal elements the plain omega
    // eps / (4 pi). With omega = 1000 and eps = 1.3 the diagonal gives 238.73 * 0.3 / 3.3 = 21.7,
    // against 23.9 from the plain form.
    double alpha[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        alpha[i][j] =
            i == j ? 3.0 * omega / fpi * (eps(i + 1, i + 1) - 1.0) / (eps(i + 1, i + 1) + 2.0)
                   : omega * eps(i + 1, j + 1) / fpi;
    edit::writef(o, "(/5x,\"Polarizability (a.u.)^3\",20x,\"Polarizability (A^3)\")");
    for (int i = 0; i < 3; ++i)
      edit::writef(o, "(3f10.2,5x,3f14.4)", alpha[i][0], alpha[i][1], alpha[i][2],
                   alpha[i][0] * bohr3_angs3, alpha[i][1] * bohr3_angs3, alpha[i][2] * bohr3_angs3);
  }
}

void write_epsilon_and_zeu(fview<const double, 3> zstareu, fview<const double, 2> epsilon, int nat,
                           int iudyn) {
  // Only the file section depends on this test; the two summaries at the end are called in every
  // case.
  if (io_roles.image_io && !output::dyn_xml) {
    edit::writef(iudyn, "(/,5x,\"Dielectric Tensor:\",/)");
    for (int i = 1; i <= 3; ++i)
      edit::writef(iudyn, "(3f24.12)", epsilon(i, 1), epsilon(i, 2), epsilon(i, 3));
    // The readers of the file take the charges from the lines after the tensor: charges not
    // computed go there as they stand (zero).
    edit::writef(iudyn, "(/5x, \"Effective Charges E-U: Z_{alpha}{s,beta}\",/)");
    for (int na = 1; na <= nat; ++na) {
      edit::writef(iudyn, "(5x,\"atom # \",i4)", na);
      for (int i = 1; i <= 3; ++i)
        edit::writef(iudyn, "(3f24.12)", zstareu(i, 1, na), zstareu(i, 2, na), zstareu(i, 3, na));
    }
  }
  summarize_epsilon();
  summarize_zeu();
}

void punch_plot_e() {
  if (trim_trailing(output::fildrho).empty()) return;
  const int o = io_roles.out_unit;
  edit::writef(o, "(/5x,\"Calling punch_plot_e\" )");
  edit::writef(o, "(5x,\"Writing on file  \",a)", output::fildrho);
  const auto& d = fft_base::dfft_dense;
  const int nnr = d.nnr, ns = spin_layout::nspin_mag;
  farray<cplx, 3> drho(nnr, ns, 3), cart(nnr, ns, 3);
  // The last argument -1 reads: record j holds the response to the field along lattice direction
  // j, one column per magnetic component.
  for (int j = 1; j <= 3; ++j)
    davcio_drho(fview<cplx, 2>(&drho(1, 1, j), nnr, ns), units_ph::lrdrho, units_ph::iudrho, j, -1);
  cart.fill(cplx{});
  const auto& bg = cell_base::bg;
  // Components along the lattice vectors a_j become Cartesian ones through the reciprocal vectors,
  // since a_i . b_j = 1 for i = j and 0 otherwise in these units.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int is = 1; is <= ns; ++is)
        for (int p = 1; p <= nnr; ++p) cart(p, is, i) += bg(i, j) * drho(p, is, j);
  const long whole = long(d.nr1x) * d.nr2x * d.nr3x;
  const std::string stem = field_drho_stem();
  // Spin-polarized runs add both spin components; all other runs plot component 1 alone, even when
  // nspin_mag is larger.
  const int ncomp = spin_layout::lsda ? 2 : 1;
  farray<double, 1> local(std::max(nnr, 1)), all(whole);
  for (int i = 1; i <= 3; ++i) {
    // The whole name is kept: cut to a fixed length, long names of the three directions would
    // lose their "_e<i>" and all three plots would land in one file.
    const std::string name = stem + "_e" + std::to_string(i);
    const int iu = 4;
    // Only the I/O process opens the file and writes the header; the unit then stays open until
    // the data have been gathered and written below.
    if (io_roles.image_io) {
      file_units::open_spec spec;
      spec.file = name;
      spec.status = "unknown";
      spec.form = "formatted";
      const int ios = file_units::open(iu, spec);
      if (ios != file_units::ios_ok) errore("plotout", "opening file" + name, std::abs(ios));
      file_units::rewind(iu);
      edit::writef(iu, "(a)", fixed_text(cp::title, ph_lengths::title));
      edit::writef(iu, "(8i8)", d.nr1x, d.nr2x, d.nr3x, d.nr1, d.nr2, d.nr3, ions_base::nat,
                   ions_base::nsp);
      edit::writef(iu, "(i6,6f12.8)", cell_base::ibrav, cell_base::celldm[0], cell_base::celldm[1],
                   cell_base::celldm[2], cell_base::celldm[3], cell_base::celldm[4],
                   cell_base::celldm[5]);
      edit::writef(iu, "(3f20.10,i6)", gvect::gcutm, gvecs::dual, gvecw::ecutwfc, -1);
      // The symbol is cut to two characters to fit the a2 field.
      for (int nt = 1; nt <= ions_base::nsp; ++nt)
        edit::writef(iu, "(i4,3x,a2,3x,f5.2)", nt, ions_base::atm[nt - 1].substr(0, 2),
                     ions_base::zv[nt - 1]);
      for (int na = 1; na <= ions_base::nat; ++na)
        edit::writef(iu, "(i4,3x,3f14.10,3x,i2)", na, ions_base::tau(1, na), ions_base::tau(2, na),
                     ions_base::tau(3, na), ions_base::ityp(na));
    }
    // Only the real part of the response is plotted; the imaginary part is dropped here.
    for (int p = 1; p <= nnr; ++p) {
      double v = 0.0;
      for (int is = 1; is <= ncomp; ++is) v += cart(p, is, i).real();
      local(p) = v;
    }
    // The gather is collective, so it must stay outside the image_io tests; inside them the other
    // processes would never join it.
    scatter_mod::gather_real_grid(d, std::span<const double>(local.data(), local.size()),
                                  std::span<double>(all.data(), all.size()));
    if (io_roles.image_io) {
      edit::writef(iu, "(5(1pe17.9))", std::span<const double>(all.data(), all.size()));
      file_units::close(iu);
    }
  }
}

}  // namespace sorvane
