// The steps inside the k-point and energy loops whose code has not arrived yet: each stops the
// run with "<name>: not yet available".
#pragma once

namespace sorvane::cond_pending {

double transmit(int ik, int ie, bool left_to_right);
void summary_band(int ik, int ie);
void summary_tran_k(int ie);
void summary_tran_tot();
void cond_writefile_init();
void cond_writefile_tran(int ik, int ie, double tk);
void cond_readfile_init();
// The stored transmission of (ik, ie): status 0 read, 1 missing, 2 unreadable.
int cond_readfile_tran(int ik, int ie, double& tk);

}  // namespace sorvane::cond_pending
