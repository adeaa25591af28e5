/*
 * Runs the headset's setting page by adding the two-channel steps to the base setting page. One
 * amplifier range object is shared by the refresh and the amplifier selection. Polling stops at
 * the first property whose device and cached values differ.
 */
#include "HeadsetSettingHandler.h"

#include "DriverInstance.h"

void CHeadsetSettingHandler::Refresh() {
  CSettingHandler::Refresh();
  RefreshTwoChannelPage(m_amplifier);
}

int CHeadsetSettingHandler::PollState() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return 0;
  // Both buffers are cleared once: a failed read compares what the last one left.
  INT32 device = 0, cached = 0;
  for (const char16_t* name : {u"DevChannelNumControl", u"HPAmplifierControl", u"Enable_Channel_COPY_LFX"}) {
    void* out = &device;
    // Neither read records anything, so polling leaves the cached values it compares against
    // untouched.
    driver->GetProperty(name, &out, 1, 4, nullptr, 0, 0, 0, 0);
    out = &cached;
    driver->GetProperty(name, &out, 1, 4, nullptr, 0, 0, 0, 1);
    if (device != cached) return 1;
  }
  return 0;
}

void CHeadsetSettingHandler::PlaySpeakerTest() { PlayFrontPair(); }

void CHeadsetSettingHandler::SetChannelCount(int count) { WriteChannelCount(count); }

int CHeadsetSettingHandler::OnComboBoxSelect(const std::u16string& name, int index) {
  OnAmplifierSelected(name, index);
  return 1;
}

void CHeadsetSettingHandler::OnAmplifierSelected(const std::u16string& name, int index) {
  OnOutputTerminalSelected(name, index);
  WriteAmplifierItem(name, index, m_amplifier);
}
