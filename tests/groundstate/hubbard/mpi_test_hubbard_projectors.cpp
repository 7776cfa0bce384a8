// Hubbard projectors, occupations and the Hubbard term of H on the band model (an ultrasoft
// species, so S is not the identity): "atomic" is S phi, "norm-atomic" S phi_a / sqrt(phi_a S
// phi_a), "ortho-atomic" S phi O^(-1/2) against a dense LAPACK Loewdin reference with the
// scalar products of phi O^(-1/2) and the projectors the identity; the spin-up and spin-down
// spinors of the noncollinear set; the occupations of S-orthonormal atomic states (a full
// shell: Hermitian, trace = electrons of the shell); vhpsi against the explicit sum over the
// projectors and Hermitian; vhpsi_nc with only the up-up block; the Hubbard term as the
// derivative of the Hubbard energy by the bands (central differences, both DFT+U kinds,
// collinear, noncollinear and at Gamma); the "pseudo" term folded into deeq; "file" projectors
// read back from the buffer.
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hubbard/hubbard_ns.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "groundstate/hubbard/orthoatwfc.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "pseudo/hubbard_pseudo.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "structure/d_matrix.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/band_model.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

// The band model with DFT+U on species 1 (its p shell, as for oxygen) of atom 2.
struct hub_scope {
  explicit hub_scope(bandtest::options o, int kind = 0) {
    bandtest::build(o);
    // The projectors of k point 1 as the run makes them (the projector builders load them too).
    band_operators::load_kpoint(1);
    mp_pools::pool_cross_comm = MPI_COMM_SELF;  // one pool
    uspp_param::upf(1).element = "O";
    uspp_param::upf(2).element = "H";
    ldaU::lda_plus_u = true;
    ldaU::lda_plus_u_kind = kind;
    ldaU::hubbard_u = {};
    ldaU::hubbard_u[0] = 0.31;
    if (kind == 1) ldaU::hubbard_j(1, 1) = 0.04;
    ldaU::u_projection = fixed_text("atomic", 30);
    symm_base::nsym = 1;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) symm_base::s_cart(i, j, 1) = i == j ? 1.0 : 0.0;
    symm_base::t_rev(1) = 0;
    symm_base::atom_map.allocate(symm_base::max_sym, ions_base::nat);
    for (int na = 1; na <= ions_base::nat; ++na) symm_base::atom_map(1, na) = na;
    d_matrix(symm_base::d1.view(), symm_base::d2.view(), symm_base::d3.view());
    init_lda_plus_u(std::vector<std::string>{"O", "H"}, noncollin_module::noncolin);
    basis::wfcU.allocate(long(kpoint_basis::npwx) * noncollin_module::npol, ldaU::nwfc_hub);
  }
  ~hub_scope() {
    ldaU::lda_plus_u = false;
    ldaU::lda_plus_u_kind = 0;
    ldaU::hubbard_u = {};
    ldaU::hubbard_j.fill(0.0);
    ldaU::u_projection = std::string(30, ' ');
    deallocate_ldau(true);
    ldaU::has_hubbard.fill(false);
    ldaU::hubbard_lmax = 0;
    symm_base::atom_map.deallocate();
    scf_state::v.ns.deallocate();
    scf_state::v.ns_nc.deallocate();
    mp_pools::pool_cross_comm = MPI_COMM_NULL;
    bandtest::release();
  }
  hub_scope(const hub_scope&) = delete;
  hub_scope& operator=(const hub_scope&) = delete;
};

bandtest::options model(bool gamma = false, bool noncolin = false, MPI_Comm comm = MPI_COMM_SELF) {
  bandtest::options o;
  o.model.gamma = gamma;
  o.model.noncolin = noncolin;
  o.model.comm = comm;
  o.nbnd = 6;
  return o;
}

// The atomic wavefunctions of k point 1 as (npwx npol, natomwfc).
farray<cplx, 2> atomic_functions() {
  const int npwx = kpoint_basis::npwx, natw = band_set::natomwfc;
  farray<cplx, 2> w(long(npwx) * noncollin_module::npol, natw);
  if (noncollin_module::noncolin)
    atomic_wfc_nc_updown(1, w.view());
  else
    atomic_wfc(1, fview<cplx, 3>(w.data(), npwx, 1, natw));
  return w;
}

