// lambda: electron-phonon coupling constants, the Eliashberg function and the critical
// temperature from the per-q files "elph.inp_lambda.<iq>" of vibrax. A serial program (no MPI).
//
// Standard input (list-directed unless noted): emax (THz), sigma_a2f (THz), ngauss_a2f; nq; nq
// lines q_x q_y q_z w_q; then, one per q point and read just before its file, the file name
// (the whole line, anything from "!" on dropped); last mu*. Writes "lambda.dat" and
// "alpha2F.dat" in the working directory and the summary on standard output.
//
// Per broadening: lambda = sum_q w_q sum_nu lambda_q(nu) (weights normalized to sum 1);
// alpha2F(e) = sum_q w_q sum_nu lambda_q(nu) omega_nu / 2 delta(e - omega_nu) on 200 points of
// [0, emax]; lambda2 = 2 int alpha2F / e; omega_log = exp(2/lambda2 int alpha2F ln(e) / e) (K);
// T_c = omega_log / 1.2 exp(-1.04 (1 + lambda) / (lambda - mu* (1 + 0.62 lambda))).
// A mode with omega^2 < 0 is left out of alpha2F (with a note); omega_log when lambda2 <= 0 and
// T_c when lambda <= mu* (1 + 0.62 lambda) are reported "undefined", not computed.
//
// Fatal (errore "lambda"): more than 200 q points or none; weights summing to zero; emax or
// sigma_a2f not positive; a file that cannot be opened or read; nsig outside 1..50 ("wrong/too
// many gauss.broad.", 50) or different from the first file's; nmodes outside 1..100; a
// broadening, N(E_F) or E_F that differs from the first file's (code: the q index); a mode line
// out of order ("wrong mode read", the mode).
#pragma once

namespace sorvane {

void lambda_main();

}  // namespace sorvane
