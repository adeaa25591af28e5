// Record sizes and identifier values that drivers and the audio engine rely on.
#include <gtest/gtest.h>
#include <portcls.h>

#include <cstddef>

namespace {

// Each row pairs a size taken from the headers with the size expected, and one loop compares them
// all. The rows are independent, so a wrong record does not hide the next one. Two rows pick their
// figure by pointer width, because those records hold handles or pointers.
TEST(Layout, KsRecordsHaveTheWindowsSizes) {
  struct Case {
    const char* name;
    // Mostly sizeof results, but the row for the size field checks a constant: 64 bytes of
    // KSDATAFORMAT plus 18 of WAVEFORMATEX give 82.
    std::size_t size, expected;
  } cases[] = {
      {"KSPROPERTY", sizeof(KSPROPERTY), 24},
      {"KSP_PIN", sizeof(KSP_PIN), 32},
      {"KSP_NODE", sizeof(KSP_NODE), 32},
      {"KSNODEPROPERTY", sizeof(KSNODEPROPERTY), 32},
      {"KSNODEPROPERTY_AUDIO_CHANNEL", sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), 40},
      {"KSDATAFORMAT", sizeof(KSDATAFORMAT), 64},
      {"KSDATARANGE_AUDIO", sizeof(KSDATARANGE_AUDIO), 88},
      {"WAVEFORMATEX", sizeof(WAVEFORMATEX), 18},
      {"WAVEFORMATEXTENSIBLE", sizeof(WAVEFORMATEXTENSIBLE), 40},
      {"KSDATAFORMAT_WAVEFORMATEXTENSIBLE", sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE), 104},
      {"KSDATAFORMAT_WAVEFORMATEX size field", KSDATAFORMAT_WAVEFORMATEX_SIZE, 82},
      {"KSATTRIBUTE", sizeof(KSATTRIBUTE), 24},
      {"KSATTRIBUTE_AUDIOSIGNALPROCESSING_MODE", sizeof(KSATTRIBUTE_AUDIOSIGNALPROCESSING_MODE), 40},
      {"KSMULTIPLE_ITEM", sizeof(KSMULTIPLE_ITEM), 8},
      {"KSJACK_DESCRIPTION", sizeof(KSJACK_DESCRIPTION), 28},
      {"KSJACK_DESCRIPTION2", sizeof(KSJACK_DESCRIPTION2), 8},
      {"KSCOMPONENTID", sizeof(KSCOMPONENTID), 72},
      {"KSPROPERTY_DESCRIPTION", sizeof(KSPROPERTY_DESCRIPTION), 40},
      {"KSPROPERTY_MEMBERSHEADER", sizeof(KSPROPERTY_MEMBERSHEADER), 16},
      {"KSPROPERTY_STEPPING_LONG", sizeof(KSPROPERTY_STEPPING_LONG), 16},
      {"KSPROPERTY_BOUNDS_LONG", sizeof(KSPROPERTY_BOUNDS_LONG), 8},
      {"PCCONNECTION_DESCRIPTOR", sizeof(PCCONNECTION_DESCRIPTOR), 16},
      {"KSPRIORITY", sizeof(KSPRIORITY), 8},
      {"KSPIN_CONNECT (64-bit)", sizeof(KSPIN_CONNECT), sizeof(void*) == 8 ? 72u : 64u},
      {"KSEVENTDATA (64-bit)", sizeof(KSEVENTDATA), sizeof(void*) == 8 ? 32u : 16u},
  };
  // The name is streamed in because the failure text would otherwise show only two numbers.
  for (const auto& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
  // 64 bytes of KSDATAFORMAT and two ULONGs come before the wave format: 64 + 8 = 72.
  EXPECT_EQ(offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx), 72u);
  // 18 bytes of WAVEFORMATEX, 2 of samples and 4 of channel mask make 24.
  EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24u);
  // Interface (24), medium (24) and pin id (4) end at 52; an 8-byte handle must then be aligned up
  // to 56.
  EXPECT_EQ(offsetof(KSPIN_CONNECT, PinToHandle), sizeof(void*) == 8 ? 56u : 52u);
}

// Data1 is a fixed base plus the USB terminal type, so microphone 0x0201 and speaker 0x0301 differ
// by exactly 0x100.
TEST(Layout, UsbTerminalNodeTypesFollowTheTerminalCode) {
  EXPECT_EQ(KSNODETYPE_MICROPHONE.Data1, 0xDFF21BE1u);
  EXPECT_EQ(KSNODETYPE_SPEAKER.Data1, 0xDFF21CE1u);
  EXPECT_EQ(KSNODETYPE_SPDIF_INTERFACE.Data1, 0xDFF21FE5u);
  EXPECT_EQ(KSNODETYPE_SPEAKER.Data2, 0xF70F);
  EXPECT_TRUE(IsEqualGUID(KSDATAFORMAT_SUBTYPE_PCM, GUID{1, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}}));
  EXPECT_FALSE(IsEqualGUID(KSCATEGORY_RENDER, KSCATEGORY_CAPTURE));
  EXPECT_EQ(PORT_CLASS_DEVICE_EXTENSION_SIZE, 64 * sizeof(ULONG_PTR));
}

}  // namespace
