/*
 * Turns the force constants of a phonon grid into the two blocks of a layered chain along one
 * lattice direction and writes them to fileout. The entry point reads the namelist on the I/O
 * process and broadcasts it, since the work is then called on all processes. There the gathered
 * complex constants go to flfrc untouched; their real parts take the dipole term and the sum rule,
 * are reordered and become the blocks. The complex array must outlive all this, because its
 * imaginary parts are checked at the end.
 */
#include "postproc/forceconst/vibrapass.hpp"

#include <cmath>
#include <complex>
#include <utility>

#include "phonon/output/q_to_r.hpp"
#include "phonon_tools/forceconst/asr.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
#include "phonon_tools/forceconst/realfold.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/namelist.hpp"
#include "postproc/forceconst/dipole_ifc.hpp"
#include "postproc/forceconst/transport_blocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Without an image communicator this does nothing, and v keeps its local value.
template <class V>
void bcast(V& v) {
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

}  // namespace

void vibrapass(const vibrapass_input& in) {
  const int out = io_roles.out_unit;
  // fileout is needed only near the end, but a blank one stops here, before the gathering starts.
  if (trim_trailing(in.fileout).empty()) errore("vibrapass", " bad fileout", 1);
  if (in.idir < 1 || in.idir > 3) errore("vibrapass", "idir must be 1, 2 or 3", 1);
  realfold_input rin;
  rin.fildyn = in.fildyn, rin.flfrc = in.flfrc, rin.zasr = in.zasr, rin.la2f = in.la2f;
  rin.bare_list = true;
  realfold_grid g = realfold_gather(rin, !in.nona);
  const int nr1 = g.nr1, nr2 = g.nr2, nr3 = g.nr3, nat = g.nat;
  // With a single species the dipole term below is skipped whatever nona says, so the tensors are
  // not demanded then.
  if (g.ntyp != 1 && !in.nona && !g.lrigid)
    errore("vibrapass", "nona = .false. needs the dielectric tensor and the effective charges", 1);

  // flfrc holds the constants of the transform as they are, before the dipole term and the sum
  // rule: no header and no grid line, only the blocks of each (i, j, a, b).
  if (io_roles.image_io) {
    const std::string name(trim_trailing(in.flfrc));
    if (file_units::open(2, {.file = name, .status = "replace", .form = "formatted"}) != 0)
      errore("vibrapass", "cannot open " + name, 1);
    write_fc_blocks(2, nat, nr1, nr2, nr3, std::as_const(g.phid).view());
    file_units::close(2);
  }

  // Phi(m1, m2, m3, i, j, a, b): the real parts of the transform (the memory order of phid).
  farray<double, 7> frc(nr1, nr2, nr3, 3, 3, nat, nat);
  {
    const cplx* src = g.phid.data();
    double* dst = frc.data();
    for (long k = 0; k < static_cast<long>(g.phid.size()); ++k) dst[k] = src[k].real();
  }
  // set_asr takes a view of zeu in any case, so without effective charges it is given zeros of the
  // full shape.
  if (!g.lrigid) g.zeu = farray<double, 3>(3, 3, nat), g.zeu.fill(0.0);
  // The dipole term goes in before the sum rule, so that the rule is imposed on the total
  // constants; in the reverse order the added term could break it again.
  if (g.ntyp != 1 && !in.nona) {
    add_dipole_ifc(nr1, nr2, nr3, nat, g.celldm[0], g.at.view(), g.tau.view(), g.epsil.view(),
                   g.zeu.view(), frc.view());
  }
  if (std::string(trim_trailing(in.zasr)) != "no")
    set_asr(in.zasr, nr1, nr2, nr3, frc.view(), g.zeu.view(), nat, g.ibrav, g.tau.view());

  // The blocks take Phi(i, j, a, b, m1, m2, m3).
  farray<double, 7> phi(3, 3, nat, nat, nr1, nr2, nr3);
  for (int b = 1; b <= nat; ++b)
    for (int a = 1; a <= nat; ++a)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          for (int m3 = 1; m3 <= nr3; ++m3)
            for (int m2 = 1; m2 <= nr2; ++m2)
              for (int m1 = 1; m1 <= nr1; ++m1)
                phi(i, j, a, b, m1, m2, m3) = frc(m1, m2, m3, i, j, a, b);
  const transport_layer t =
      transport_blocks(phi.view(), in.idir, in.onedim, g.ityp.view(), g.amass.view(), true);
  if (io_roles.image_io) write_transport_file(in.fileout, in.idir, t);

  // Absolute values are summed so that opposite signs cannot cancel: +1e-3 and -1e-3 count as
  // 2e-3, not 0. A large sum gives a warning and no stop; the blocks are already written by then.
  double s = 0.0;
  for (const cplx& v : g.phid) s += std::abs(v.imag());
  if (s > 1.0e-12)
    edit::writef(out, "(/5x,' fft-check warning: sum of imaginary terms = ',e12.7)", s);
  else
    edit::writef(out, "(/5x,' fft-check success (sum of imaginary terms < 10^-12)')");
  // The check above was the last use of phid, so its memory is released before the optional la2f
  // transform.
  g.phid.deallocate();
  if (in.la2f)
    gamma_grid_to_r(
        g.nfile, nat, nr1, nr2, nr3, g.at.view(),
        {.routine = "init",
         .imaginary_warning = "(/5x,' fft-check warning: sum of imaginary terms = ',e12.7)"});
}

void vibrapass_main() {
  mp_global::mp_startup();
  environment::environment_start("REALFOLD");
  vibrapass_input in;
  int ios = 0;
  if (io_roles.image_io) {
    namelist::group g("input");
    g.add("fildyn", in.fildyn)
        .add("flfrc", in.flfrc)
        .add("zasr", in.zasr)
        .add("la2f", in.la2f)
        .add("onedim", in.onedim)
        .add("nona", in.nona)
        .add("idir", in.idir)
        .add("fileout", in.fileout);
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5X,A)", r.message);
  }
  // The status goes out before the settings, so that all processes take the same branch and a
  // failed read stops them together.
  bcast(ios);
  if (ios != 0) errore("realfold", "error reading input namelist", std::abs(ios));
  bcast(in.fildyn), bcast(in.flfrc), bcast(in.zasr), bcast(in.la2f), bcast(in.onedim);
  bcast(in.nona), bcast(in.idir), bcast(in.fileout);
  vibrapass(in);
  environment::environment_end("REALFOLD");
  mp_global::mp_global_end();
}

}  // namespace sorvane
