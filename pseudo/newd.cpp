/*
 * Builds the coefficients of the nonlocal pseudopotential for each atom from the bare values, the
 * integrals of the potential with the augmentation functions, and the PAW and Hubbard terms. newd
 * drives the update: the integrals go into uspp::deeq, and a noncollinear run then combines them
 * into the spinor blocks of deeq_nc. compute_deff and compute_deff_nc later subtract the overlap
 * part for one energy, so newd must have run for the current potential before they are called. In
 * noncollinear runs deeq holds charge and magnetization components, not spin channels.
 */
#include "pseudo/newd.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/hubbard_pseudo.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::dfunct {

namespace {

using cplx = std::complex<double>;

// Bare coefficients of every atom, in the layout of the run's spin treatment.
void copy_bare(bool lspinorb) {
  using namespace uspp;
  // Used when there is nothing to integrate. It writes the array that the run's spin treatment
  // reads: deeq_nc for spin-orbit or noncollinear runs, deeq otherwise.
  const int nspin = spin_layout::nspin;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const int nht = uspp_param::nh(nt);
    if (lspinorb) {
      for (int is = 1; is <= nspin; ++is)
        for (int jh = 1; jh <= nht; ++jh)
          for (int ih = 1; ih <= nht; ++ih) deeq_nc(ih, jh, na, is) = dvan_so(ih, jh, is, nt);
    } else if (noncollin_module::noncolin) {
      for (int jh = 1; jh <= nht; ++jh)
        for (int ih = 1; ih <= nht; ++ih) {
          // Blocks 1 to 4 are up-up, up-down, down-up and down-down. The bare potential without
          // spin-orbit does not flip spin, so it fills the two diagonal ones.
          deeq_nc(ih, jh, na, 1) = dvan(ih, jh, nt);
          deeq_nc(ih, jh, na, 2) = 0.0;
          deeq_nc(ih, jh, na, 3) = 0.0;
          deeq_nc(ih, jh, na, 4) = dvan(ih, jh, nt);
        }
    } else {
      for (int is = 1; is <= nspin; ++is)
        for (int jh = 1; jh <= nht; ++jh)
          for (int ih = 1; ih <= nht; ++ih) deeq(ih, jh, na, is) = dvan(ih, jh, nt);
    }
  }
}

// Bare plus integrated terms, collinear: deeq(ih, jh) += dvan(ih, jh), symmetric.
void add_bare_collinear() {
  using namespace uspp;
  // Must run once per update, after the integrals, because it adds in place. Only pairs with jh >=
  // ih are summed and then mirrored, so no element receives the bare term twice.
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const int nht = uspp_param::nh(nt);
    for (int is = 1; is <= spin_layout::nspin; ++is)
      for (int ih = 1; ih <= nht; ++ih)
        for (int jh = ih; jh <= nht; ++jh) {
          deeq(ih, jh, na, is) += dvan(ih, jh, nt);
          deeq(jh, ih, na, is) = deeq(ih, jh, na, is);
        }
  }
}

// Spinor blocks from the charge and magnetization integrals of species without spin-orbit data.
void spinor_blocks(int na, int nt, bool lspinorb) {
  using namespace uspp;
  const int nht = uspp_param::nh(nt);
  const cplx i(0.0, 1.0);
  for (int jh = 1; jh <= nht; ++jh)
    for (int ih = 1; ih <= nht; ++ih) {
      // Even in a spin-orbit run only the spin-diagonal bare blocks are taken here; the
      // off-diagonal ones come purely from the magnetization integrals.
      const cplx b1 = lspinorb ? dvan_so(ih, jh, 1, nt) : cplx(dvan(ih, jh, nt));
      const cplx b4 = lspinorb ? dvan_so(ih, jh, 4, nt) : cplx(dvan(ih, jh, nt));
      const double d1 = deeq(ih, jh, na, 1), d2 = deeq(ih, jh, na, 2);
      const double d3 = deeq(ih, jh, na, 3), d4 = deeq(ih, jh, na, 4);
      // This is d1 + d . sigma written out in the Pauli matrices. With a bare value of 3, d1 = 1
      // and d4 = 0.2, the up-up block is 4.2 and the down-down block 3.8. Without magnetization d2
      // to d4 are zero and the two blocks differ only in their bare parts.
      deeq_nc(ih, jh, na, 1) = b1 + d1 + d4;
      deeq_nc(ih, jh, na, 4) = b4 + d1 - d4;
      deeq_nc(ih, jh, na, 2) = d2 - i * d3;
      deeq_nc(ih, jh, na, 3) = d2 + i * d3;
    }
}

