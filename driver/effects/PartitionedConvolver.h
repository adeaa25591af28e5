// CPartitionedConvolver: the rendering heart of the headphone-surround engine. It
// convolves up to five inputs (front left, front right, centre, left and right
// surround) with a pair of 1,024-tap ear filters each, adds a long late tail shared
// by all inputs, and passes the two ear signals through a 256-tap mid/side room
// filter. Blocks are 512 frames; the convolution is uniformly partitioned overlap-save
// with 1,024-point real FFTs of the kit and 512-tap partitions: 2 direct partitions
// and T = tail length / 512 tail partitions (6, 10, 12 or 14).
//
// Ownership and memory: the object is embedded in its owner (the headphone-surround
// core, in non-paged pool). The constructor makes everything a block needs: the FFT
// plan, the room filter's two FIR states (built in place, so a room change
// allocates nothing) and the two cross-fade scratch blocks (tag "HFIR"). Processing
// and every setter allocate nothing. What the constructor could not make is left
// out safely: without the FFT the blocks are silent, without the scratch a new set is
// switched to at once instead of faded, without the FIR states the room filter stays
// at its 255-sample pass-through.
//
// The tail delay line is a ring of 14 slots whatever T is, so that a set change to a
// different tail length keeps every past block in its place. P and T are -1 while no
// set is loaded; blocks then output silence and nothing divides or indexes by them.
//
// No lock: the owner serialises the selection and room calls against the blocks (its
// queued spin lock, DISPATCH_LEVEL).
#pragma once

#include <ntddk.h>

#include "DspKit.h"
#include "EffectTables.h"

// The products one block sums into each ear's spectrum: filter spectrum (ear, t) times
// input spectrum t, for t below Count, in that order.
struct SpectrumTerms {
  static constexpr int kMax = 2 * 5 + 14;  // the direct partitions of five inputs, the longest tail
  int Count;
  const float* Filter[2][kMax];
  const float* Input[kMax];
};

// acc[ear] = the sum over the terms of their products on packed 1,024-float spectra
// (real DC, 511 complex pairs, real Nyquist last), from +0 and in the terms' order, a
// product rounded before it is added. widestBits 256 or more lets it run in AVX
// registers where the processor has them: every width gives the same bits.
void SumSpectrumProducts(const SpectrumTerms& terms, float* const* acc, int widestBits);

class CPartitionedConvolver {
 public:
  static constexpr int kBlock = 512;
  static constexpr int kFftSize = 1024;
  static constexpr int kInputs = 5;
  static constexpr int kHistories = 6;
  static constexpr int kDirectPartitions = 2;
  static constexpr int kMaxTailPartitions = CONVOLVER_MAX_TAIL / kBlock;  // 14
  static constexpr int kRoomTaps = ROOM_TAPS;
  static constexpr int kPassThroughDelay = kRoomTaps - 1;  // 255
  static constexpr int kAllCarry = 8;  // silentFrom when every input may carry samples
  // The floats from one spectrum to the next in the arrays of spectra: a cache line
  // more than a spectrum, so that the same entry of the spectra a block sums together
  // falls in different sets of the processor's first-level cache (4 KB apart, they
  // all fell in one, more than its ways hold).
  static constexpr int kSpectrumStride = kFftSize + 16;

  CPartitionedConvolver();
  ~CPartitionedConvolver();
  CPartitionedConvolver(const CPartitionedConvolver&) = delete;
  CPartitionedConvolver& operator=(const CPartitionedConvolver&) = delete;

  // Code 3 for type 0, 1 for type 2, 2 for any other; the id when it is one of 24,
  // 25, 29, 30, 31, 34, 35, 39, 40, else 24. Loaded, faded, by the next block.
  void SelectFilterSet(int type, int id);
  // Loads (code, id) now: P = 2 and T = tail / 512, or both -1 without a table.
  void LoadFilterSet();
  // Rooms 5, 10, 15, 20 and 30 select their table; any other value the pass-through,
  // which delays both channels by 255 samples. The same value again does nothing.
  void SetRoomEq(int value);
  // The room filter over one block of L and R, in place.
  void ApplyRoomEq(float* left, float* right, int frames);

