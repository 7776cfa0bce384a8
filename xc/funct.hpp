// The exchange-correlation functional of the run: six indices, the flags derived from them, the
// hybrid parameters, the exact-exchange switch and the lock set by the input.
//
// Indices: iexch (local exchange), icorr (local correlation), igcx and igcc (gradient
// corrections to exchange and correlation), imeta (meta-GGA), inlc (non-local correlation).
// -1 means not set yet, 0 that the ingredient is absent. The first setting fixes the
// functional; a later setting that disagrees in any index is fatal. Every process makes the same
// calls, so the copies agree without communication.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::funct {

// ---- state ----

inline std::string dft = "not set";  // upper case, at most 25 characters, no trailing blanks
inline int iexch = -1;
inline int icorr = -1;
inline int igcx = -1;
inline int igcc = -1;
inline int imeta = -1;
inline int inlc = -1;
inline bool isgradient = false;  // a gradient, meta or non-local term is present
inline bool ismeta = false;
inline bool isnonlocc = false;
inline bool ishybrid = false;  // a fraction of exact exchange is part of the functional
inline bool has_finite_size_correction = false;
inline double exx_fraction = 0.0;
inline double screening_parameter = 0.0;  // bohr^-1
inline double gau_parameter = 0.0;
inline bool exx_started = false;
inline double finite_size_cell_volume = -1.0;  // bohr^3
inline bool finite_size_cell_volume_set = false;
inline bool discard_input_dft = false;  // the input fixed the functional; later settings ignored
inline bool dft_defined = false;        // some call recognised a full functional name

// ---- short names, 4 characters each; "xxxx" marks an index without a name ----

inline constexpr std::array<std::string_view, 9> exc = {"NOX ", "SLA ", "SL1 ", "RXC ", "OEP ",
                                                        "HF  ", "PB0X", "B3LP", "KZK "};
inline constexpr std::array<std::string_view, 11> corr = {
    "NOC ", "PZ  ", "VWN ", "LYP ", "PW  ", "WIG ", "HL  ", "OBZ ", "OBW ", "GL  ", "KZK "};
inline constexpr std::array<std::string_view, 28> gradx = {
    "NOGX", "B88 ", "GGX ", "PBX ", "RPB ", "HCTH", "OPTX", "xxxx", "PB0X", "B3LP",
    "PSX ", "WCX ", "HSE ", "RW86", "PBE ", "xxxx", "C09X", "SOX ", "xxxx", "Q2DX",
    "GAUP", "PW86", "B86B", "OBK8", "OB86", "EVX ", "B86R", "CX13"};
inline constexpr std::array<std::string_view, 13> gradc = {"NOGC", "P86 ", "GGC ", "BLYP", "PBC ",
                                                           "HCTH", "NONE", "B3LP", "PSC ", "PBE ",
                                                           "xxxx", "xxxx", "Q2DC"};
inline constexpr std::array<std::string_view, 4> meta = {"NONE", "TPSS", "M06L", "TB09"};
inline constexpr std::array<std::string_view, 7> nonlocal = {"NONE", "VDW1", "VDW2", "VV10",
                                                             "VDWX", "VDWY", "VDWZ"};

// The highest index in use for each ingredient (some beyond the short-name tables: they are set
// only by full names).
inline constexpr int max_iexch = 9;
inline constexpr int max_icorr = 14;
inline constexpr int max_igcx = 28;
inline constexpr int max_igcc = 13;
inline constexpr int max_imeta = 3;
inline constexpr int max_inlc = 6;

// ---- setting ----

// Sets the six indices from a full name ("PBE", "B3LYP", ...) or from short names found anywhere
// in it ("SLA-PW-PBX-PBC"); case and surrounding blanks do not matter. No effect once locked.
void set_dft_from_name(std::string_view name);
// Sets the functional from the input and locks it; a given `nomsg` (any value) suppresses the
// printout.
void enforce_input_dft(std::string_view name, std::optional<bool> nomsg = std::nullopt);
// Indices of older pseudopotential formats (no meta index). No effect once locked.
void set_dft_from_indices(int iexch_, int icorr_, int igcx_, int igcc_, int inlc_);
// Recomputes the flags, the exact-exchange fraction and the hybrid parameters from the indices.
void set_auxiliary_flags();

void set_exx_fraction(double exx_fraction_);
void set_screening_parameter(double scrparm);
void set_gau_parameter(double gauparm);
// Volume for the finite-size corrected functionals (bohr^3).
void set_finite_size_volume(float volume);
void start_exx();
void stop_exx();

// Exact-exchange RPA: only the fraction, or the whole functional replaced and locked.
void init_dft_exxrpa();
void enforce_dft_exxrpa();

// ---- reading ----

inline const std::string& get_dft_name() { return dft; }
inline int get_iexch() { return iexch; }
inline int get_icorr() { return icorr; }
inline int get_igcx() { return igcx; }
inline int get_igcc() { return igcc; }
inline int get_meta() { return imeta; }
inline int get_inlc() { return inlc; }
inline bool dft_is_gradient() { return isgradient; }
inline bool dft_is_meta() { return ismeta; }
inline bool dft_is_hybrid() { return ishybrid; }
inline bool dft_is_nonlocc() { return isnonlocc; }
inline bool dft_has_finite_size_correction() { return has_finite_size_correction; }
inline bool igcc_is_lyp() { return igcc == 3 || igcc == 7; }
inline double get_exx_fraction() { return exx_fraction; }
inline double get_screening_parameter() { return screening_parameter; }
inline double get_gau_parameter() { return gau_parameter; }
inline bool exx_is_active() { return exx_started; }

// ---- names and printing ----

// The functional line (and the exact-exchange fraction, when there is one) on the report unit.
void write_dft_name();
// Long name (20 characters) and short name (25 characters) of a set of indices, both without
// trailing blanks; the long name is empty for a combination without one.
void dft_name(int iexch_, int icorr_, int igcx_, int igcc_, int inlc_, int imeta_,
              std::string& longname, std::string& shortname);

}  // namespace sorvane::funct
