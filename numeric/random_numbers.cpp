/*
 * Draws uniform numbers from a 97-entry shuffle table fed by a linear congruential recurrence, and
 * turns pairs of them into normal numbers with the polar method. Seeding fills the table; after
 * that a draw hands out one entry and refills its slot. State, table and last value are shared by
 * the whole process, so the order of calls to the uniform and normal routines decides what each
 * one returns.
 */
#include "numeric/random_numbers.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "runtime/error_handler.hpp"

namespace sorvane::random_numbers {

namespace {

// The recurrence keeps every value below 714025, so 1366 * state fits in 32 bits.
std::int32_t next_state(std::int32_t s) { return (randy_ia * s + randy_ic) % randy_m; }

void initialise(std::int32_t seed) {
  randy_first = false;
  // The public entry caps the seed at randy_ic, which keeps this difference, and so the whole
  // recurrence, from going negative.
  randy_state = (randy_ic - seed) % randy_m;
  for (auto& entry : randy_table) {
    randy_state = next_state(randy_state);
    entry = randy_state;
  }
  randy_state = next_state(randy_state);
  randy_last = randy_state;
}

double draw() {
  // The previous output picks the slot: randy_last = 714024 gives 1 + 69260328 / 714025 = 97, and
  // 0 gives 1.
  const std::int32_t j = 1 + (randy_ntab * randy_last) / randy_m;
  if (j < 1 || j > randy_ntab) errore("randy", "j out of range", std::abs(j) + 1);
  randy_last = randy_table[j - 1];
  const double value = randy_last * (1.0 / randy_m);
  randy_state = next_state(randy_state);
  randy_table[j - 1] = randy_state;
  return value;
}

// One accepted pair of the polar method: u1, u2 in the unit disc and s = u1^2 + u2^2.
struct polar_pair {
  double u1, u2, s;
};
polar_pair polar_draw() {
  for (;;) {
    const double u1 = 2.0 * randy() - 1.0;
    const double u2 = 2.0 * randy() - 1.0;
    const double s = u1 * u1 + u2 * u2;
    // The modulus is odd, so a draw is not exactly 0.5 and s stays above 0, which log(s) / s
    // needs.
    if (s < 1.0) return {u1, u2, s};
  }
}

}  // namespace

double randy() {
  if (randy_first) initialise(randy_state);
  return draw();
}

double randy(std::int32_t irand) {
  // |INT_MIN| does not exist in 32 bits; it is above the cap anyway.
  const std::int64_t mag = std::llabs(static_cast<std::int64_t>(irand));
  initialise(static_cast<std::int32_t>(std::min<std::int64_t>(mag, randy_ic)));
  return draw();
}

std::vector<double> gauss_dist_vect(double mu, double sigma, int n) {
  std::vector<double> out(n > 0 ? static_cast<std::size_t>(n) : 0);
  for (int i = 1; i <= n; i += 2) {
    const polar_pair p = polar_draw();
    const double g = std::sqrt(-2.0 * std::log(p.s) / p.s);
    out[i - 1] = sigma * p.u1 * g;
    // For odd n the second number of the last pair is dropped.
    if (i + 1 <= n) out[i] = sigma * p.u2 * g;
  }
  for (double& v : out) v += mu;
  return out;
}

double gauss_dist_scal(double mu, double sigma) {
  const polar_pair p = polar_draw();
  return mu + sigma * p.u1 * std::sqrt(-2.0 * std::log(p.s) / p.s);
}

void set_random_seed() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const int millisecond =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  const int offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
  const std::int32_t seed = (millisecond + local.tm_min) * (local.tm_sec + offset_minutes);
  (void)randy(seed);
}

}  // namespace sorvane::random_numbers