  // One block of `channelCount` inputs (2, 6 or 8; any other count is silence) into
  // outputs 0 and 1. With 8 inputs the back pair is folded into buffers 4 and 5 of
  // the inputs, in place. secondPass only recomputes the outputs of the last block.
  // With 6 or 8 inputs, the caller may say that the inputs from silentFrom on hold
  // +0 (silent channels of a narrower stream; with 8, buffers 4 and 5 may hold what
  // the fold left in them instead): the work on them is left out, with the same
  // result.
  void ProcessBlock(float* const* outputs, float* const* inputs, int channelCount, bool secondPass,
                    int silentFrom = kAllCarry);
  // ProcessBlock, a pending set change faded over this block, then the room filter.
  // frames must be 512; any other count writes silence (at most 512 frames).
  void ProcessWithCrossFade(float* const* outputs, float* const* inputs, int channelCount, int frames,
                            int silentFrom = kAllCarry);
  // Zeroes the delay lines, histories, accumulators, slot indices and the room
  // filter's buffers.
  void Clear();

  // Everything the constructor makes exists.
  bool Ready() const;
  void SetTailSwitch(ULONG on) { m_TailSwitch = on; }
  ULONG TailSwitch() const { return m_TailSwitch; }
  int Code() const { return m_Code; }
  int Id() const { return m_Id; }
  int DirectPartitions() const { return m_P; }
  int TailPartitions() const { return m_T; }
  bool ChangePending() const { return m_ChangePending; }
  int Room() const { return m_Room; }
  int RoomTapCount() const { return m_RoomTapCount; }

 private:
  void PartitionFilters(const CONVOLVER_FILTER_SET& set);
  void Accumulate(int channelCount);
  // Input i's block in slot b into its spectrum, unless it is silence.
  void Transform(int input, bool silent);

  int m_Code;
  int m_Id;
  bool m_ChangePending;
  ULONG m_TailSwitch;
  int m_P;
  int m_T;
  int m_DirectSlot;  // b
  int m_TailSlot;    // t, within the 14-slot ring
  DspFftSpec* m_Fft;

  float m_DirectSpectra[CONVOLVER_DIRECT_FILTERS][kDirectPartitions][kSpectrumStride];
  float m_TailSpectra[2][kMaxTailPartitions][kSpectrumStride];
  float m_InputSpectra[kInputs][kDirectPartitions][kSpectrumStride];
  // A slot whose 1,024 input samples were all zero: its spectrum is zero, so it is
  // neither transformed nor multiplied (a stereo stream leaves three inputs silent).
  bool m_SlotSilent[kInputs][kDirectPartitions];
  float m_TailLine[kMaxTailPartitions][kSpectrumStride];
  float m_History[kHistories][kBlock];
  // A history known to hold +0 (since Clear, or since its input was said to).
  bool m_HistorySilent[kHistories];
  bool m_BackPairFolded;  // the fold has written input buffers 4 and 5 since Clear
  float m_Accumulator[2][kSpectrumStride];
  float* m_Scratch[2];  // HFIR, kBlock floats each

  int m_Room;
  int m_RoomTapCount;
  float m_MidTaps[kRoomTaps];
  float m_SideTaps[kRoomTaps];
  UCHAR* m_FirBuffer[2];
  DspFirState* m_FirMid;
  DspFirState* m_FirSide;
  float m_MidInput[kBlock];
  float m_SideInput[kBlock];
  // The last 255 samples of L and R ahead of the block: the pass-through's delay
  // line, and the history a new room filter starts from.
  float m_DelayLeft[kPassThroughDelay + kBlock];
  float m_DelayRight[kPassThroughDelay + kBlock];
};
