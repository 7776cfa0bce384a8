// Operations of cubrix that are not built yet: each stops the run with "<name>: not yet
// available" (routine = its name, code 1) when a run reaches it. An operation that lands is
// defined in namespace sorvane under the same name, its entry here removed, and its callers drop
// the "cubrix_pending::".
#pragma once

#include <complex>
#include <span>

#include "phonon_tools/d3_symdyn.hpp"
#include "phonon_tools/d3ionq.hpp"
#include "phonon_tools/d3matrix.hpp"
#include "platform/farray.hpp"

namespace sorvane::cubrix_pending {

// The response steps: wavefunctions, products, matrix elements, local, exchange-correlation,
// core and valence terms.
void d3_init();
void gen_dwfc(int isw);
void gen_dpdvp();
void dpsidvdpsi(int nu);
void dpsidpsidv();
void drhod2v();
void d3vrho();
void d3_valence();
void drho_cc(int iflag);
void d3_exc();
void d3dyn_cc();

// The representation matrices, the Ewald term and the output (declared in d3_symdyn.hpp,
// d3ionq.hpp and d3matrix.hpp, same arguments).
void set_sym_irr(int nat, fview<const double, 2> at, fview<const double, 2> bg,
                 std::span<const double, 3> xq, fview<const int, 3> s, fview<const int, 1> invs,
                 int nsym, fview<const double, 3> rtau, fview<const int, 2> irt,
                 fview<int, 1> small_ops, int& nsymq, bool& minus_q, int& irot_mq,
                 fview<std::complex<double>, 4> irr_mat, fview<std::complex<double>, 3> irr_mat_mq,
                 int npert_max, fview<std::complex<double>, 2> u, fview<const int, 1> npert,
                 int nirr, fview<double, 2> g_ops, std::span<double, 3> g_mq, int iverbosity);
void set_d3irr(int nat, fview<const double, 2> at, fview<const double, 2> bg, fview<const int, 3> s,
               fview<const int, 1> invs, int nsym_q0, fview<const double, 3> rtau,
               fview<const int, 2> irt, fview<int, 1> small_ops,
               fview<std::complex<double>, 4> irr_mat0, int npert_max,
               fview<std::complex<double>, 2> u_q0, fview<const int, 1> npert0, int nirr0,
               int iverbosity);
void d3ionq(int nat, fview<const int, 1> ityp, std::span<const double> zv,
            fview<const double, 2> tau, double alat, double omega, std::span<const double, 3> xq,
            fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> g, int ngm,
            double gcutm, int nmodes, fview<const std::complex<double>, 2> u,
            fview<const std::complex<double>, 2> u_q0, int mode_first, int mode_last,
            fview<const bool, 1> q0mode, fview<std::complex<double>, 3> d3dyn,
            double alpha_start = 2.8);
void d3matrix(fview<std::complex<double>, 3> d3dyn, fview<const std::complex<double>, 2> u,
              fview<const std::complex<double>, 2> u_q0, std::span<const double, 3> xq,
              fview<const int, 3> s, fview<const int, 1> invs, fview<const double, 3> rtau,
              fview<const int, 2> irt, fview<const int, 1> small_ops, fview<const double, 2> at,
              fview<const double, 2> bg, int nsym_q, int nsym_q0, int irot_mq, bool minus_q,
              int mode_first, int mode_last, const d3_structure& cell, int tensor_unit,
              fview<const bool, 1> cart_todo);
void write_aux(int step, fview<const std::complex<double>, 3> d3dyn,
               const std::array<fview<std::complex<double>, 3>, 9>& aux,
               fview<const std::complex<double>, 2> u, fview<const std::complex<double>, 2> u_q0,
               int nat);

}  // namespace sorvane::cubrix_pending
