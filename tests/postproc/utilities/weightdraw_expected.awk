# The band points weightdraw selects, recomputed: awk -v thr=T -v ranges="F1 L1 ..." -f this
# BANDFILE PROJFILE (band listing, then orbitcast's projection text file); bands outer.
BEGIN { nr = split(ranges, r, " ") }
FILENAME == ARGV[1] {
  if (FNR == 1) { nbnd = $1; nks = $2; ik = 0; next }
  if ($0 ~ /k =/) { ik++; for (i = 1; i <= 3; i++) k[ik, i] = substr($0, 14 + 7 * (i - 1), 7) + 0; ne = 0; next }
  if (NF > 0 && ik > 0) { for (i = 1; i <= NF; i++) e[++ne, ik] = $i }
  next
}
{ if (length($0) == 28) { w++; next }
  if (w > 0 && NF == 3 && length($0) == 36) {
    for (j = 1; j <= nr; j += 2) if (w >= r[j] && w <= r[j + 1]) s[$2, $1] += ($3 < 0 ? -$3 : $3) } }
END {
  kx[1] = sqrt(k[1, 1] ^ 2 + k[1, 2] ^ 2 + k[1, 3] ^ 2)
  for (i = 2; i <= nks; i++)
    kx[i] = kx[i - 1] + sqrt((k[i, 1] - k[i - 1, 1]) ^ 2 + (k[i, 2] - k[i - 1, 2]) ^ 2 + (k[i, 3] - k[i - 1, 3]) ^ 2)
  for (b = 1; b <= nbnd; b++) for (i = 1; i <= nks; i++) if (s[b, i] > thr) printf "%10.4f%10.4f\n", kx[i], e[b, i]
}