// <a_i|b_j> over the plane waves of the k point (both spinor components), summed over comm.
farray<cplx, 2> overlaps(const farray<cplx, 2>& a, const farray<cplx, 2>& b, MPI_Comm comm) {
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw, npol = noncollin_module::npol;
  farray<cplx, 2> o(a.extent(2), b.extent(2));
  for (long i = 1; i <= a.extent(2); ++i)
    for (long j = 1; j <= b.extent(2); ++j) {
      cplx s = 0.0;
      for (int c = 0; c < npol; ++c)
        for (int g = 1; g <= npw; ++g) s += std::conj(a(c * lda + g, i)) * b(c * lda + g, j);
      o(i, j) = s;
    }
  mp::mp_sum(o, comm);
  return o;
}

double max_abs(const farray<cplx, 2>& a) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a.data()[i]));
  return m;
}

// Column c of a (first npw rows of each component) against column d of b.
double column_difference(const farray<cplx, 2>& a, int c, const farray<cplx, 2>& b, int d) {
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  double w = 0.0;
  for (int s = 0; s < noncollin_module::npol; ++s)
    for (int g = 1; g <= npw; ++g) w = std::max(w, std::abs(a(s * lda + g, c) - b(s * lda + g, d)));
  return w;
}

// O^(-1/2) of a Hermitian positive matrix by LAPACK.
farray<cplx, 2> inverse_sqrt(const farray<cplx, 2>& O) {
  const int n = static_cast<int>(O.extent(1));
  farray<cplx, 2> v = O, r(n, n);
  std::vector<double> e(n);
  EXPECT_EQ(LAPACKE_zheev(LAPACK_COL_MAJOR, 'V', 'U', n,
                          reinterpret_cast<lapack_complex_double*>(v.data()), n, e.data()),
            0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      cplx s = 0.0;
      for (int k = 1; k <= n; ++k) s += v(i, k) * std::conj(v(j, k)) / std::sqrt(e[k - 1]);
      r(i, j) = s;
    }
  return r;
}

}  // namespace

