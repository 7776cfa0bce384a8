// Writer of the unified pseudopotential format, version 2.0.1: one pseudo_upf record (names of
// pseudo/pseudo_types.hpp) as a textual toolkit document with root "UPF" and no head, a human
// readable information section first. Shared by atomforge and the format converters.
//
// Layout, top to bottom (conditions in brackets): UPF { PP_INFO (text, optional PP_INPUTFILE),
// three comments, PP_HEADER/, PP_MESH { PP_R, PP_RAB }, [core_correction] PP_NLCC, PP_LOCAL
// (empty with type "1/r" when is_coulomb), [pseudo_type "SL"] PP_SEMILOCAL { PP_VNL.l },
// [not is_coulomb] PP_NONLOCAL { PP_BETA.k, PP_DIJ, [ultrasoft or PAW] PP_AUGMENTATION { PP_Q,
// [PAW] PP_MULTIPOLES, [nqf > 0] PP_QFCOEF, PP_RINNER, PP_QIJ.i.j or PP_QIJL.i.j.l } },
// PP_PSWFC { PP_CHI.k }, [has_wfc] PP_FULL_WFC { PP_AEWFC.k, [so and PAW] PP_AEWFC_REL.k,
// PP_PSWFC.k }, PP_RHOATOM, [has_so] PP_SPIN_ORB { PP_RELWFC.k/, PP_RELBETA.k/ }, [PAW] PP_PAW
// { PP_OCCUPATIONS, PP_AE_NLCC, PP_AE_VLOC }, [has_gipaw] PP_GIPAW { ... } }.
//
// No text of the information section opens a tag: '<' and '>' of the record's texts become '/',
// and '<', '>' of the copied run input become entity references. A write that fails anywhere stops
// the run through errore, naming the file.
#pragma once

#include <optional>
#include <string>

#include "platform/farray.hpp"
#include "pseudo/pseudo_types.hpp"

namespace sorvane::write_upf_v2_module {

// The generation configuration written into the information section.
struct pseudo_config {
  int nwfs = 0;
  std::string pseudization = std::string(32, ' ');  // "troullier-martins" or "rrkj"
  farray<std::string, 1> els;                       // (nwfs) labels, 2 characters
  farray<int, 1> nns, lls;                          // (nwfs)
  farray<double, 1> ocs, rcut, rcutus, enls;        // (nwfs) occupation, radii, energy (Ry)
};
void deallocate_pseudo_config(pseudo_config& conf);

// Writes `upf` on `unit` (connected by the caller for sequential formatted writing; left open).
// With `config` the generation configuration goes into the information section; with
// `input_unit` that unit, when open, is rewound and copied into it as PP_INPUTFILE.
void write_upf_v2(int unit, const pseudo_types::pseudo_upf& upf,
                  const pseudo_config* config = nullptr,
                  std::optional<int> input_unit = std::nullopt);

}  // namespace sorvane::write_upf_v2_module
