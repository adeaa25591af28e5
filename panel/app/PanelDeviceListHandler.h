// The main window's device list ("PanelDeviceList"): one row per endpoint the device
// offers, in the order of the row tables below, plus the LED light's row when the
// device has LEDs. Its handler shows and places the rows (an endpoint that is present
// but unplugged shows disabled), centres them when they fit and scrolls the list when
// they do not, marks the system's default playback and recording endpoints, opens an
// endpoint's page on a click and its jack menu on a right click or double click. A
// click on a default indicator never changes a system default: the indicators are set
// back to the driver's defaults and the endpoint's page opens.
//
// The jack menu is a skinned pop-up menu loaded from the skin folder's file named
// after the clicked entry ("MenuHeadPhone.skn"), pruned of the pages the endpoint does
// not offer (the effects suite's two launchers stay), and owned by the list handler
// until the next menu, CloseJackMenu or the handler's end. Its own handler,
// CPanelJackMenuHandler, is bound into the main window's tree, so the main-window
// handler is its owner: a chosen item shows the page of that name, and the main
// window's tooltips stay off while the menu is open.
//
// The row pitch is measured once per process, from the markup's first two rows.
//
// User-interface thread only.
#pragma once

#include <string>

#include "BaseHandler.h"

class CxSkinMenu;
class CxSkinCtrl;

// The four parallel row tables: row i of each belongs to endpoint kind i. Rows 0-6
// are playback endpoints, 7-12 recording endpoints, 13 the LED light. The endpoint
// key ("StereoMix") and the names of its elements ("...StereoMixer") differ on row 12.
constexpr int kDeviceListRows = 14;
constexpr int kFirstRecordingRow = 7;
constexpr int kLedRow = 13;
inline constexpr const char16_t* kEndpointKeys[kDeviceListRows] = {
    u"Speaker", u"SpeakerQuarter", u"HeadPhone", u"Headset",    u"HDMI",      u"SPDIFOut",  u"CommunicationSpeaker",
    u"MicIn",   u"DesktopMic",     u"LineIn",    u"SPDIFIn",    u"SPDIFInRCA", u"StereoMix", u"LEDLight"};
// The row element, which is also the name of the endpoint's first page.
inline constexpr const char16_t* kEndpointPanels[kDeviceListRows] = {
    u"PanelSpeaker", u"PanelSpeakerQuarter", u"PanelHeadPhone", u"PanelHeadset",    u"PanelHDMI",
    u"PanelSPDIFOut", u"PanelCommunicationSpeaker", u"PanelMicIn", u"PanelDesktopMic", u"PanelLineIn",
    u"PanelSPDIFIn", u"PanelSPDIFInRCA", u"PanelStereoMixer", u"PanelLEDLight"};
// The row's selectable entry, which is also the name of its jack menu's markup file.
inline constexpr const char16_t* kEndpointMenuItems[kDeviceListRows] = {
    u"MenuSpeakers", u"MenuSpeakersQuarter", u"MenuHeadPhone", u"MenuHeadset",    u"MenuHDMI",
    u"MenuSPDIFOut", u"MenuCommunicationSpeaker", u"MenuMicIn", u"MenuDesktopMic", u"MenuLineIn",
    u"MenuSPDIFIn", u"MenuSPDIFInRCA", u"MenuStereoMixer", u"MenuLEDLight"};
// The row's default-device indicator.
inline constexpr const char16_t* kDefaultEndpointControls[kDeviceListRows] = {
    u"DefaultSpeakers", u"DefaultSpeakersQuarter", u"DefaultHeadPhone", u"DefaultHeadset",
    u"DefaultHDMI", u"DefaultSPDIFOut", u"DefaultCommunicationSpeaker", u"DefaultMicIn",
    u"DefaultDesktopMic", u"DefaultLineIn", u"DefaultSPDIFIn", u"DefaultSPDIFInRCA",
    u"DefaultStereoMixer", u"DefaultLEDLight"};

// What the main-window handler asks of the device list.
class IPanelDeviceListHandler {
 public:
  // Selects the entry of the current endpoint.
  virtual void SelectCurrentEndpointEntry() = 0;
  // Marks the driver's default playback and recording endpoints.
  virtual void UpdateDefaultButtons(int redraw) = 0;
  // Each shown entry's tooltip gets the device's name in parentheses (once: a tooltip
  // that already holds "(" is left alone).
  virtual void UpdateToolTips() = 0;

 protected:
  ~IPanelDeviceListHandler() = default;
};

class CPanelDeviceListHandler : public CBaseHandler, public IPanelDeviceListHandler {
 public:
  CPanelDeviceListHandler();
  // Closes the jack menu.
  ~CPanelDeviceListHandler() override;

  // IHandler.
  void OnPanelScroll(int vertical, int position) override;
  void Refresh() override;
  int IsControlEnabled(const std::u16string& name) override;
  // Buttons.
  int OnButtonClick(const std::u16string& name) override;
  int OnButtonRightClick(const std::u16string& name) override;
  int OnButtonDoubleClick(const std::u16string& name) override;

  // IPanelDeviceListHandler.
  void SelectCurrentEndpointEntry() override;
  void UpdateDefaultButtons(int redraw) override;
  void UpdateToolTips() override;

  // Places the shown rows from `row` on, one pitch apart, and hides the others;
  // `row` ends where the next row would go.
  void LayoutRows(RECT& row, int pitch);
  void ShowEndpointPage(const std::u16string& key);
  void ShowJackMenu(const std::u16string& entry);
  void PruneJackMenu();
  void CloseJackMenu();
  // Selects the LED light's entry.
  virtual void SelectLEDLightEntry();

  CxSkinMenu* GetJackMenu() const { return m_jackMenu; }
  int GetLedSupportKind() const { return m_ledSupport; }
  // The pitch every list uses, 0 until the first refresh that could measure it.
  static int RowPitch();

 private:
  // Whether row `i` is shown (its element exists and its endpoint is present; the LED
  // row with LEDs only). The LED kind is asked on row 13.
  bool IsRowShown(int i);

  CxSkinMenu* m_jackMenu = nullptr;
  int m_ledSupport = 0;
};

// The jack menu's handler: a chosen item shows the page of that name; the main
// window's tooltips are off while the menu shows.
class CPanelJackMenuHandler : public CBaseHandler {
 public:
  CPanelJackMenuHandler() { m_name = u"PanelJackMenuHandler"; }
  int OnMenuShow(const std::u16string& menuName, int shown) override;
  int OnMenuCommand(const std::u16string& menuName, int id, const std::u16string& itemName) override;
};
