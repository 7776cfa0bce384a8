/*
 * Holds the settings of the conjugate-gradient minimisation and the states of the previous step,
 * from which cg_update extrapolates a start for the next one. cg_init comes first, since the
 * summary prints the values it stores. allocate_cg must precede cg_update, which stops the run
 * when c0old is missing or too small.
 */
#include "md/cg/cg_module.hpp"

#include <algorithm>
#include <utility>

#include "platform/edit_format.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::cg_module {

void cg_init(bool tcg_in, int maxiter_in, double conv_thr_in, double passop_in,
             int niter_cg_restart_in) {
  // The values are stored before the switch is tested, so they replace the defaults even when tcg
  // is off.
  tcg = tcg_in;
  maxiter = maxiter_in;
  conv_thr = conv_thr_in;
  passop = passop_in;
  niter_cg_restart = niter_cg_restart_in;
  if (!tcg) return;
  if (niter_cg_restart == 0) errore(" cg_init ", " niter_cg_restart must not be 0 ", 1);
  cg_info();
}

void cg_info() {
  if (!tcg) return;
  edit::writef(6,
               "(/,4X,'========================================',"
               "/,4X,'|  CONJUGATE GRADIENT                  |',"
               "/,4X,'========================================',"
               "/,4X,'| iterations   =',I14,'         |',"
               "/,4X,'| conv_thr     =',F14.11,' a.u.    |',"
               "/,4X,'| passop       =',F14.5,' a.u.    |',"
               "/,4X,'| niter_cg_restart =',I4,'      |',"
               "/,4X,'========================================')",
               maxiter, conv_thr, passop, niter_cg_restart);
}

void allocate_cg(int ngw, int nbspx) {
  if (c0old.allocated()) errore(" allocate_cg ", " c0old already allocated ", 1);
  c0old.allocate(std::max(ngw, 0), std::max(nbspx, 0));
}

void deallocate_cg() {
  if (c0old.allocated()) c0old.deallocate();
}

void cg_update(bool first_step, int nfi, fview<std::complex<double>, 2> c0, int nbsp) {
  const long ngw = c0.extent(1);
  if (!c0old.allocated() || c0old.extent(1) < ngw || c0old.extent(2) < nbsp || c0.extent(2) < nbsp)
    errore(" cg_update ", " c0old smaller than the states ", 1);
  if (!first_step && nfi % 10 != 1) {
    for (int j = 1; j <= nbsp; ++j)
      for (long i = 1; i <= ngw; ++i) {
        // After the swap c0old holds the current value and c0 the previous one, so no scratch
        // array is needed. With previous 1.0 and current 1.2, c0 becomes 2 * 1.2 - 1.0 = 1.4 and
        // c0old 1.2. The extrapolated states are in general not orthonormal.
        std::swap(c0(i, j), c0old(i, j));
        c0(i, j) = 2.0 * c0old(i, j) - c0(i, j);
      }
  } else {
    for (int j = 1; j <= nbsp; ++j)
      for (long i = 1; i <= ngw; ++i) c0old(i, j) = c0(i, j);
  }
}

void print_clock_tcg() {
  for (const char* label : {"runcg_uspp", "inner_loop", "rotate", "calcmt", "calcm", "pc2",
                            "pcdaga2", "set_x_minus1", "xminus1", "emass_p_tpa"})
    print_clock(label);
}

}  // namespace sorvane::cg_module
