// The item lists of the endpoint control table are process-wide and change at run
// time; a test that changes them puts them back.
#pragma once

#include <string>
#include <vector>

#include "EndpointControlTable.h"

namespace device_test {

class ItemValuesGuard {
 public:
  ItemValuesGuard() {
    for (const EndpointControlInfo& row : kEndpointControlTable) {
      for (int i = 0; i < row.count; ++i) saved_.push_back(row.items[i].Value);
    }
  }
  ~ItemValuesGuard() {
    std::size_t k = 0;
    for (const EndpointControlInfo& row : kEndpointControlTable) {
      for (int i = 0; i < row.count; ++i) row.items[i].Value = saved_[k++];
    }
  }

 private:
  std::vector<std::u16string> saved_;
};

}  // namespace device_test
