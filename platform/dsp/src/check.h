// Argument checks shared by the operations: length first, then pointers.
#pragma once

#include "platform/dsp.h"

namespace platform::dsp::detail {

template <class... P>
inline Status CheckArgs(int len, const P*... pointers) {
  if (len < 0) return kBadSize;
  if (len > 0 && ((pointers == nullptr) || ...)) return kNullPointer;
  return kOk;
}

#define VAREN_DSP_CHECK(...)                                     \
  do {                                                           \
    ::platform::dsp::Status status_ = detail::CheckArgs(__VA_ARGS__); \
    if (status_ != kOk) return status_;                          \
  } while (0)

}  // namespace platform::dsp::detail
