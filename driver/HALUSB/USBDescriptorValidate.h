// The one check of the class-specific audio descriptors a device sends, made
// before any unit, terminal or streaming parser reads a field of them.
//
// Every audio-control and audio-streaming subtype of USB Audio Class 1.0 and 2.0
// has a minimum length, and most have variable parts whose size is given by a count
// inside the descriptor (source lists, control bitmaps, interface lists, the
// channel-name string index that follows them, sample-rate tables). A descriptor
// passes when its fixed part and every variable part lie inside bLength, and
// bLength lies inside the bytes of its interface. Code that reads a descriptor that
// passed may read any field this check covered without testing bLength again.
//
// A descriptor that fails is skipped: it is traced with the interface number, its
// offset from the start of the walked bytes and the rule it broke, and no field of
// it beyond bLength, bDescriptorType and bDescriptorSubtype is read. A bLength
// below 2 ends the walk of its interface, because the next descriptor cannot be
// found.
//
// Some real devices send descriptors that break a rule in a harmless way; they are
// named in a table of quirks (vendor, product, subtype, relaxed rule) in the source
// file, never in branches of the code that reads descriptors.
//
// Pageable: callers run at PASSIVE_LEVEL. Nothing is allocated.
#pragma once

#include <ntddk.h>

// What a walk needs to know about the interface whose descriptors it checks.
typedef struct _USB_AUDIO_INTERFACE_INFO {
  USHORT VendorId;        // of the device, for the quirk table
  USHORT ProductId;
  UCHAR InterfaceNumber;  // for the trace
  UCHAR Subclass;         // USB_AUDIO_SUBCLASS_AUDIOCONTROL or USB_AUDIO_SUBCLASS_AUDIOSTREAMING
  UCHAR Protocol;         // bInterfaceProtocol: 0x00 UAC 1.0, 0x20 UAC 2.0
} USB_AUDIO_INTERFACE_INFO, *PUSB_AUDIO_INTERFACE_INFO;
typedef const USB_AUDIO_INTERFACE_INFO* PCUSB_AUDIO_INTERFACE_INFO;

// Checks one class-specific descriptor (bDescriptorType 0x24 CS_INTERFACE or 0x25
// CS_ENDPOINT) that has Available bytes up to the end of its interface. Returns null
// when it passes, else the name of the rule it breaks (a static string).
PCSTR USBAudioCheckDescriptor(PCUSB_AUDIO_INTERFACE_INFO Interface, const UCHAR* Descriptor, ULONG Available);

// Called for every descriptor of a walk that passed (class-specific descriptors that
// passed the check, and standard descriptors whose bLength fits).
typedef VOID (*PUSB_AUDIO_DESCRIPTOR_VISIT)(PVOID Context, const UCHAR* Descriptor);

// Walks the Length bytes that follow an interface descriptor, up to the next
// interface descriptor or the end, checks every class-specific descriptor and hands
// those that pass to Visit (which may be null). Returns the number of descriptors
// rejected. *Consumed (optional) receives the number of bytes walked.
ULONG USBAudioValidateInterface(PCUSB_AUDIO_INTERFACE_INFO Interface, const UCHAR* Begin, ULONG Length,
                                PUSB_AUDIO_DESCRIPTOR_VISIT Visit, PVOID Context, PULONG Consumed);

// Walks a whole configuration descriptor of TotalLength bytes (never more than the
// buffer holds): every audio-control and audio-streaming interface (class 1,
// subclass 1 or 2) is walked as above with the interface's own number and protocol.
// Returns the number of descriptors rejected in all of them; a standard descriptor
// whose bLength is below 2 or runs past the end ends the walk and counts as one.
ULONG USBAudioValidateConfiguration(USHORT VendorId, USHORT ProductId, const UCHAR* Configuration,
                                    ULONG TotalLength, PUSB_AUDIO_DESCRIPTOR_VISIT Visit, PVOID Context);
