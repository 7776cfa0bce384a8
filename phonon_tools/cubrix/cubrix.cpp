/*
 * Drives the calculation of a third-order tensor as a chain of numbered steps that can be stopped
 * and resumed. cubrix_main does the set-up and enters cubrix_chain, which hands its work to a
 * runner taking a step and an integer; cubrix_run_step maps such a pair to the routine that does
 * it. The steps share the state in d3com, above all the tensor d3dyn. After most steps a label is
 * recorded through d3_recover, and on a recovery run cubrix_resume_point turns the last label into
 * the step where the chain goes on.
 */
#include "phonon_tools/cubrix/cubrix.hpp"

#include <array>
#include <span>
#include <string>

#include "numeric/gvect.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon_tools/cubrix/d3_exc.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3_matrix_elements.hpp"
#include "phonon_tools/cubrix/d3_products.hpp"
#include "phonon_tools/cubrix/d3_response.hpp"
#include "phonon_tools/cubrix/d3_setup.hpp"
#include "phonon_tools/cubrix/d3_valence.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "phonon_tools/cubrix/d3dyn_cc.hpp"
#include "phonon_tools/cubrix/d3ionq.hpp"
#include "phonon_tools/cubrix/d3matrix.hpp"
#include "phonon_tools/cubrix/d3vrho.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

namespace dc = d3com;
namespace cb = cell_base;
namespace sb = symm_base;
using cplx = std::complex<double>;

// The position in the array carries the meaning: element k - 1 is the view of d3dyn_aux k, so the
// order must be kept.
std::array<fview<cplx, 3>, 9> aux_views() {
  return {dc::d3dyn_aux1.view(), dc::d3dyn_aux2.view(), dc::d3dyn_aux3.view(),
          dc::d3dyn_aux4.view(), dc::d3dyn_aux5.view(), dc::d3dyn_aux6.view(),
          dc::d3dyn_aux7.view(), dc::d3dyn_aux8.view(), dc::d3dyn_aux9.view()};
}

// The timing lines of the chain: the time since the previous line and the total.
struct step_clock {
  double reference = 0.0;
  void start() { reference = get_clock("CUBRIX"); }
  void line(const std::string& head) {
    // The clock is read once so that both printed numbers and the new reference agree: with
    // reference 10.0 and now 12.5 the line shows 2.50 sec and a total of 12.50 sec.
    const double now = get_clock("CUBRIX");
    edit::writef(io_roles.out_unit, "(5x,a,f9.2,\" sec    Total time:\",f12.2,\" sec\")", head,
                 now - reference, now);
    reference = now;
  }
  void line_padded(std::string label) {
    // resize pads a short label and would cut one longer than 14 characters. The mode loop reaches
    // the same column without it: 10 characters of name, 3 of mode number and a blank.
    label.resize(14, ' ');
    line(label + "cpu time:");
  }
};

void title(std::string_view text) {
  edit::writef(io_roles.out_unit, "(/,5x,a)", std::string(text));
}

void record(int label) { d3_recover(label, +1); }

}  // namespace