// Spinor blocks of a species with spin-orbit data: the charge and magnetization integrals
// rotated by the spin-orbit coefficients, plus the bare spin-orbit coefficients.
void spin_orbit_blocks(int na, int nt, bool domag) {
  using namespace uspp;
  using spin_orbit::fcoef;
  const int nht = uspp_param::nh(nt);
  const cplx i(0.0, 1.0);
  for (int is1 = 1; is1 <= 2; ++is1)
    for (int is2 = 1; is2 <= 2; ++is2) {
      // Maps the spin pair to the block number: (1,1), (1,2), (2,1), (2,2) become 1, 2, 3, 4, the
      // order used throughout deeq_nc and dvan_so.
      const int ijs = 2 * (is1 - 1) + is2;
      for (int jh = 1; jh <= nht; ++jh)
        for (int ih = 1; ih <= nht; ++ih) {
          cplx s = dvan_so(ih, jh, ijs, nt);
          // The double sum runs over all projector pairs for each output element, so the work
          // grows as the fourth power of nht.
          for (int lh = 1; lh <= nht; ++lh)
            for (int kh = 1; kh <= nht; ++kh) {
              const cplx a11 = fcoef(ih, kh, is1, 1, nt) * fcoef(lh, jh, 1, is2, nt);
              const cplx a22 = fcoef(ih, kh, is1, 2, nt) * fcoef(lh, jh, 2, is2, nt);
              s += deeq(kh, lh, na, 1) * (a11 + a22);
              // A run without magnetization needs only the charge integral; leaving here also
              // saves two coefficient products per term.
              if (!domag) continue;
              const cplx a12 = fcoef(ih, kh, is1, 1, nt) * fcoef(lh, jh, 2, is2, nt);
              const cplx a21 = fcoef(ih, kh, is1, 2, nt) * fcoef(lh, jh, 1, is2, nt);
              // The combinations are the Pauli matrices between the two sets of coefficients: a12
              // + a21 for x, -i (a12 - a21) for y and a11 - a22 for z.
              s += deeq(kh, lh, na, 2) * (a12 + a21) - i * deeq(kh, lh, na, 3) * (a12 - a21) +
                   deeq(kh, lh, na, 4) * (a11 - a22);
            }
          deeq_nc(ih, jh, na, ijs) = s;
        }
    }
}

}  // namespace

