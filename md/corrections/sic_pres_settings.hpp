// Two small settings modules of swirl: the unpaired-electron self-interaction correction (mode
// and the factors of its Hartree and exchange-correlation terms, used by the energy evaluation)
// and the pressure on a cluster (namelist press_ai; pressures in Hartree/bohr^3). The cluster
// volume and surface terms are in cluster_volume.hpp.
#pragma once

#include <array>
#include <string_view>

namespace sorvane::sic_module {

inline int sic_mode = 0;  // 2 with sic = "sic_mac", else 0
inline double sic_epsilon = 0.0;
inline double sic_alpha = 0.0;

// sic is matched after its trailing blanks, exactly (case matters); nat is not read.
void sic_initval(int nat, std::string_view sic, double sic_epsilon_in, double sic_alpha_in);
// The banner of the correction, when its mode is not 0.
void sic_info();

}  // namespace sorvane::sic_module

namespace sorvane::pres_ai_mod {

inline bool abivol = false, abisur = false, pvar = false, fill_vac = false, scale_at = false,
            t_gauss = false;
inline bool jellium = false;  // never set from the input
inline double rho_thr = 0.0, surf_t = 0.0, dthr = 0.0, r_j = 0.0, h_j = 0.0, delta_eps = 0.0,
              delta_sigma = 0.0;
inline std::array<double, 10> step_rad{};
inline int n_cntr = 0, axis = 3;
inline double P_ext = 0.0, P_in = 0.0, P_fin = 0.0;  // Hartree/bohr^3

// The input of namelist press_ai; pressures in GPa.
struct press_ai_input {
  bool abivol = false, abisur = false, pvar = false, fill_vac = false, scale_at = false,
       t_gauss = false, jellium = false;
  std::array<bool, 10> cntr{};
  double p_ext = 0.0, p_in = 0.0, p_fin = 0.0, rho_thr = 0.0;
  std::array<double, 10> step_rad{};
  double surf_t = 0.0, dthr = 0.0, r_j = 0.0, h_j = 0.0, delta_eps = 0.0, delta_sigma = 0.0;
  int n_cntr = 0, axis = 3;
};

// Stores the settings, the pressures divided by 29421.010803719048 GPa per Hartree/bohr^3; with
// pvar P_ext starts at P_in. jellium and cntr are not stored. With abivol or abisur a rho_thr
// <= 0 stops the run (the width of the cluster step is rho_thr / 3), and so does abisur with
// dthr = 0 (the surface is divided by the shell's thickness dthr; a negative one takes the shell
// below the threshold).
void pres_ai_init(const press_ai_input& in);

}  // namespace sorvane::pres_ai_mod