// arg means something different per step: the wavefunction set for gen_dwfc, the mode for
// dpsidvdpsi, the sign for drho_cc, the stage for write_aux and the stop code for stop_at_request.
// The other steps ignore it.
void cubrix_run_step(cubrix_step step, int arg) {
  switch (step) {
    case cubrix_step::gen_dwfc:
      gen_dwfc(arg);
      break;
    case cubrix_step::gen_dpdvp:
      gen_dpdvp();
      break;
    case cubrix_step::dpsidvdpsi:
      dpsidvdpsi(arg);
      break;
    case cubrix_step::dpsidpsidv:
      dpsidpsidv();
      break;
    case cubrix_step::drhod2v:
      drhod2v();
      break;
    case cubrix_step::d3vrho:
      d3vrho();
      break;
    case cubrix_step::d3ionq: {
      // The spans over per-type arrays are cut to the nsp types in use, whatever the size of the
      // arrays behind them.
      const int nsp = ions_base::nsp;
      d3ionq(ions_base::nat, ions_base::ityp.view(),
             std::span<const double>(ions_base::zv.data(), static_cast<std::size_t>(nsp)),
             ions_base::tau.view(), cb::alat, cb::omega, dc::xq, cb::at.view(), cb::bg.view(),
             gvect::g.view(), gvect::ngm, gvect::gcutm, dc::nmodes, modes::u.view(),
             dc::u_q0->view(), dc::mode_first, dc::mode_last, dc::q0mode.view(), dc::d3dyn.view());
      break;
    }
    case cubrix_step::d3_valence:
      d3_valence();
      break;
    case cubrix_step::drho_cc:
      drho_cc(arg);
      break;
    case cubrix_step::d3_exc:
      d3_exc();
      break;
    case cubrix_step::d3dyn_cc:
      d3dyn_cc();
      break;
    case cubrix_step::write_aux:
      write_aux(arg, dc::d3dyn.view(), aux_views(), modes::u.view(), dc::u_q0->view(),
                ions_base::nat);
      break;
    case cubrix_step::d3matrix: {
      const int nsp = ions_base::nsp;
      const d3_structure cell{
          .title = dc::title,
          .ntyp = nsp,
          .nat = ions_base::nat,
          .ibrav = cb::ibrav,
          .celldm = std::span<const double, 6>(cb::celldm),
          .atm = std::span<const std::string>(ions_base::atm.data(), static_cast<std::size_t>(nsp)),
          .amass = std::span<const double>(ions_base::amass.data(), static_cast<std::size_t>(nsp)),
          .ityp = ions_base::ityp.view(),
          .tau = ions_base::tau.view()};
      d3matrix(dc::d3dyn.view(), modes::u.view(), dc::u_q0->view(), dc::xq, sb::s.view(),
               sb::inv_op.view(), modes::rtau.view(), sb::atom_map.view(), dc::small_ops.view(),
               cb::at.view(), cb::bg.view(), dc::nsym_q, dc::nsym_q0, dc::irot_mq, dc::minus_q,
               dc::mode_first, dc::mode_last, cell, units_d3::tensor_unit, dc::cart_todo.view());
      break;
    }
    case cubrix_step::stop_at_request:
      stop_d3_at_request(arg);
      break;
  }
}

cubrix_resume cubrix_resume_point(int ilab) {
  // Labels 1..13 are the steps in order; 401 + nu the mode nu of the mode loop (the tensor
  // restored with it holds modes 1..nu already). Labels above 498 name no step.
  static constexpr int after[14] = {7, 9, 10, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 24};
  // The table gives the first step still to be done, in the numbering of the guards in
  // cubrix_chain. Label 3 is recorded in step 10 and leads to 12, past the stop point of step 11;
  // label 13 leads to 24, past the optional output of step 23.
  if (ilab >= 1 && ilab <= 13) return {after[ilab], 1};
  // Label 403 was recorded after mode 2, so the loop resumes at mode 403 - 400 = 3. Label 401
  // would mean that no mode is done and gives mode 1.
  if (ilab >= 401 && ilab <= 498) return {13, ilab - 400};
  return {7, 1};
}

