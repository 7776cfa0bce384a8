# A cross-section file in the layout absorbix writes (four header lines, then energy in eV and
# cross section): one absorption line of strength 1 at 5 eV on a grid of 0.05 eV from 0 to 10 eV.
BEGIN {
  print "# Final state angular momentum:   1"
  print "# Broadening parameter (in eV):    0.000"
  print "# Absorbing atom type (xiabs):   1"
  print "# Energy (eV)   sigma"
  for (i = 0; i <= 200; i++) printf "%14.8f%14.8f\n", 0.05 * i, (i == 100 ? 1.0 : 0.0)
}
