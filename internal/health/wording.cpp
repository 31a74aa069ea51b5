/*
 * Picks the Russian form of the word for failures from the last digits of its number.
 */
#include "internal/health/wording.h"

namespace health {
namespace {
// True for 1, 21 and 101; false for 11 and 111, whose last two digits are 11.
bool endsInOne(std::int64_t n) { return n % 10 == 1 && n % 100 != 11; }
// True for 2 and 22; false for 12 to 14 and 112 to 114.
bool endsInTwoToFour(std::int64_t n) { return n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14); }
}  // namespace

std::string FailuresInARow(std::int64_t n) {
  if (endsInOne(n)) return "неудача";
  if (endsInTwoToFour(n)) return "неудачи";
  return "неудач";
}

std::string FailuresAfter(std::int64_t n) { return endsInOne(n) ? "неудачи" : "неудач"; }
}  // namespace health
