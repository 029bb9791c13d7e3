// Fixed-length moving averages: a ring of the last samples and their mean.
#pragma once
#include <cstdint>

// The four classes share one shape; only the sample and result types differ.
template <typename Sample, typename Result, typename Sum>
class moving_average {
 public:
  explicit moving_average(int ave_no);
  ~moving_average();
  moving_average(const moving_average&) = delete;
  moving_average& operator=(const moving_average&) = delete;

  Result push(Sample new_data);
  void clr();
  Result rd_ave();
  Result rd_max();
  Result rd_min();
  int get_data_area();
  Result calc_ave();
  int length() const { return data_no; }  // the samples its mean takes once full

 private:
  int in_use() const { return fill ? data_no : arry_idx; }

  Sample* data_arry;
  Sample* arry_p;
  int data_no;
  Result ave_data;
  int arry_idx;
  int fill;
};

using d_ave = moving_average<double, double, double>;
using i_ave = moving_average<int16_t, int16_t, int32_t>;
using ui_ave = moving_average<uint16_t, uint16_t, uint32_t>;
using l_ave = moving_average<int32_t, int32_t, int32_t>;

extern template class moving_average<double, double, double>;
extern template class moving_average<int16_t, int16_t, int32_t>;
extern template class moving_average<uint16_t, uint16_t, uint32_t>;
extern template class moving_average<int32_t, int32_t, int32_t>;
