# Lanczos coefficient files of a model with one transition per direction, as echorec writes them
# (one value per line, complex values as (re,im)): the two-step chain beta_1 = gamma_1 = Omega
# with the projection z on step 2 gives chi(w) = A / (Omega^2 - w^2), A = 2 (spin) norm0 z Omega.
# The three strengths A sum to 6 N_el, so that the absorption obeys the f-sum rule with
# N_el = 8 electrons. Writes model.beta_gamma_z.1, .2 and .3.
BEGIN {
  split("0.30 0.40 0.55", omega, " ")   # transition energies, Ry
  split("24.0 14.4 9.6", strength, " ")  # A of each direction
  spin = 2.0; norm0 = 1.0
  for (d = 1; d <= 3; d++) {
    file = "model.beta_gamma_z." d
    z = strength[d] / (2 * spin * norm0 * omega[d])
    printf " 2\n %.16g\n %.16g\n 10.2\n 265.3\n 8.0\n 1.0\n 1.0\n 1.0\n", norm0, spin > file
    # Step 1: its coupling and no projection; step 2: the projection on its own direction.
    printf " %.16g\n %.16g\n", omega[d], omega[d] > file
    for (j = 1; j <= 3; j++) printf " (0.0,0.0)\n" > file
    printf " 0.0\n 0.0\n" > file
    for (j = 1; j <= 3; j++) printf " (%.16g,0.0)\n", (j == d ? z : 0.0) > file
    close(file)
  }
}