void cubrix_chain(const cubrix_step_runner& run) {
  using enum cubrix_step;
  const int o = io_roles.out_unit;
  const int nmodes = dc::nmodes;
  const int istop = dc::istop;
  // In the steps below the label is recorded before this test, so a run stopped on request can
  // later resume behind the finished step.
  auto stop_if = [&](int k) {
    if (istop == k) run(stop_at_request, istop);
  };

  // 5-6. The tensor, restored on a resumed run.
  dc::d3dyn.fill(0.0);
  cubrix_resume at;
  if (dc::recv) {
    int ilab = 0;
    d3_recover(ilab, -1);
    listio::writel(o, " Recover Run             index:", ilab);
    at = cubrix_resume_point(ilab);
    // A label that names no step of this run restarts from the beginning: nothing it may have
    // restored can be kept.
    if (at.step == 7) dc::d3dyn.fill(0.0);
  }
  const int step = at.step;

  step_clock clock;
  if (step <= 7) title("Nscf calculating of the perturbed wavefunctions");
  clock.start();

  if (step <= 8) {
    // At q = 0 the k+q points coincide with the k points, so this pass and gen_dwfc(2) are left
    // out and labels 1 and 3 are not recorded. The stop point after this pass still applies.
    if (!dc::lgamma) {
      title("Calculating for the wavevector q");
      run(gen_dwfc, 1);
      record(1);
      clock.line_padded("gen_dwfc(1)");
    }
    stop_if(1);
  }
  if (step <= 9) {
    title("Calculating for the wavevector q=0 at the original k-points");
    run(gen_dwfc, 3);
    record(2);
    clock.line_padded("gen_dwfc(3)");
    stop_if(2);
  }
  if (step <= 10 && !dc::lgamma) {
    title("Calculating for the wavevector q=0 at the (k+q)-points");
    title("calling gen_dwfc(2)");
    run(gen_dwfc, 2);
    record(3);
    clock.line_padded("gen_dwfc(2)");
  }
  if (step <= 11) {
    title("Finished the ncf calculation of the perturbed wavefunctions");
    stop_if(3);
  }
  if (step <= 12) {
    title("calling gen_dpdvp");
    run(gen_dpdvp, 0);
    record(4);
    clock.line_padded("gen_dpdvp");
    stop_if(4);
  }
  if (step <= 13) {
    title("Calculating the matrix elements <dpsi |dH |dpsi>");
    // first_mode counts only when the run resumes inside this loop; a start from an earlier step
    // takes every mode from 1. If the last mode was already done, for instance nmodes = 6 and
    // label 407, the loop is empty and the chain moves on.
    for (int nu = step == 13 ? at.first_mode : 1; nu <= nmodes; ++nu) {
      if (!dc::q0mode(nu)) continue;
      edit::writef(o, "(/,5x,\"calling dpsidvdpsi:\",i3)", nu);
      run(dpsidvdpsi, nu);
      record(401 + nu);
      clock.line(edit::sformat("(\"dpsidvdpsi\",i3,\" cpu time:\")", nu));
      // The stop code is 400 + nu while the label is 401 + nu: stopping after mode 2 takes istop =
      // 402 and leaves label 403. A mode skipped by q0mode has no stop point.
      if (istop > 400 && istop - 400 == nu) run(stop_at_request, istop);
    }
  }
  if (step <= 14) {
    // This label closes the mode loop, so that a later run starts at step 15 and does not enter
    // the loop again.
    record(5);
    stop_if(5);
  }
  if (step <= 15) {
    title("Calculating the matrix elements <dpsi|dpsi>< psi|dH|psi> ");
    title("calling dpsidpsidv");
    run(dpsidpsidv, 0);
    record(6);
    clock.line_padded("dpsidpsidv");
    stop_if(6);
  }
  if (step <= 16) {
    title("Calculating the matrix elements <psi |d^2 v |dpsi>");
    title("calling drhod2v");
    run(drhod2v, 0);
    record(7);
    clock.line_padded("drhod2v");
    stop_if(7);
  }
  if (step <= 17) {
    title("Calculating the matrix elements <psi |d^3v |psi>");
    title("calling d3vrho");
    run(d3vrho, 0);
    record(8);
    clock.line_padded("d3vrho");
    stop_if(8);
  }
  if (step <= 18) {
    title("Calculating the Ewald contribution");
    title("calling d3ionq");
    run(d3ionq, 0);
    record(9);
    clock.line_padded("d3ionq");
    stop_if(9);
  }
  if (step <= 19) {
    title("Calculating the valence contribution");
    title("calling d3_valence");
    run(d3_valence, 0);
    record(10);
    clock.line_padded("d3_valence");
    stop_if(10);
  }
  // From here on there are no stop points; labels are still recorded up to 13.
  if (step <= 20) {
    title("calling drho_cc(+1)");
    run(drho_cc, +1);
    record(11);
    clock.line_padded("drho_cc(+1)");
  }
  if (step <= 21) {
    title("Calculating the exchange-correlation contribution");
    title("calling d3_exc");
    run(d3_exc, 0);
    record(12);
    clock.line_padded("d3_exc");
  }
  if (step <= 22) {
    title("Calculating the core-correction contribution");
    title("calling d3dyn_cc");
    run(d3dyn_cc, 0);
    record(13);
    clock.line_padded("d3dyn_cc");
  }
  // Stage 2 must come before d3matrix and stage 3 after it, so that the two outputs show the
  // tensor on either side of the symmetrization.
  if (step <= 23 && dc::wraux) run(write_aux, 2);
  title("Symmetrizing and writing the tensor to disc");
  title("calling d3matrix");
  // This step has no guard and no label: it runs on every pass through the chain, also when
  // resuming from label 13, and works on the complete tensor in d3dyn.
  run(d3matrix, 0);
  clock.line_padded("d3matrix");
  if (dc::wraux) run(write_aux, 3);
}

int cubrix_main() {
  // 1. Complex wavefunctions always; the phonon initialisation must do its work.
  control_flags::gamma_only = false;
  control_ph::q_all_done = false;
  // 2-3. Start-up and set-up.
  mp_global::mp_startup();
  environment::environment_start("CUBRIX");
  d3_readin();
  allocate_d3();
  d3_setup();
  d3_summary();
  openfild3();
  d3_init();
  print_clock("CUBRIX");
  // 4-25.
  if (dc::wraux) cubrix_run_step(cubrix_step::write_aux, 1);
  // The stage 1 output above has to precede this call, because the chain begins by clearing d3dyn.
  cubrix_chain();
  // 26.
  stop_d3(true);
}

}  // namespace sorvane
