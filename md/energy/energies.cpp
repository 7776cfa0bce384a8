/*
 * Keeps the energy terms of a step consistent between a positional record and the module
 * variables, and prints them. total_energy loads the record into the module and forms the total;
 * eig_total_energy rebuilds a total from eigenvalues using those loaded terms, so it has to come
 * after they are set. The two report routines read either a given record or the module, and
 * reset_energies clears the module alone.
 */
#include "md/energy/energies.hpp"

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "xc/funct.hpp"

namespace sorvane::energies {

namespace {

void plugin_print_energies() {}  // hook for plug-ins: nothing by default

constexpr const char* line_fmt = "(6X,A,F18.10,' Hartree a.u.')";

}  // namespace

// Fields 3, 5 and 20 are not copied, so eh and eband keep their earlier module values, as do vave,
// exx and eextfor, which have no field.
void total_energy(dft_energy_type& e) {
  ekin = e(21);
  eht = e(4);
  epseu = e(9);
  enl = e(10);
  exc = e(14);
  evdw = e(19);
  ent = e(11);
  eself = e(17);
  esr = e(18);
  vxc = e(13);
  ehti = e(8);
  ehte = e(7);
  sic_ehte = e(6);
  sic_exc = e(16);
  eterm15 = e(15);
  // The entropy term is subtracted. esr and eself are not added because eht already contains them;
  // the remaining terms are only carried along for reports.
  etot = ((((((ekin + eht) + epseu) + enl) + exc) + evdw) - ent);
  e(1) = etot;
}

void eig_total_energy(std::span<const double> ei) {
  eband = 0.0;
  // The factor 2 counts each listed eigenvalue as a doubly occupied state.
  for (double x : ei) eband += 2.0 * x;
  // The band sum contains the integral of v_xc times the density, so adding exc - vxc replaces it
  // by the exchange-correlation energy. Likewise the band sum counts the electrons' Hartree energy
  // twice, and ehte is taken off once below.
  const double exc_vxc = exc - vxc;
  const double eii = (ehti + esr) - eself;
  edit::writef(6, "(A,F14.8)", " *** TOTAL ENERGY : ", exc_vxc + (eband - ehte) + eii);
  edit::writef(6, "(A,F14.8)", "     eband        : ", eband);
  edit::writef(6, "(A,F14.8)", "     eh           : ", ehte);
  edit::writef(6, "(A,F14.8)", "     xc           : ", exc_vxc);
  edit::writef(6, "(A,F14.8)", "     eii          : ", eii);
}

void print_energies(bool tsic, const print_options& opt) {
  // A given record is printed from its own fields, without touching the module; otherwise the
  // module variables are used, with fewer decimals.
  if (opt.e) {
    const dft_energy_type& e = *opt.e;
    edit::writef(6, "(/)");
    edit::writef(6, line_fmt, "                total energy = ", e(1));
    edit::writef(6, line_fmt, "              kinetic energy = ", e(21));
    edit::writef(6, line_fmt, "        electrostatic energy = ", e(4));
    edit::writef(6, line_fmt, "                       eself = ", e(17));
    edit::writef(6, line_fmt, "                         esr = ", e(18));
    edit::writef(6, line_fmt, "      pseudopotential energy = ", e(9));
    edit::writef(6, line_fmt, "  n-l pseudopotential energy = ", e(10));
    edit::writef(6, line_fmt, " exchange-correlation energy = ", e(14));
    // An unset print level counts as low, so the extra terms are left out.
    if (opt.iprsta && *opt.iprsta > 1) {
      edit::writef(6, "()");
      edit::writef(6, line_fmt, "              hartree energy = ", e(5));
      edit::writef(6, line_fmt, "                hartree ehte = ", e(7));
      edit::writef(6, line_fmt, "                hartree ehti = ", e(8));
      edit::writef(6, line_fmt, "        van der waals energy = ", e(19));
      edit::writef(6, line_fmt, "        emass kinetic energy = ", e(3));
    }
  } else {
    // The first value has its own wider format; the group repeated 8 times takes the eight label
    // and value pairs that follow.
    edit::writef(6, "(//,A,F20.11,' Hartree a.u.',/,8(A,F14.5,' Hartree a.u.',/),/)",
                 "                total energy = ", etot, "              kinetic energy = ", ekin,
                 "        electrostatic energy = ", eht, "                         esr = ", esr,
                 "                       eself = ", eself, "      pseudopotential energy = ", epseu,
                 "  n-l pseudopotential energy = ", enl, " exchange-correlation energy = ", exc,
                 "           average potential = ", vave);
    if (funct::dft_is_hybrid()) {
      edit::writef(6, "(//,A,F14.5,' Hartree a.u.',/,A,F14.5,' Hartree a.u.',/)",
                   "                  exx energy = ", -funct::get_exx_fraction() * exx,
                   "       total energy with exx = ", etot);
    }
  }
  if (tsic) {
    // Both factors are dereferenced below, so a missing one has to stop the run first.
    if (!opt.sic_alpha || !opt.sic_epsilon)
      errore(" print_energies ", " sic without parameters? ", 1);
    edit::writef(6, "(3X,'Sic contributes in d''Avezac-Calandra-Mauri approach:')");
    edit::writef(6, "(3X,'--------------------------------------')");
    edit::writef(6,
                 "(6X,'            hartree sic_ehte = ',F18.10,' Hartree a.u.', 1X, "
                 "'corr. factor = ',F6.3)",
                 sic_ehte, *opt.sic_epsilon);
    edit::writef(6,
                 "(6X,' sic exchange-correla energy = ',F18.10,' Hartree a.u.', 1X, "
                 "'corr. factor = ',F6.3)",
                 sic_exc, *opt.sic_alpha);
  }
  // Tests presence before value: an unset flag means no external force line.
  if (opt.textfor && *opt.textfor)
    edit::writef(6, "(6X,'       external force energy = ',F18.10,' Hartree a.u.')", eextfor);
  plugin_print_energies();
}

void debug_energies(const std::optional<dft_energy_type>& e) {
  std::array<double, 15> t{};
  if (e) {
    // Record positions listed in the order of the module list below and of the printed labels; all
    // three must change together. Entry 8, for example, is field 14, which is exc in both
    // branches.
    const int fields[15] = {1, 21, 4, 17, 18, 5, 9, 10, 14, 13, 19, 7, 8, 11, 20};
    for (int k = 0; k < 15; ++k) t[static_cast<std::size_t>(k)] = (*e)(fields[k]);
  } else {
    t = {etot, ekin, eht, eself, esr, eh, epseu, enl, exc, vxc, evdw, ehte, ehti, ent, eband};
  }
  const double t_exc = t[8], t_vxc = t[9], t_ehte = t[11], t_ehti = t[12], t_esr = t[4],
               t_eself = t[3], t_eband = t[14];
  const double xc = t_exc - t_vxc;
  // Ion-ion part: Hartree energy of the ions plus the short-range Ewald term, less the
  // self-energy.
  const double ii = (t_ehti + t_esr) - t_eself;
  // Prints 15 terms and 3 combinations; the last is the same band-energy total that
  // eig_total_energy forms, for comparison with ETOT.
  edit::writef(6, "(//,18(6X,A,F18.10,:,/))", " ETOT .... = ", t[0], " EKIN .... = ", t[1],
               " EHT ..... = ", t[2], " ESELF ... = ", t[3], " ESR ..... = ", t[4],
               " EH ...... = ", t[5], " EPSEU ... = ", t[6], " ENL ..... = ", t[7],
               " EXC ..... = ", t[8], " VXC ..... = ", t[9], " EVDW .... = ", t[10],
               " EHTE .... = ", t[11], " EHTI .... = ", t[12], " ENT ..... = ", t[13],
               " EBAND ... = ", t[14], " EXC-VXC ............................. = ", xc,
               " EHTI+ESR-ESELF ...................... = ", ii,
               " EBAND-EHTE+(EXC-VXC)+(EHTI+ESR-ESELF) = ", ((t_eband - t_ehte) + xc) + ii);
}

void reset_energies() {
  // A new module term must be added to this chain, or its value would survive a reset.
  etot = ekin = eht = eself = esr = eh = epseu = enl = exc = vxc = evdw = ehte = ehti = ent =
      eband = vave = exx = sic_ehte = sic_exc = eextfor = eterm15 = 0.0;
}

}  // namespace sorvane::energies
