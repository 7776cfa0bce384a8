#include "pseudo/newd.hpp"

#include <string>

#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::dfunct {

namespace {

using cplx = std::complex<double>;

void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
}

// Bare coefficients of every atom, in the layout of the run's spin treatment.
void copy_bare(bool lspinorb) {
  using namespace uspp;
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
      const cplx b1 = lspinorb ? dvan_so(ih, jh, 1, nt) : cplx(dvan(ih, jh, nt));
      const cplx b4 = lspinorb ? dvan_so(ih, jh, 4, nt) : cplx(dvan(ih, jh, nt));
      const double d1 = deeq(ih, jh, na, 1), d2 = deeq(ih, jh, na, 2);
      const double d3 = deeq(ih, jh, na, 3), d4 = deeq(ih, jh, na, 4);
      deeq_nc(ih, jh, na, 1) = b1 + d1 + d4;
      deeq_nc(ih, jh, na, 4) = b4 + d1 - d4;
      deeq_nc(ih, jh, na, 2) = d2 - i * d3;
      deeq_nc(ih, jh, na, 3) = d2 + i * d3;
    }
}

}  // namespace

void newq(fview<const double, 2>, fview<double, 4>, bool, int) { not_yet_available("newq"); }

void add_paw_to_deeq(fview<double, 4>, bool okpaw) {
  if (okpaw) not_yet_available("add_paw_to_deeq");
}

void newd(const newd_inputs& in) {
  if (!uspp::okvan) {
    copy_bare(in.lspinorb);
    return;
  }
  start_clock("newd");
  if (in.tqr)
    not_yet_available("newq_r");
  else
    newq(in.v, uspp::deeq.view(), false, in.nspin_mag);

  const bool noncolin = noncollin_module::noncolin;
  if (noncolin) add_paw_to_deeq(uspp::deeq.view(), in.okpaw);
  if (noncolin) {
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      // Species with spin-orbit data need the spin-orbit coefficient tables.
      if (uspp_param::upf(nt).has_so)
        not_yet_available("newd_so");
      else
        spinor_blocks(na, nt, in.lspinorb);
    }
  } else {
    add_bare_collinear();
    add_paw_to_deeq(uspp::deeq.view(), in.okpaw);
  }
  if (in.hubbard_pseudo) not_yet_available("add_vhub_to_deeq");
  stop_clock("newd");
}

void compute_deff(fview<double, 3> deff, double e) {
  using namespace uspp;
  const int is = spin_layout::active_spin;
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
    if (!okvan) continue;
    if (lspinorb) {
      for (int is = 1; is <= nspin; ++is)
        for (int jh = 1; jh <= nhm; ++jh)
          for (int ih = 1; ih <= nhm; ++ih) deff(ih, jh, na, is) -= e * qq_so(ih, jh, is, nt);
    } else {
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