TEST(HubbardProjectors, KindsAgainstDenseReferences) {
  hub_scope scope(model());
  const int natw = band_set::natomwfc, off = ldaU::atwfc_offset(2);
  EXPECT_EQ(ldaU::nwfc_hub, 3);
  EXPECT_EQ(ldaU::hubwfc_offset(2), 0);
  const farray<cplx, 2> phi = atomic_functions();
  const farray<cplx, 2> sphi = hamtest::dense_apply(phi, natw, true);
  const farray<cplx, 2> O = overlaps(phi, sphi, MPI_COMM_SELF);
  const double scale = max_abs(sphi);

  for (const char* kind : {"atomic", "norm-atomic", "ortho-atomic"}) {
    SCOPED_TRACE(kind);
    ldaU::u_projection = fixed_text(kind, 30);
    std::string text;
    {
      capture_unit6 out;
      orthouwfc();
      text = out.text();
    }
    const std::string k(kind);
    if (io_roles.image_io) {
      const char* line =
          k == "atomic"        ? " Atomic wfc used for LDA+U Projector are NOT orthogonalized"
          : k == "norm-atomic" ? " Atomic wfc used for LDA+U Projector are normalized but NOT "
                                 "orthogonalized"
                               : " Atomic wfc used for LDA+U Projector are orthogonalized";
      EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    const auto& P = basis::wfcU;
    farray<cplx, 2> expected(P.extent(1), natw);
    if (k == "atomic") {
      expected = sphi;
    } else if (k == "norm-atomic") {
      for (int a = 1; a <= natw; ++a)
        for (long r = 1; r <= P.extent(1); ++r)
          expected(r, a) = sphi(r, a) / std::sqrt(O(a, a).real());
    } else {
      const farray<cplx, 2> X = inverse_sqrt(O);
      for (int a = 1; a <= natw; ++a)
        for (long r = 1; r <= P.extent(1); ++r) {
          cplx s = 0.0;
          for (int b = 1; b <= natw; ++b) s += sphi(r, b) * X(b, a);
          expected(r, a) = s;
        }
      // phi' = phi O^(-1/2): <phi'_a|P_m> = delta over all atomic states.
      farray<cplx, 2> phip(P.extent(1), natw);
      for (int a = 1; a <= natw; ++a)
        for (long r = 1; r <= P.extent(1); ++r) {
          cplx s = 0.0;
          for (int b = 1; b <= natw; ++b) s += phi(r, b) * X(b, a);
          phip(r, a) = s;
        }
      const farray<cplx, 2> id = overlaps(phip, P, MPI_COMM_SELF);
      for (int a = 1; a <= natw; ++a)
        for (int m = 1; m <= 3; ++m)
          EXPECT_NEAR(std::abs(id(a, m) - (a == off + m ? 1.0 : 0.0)), 0.0, 1e-12);
    }
    for (int m = 1; m <= 3; ++m)
      EXPECT_LT(column_difference(P, m, expected, off + m), 1e-12 * scale) << m;
    if (k == "norm-atomic") {
      const farray<cplx, 2> pp = overlaps(phi, P, MPI_COMM_SELF);
      for (int m = 1; m <= 3; ++m)
        EXPECT_NEAR(std::abs(pp(off + m, m) / std::sqrt(O(off + m, off + m).real()) - 1.0), 0.0,
                    1e-12);
    }
  }

  // "pseudo": only the message.
  ldaU::u_projection = fixed_text("pseudo", 30);
  basis::wfcU.fill(cplx(7.0));
  {
    capture_unit6 out;
    orthouwfc();
    if (io_roles.image_io) {
      EXPECT_NE(out.text().find(" Beta functions used for LDA+U Projector"), std::string::npos);
    }
  }
  EXPECT_EQ(basis::wfcU(1, 1), cplx(7.0));
  ldaU::u_projection = fixed_text("ortho", 30);
  {
    capture_unit6 out;
    const auto info = stop_of([] { orthouwfc(); });
    EXPECT_EQ(info.routine, "orthoatwfc");
    EXPECT_EQ(info.message, " this U_projection_type is not valid");
  }
}

TEST(HubbardProjectors, GammaOnlyRunsTakeOnlyPlainProjectors) {
  hub_scope scope(model(true));
  for (const char* kind : {"ortho-atomic", "norm-atomic"}) {
    ldaU::u_projection = fixed_text(kind, 30);
    capture_unit6 out;
    const auto info = stop_of([] { orthouwfc(); });
    EXPECT_EQ(info.routine, "orthoatwfc");
    EXPECT_EQ(info.message, "Gamma-only calculation for this case not implemented");
  }
}

// Noncollinear: each atomic function gives 2l+1 pure spin-up spinors, then the same spatial
// parts as pure spin-down ones; the Hubbard shell takes both halves.
TEST(HubbardProjectors, NoncollinearUpDownSpinors) {
  hub_scope scope(model(false, true), 1);
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  const farray<cplx, 2> w = atomic_functions();
  EXPECT_EQ(ldaU::nwfc_hub, 6);
  // Atom 2 (s then p): its p states start after 2 (atom 1) + ... in spinor units.
  const int off = ldaU::atwfc_offset(2);
  double cross = 0.0, same = 0.0, norm = 0.0;
  for (int m = 1; m <= 3; ++m)
    for (int g = 1; g <= npw; ++g) {
      cross = std::max({cross, std::abs(w(lda + g, off + m)), std::abs(w(g, off + 3 + m))});
      same = std::max(same, std::abs(w(g, off + m) - w(lda + g, off + 3 + m)));
      norm = std::max(norm, std::abs(w(g, off + m)));
    }
  EXPECT_EQ(cross, 0.0);
  EXPECT_EQ(same, 0.0);
  EXPECT_GT(norm, 1e-3);
  orthouwfc();
  const farray<cplx, 2> sw = hamtest::dense_apply(w, band_set::natomwfc, true);
  for (int m = 1; m <= 6; ++m) EXPECT_LT(column_difference(basis::wfcU, m, sw, off + m), 1e-12);
}

// Bands that are the S-orthonormal atomic states, all filled: the Hubbard shell is full, its
// matrix the identity of each spin (trace 6 electrons for p), and the same through two k points
// of the pool (projectors from the "hub" buffer).
TEST(HubbardOccupations, FullShellOfOrthonormalAtomicStates) {
  for (int nk : {1, 2}) {
    SCOPED_TRACE(nk);
    auto o = model();
    if (nk == 2) o.kpoints = {{0.13, -0.07, 0.21}, {0.13, -0.07, 0.21}};
    o.nbnd = 8;
    hub_scope scope(o);
    ldaU::u_projection = fixed_text("ortho-atomic", 30);
    const auto& hub = work_buffers::hub;
    if (nk == 2) {
      work_buffers::hub.nword = basis::wfcU.size();
      buffers::open_buffer(hub.unit, hub.extension, hub.nword, 0);
      work_buffers::wfc.nword = wavefunctions_module::evc.size();
      buffers::open_buffer(work_buffers::wfc.unit, work_buffers::wfc.extension,
                           work_buffers::wfc.nword, 0);
      work_buffers::wfc.opened = true;
    }
    {
      capture_unit6 out;
      orthouwfc();
    }
    const int natw = band_set::natomwfc;
    ASSERT_EQ(natw, 8);
    const farray<cplx, 2> phi = atomic_functions();
    const farray<cplx, 2> O = overlaps(phi, hamtest::dense_apply(phi, natw, true), MPI_COMM_SELF);
    const farray<cplx, 2> X = inverse_sqrt(O);
    auto& evc = wavefunctions_module::evc;
    evc.fill(cplx(0.0));
    for (int b = 1; b <= natw; ++b)
      for (long r = 1; r <= evc.extent(1); ++r) {
        cplx s = 0.0;
        for (int a = 1; a <= natw; ++a) s += phi(r, a) * X(a, b);
        evc(r, b) = s;
      }
    for (int ik = 1; ik <= nk; ++ik) {
      for (int b = 1; b <= 8; ++b) band_set::wg(b, ik) = 2.0 / nk;
      if (nk == 2)
        buffers::save_buffer(std::span<const cplx>(evc.data(), evc.size()), work_buffers::wfc.nword,
                             work_buffers::wfc.unit, ik);
    }
    farray<double, 4> ns(3, 3, 1, 3);
    new_ns(ns);
    double trace = 0.0;
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        EXPECT_NEAR(ns(a, b, 1, 2), a == b ? 1.0 : 0.0, 1e-12);
        EXPECT_EQ(ns(a, b, 1, 2), ns(b, a, 1, 2));
        EXPECT_EQ(ns(a, b, 1, 1), 0.0);  // atoms without the correction
      }
    for (int m = 1; m <= 3; ++m) trace += 2.0 * ns(m, m, 1, 2);
    EXPECT_NEAR(trace, 6.0, 1e-12);
    if (nk == 2) {
      buffers::close_buffer(hub.unit, "delete");
    }
  }
}

