// Explicit feedback of a USB render stream: the values a feedback endpoint sends,
// the corrections for the 44.1 kHz-family values some devices round badly, and the
// rate the render engines measure from them.
//
// A value's width says its format: 3 bytes are 10.14 samples per 1 ms frame (what a
// full-speed device and a UAC 1.0 synch endpoint send at either speed), 4 bytes are
// 16.16 samples per data packet interval (what a high-speed device sends). Everything
// here is non-paged: the feedback completion runs it at DISPATCH_LEVEL.
#pragma once

#include <ntddk.h>
#include <usb.h>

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
  ULONG Count;         // values (packets)
  ULONG ValueBytes;    // 3 or 4 (with Packets: ignored)
  ULONG PacketsPerMs;  // of the data endpoint (4-byte values)
  ULONG Nominal;       // nSamplesPerSec of the stream
  BOOLEAN Uac20;       // the UAC 2.0 rounding step after the average
  // Optional: the transfer's packets as the bus completed them. Value i then lies at
  // Packets[i].Offset, and its received Length gives its width (3 or 4; a packet of
  // any other length, or reaching past DataBytes, carries no value).
  const USBD_ISO_PACKET_DESCRIPTOR* Packets;
  ULONG DataBytes;
  ULONG StepFrames;  // the UAC 2.0 step's frames per URB; 0: Count
} USB_FEEDBACK_PARSE, *PUSB_FEEDBACK_PARSE;

// Averages the values within USB_FEEDBACK_ACCEPT_HZ of the nominal rate into *Rate;
// TRUE when at least one was accepted (else *Rate is left as it was). The UAC 2.0
// step: with m = 500 / frames per URB, an average exactly m Hz off the nominal is
// moved a further m Hz the same way.
BOOLEAN ParseFeedbackValues(const USB_FEEDBACK_PARSE& Parse, LONG* Rate);

// The packets of one feedback transfer on a pipe of bInterval Interval that spans the
// FramesPerUrb bus frames of one data transfer: whole service intervals, at least
// one, in a count the bus takes (at high speed, a service interval under a frame
// makes the count a multiple of the packets one frame carries), and at most Most.
// 0 when not even one frame's packets fit in Most.
ULONG FeedbackPacketCount(BOOLEAN HighSpeed, UCHAR Interval, ULONG FramesPerUrb, ULONG Most);