// Evaluates omega times the sum over G of conj(Q) V exp(iG.tau) for each projector pair, atom and
// spin component. The potential is transformed once per component, Q is tabulated once per
// species, and all atoms of a species share one matrix product. Each process sums its own G
// vectors, so deq is complete only after the final reduction.
void newq(fview<const double, 2> vr, fview<double, 4> deq, bool skip_vltot, int nspin_mag) {
  using namespace uspp;
  const int nat = ions_base::nat, ngm = gvect::ngm;
  // Every spin component starts from zero: the spinor combination reads all four.
  for (double& x : std::span<double>(deq.data(), static_cast<std::size_t>(deq.size()))) x = 0.0;

  const auto& dfft = fft_base::dfft_dense;
  // At least one row is allocated even when this process holds no G vectors, because BLAS requires
  // a positive leading dimension. The product over zero rows then yields zeros.
  const int nnr = dfft.nnr, ngm1 = std::max(ngm, 1);
  const bool gamma = control_flags::gamma_only;
  const int lmaxq2 = uspp_param::lmaxq * uspp_param::lmaxq;
  farray<double, 2> ylmk0(ngm1, std::max(lmaxq2, 1));
  farray<double, 1> qmod(ngm1);
  ylmr2(lmaxq2, ngm, gvect::g.view(), gvect::gg.view(), ylmk0.view());
  for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(gvect::gg(ig));

  // The potential components in G space.
  farray<cplx, 2> vaux(ngm1, std::max(nspin_mag, 1));
  {
    std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
    const auto& vltot = local_potential::vltot;
    for (int is = 1; is <= nspin_mag; ++is) {
      // With four components, 2 to 4 are magnetization fields and the local potential acts on the
      // charge alone. With two spin channels it belongs in both.
      const bool bare = skip_vltot || (nspin_mag == 4 && is > 1);
      for (int ir = 1; ir <= nnr; ++ir) psic[ir - 1] = bare ? vr(ir, is) : vltot(ir) + vr(ir, is);
      fwfft_x("Dense", std::span<cplx>(psic.data(), nnr), dfft);
      for (int ig = 1; ig <= ngm; ++ig) vaux(ig, is) = psic[gvect::nl(ig) - 1];
    }
  }

  // A Gamma-only run stores half the sphere; each G stands for itself and -G, whose contributions
  // are complex conjugates, so twice the real part gives their sum.
  const double fact = gamma ? 2.0 : 1.0;
  const auto& mill = gvect::mill;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    // Skipped species keep the zeros set above, so their coefficients later reduce to the bare
    // part plus whatever the other terms add.
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    const int nh = uspp_param::nh(nt), nij = nh * (nh + 1) / 2;
    if (nij < 1) continue;
    farray<cplx, 2> qgm(ngm1, nij);
    // Pairs are numbered row by row over the upper triangle: for nh = 3 they are 11, 12, 13, 22,
    // 23, 33. The unpacking loop further down counts k in the same order, and the two must stay in
    // step.
    int ijh = 0;
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh)
        qvan2(ngm, ih, jh, nt, qmod.view(), qgm.column(++ijh), ylmk0.view());
    // Collecting the atoms of the species lets one matrix product treat them together, one column
    // per atom.
    std::vector<int> atoms;
    for (int na = 1; na <= nat; ++na)
      if (ions_base::ityp(na) == nt) atoms.push_back(na);
    const int nab = static_cast<int>(atoms.size());
    if (nab == 0) continue;
    farray<cplx, 2> aux(ngm1, nab);
    farray<double, 2> deeaux(nij, nab);
    for (int is = 1; is <= nspin_mag; ++is) {
      for (int b = 1; b <= nab; ++b) {
        const int na = atoms[b - 1];
        for (int ig = 1; ig <= ngm; ++ig)
          aux(ig, b) = vaux(ig, is) *
                       std::conj(gvect::eigts1(mill(1, ig), na) * gvect::eigts2(mill(2, ig), na) *
                                 gvect::eigts3(mill(3, ig), na));
      }
      // Re(conj(Q) aux) = Re Q Re aux + Im Q Im aux: one real product over 2 ngm rows.
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nij, nab, 2 * ngm, fact,
                  reinterpret_cast<const double*>(qgm.data()), 2 * ngm1,
                  reinterpret_cast<const double*>(aux.data()), 2 * ngm1, 0.0, deeaux.data(), nij);
      // The half sphere of a Gamma-only run counts G = 0 once.
      if (gamma && gvect::first_nonzero_g == 2)
        for (int b = 1; b <= nab; ++b)
          for (int k = 1; k <= nij; ++k) deeaux(k, b) -= qgm(1, k).real() * aux(1, b).real();
      for (int b = 1; b <= nab; ++b) {
        const int na = atoms[b - 1];
        int k = 0;
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = ih; jh <= nh; ++jh) {
            // The integral is symmetric in ih and jh, so the packed value serves both elements.
            // The volume factor is applied here, after the Gamma correction.
            deq(ih, jh, na, is) = cell_base::omega * deeaux(++k, b);
            deq(jh, ih, na, is) = deq(ih, jh, na, is);
          }
      }
    }
  }
  // Spin is the last and slowest index, so the first nspin_mag components form one contiguous
  // stretch that a single reduction covers. Components beyond it are zero on every process and
  // need no sum.
  const long block = deq.extent(1) * deq.extent(2) * deq.extent(3);
  if (block > 0 && nspin_mag > 0)
    mp::mp_sum(fview<double, 1>(deq.data(), block * nspin_mag), mp_bands::bgrp_comm);
}