namespace {

// Random symmetric potential matrices of the Hubbard atom (other atoms zero).
void potential_matrices(int nspin) {
  auto& v = scf_state::v.ns;
  v.allocate(3, 3, nspin, ions_base::nat);
  for (int is = 1; is <= nspin; ++is)
    for (int a = 1; a <= 3; ++a)
      for (int b = a; b <= 3; ++b)
        v(a, b, is, 2) = v(b, a, is, 2) =
            0.1 * std::cos(1.7 * a + 0.9 * b + is) + (a == b ? 0.2 : 0);
}

}  // namespace

TEST(HubbardOperator, VhpsiIsTheExplicitSumAndHermitian) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    hub_scope scope(model(gamma, false, MPI_COMM_WORLD));
    {
      capture_unit6 out;
      orthouwfc();
    }
    potential_matrices(1);
    const int lda = kpoint_basis::npwx, n = kpoint_basis::npw, m = 4;
    const farray<cplx, 2> psi = hamtest::make_bands(m);
    farray<cplx, 2> hpsi(psi.extent(1), m);
    vhpsi(lda, n, m, psi.view(), hpsi.view());
    // Explicit: sum over m1, m2 of P_m1 V(m1, m2) <P_m2|psi>; at Gamma <P|psi> is real, the
    // stored half counted twice except G = 0.
    const auto& P = basis::wfcU;
    farray<cplx, 2> proj = overlaps(P, psi, MPI_COMM_SELF);
    if (gamma) {
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= m; ++b) {
          cplx s = 0.0;
          for (int g = 1; g <= n; ++g)
            s += (gvect::first_nonzero_g == 2 && g == 1 ? 1.0 : 2.0) * std::conj(P(g, a)) *
                 psi(g, b);
          proj(a, b) = s.real();
        }
    }
    mp::mp_sum(proj, MPI_COMM_WORLD);
    farray<cplx, 2> ref(psi.extent(1), m);
    const auto& V = scf_state::v.ns;
    for (int b = 1; b <= m; ++b)
      for (int g = 1; g <= n; ++g) {
        cplx s = 0.0;
        for (int a = 1; a <= 3; ++a)
          for (int c = 1; c <= 3; ++c) s += P(g, a) * V(a, c, 1, 2) * proj(c, b);
        ref(g, b) = s;
      }
    EXPECT_LT(hamtest::max_difference(hpsi, ref, m), 1e-12);
    if (!gamma) {
      const farray<cplx, 2> h = overlaps(psi, hpsi, MPI_COMM_WORLD);
      for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= m; ++j)
          EXPECT_NEAR(std::abs(h(i, j) - std::conj(h(j, i))), 0.0, 1e-13);
      EXPECT_GT(max_abs(h), 1e-3);
    }
    // No Hubbard species: hpsi unchanged.
    ldaU::has_hubbard.fill(false);
    farray<cplx, 2> same = hpsi;
    vhpsi(lda, n, m, psi.view(), same.view());
    EXPECT_EQ(hamtest::max_difference(same, hpsi, m), 0.0);
  }
}

