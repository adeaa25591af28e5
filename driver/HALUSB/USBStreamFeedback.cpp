/*
 * Turns the raw values of a USB feedback transfer into one averaged sample rate in Hz, and sizes
 * such transfers. Each value is read as little-endian, replaced by a table entry if its exact bit
 * pattern is listed, converted to Hz and averaged if it lies close enough to the nominal rate. The
 * functions keep no state between calls; the tables are constant.
 */
#include "USBStreamFeedback.h"

namespace {

struct FeedbackCorrection {
  ULONG Raw;
  ULONG Used;
};

// 3-byte values (after the shift to 16.16, compared against raw << 2): 44.1, 43.6,
// 44.6 samples per millisecond, then the 88.2 and 176.4 kHz families.
struct FeedbackBand {
  ULONG Below;  // the band holds values below this
  FeedbackCorrection Rows[3];
};

const FeedbackBand kBands3[] = {
    {0x2E0000, {{0x0B0640, 0x2C199A}, {0x0AE640, 0x2B99A0}, {0x0B2640, 0x2C99A0}}},
    {0x5C0000, {{0x160CC0, 0x583338}, {0x15ECC0, 0x57B338}, {0x162CC0, 0x58B338}}},
    {0xB80000, {{0x2C1980, 0xB06668}, {0x2BF980, 0xAFE668}, {0x2C3980, 0xB0E668}}},
};

// Raw and Used are both 16.16 here. At 8 packets per ms, 0x58380 would convert to 44109 Hz, while
// its replacement 0x58334 gives 44100.
const FeedbackBand kBands4[] = {
    {0x5E000, {{0x58380, 0x58334}, {0x57380, 0x57334}, {0x59380, 0x59334}}},
    {0xB8000, {{0xB0640, 0xB0667}, {0xAF640, 0xAF667}, {0xB1640, 0xB1667}}},
    {0x170000, {{0x160C60, 0x160CCD}, {0x15FC60, 0x15FCCD}, {0x161C60, 0x161CCD}}},
};

// The first band the value falls in decides which rows are looked at.
bool Correct(const FeedbackBand (&Bands)[3], ULONG Compared, ULONG Raw, ULONG* Used) {
  // Bands must stay in ascending order of Below, since the first match ends the search. Without an
  // exact row match *Used is untouched, so callers preset it to the uncorrected value.
  for (const FeedbackBand& band : Bands) {
    if (Compared < band.Below) {
      for (const FeedbackCorrection& row : band.Rows) {
        if (row.Raw == Raw) {
          *Used = row.Used;
          return true;
        }
      }
      return false;
    }
  }
  return false;
}

ULONG ReadLittleEndian(const UCHAR* p, ULONG bytes) {
  ULONG v = 0;
  for (ULONG i = 0; i < bytes; ++i) v |= static_cast<ULONG>(p[i]) << (8 * i);
  return v;
}

}  // namespace

ULONG CorrectFeedback3(ULONG Raw) {
  Raw &= 0xFFFFFF;
  const ULONG shifted = Raw << 2;
  ULONG used = shifted;
  Correct(kBands3, shifted, Raw, &used);
  return used;
}

ULONG CorrectFeedback4(ULONG Raw) {
  ULONG used = Raw;
  Correct(kBands4, Raw, Raw, &used);
  return used;
}

LONG FeedbackValueToHz(ULONG Value, ULONG PacketsPerMs) {
  const ULONGLONG perSecond = static_cast<ULONGLONG>(PacketsPerMs) * 1000;
  // Whole and fractional parts are scaled separately in 64 bits, and the fraction is truncated:
  // 0x2C199A at 1 packet per ms gives 44000 + 100 = 44100.
  const ULONGLONG hz = (Value >> 16) * perSecond + (((Value & 0xFFFF) * perSecond) >> 16);
  return hz > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(hz);
}

BOOLEAN ParseFeedbackValues(const USB_FEEDBACK_PARSE& Parse, LONG* Rate) {
  if (!Parse.Data || !Rate) return FALSE;
  if (!Parse.Packets && Parse.ValueBytes != 3 && Parse.ValueBytes != 4) return FALSE;
  LONGLONG sum = 0;
  ULONG accepted = 0;
  for (ULONG i = 0; i < Parse.Count; ++i) {
    const UCHAR* at = Parse.Data + i * Parse.ValueBytes;
    ULONG bytes = Parse.ValueBytes;
    if (Parse.Packets) {
      const USBD_ISO_PACKET_DESCRIPTOR& packet = Parse.Packets[i];
      bytes = packet.Length;
      // The offset is checked first so that the unsigned subtraction cannot wrap.
      if ((bytes != 3 && bytes != 4) || packet.Offset > Parse.DataBytes || Parse.DataBytes - packet.Offset < bytes) {
        continue;
      }
      at = Parse.Data + packet.Offset;
    }
    const ULONG raw = ReadLittleEndian(at, bytes);
    // 10.14 counts samples per 1 ms frame, 16.16 samples per data packet interval.
    const ULONG value = bytes == 3 ? CorrectFeedback3(raw) : CorrectFeedback4(raw);
    const LONGLONG measured = FeedbackValueToHz(value, bytes == 3 ? 1 : Parse.PacketsPerMs);
    const LONGLONG off = static_cast<LONGLONG>(Parse.Nominal) - measured;
    if (off <= USB_FEEDBACK_ACCEPT_HZ && off >= -USB_FEEDBACK_ACCEPT_HZ) {
      sum += measured;
      ++accepted;
    }
  }
  if (accepted == 0) return FALSE;
  LONG rate = static_cast<LONG>(sum / accepted);
  const ULONG stepFrames = Parse.StepFrames ? Parse.StepFrames : Parse.Count;
  if (Parse.Uac20 && stepFrames != 0) {
    // With 10 step frames m is 50, so an average of 44150 against a nominal 44100 becomes 44200.
    // Above 500 frames m is 0 and the step changes nothing.
    const LONG m = static_cast<LONG>(500 / stepFrames);
    const LONG d = rate - static_cast<LONG>(Parse.Nominal);
    if (d == m || d == -m) rate += d;
  }
  *Rate = rate;
  return TRUE;
}

ULONG FeedbackPacketCount(BOOLEAN HighSpeed, UCHAR Interval, ULONG FramesPerUrb, ULONG Most) {
  const ULONG interval = Interval < 1 ? 1 : (Interval > 16 ? 16 : Interval);
  const ULONG frames = FramesPerUrb ? FramesPerUrb : 1;
  if (HighSpeed && interval <= 4) {
    // 8, 4, 2 or 1 packets in every frame: whole frames only.
    const ULONG perFrame = 8u >> (interval - 1);
    // Rounds down to whole frames: at interval 2 a frame carries 4 packets, so with Most 30 and 10
    // frames, 7 frames fit and 28 packets result.
    const ULONG fit = Most / perFrame;
    return (frames < fit ? frames : fit) * perFrame;
  }
  // One packet every 2^(bInterval - 4) frames at high speed, 2^(bInterval - 1) at
  // full speed.
  const ULONG framesPerPacket = 1u << (HighSpeed ? interval - 4 : interval - 1);
  ULONG packets = frames / framesPerPacket;
  // A service interval longer than the transfer still gets one packet.
  if (packets == 0) packets = 1;
  return packets < Most ? packets : Most;
}
