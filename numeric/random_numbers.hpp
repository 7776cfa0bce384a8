// The suite's random-number generator: a shuffled linear congruential sequence fixed by its seed,
// and normally distributed numbers drawn from it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sorvane::random_numbers {

inline constexpr std::int32_t randy_m = 714025;
inline constexpr std::int32_t randy_ia = 1366;
inline constexpr std::int32_t randy_ic = 150889;
inline constexpr int randy_ntab = 97;

// Generator state of this process.
inline std::int32_t randy_state = 0;
inline std::int32_t randy_last = 0;
inline std::array<std::int32_t, randy_ntab> randy_table{};
inline bool randy_first = true;  // not seeded yet

// Uniform number in [0, 1), a multiple of 1/714025. The first call seeds with the current state.
double randy();
// Restarts the sequence from min(|irand|, 150889), then draws.
double randy(std::int32_t irand);

// n normal numbers of mean mu and width sigma (polar Box-Muller on randy).
std::vector<double> gauss_dist_vect(double mu, double sigma, int n);
double gauss_dist_scal(double mu, double sigma);

// Restarts randy from a seed made of the time of day.
void set_random_seed();

}  // namespace sorvane::random_numbers