void add_paw_to_deeq(fview<double, 4> deq, bool okpaw, fview<const double, 3> ddd_paw) {
  if (!okpaw) return;
  // A missing array is an error only when PAW is on; otherwise the function has already returned.
  if (ddd_paw.data() == nullptr) errore("add_paw_to_deeq", "the PAW coefficients are missing", 1);
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!uspp_param::upf(nt).is_paw || uspp_param::nh(nt) < 1) continue;
    for (int is = 1; is <= spin_layout::nspin; ++is)
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        for (int jh = ih; jh <= uspp_param::nh(nt); ++jh) {
          // ijtoh turns the pair into the packed index of ddd_paw. As with the bare term, one
          // triangle is updated and then mirrored, so each element gets the term once.
          deq(ih, jh, na, is) += ddd_paw(uspp::ijtoh(ih, jh, nt), na, is);
          deq(jh, ih, na, is) = deq(ih, jh, na, is);
        }
  }
}

void newd(const newd_inputs& in) {
  // Without augmentation functions the coefficients do not depend on the potential, so the bare
  // ones are copied and no integral is done.
  if (!uspp::okvan) {
    copy_bare(in.lspinorb);
    return;
  }
  start_clock("newd");
  // The real-space and reciprocal-space routes take the same arguments and both deliver the
  // integrals in deeq; the steps below do not depend on which one ran.
  if (in.tqr)
    realus::newq_r(in.v, uspp::deeq.view(), false, in.nspin_mag);
  else
    newq(in.v, uspp::deeq.view(), false, in.nspin_mag);

  const bool noncolin = noncollin_module::noncolin;
  // The PAW term has to enter before the spinor blocks are formed, since those read deeq and would
  // otherwise miss it. In the collinear branch both additions go into deeq itself and their order
  // does not matter.
  if (noncolin) add_paw_to_deeq(uspp::deeq.view(), in.okpaw, in.ddd_paw);
  if (noncolin) {
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      // Species with spin-orbit data need the spin-orbit coefficient tables.
      if (uspp_param::upf(nt).has_so)
        spin_orbit_blocks(na, nt, noncollin_module::domag);
      else
        spinor_blocks(na, nt, in.lspinorb);
    }
  } else {
    add_bare_collinear();
    add_paw_to_deeq(uspp::deeq.view(), in.okpaw, in.ddd_paw);
  }
  if (in.hubbard_pseudo) add_vhub_to_deeq(uspp::deeq.view(), in.hubbard_v_ns);
  stop_clock("newd");
}

void compute_deff(fview<double, 3> deff, double e) {
  using namespace uspp;
  // The spin channel comes from shared state, so active_spin must be set to that of the states
  // being treated before the call.
  const int is = spin_layout::active_spin;
  // The loops run to the largest projector count of all species, so the whole nhm by nhm block of
  // an atom is written even where its species has fewer.
  const int nhm = uspp_param::nh_max;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    for (int jh = 1; jh <= nhm; ++jh)
      for (int ih = 1; ih <= nhm; ++ih)
        deff(ih, jh, na) = deeq(ih, jh, na, is) - (okvan ? e * qq(ih, jh, nt) : 0.0);
  }
}

void compute_deff_nc(fview<cplx, 4> deff, double e, bool lspinorb) {
  using namespace uspp;
  const int nspin = spin_layout::nspin;
  const int npol = noncollin_module::npol;
  const int nhm = uspp_param::nh_max;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    for (int is = 1; is <= nspin; ++is)
      for (int jh = 1; jh <= nhm; ++jh)
        for (int ih = 1; ih <= nhm; ++ih) deff(ih, jh, na, is) = deeq_nc(ih, jh, na, is);
    // Without augmentation there is no overlap term, and the copy made above is already the
    // result.
    if (!okvan) continue;
    if (lspinorb) {
      for (int is = 1; is <= nspin; ++is)
        for (int jh = 1; jh <= nhm; ++jh)
          for (int ih = 1; ih <= nhm; ++ih) deff(ih, jh, na, is) -= e * qq_so(ih, jh, is, nt);
    } else {
      // Without spin-orbit the overlap is diagonal in spin. ijs is advanced before the test so
      // that it counts the skipped pairs too: for npol = 2 the subtraction reaches blocks 1 and 4
      // and leaves 2 and 3 as copied.
      int ijs = 0;
      for (int is = 1; is <= npol; ++is)
        for (int js = 1; js <= npol; ++js) {
          ++ijs;
          if (is != js) continue;
          for (int jh = 1; jh <= nhm; ++jh)
            for (int ih = 1; ih <= nhm; ++ih) deff(ih, jh, na, ijs) -= e * qq(ih, jh, nt);
        }
    }
  }
}

}  // namespace sorvane::dfunct
