// VQDatAutoScl: round axis end points for a plot of values, on steps of
// 1, 2 and 5 times a power of ten.
//
// Every quotient below is checked against its products with the bounds,
// so that a division or log10 that rounds the wrong way cannot put a data
// value outside the axis. kl, kh and the end indexes are kept in double:
// floor(lo / step) can exceed the int32 range for large interval counts.
#include <cmath>
#include <cstdint>

#include "api/base/apicodes.h"
#include "include/vqapi32.h"
#include "platform/export.h"

namespace {

const double steptable[] = {1.0, 2.0, 5.0, 10.0};

// x to the integer power n by repeated squaring.
double ipow(double x, int n) {
  if (n < 0) {
    x = 1.0 / x;
    n = -n;
  }
  double r = 1.0;
  while (n > 0) {
    if (n & 1) r *= x;
    x *= x;
    n >>= 1;
  }
  return r;
}

// The current step: steptable[index] x power.
struct Step {
  int index = 0;
  double power = 1.0;
  double value() const { return steptable[index] * power; }
};

// The power of ten at or just below raw (raw is positive and finite).
double firststep(double raw, Step& s) {
  double p = ipow(10.0, static_cast<int>(std::floor(std::log10(raw))));
  if (10.0 * p <= raw) p *= 10.0;
  s.index = 0;
  s.power = p;
  return p;
}

double nextstep(Step& s) {
  if (++s.index == 3) {
    s.index = 0;
    s.power *= 10.0;
  }
  return s.value();
}

// The grid points around the range: kl x step <= lo < (kl + 1) x step and
// (kh - 1) x step < hi <= kh x step.
void snapout(double lo, double hi, double step, double& kl, double& kh) {
  kl = std::floor(lo / step);
  if ((kl + 1) * step <= lo) kl += 1;
  kh = std::ceil(hi / step);
  if ((kh - 1) * step >= hi) kh -= 1;
}

// The outermost grid points inside the range.
void snapin(double lo, double hi, double step, double& kl, double& kh) {
  kl = std::ceil(lo / step);
  if ((kl - 1) * step >= lo) kl -= 1;
  kh = std::floor(hi / step);
  if ((kh + 1) * step <= hi) kh += 1;
}

// The smallest series step not below raw.
double stepatleast(double raw, Step& s) {
  double step = firststep(raw, s);
  while (step < raw) step = nextstep(s);
  return step;
}

// An interval count for the caller's int32: the count of a nearest step
// can exceed the wanted count by about half, past int32 for counts near
// its limit.
int32_t countof(double k) {
  if (k >= 2147483647.0) return INT32_MAX;
  if (k <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(k);
}

}  // namespace

VQ_EXPORT int32_t VQDatAutoScl(const float* min, const float* max, const int32_t* mode, const int32_t* intervals,
                               float* low, float* high, int32_t* count) {
  const double lo = *min, hi = *max;
  // An infinite or NaN bound has no round step: raw would be infinite
  // and the power of ten unbounded.
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) return vqapicode::scaleorder;
  const int32_t n = *intervals;
  if (n < 2) return vqapicode::scaleintervals;
  const int32_t m = *mode;
  if (m < 1 || m > 4) return vqapicode::scalemode;

  const double raw = (hi - lo) / n;
  Step s;
  double step = 0, kl = 0, kh = 0;
  switch (m) {
    case 1:
    case 3:
      step = stepatleast(raw, s);
      snapout(lo, hi, step, kl, kh);
      while (kh - kl > n) {
        step = nextstep(s);
        snapout(lo, hi, step, kl, kh);
      }
      break;
    case 2:
      // The step nearest raw on a logarithmic scale: the geometric
      // means of neighbouring series entries divide them.
      step = firststep(raw, s);
      while (std::sqrt(steptable[s.index] * steptable[s.index + 1]) * s.power < raw) step = nextstep(s);
      snapout(lo, hi, step, kl, kh);
      break;
    default:
      step = stepatleast(raw, s);
      snapin(lo, hi, step, kl, kh);
      break;
  }

  if (m == 1) {
    const double spare = n - (kh - kl);
    double half = std::floor(spare / 2);
    if (std::fmod(spare, 2.0) != 0 && kh * step - hi > lo - kl * step) half += 1;
    double L = kl - half, H = L + n;
    // The axis does not cross zero where the data does not.
    if (L < 0 && kl >= 0) {
      L = 0;
      H = n;
    }
    if (H > 0 && kh <= 0) {
      H = 0;
      L = -static_cast<double>(n);
    }
    *low = static_cast<float>(L * step);
    *high = static_cast<float>(H * step);
    *count = n;
    return 0;
  }
  *low = static_cast<float>(kl * step);
  *high = static_cast<float>(kh * step);
  *count = countof(kh - kl);
  return 0;
}
