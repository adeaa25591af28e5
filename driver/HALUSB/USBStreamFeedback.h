// Explicit feedback of a USB render stream: the values a feedback endpoint sends,
// the corrections for the 44.1 kHz-family values some devices round badly, and the
// rate the render engines measure from them.
//
// A full-speed device sends 3-byte 10.14 values (samples per frame), a high-speed
// one 4-byte 16.16 values (samples per service interval). Everything here is
// non-paged: the feedback completion runs it at DISPATCH_LEVEL.
#pragma once

#include <ntddk.h>

// Feedback values further than this from the nominal rate are ignored.
#define USB_FEEDBACK_ACCEPT_HZ 1000

// A 3-byte 10.14 value as 16.16: raw << 2, or the corrected value of the table row
// that matches inside the value's band.
ULONG CorrectFeedback3(ULONG Raw);
// A 4-byte 16.16 value, corrected by the UAC 2.0 table inside its band.
ULONG CorrectFeedback4(ULONG Raw);
// A 16.16 value of samples per packet interval, in Hz, at PacketsPerMs packets per
// millisecond.
LONG FeedbackValueToHz(ULONG Value, ULONG PacketsPerMs);

// The measurement of one feedback transfer.
typedef struct _USB_FEEDBACK_PARSE {
  const UCHAR* Data;   // Count values of ValueBytes each, little-endian
  ULONG Count;         // frames per URB
  ULONG ValueBytes;    // 3 or 4
  ULONG PacketsPerMs;  // of the data endpoint
  ULONG Nominal;       // nSamplesPerSec of the stream
  BOOLEAN Uac20;       // the UAC 2.0 rounding step after the average
} USB_FEEDBACK_PARSE, *PUSB_FEEDBACK_PARSE;

// Averages the values within USB_FEEDBACK_ACCEPT_HZ of the nominal rate into *Rate;
// TRUE when at least one was accepted (else *Rate is left as it was). The UAC 2.0
// step: with m = 500 / Count, an average exactly m Hz off the nominal is moved a
// further m Hz the same way.
BOOLEAN ParseFeedbackValues(const USB_FEEDBACK_PARSE& Parse, LONG* Rate);
