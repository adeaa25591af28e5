// The content check of every whole-driver streaming test: what reached one end of a
// stream against what the other end put in, sample for sample. The one alignment it
// allows is at the start: the device may play (or a capture may deliver) silence
// before the first frame, so leading silent frames on either side are set against
// each other once; after that every byte must match in order, so that a splice, a
// repeat, a dropped or inserted stretch, or a shift of one byte all show as the first
// difference.
#pragma once

#include <ntddk.h>

#include <cstddef>
#include <string>
#include <vector>

namespace hostos {

struct ContentMatch {
  bool aligned = false;   // the start of the expected stream was found
  size_t offset = 0;      // bytes of `got` before the expected stream's first byte
  size_t compared = 0;    // bytes compared after the alignment
  size_t difference = 0;  // index into `expected` of the first differing byte; == compared when none
  bool ok() const { return aligned && difference == compared; }
  // "none in N frames", or where the first difference is, in frames and bytes.
  std::string Describe(ULONG blockAlign) const;
};

// `got` is what arrived, `expected` what was sent; both are interleaved frames of
// `blockAlign` bytes. The comparison runs over the shorter of the two (after the
// alignment): what one side has past the other's end is not judged.
ContentMatch CompareContent(const std::vector<UCHAR>& got, const std::vector<UCHAR>& expected, ULONG blockAlign);

// The first `keptBytes` of every whole frame of `blockAlign` bytes: what a device that
// carries the first channels of a wider stream gets of it.
std::vector<UCHAR> FirstChannelsOf(const std::vector<UCHAR>& frames, ULONG blockAlign, ULONG keptBytes);

}  // namespace hostos