TEST(HubbardOperator, NoncollinearUpUpBlockActsOnSpinUpOnly) {
  hub_scope scope(model(false, true, MPI_COMM_WORLD), 1);
  {
    capture_unit6 out;
    orthouwfc();
  }
  auto& v = scf_state::v.ns_nc;
  v.allocate(3, 3, 4, ions_base::nat);
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) v(a, b, 1, 2) = 0.1 * (a + b) + (a == b ? 0.3 : 0.0);
  const int lda = kpoint_basis::npwx, n = kpoint_basis::npw, m = 3;
  const farray<cplx, 2> psi = hamtest::make_bands(m);
  farray<cplx, 2> hpsi(psi.extent(1), m);
  vhpsi_nc(lda, n, m, psi.view(), hpsi.view());
  double up = 0.0, down = 0.0;
  for (int b = 1; b <= m; ++b)
    for (int g = 1; g <= n; ++g) {
      up = std::max(up, std::abs(hpsi(g, b)));
      down = std::max(down, std::abs(hpsi(lda + g, b)));
    }
  mp::mp_max(up, MPI_COMM_WORLD);
  EXPECT_GT(up, 1e-4);
  EXPECT_EQ(down, 0.0);
}

namespace {

// E_Hub of the occupations the bands in evc give.
double hubbard_energy() {
  const std::vector<int> shells{1, -1};
  double e = 0.0;
  if (noncollin_module::noncolin) {
    farray<cplx, 4> ns(3, 3, 4, ions_base::nat), v;
    new_ns_nc(ns);
    v_hubbard_nc(ns, v, e, shells);
  } else {
    farray<double, 4> ns(3, 3, 1, ions_base::nat), v;
    new_ns(ns);
    v_hubbard(ns, v, e, shells);
  }
  return e;
}

}  // namespace

