/*
 * Keeps the sliders of the volume window and the driver's master volume in step. Refreshing reads
 * each endpoint's volume and sets its slider; a slider move goes the other way, into the driver,
 * and then has the main window's handler update its own slider and page.
 */
#include "VolumeOSDHandler.h"

#include "DriverInstance.h"
#include "MainHandlerInterface.h"
#include "SkinObject.h"
#include "SkinShell.h"
#include "SkinSlider.h"

namespace {

constexpr INT32 kMasterChannel = -1;

void ShowVolumeOf(CxSkinCtrl* control, int endpointType) {
  auto* slider = dynamic_cast<IxSkinSlider*>(control);
  IDriverInstance* driver = GetDriverInstance();
  if (slider == nullptr || driver == nullptr) return;
  float value = 0;
  INT32 channel = kMasterChannel;
  void* out = &value;
  void* aux = &channel;
  // Zero means the read succeeded, and only then is the slider moved. A scalar of 0.37 puts it at
  // 37.
  if (driver->GetPropertyByType(endpointType, u"VolumeScalarControl", &out, 2, 4, &aux, 0, 4, 1, 0) == 0) {
    slider->SetPos(value * 100.0f, 1);
  }
}

}  // namespace

void CVolumeOSDHandler::Refresh() {
  RefreshVolumes();
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

void CVolumeOSDHandler::RefreshVolumes() {
  ShowVolumeOf(FindControl(u"SpeakerVol"), 1);
  ShowVolumeOf(FindControl(u"CommuniSpeakerVol"), 20);
}

int CVolumeOSDHandler::OnSliderChanged(const std::u16string&, float position, int) {
  if (IDriverInstance* driver = GetDriverInstance()) {
    const float value = position / 100.0f;
    const INT32 channel = kMasterChannel;
    driver->SetDefaultRenderProperty(u"VolumeScalarControl", &value, 2, 4, &channel, 0, 4);
  }
  // The window is a dialog of its own: the main window's handler is that of the
  // main dialog, not this panel's owner.
  ISkinShell* shell = GetSkinShell();
  auto* dialog = dynamic_cast<CxSkinObject*>(shell != nullptr ? shell->MainDialog() : nullptr);
  // Each step may yield null (no shell, no main dialog, a handler of another type). The volume is
  // already written by then, so only the main window's update is skipped.
  if (auto* main = dynamic_cast<IMainHandler*>(dialog != nullptr ? dialog->GetHandler() : nullptr)) {
    main->SyncMasterVolume();
    main->RefreshContentPanel();
  }
  return 1;
}
