// ChannelConvert: folds a multichannel block of planar float buffers into its first
// two buffers in place (WAVEFORMATEXTENSIBLE channel order). Only the stereo fold
// (toCount 2, plain) is done; it writes buffers 0 and 1 and reads the others, which
// keep their content. Any other channel count or mode leaves everything as it was.
// No normalisation: the sum may exceed full scale.
#pragma once

void ChannelConvert(float* const* channels, unsigned fromCount, unsigned toCount, unsigned frames, bool plain);
