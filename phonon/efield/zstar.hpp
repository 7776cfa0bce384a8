// Born effective charges at q = 0 by the two routes of linear response:
//   from the field response, Z*(E_i, u_sj) = dF_sj / dE_i (`zstar_eu`, after solve_e), pairing the
//   first-order bands of the three field perturbations ("dwf" of the field stage) with the bare
//   perturbation of every displacement pattern;
//   from the displacement response, Z*(u_sj, P_i) = Omega dP_i / du_sj (`add_zstar_ue` once per
//   converged representation, `sym_and_write_zue` at the dynamical-matrix stage), pairing the
//   first-order bands of the representation with the field perturbation of dvpsi_e.
// Both are built in the basis of the displacement patterns (modes::u) and of the field
// perturbations along the reciprocal vectors, then brought to Cartesian axes, symmetrized, and
// given the ionic charge zv on the diagonal. The ultrasoft terms (`zstar_eu_us`,
// `add_zstar_ue_us`) are not built yet: ultrasoft runs stop there.
#pragma once

namespace sorvane {

// Fills efield_mod::zstareu (field i, displacement j, atom s), sets done_zeu, prints, saves the
// "tensors" record. Clock "zstar_eu".
void zstar_eu();
// Prints efield_mod::zstareu under "Effective charges (d Force / dE) in cartesian axis" when
// done_zeu; nothing otherwise.
void summarize_zeu();
// The contribution of the representation of modes imode0 + 1 .. imode0 + npe to
// efield_mod::zstarue0_rec (zeroed first); the caller sums it over processes and adds it to
// zstarue0. Clock "add_zstar_ue".
void add_zstar_ue(int imode0, int npe);
// zstarue0 to the Cartesian zstarue (displacement j, atom s, polarization i), symmetrized, with
// the ionic charge; the "Effective Charges U-E" section of a text dynamical-matrix file (by the
// I/O process only); sets done_zue, prints, saves. Does nothing unless zue is asked and the
// tensor is not done yet.
void sym_and_write_zue();
// Prints efield_mod::zstarue under "Effective charges (d P / du) in cartesian axis " when
// done_zue; nothing otherwise.
void summarize_zue();

}  // namespace sorvane
