# An absorption save file (version 2) of two k points whose Lanczos chains are constant,
# a(k) = 0.3 Ry and b(k) = 0.2 Ry for 30 steps, with starting-vector norms 1.0 and 0.8. Closed by
# the terminator, such a chain is a band of width 4b: its continued fraction is the semicircle
# sqrt(4 b^2 - (E - a)^2) / (2 b^2). Carbon K edge (284.2 eV), Fermi level 0 eV.
BEGIN {
  n = 30; a = 0.3; b = 0.2
  file = "xanes.sav"
  printf "# save_file_version=%8d\n", 2 > file
  printf "# save_file_kind   =%-32s\n", "xanes_dipole" > file
  printf "# date=20260101\n# number of lanczos stored=%4d\n#\n#\n", 1 > file
  printf " F 1\n 1 2 %d\n %d\n 284.2 0.0\n 0.0 1.0 0.0\n 1.0 0.0 0.0\n", n, n > file
  printf " 1.0 0.8\n %d %d\n", n, n > file
  for (blk = 0; blk < 2; blk++) {
    for (k = 0; k < 2; k++) for (i = 0; i < n; i++) printf " %.16g\n", (blk == 0 ? a : b) > file
  }
  close(file)
}
