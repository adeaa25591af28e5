// The information dialog ("DialogInfo") and its detail window
// ("DialogInfo_DetailWindow"), one class in two modes.
//
// Information mode shows the codec name, the driver, firmware and DirectX versions,
// the control panel's own version and a row of logos of the effects the device
// supports, laid out in up to three rows of five at the bottom of "LogoCanvas"; its
// buttons open a web address the markup's "BtnUrl" Tag holds, the detail window and
// the legal window. Detail mode lists the modules of Information.info in the program
// folder, one row per module, the markup's first row copied for the others, and
// scrolls the list with its arrows.
//
// The logo flags live in one process-wide table; each computation starts from clear
// flags. Each opening of a dialog makes a new handler; a detail window refreshed
// again lists its modules once. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "BaseHandler.h"

class CxSkinCtrl;

class IInfoHandler {
 public:
  virtual ~IInfoHandler() = default;
  virtual void ShowDetailWindow() = 0;
  virtual void CloseWithCancel() = 0;  // ends the dialog with 2
  virtual void CloseWithOk() = 0;      // ends it with 1
};

// A logo of the information panel and the feature that shows it.
struct FeatureLogo {
  const char16_t* control;
  const char16_t* feature;  // appended to the endpoint's name; empty for a group's logo
  int shown;
  int captureSide;  // 1: asked of "MicIn"
};
constexpr int kFeatureLogoCount = 27;
// The process-wide table, in the order the logos are placed.
FeatureLogo* FeatureLogoTable();
// The most logos placed, in rows of this many.
constexpr int kMostPlacedLogos = 15;
constexpr int kLogosPerRow = 5;

// The control panel's own version, shown as "CPLVer".
constexpr char16_t kControlPanelVersion[] = u"1.0.1.0";

class CInfoHandler : public CBaseHandler, public IInfoHandler {
 public:
  // `mode` 1: the information dialog; 0: the detail window.
  explicit CInfoHandler(int mode);

  void Refresh() override;
  // "ArrowUp" while the list is scrolled down, "ArrowDown" while it can scroll further;
  // every other name, and both without "PanelDetailList", 1.
  int IsControlEnabled(const std::u16string& name) override;
  int OnButtonClick(const std::u16string& name) override;

  void ShowDetailWindow() override;
  void CloseWithCancel() override;
  void CloseWithOk() override;
  void ShowLegalWindow();

  // The logo flags computed from the device, then the shown logos placed.
  void LayoutFeatureLogos();
  // The module strings read again from Information.info.
  void ReadModuleList();

  int GetMode() const { return m_mode; }
  const std::vector<std::u16string>& GetModuleStrings() const { return m_modules; }

 private:
  void RefreshInformation();
  void RefreshDetails();
  void ClearClonedRows();
  void RunWindow(const char16_t* markup);

  int m_scrollPosition = 0;
  int m_mode;
  std::vector<std::u16string> m_modules;
  // The rows copied from the first at the last detail refresh (owned by the tree).
  std::vector<CxSkinCtrl*> m_clonedRows;
};
