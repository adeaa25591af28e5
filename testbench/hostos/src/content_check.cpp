#include "hostos/content_check.h"

#include <algorithm>

namespace hostos {
namespace {

// Whole silent frames at the start of `bytes`.
size_t LeadingSilentFrames(const std::vector<UCHAR>& bytes, ULONG blockAlign) {
  const auto first = std::find_if(bytes.begin(), bytes.end(), [](UCHAR b) { return b != 0; });
  return size_t(first - bytes.begin()) / blockAlign;
}

}  // namespace

ContentMatch CompareContent(const std::vector<UCHAR>& got, const std::vector<UCHAR>& expected, ULONG blockAlign) {
  ContentMatch m;
  if (blockAlign == 0) return m;
  const size_t gotSilent = LeadingSilentFrames(got, blockAlign);
  const size_t expectedSilent = LeadingSilentFrames(expected, blockAlign);
  // Silence the sender put first is part of its stream; only silence beyond it is
  // the start-up of the path.
  m.aligned = gotSilent >= expectedSilent;
  m.offset = m.aligned ? (gotSilent - expectedSilent) * blockAlign : 0;
  m.compared = std::min(got.size() - std::min(got.size(), m.offset), expected.size());
  // Nothing of a stream that had something is not a match.
  if (m.compared == 0 && !expected.empty()) m.aligned = false;
  m.difference = 0;
  while (m.difference < m.compared && got[m.offset + m.difference] == expected[m.difference]) ++m.difference;
  return m;
}

std::vector<UCHAR> FirstChannelsOf(const std::vector<UCHAR>& frames, ULONG blockAlign, ULONG keptBytes) {
  std::vector<UCHAR> kept;
  if (blockAlign == 0 || keptBytes > blockAlign) return kept;
  kept.reserve(frames.size() / blockAlign * keptBytes);
  for (size_t at = 0; at + blockAlign <= frames.size(); at += blockAlign)
    kept.insert(kept.end(), frames.begin() + at, frames.begin() + at + keptBytes);
  return kept;
}

std::string ContentMatch::Describe(ULONG blockAlign) const {
  const ULONG align = blockAlign ? blockAlign : 1;
  if (!aligned) return "the sent stream's start is not there (nothing after the silence, or less silence than was sent)";
  if (difference == compared) return "none in " + std::to_string(compared / align) + " frames";
  return "at frame " + std::to_string(difference / align) + " (byte " + std::to_string(difference) + ") of " +
         std::to_string(compared / align) + " compared, after " + std::to_string(offset / align) +
         " frames of start-up silence";
}

}  // namespace hostos
