# Core.wfc for absorbix: the six orbitals 1s, 2s, 2p, 3s, 3p, 3d on the radial mesh of
# C_nc_pz.UPF, u(r) = r R(r). The 1s (the K edge) is the hydrogen-like orbital of Z = 6,
# 2 Z^1.5 r exp(-Z r); the others, unused at the K edge, hold a smooth placeholder.
/<PP_R / { on = 1; next }
/<\/PP_R>/ { on = 0 }
on { for (i = 1; i <= NF; ++i) r[++n] = $i }
END {
  z = 6.0
  split("1s 2s 2p 3s 3p 3d", name, " ")
  for (o = 1; o <= 6; ++o) {
    printf "# %s\n", name[o] > "Core.wfc"
    for (i = 1; i <= n; ++i) {
      v = (o == 1) ? 2 * z ^ 1.5 * r[i] * exp(-z * r[i]) : 0.1 * r[i] * exp(-r[i])
      printf "%.17e %.17e\n", r[i], v > "Core.wfc"
    }
  }
}
