/*
 * Each entry point stops the run at once, without reading its arguments, through one helper that
 * passes the step's name to errore.
 */
#include "transport/pending.hpp"

#include <cstdlib>
#include <string>

#include "runtime/error_handler.hpp"

namespace sorvane::cond_pending {

namespace {

// Marked [[noreturn]] so that callers declared to return a double or an int need no return
// statement.
[[noreturn]] void pending(const char* name) {
  errore(name, std::string(name) + ": not yet available", 1);
  std::abort();  // errore does not return
}

}  // namespace

double transmit(int, int, bool) { pending("transmit"); }
void summary_band(int, int) { pending("summary_band"); }
void summary_tran_k(int) { pending("summary_tran_k"); }
void summary_tran_tot() { pending("summary_tran_tot"); }
void cond_writefile_init() { pending("cond_writefile"); }
void cond_writefile_tran(int, int, double) { pending("cond_writefile"); }
void cond_readfile_init() { pending("cond_readfile"); }
int cond_readfile_tran(int, int, double&) { pending("cond_readfile"); }

}  // namespace sorvane::cond_pending
