// The lifetime of the response arrays: lr_alloc_init cuts the band count to the occupied bands
// and allocates (and clears) what the kind of run needs; lr_dealloc releases it at the end.
#pragma once

namespace sorvane {

// After lr_init_nfo, before lr_read_wf. Sets nbnd_total and band_set::nbnd.
void lr_alloc_init();

// Once, at the end of the run.
void lr_dealloc();

// Whether the real-space orbitals of the response are spread over the task groups of the smooth
// grid (tg_revc0 instead of revc0), decided by lr_alloc_init: the task groups are active and
// there is at least one band per member; with fewer bands the band transforms run without task
// groups.
bool lr_task_groups();

// The task groups of the Gamma band loops: switched on for its lifetime when lr_task_groups()
// (whatever other operations did to the switch since), the caller's setting restored at its end.
class gamma_task_groups {
 public:
  gamma_task_groups();
  ~gamma_task_groups();
  gamma_task_groups(const gamma_task_groups&) = delete;
  gamma_task_groups& operator=(const gamma_task_groups&) = delete;
  const bool on;

 private:
  const bool saved_;
};

// The task groups of a loss operation: switched on for its lifetime when more than one was
// asked for on the command line and the smooth grid has them, and off again at its end (loss
// runs keep them off between their operations).
class loss_task_groups {
 public:
  loss_task_groups();
  ~loss_task_groups();
  loss_task_groups(const loss_task_groups&) = delete;
  loss_task_groups& operator=(const loss_task_groups&) = delete;
  const bool on;
};

}  // namespace sorvane