// dE_Hub = 2 f Re <dpsi|V_Hub psi> for a change of one band at fixed projectors.
TEST(HubbardOperator, HubbardTermIsTheDerivativeOfTheHubbardEnergy) {
  struct fd_case {
    const char* name;
    int kind;
    bool noncolin;
    bool gamma;
  };
  const fd_case cases[] = {{"simplified", 0, false, false},
                           {"full", 1, false, false},
                           {"full noncollinear", 1, true, false},
                           {"simplified at Gamma", 0, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub_scope scope(model(c.gamma, c.noncolin, MPI_COMM_WORLD), c.kind);
    if (c.kind == 0) ldaU::hubbard_j0[0] = 0.0;
    ldaU::u_projection = fixed_text(c.gamma ? "atomic" : "ortho-atomic", 30);
    {
      capture_unit6 out;
      orthouwfc();
    }
    auto& evc = wavefunctions_module::evc;
    const int nbnd = band_set::nbnd, lda = kpoint_basis::npwx, n = kpoint_basis::npw;
    evc = hamtest::make_bands(nbnd);
    for (int b = 1; b <= nbnd; ++b) band_set::wg(b, 1) = b <= 4 ? 2.0 - 0.3 * b : 0.0;
    if (c.noncolin)
      for (int b = 1; b <= nbnd; ++b) band_set::wg(b, 1) *= 0.5;
    // The potential of the present occupations in scf_state::v.
    const std::vector<int> shells{1, -1};
    double e0 = 0.0;
    if (c.noncolin) {
      farray<cplx, 4> ns(3, 3, 4, ions_base::nat);
      new_ns_nc(ns);
      v_hubbard_nc(ns, scf_state::v.ns_nc, e0, shells);
    } else {
      farray<double, 4> ns(3, 3, 1, ions_base::nat);
      new_ns(ns);
      v_hubbard(ns, scf_state::v.ns, e0, shells);
    }
    const int band = 2;
    const farray<cplx, 2> dpsi = hamtest::make_bands(1, 11);
    farray<cplx, 2> hpsi(evc.extent(1), 1);
    farray<cplx, 2> psi_b(evc.extent(1), 1);
    for (long r = 1; r <= evc.extent(1); ++r) psi_b(r, 1) = evc(r, band);
    if (c.noncolin)
      vhpsi_nc(lda, n, 1, psi_b.view(), hpsi.view());
    else
      vhpsi(lda, n, 1, psi_b.view(), hpsi.view());
    // At Gamma the bands are real: the stored half counts twice, G = 0 once.
    double dot = overlaps(dpsi, hpsi, MPI_COMM_SELF)(1, 1).real();
    if (c.gamma) {
      dot *= 2.0;
      if (gvect::first_nonzero_g == 2) dot -= (std::conj(dpsi(1, 1)) * hpsi(1, 1)).real();
    }
    mp::mp_sum(dot, MPI_COMM_WORLD);
    const double analytic = 2.0 * band_set::wg(band, 1) * dot;
    const farray<cplx, 2> saved = evc;
    auto energy_at = [&](double t) {
      evc = saved;
      for (long r = 1; r <= evc.extent(1); ++r) evc(r, band) += t * dpsi(r, 1);
      return hubbard_energy();
    };
    const double h = 1e-4;
    const double fd = (energy_at(h) - energy_at(-h)) / (2.0 * h);
    EXPECT_NEAR(fd, analytic, 1e-6 * std::abs(analytic)) << fd << " " << analytic;
    EXPECT_GT(std::abs(analytic), 1e-6);
  }
}

// deeq gains q_ae^T V q_ae on the Hubbard atom, stays symmetric, other atoms unchanged.
TEST(HubbardOperator, PseudoProjectionFoldsIntoDeeq) {
  hub_scope scope(model());
  const int nhm = uspp_param::nh_max, nat = ions_base::nat;
  ldaU::q_ae.allocate(ldaU::nwfc_hub, nhm, nat);
  for (int w = 1; w <= 3; ++w)
    for (int ih = 1; ih <= nhm; ++ih) ldaU::q_ae(w, ih, 2) = std::sin(1.1 * w + 0.4 * ih);
  potential_matrices(1);
  farray<double, 4> deeq(nhm, nhm, nat, 1);
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= nhm; ++i)
      for (int j = i; j <= nhm; ++j)
        deeq(i, j, na, 1) = deeq(j, i, na, 1) = 0.01 * (i + 2 * j + na);
  const farray<double, 4> before = deeq;
  add_vhub_to_deeq(deeq.view(), scf_state::v.ns.view());
  const int nh = uspp_param::nh(1);
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= nhm; ++i)
      for (int j = 1; j <= nhm; ++j) {
        EXPECT_EQ(deeq(i, j, na, 1), deeq(j, i, na, 1));
        double add = 0.0;
        if (na == 2 && i <= nh && j <= nh)
          for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= 3; ++b)
              add += ldaU::q_ae(a, i, 2) * scf_state::v.ns(a, b, 1, 2) * ldaU::q_ae(b, j, 2);
        EXPECT_NEAR(deeq(i, j, na, 1), before(i, j, na, 1) + add, 1e-14);
      }
}

// "file": the projectors of an earlier run read back from the "hub" buffer.
TEST(HubbardProjectors, FileProjectorsReadFromTheBuffer) {
  hub_scope scope(model());
  const auto& hub = work_buffers::hub;
  work_buffers::hub.nword = static_cast<long>(basis::wfcU.size());
  buffers::open_buffer(hub.unit, hub.extension, hub.nword, 0);
  farray<cplx, 2> saved(basis::wfcU.extent(1), basis::wfcU.extent(2));
  for (std::size_t i = 0; i < saved.size(); ++i)
    saved.data()[i] = cplx(std::cos(0.3 * i), std::sin(0.7 * i));
  buffers::save_buffer(std::span<const cplx>(saved.data(), saved.size()), hub.nword, hub.unit, 1);
  ldaU::u_projection = fixed_text("file", 30);
  {
    capture_unit6 out;
    orthouwfc();
    if (io_roles.image_io) {
      EXPECT_NE(out.text().find(" LDA+U Projector read from file "), std::string::npos);
    }
  }
  for (std::size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(basis::wfcU.data()[i], saved.data()[i]);
  buffers::close_buffer(hub.unit, "delete");
}
