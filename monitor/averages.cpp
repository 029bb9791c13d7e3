/*
 * Keeps the latest data_no samples in a ring and gives their mean, largest and smallest value.
 * push() overwrites the oldest slot and works out the mean anew, and rd_ave() hands back that
 * stored result. The template bodies live here, so a further sample type needs its own
 * instantiation line at the end.
 */
#include "monitor/averages.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "platform/screen/keyboard.h"

namespace {

// Integer means round half away from zero; doubles divide exactly.
template <typename Result, typename Sum>
Result mean_of(Sum sum, int n) {
  if constexpr (std::is_floating_point_v<Result>) {
    return static_cast<Result>(sum / n);
  } else {
    const Sum q = sum / n;
    const Sum r = sum - q * n;
    // Division truncates toward zero, so r carries the sign of the sum. For 7 over 2, q is 3 and r
    // is 1, giving 4; for -7, q is -3 and r is -1, giving -4.
    if (2 * r >= static_cast<Sum>(n)) return static_cast<Result>(q + 1);
    if constexpr (std::is_signed_v<Sum>) {
      if (-2 * r >= n) return static_cast<Result>(q - 1);
    }
    return static_cast<Result>(q);
  }
}

}  // namespace

template <typename S, typename R, typename Sum>
moving_average<S, R, Sum>::moving_average(int ave_no)
    : data_arry(nullptr), arry_p(nullptr), data_no(ave_no), ave_data(0), arry_idx(0), fill(0) {
  // A size below 1 fails here just like a refused allocation, so an object that gets past this has
  // at least one slot.
  if (get_data_area() != 0) {
    std::fputs("Unable to allocate memory", stdout);
    std::fflush(stdout);
    platform::key_read();
    std::exit(1);
  }
  for (int i = 0; i < data_no; ++i) data_arry[i] = 0;
}

template <typename S, typename R, typename Sum>
moving_average<S, R, Sum>::~moving_average() {
  delete[] arry_p;
}

template <typename S, typename R, typename Sum>
int moving_average<S, R, Sum>::get_data_area() {
  if (data_no < 1) return -1;
  arry_p = new (std::nothrow) S[static_cast<std::size_t>(data_no)];
  data_arry = arry_p;
  return arry_p ? 0 : -1;
}

template <typename S, typename R, typename Sum>
R moving_average<S, R, Sum>::push(S new_data) {
  data_arry[arry_idx] = new_data;
  // With data_no 3 the third push wraps to slot 0 and sets fill; the fourth then replaces the
  // first sample.
  if (++arry_idx >= data_no) {
    arry_idx = 0;
    fill = 1;
  }
  return calc_ave();
}

template <typename S, typename R, typename Sum>
void moving_average<S, R, Sum>::clr() {
  ave_data = 0;
  arry_idx = 0;
  fill = 0;
  for (int i = 0; i < data_no; ++i) data_arry[i] = 0;
}

template <typename S, typename R, typename Sum>
R moving_average<S, R, Sum>::rd_ave() {
  return ave_data;
}

template <typename S, typename R, typename Sum>
R moving_average<S, R, Sum>::calc_ave() {
  const int n = in_use();
  if (n == 0) return ave_data;  // nothing pushed yet: no division by zero
  Sum sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<Sum>(data_arry[i]);
  ave_data = mean_of<R, Sum>(sum, n);
  return ave_data;
}

template <typename S, typename R, typename Sum>
R moving_average<S, R, Sum>::rd_max() {
  // Slot 0 is zeroed by the constructor and clr(), so the result is 0 before a first push.
  R best = static_cast<R>(data_arry[0]);
  for (int i = 1; i < in_use(); ++i)
    if (static_cast<R>(data_arry[i]) > best) best = static_cast<R>(data_arry[i]);
  return best;
}

template <typename S, typename R, typename Sum>
R moving_average<S, R, Sum>::rd_min() {
  R best = static_cast<R>(data_arry[0]);
  for (int i = 1; i < in_use(); ++i)
    if (static_cast<R>(data_arry[i]) < best) best = static_cast<R>(data_arry[i]);
  return best;
}

template class moving_average<double, double, double>;
template class moving_average<int16_t, int16_t, int32_t>;
template class moving_average<uint16_t, uint16_t, uint32_t>;
template class moving_average<int32_t, int32_t, int32_t>;
