/*
 * Fills the information dialog and its detail window, with Refresh choosing the path by the mode
 * given at construction. The information path asks the driver for its texts, then works out which
 * effect logos apply and places them along the bottom of the canvas. The detail path reads the
 * module strings, writes the first module into the markup's own row and clones that row for the
 * others. Button clicks page the list, open a web address, run a further modal window or end the
 * dialog. The logo flags are shared by all handlers in the process, while the module strings,
 * cloned rows and scroll position belong to one handler.
 */
#include "InfoHandler.h"

#include <shellapi.h>

#include "DriverInstance.h"
#include "LumetraApp.h"
#include "MessageDialogHandlers.h"
#include "ModuleList.h"
#include "SkinCtrl.h"
#include "SkinPanel.h"
#include "UIDialog.h"

namespace {

constexpr UINT kInfoDialogTemplate = 201;
// Height of the part of the list that is visible at once; the detail refresh takes it off the
// total row height to get the scroll range.
constexpr int kListVisibleHeight = 80;
constexpr int kLowestRowHeight = 15;

struct InfoQuery {
  const char16_t* control;
  const char16_t* property;  // empty: the control panel's own version
};
// The DirectX entry is recognised by its property text and answered from the driver instance's
// stored value instead of GetProperty. The empty property makes the loop pass over CPLVer, which
// is filled from a constant afterwards.
constexpr InfoQuery kInfoQueries[] = {{u"AudioCodec", u"GetAudioCodecName"},
                                      {u"DriverVer", u"GetDriverVer"},
                                      {u"FirmwareVer", u"GetFirmwareVer"},
                                      {u"DirectXVer", u"GetDirectXVer"},
                                      {u"CPLVer", u""}};

// Positions matter: kLogoGroups refers to entries by index and entry 0 supplies the size used for
// every logo, so inserting or moving an entry means renumbering the groups. The third column is
// working state, rewritten by each layout; the last one picks the capture side.
FeatureLogo kFeatureLogoTable[kFeatureLogoCount] = {
    {u"LogoOrvel", u"", 0, 0},
    {u"LogoOrvelEM", u"EM", 0, 0},
    {u"LogoOrvelEQ", u"EQ", 0, 0},
    {u"LogoOrvelFBII", u"FlexBass", 0, 0},
    {u"LogoOrvelSVN", u"SVN", 0, 0},
    {u"LogoOrvelVSS", u"Virtual", 0, 0},
    {u"LogoKaroFX", u"Karaoke", 0, 0},
    {u"LogoPitchShifting", u"PitchShifter", 0, 0},
    {u"LogoVocalFading", u"VocalFading", 0, 0},
    {u"LogoSingingEcho", u"SingingEcho", 0, 1},
    {u"LogoQuenda", u"", 0, 0},
    {u"LogoAudioBrilliant", u"ZorvAudioBrilliant", 0, 0},
    {u"LogoDynamicBass", u"ZorvDynamicBass", 0, 0},
    {u"LogoSmartVolume", u"ZorvSmartVolume", 0, 0},
    {u"LogoVoiceClarity", u"ZorvVoiceClarity", 0, 0},
    {u"LogoMurmix", u"", 0, 1},
    {u"LogoMurmixNR", u"NoiseReduction", 0, 1},
    {u"LogoMurmixAEC", u"AEC", 0, 1},
    {u"LogoMurmixBF", u"BeamForming", 0, 1},
    {u"LogoMurmixENC", u"ENC", 0, 1},
    {u"LogoSurround", u"", 0, 0},
    {u"LogoSurroundHeadphone", u"ZorvSurroundHeadPhone", 0, 0},
    {u"LogoSurroundSpeaker", u"ZorvSurroundSpeakers", 0, 0},
    {u"LogoSurroundMax", u"SurroundMax", 0, 0},
    {u"Logo3DEX", u"EX", 0, 0},
    {u"LogoPro", u"ASIO", 0, 0},
    {u"LogoMagicVoice", u"MagicVoice", 0, 1},
};

// A group's logo stands for its members when all of them are supported.
struct LogoGroup {
  // Indexes into kFeatureLogoTable, with both `first` and `last` included.
  int logo, first, last;
};
// Noise reduction (16) sits between the Murmix logo and its members but is not one.
constexpr LogoGroup kLogoGroups[] = {{0, 1, 5}, {6, 7, 9}, {10, 11, 14}, {15, 17, 19}, {20, 21, 23}};

// A control missing from the markup measures 0 by 0, so callers can do their arithmetic without a
// null check.
SIZE SizeOf(CxSkinCtrl* control) {
  if (control == nullptr) return SIZE{0, 0};
  RECT r;
  control->GetRect(&r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

int HeightOf(CxSkinCtrl* control) { return static_cast<int>(SizeOf(control).cy); }

// Null both for a missing control and for one that is not a panel, so one test at the caller
// covers both.
IxSkinPanel* PanelOf(CxSkinCtrl* control) { return dynamic_cast<IxSkinPanel*>(control); }

}  // namespace

FeatureLogo* FeatureLogoTable() { return kFeatureLogoTable; }

CInfoHandler::CInfoHandler(int mode) : m_mode(mode) { m_name = mode ? u"InfoHandler" : u"InfoDetailHandler"; }

void CInfoHandler::Refresh() {
  if (m_mode) {
    RefreshInformation();
  } else {
    RefreshDetails();
  }
}

// Works without a driver too: the queried texts are then empty, the legal button is hidden and no
// logo is placed.
void CInfoHandler::RefreshInformation() {
  IDriverInstance* driver = GetDriverInstance();
  for (const InfoQuery& query : kInfoQueries) {
    if (query.property[0] == 0) continue;
    std::u16string value;
    if (std::u16string_view(query.property) == u"GetDirectXVer") {
      // Gathered by the driver access's workers after start-up; empty until then.
      if (auto* instance = dynamic_cast<CDriverInstance*>(driver)) value = instance->DirectXVersion();
    } else if (driver != nullptr) {
      char16_t text[256] = {};
      void* out = text;
      // Zero means success; on any other result the value stays empty. The size is passed in
      // bytes, 512 for the 256 characters.
      if (driver->GetProperty(query.property, &out, 3, sizeof text, nullptr, 0, 0, 1, 0) == 0) {
        // The bounded length keeps the read inside the buffer even if the driver filled it without
        // a terminator.
        value.assign(text, wcsnlen(text, 256));
      }
    }
    // Set even when the value is empty, so placeholder text from the markup does not stay on
    // screen.
    if (CxSkinCtrl* item = FindControl(query.control)) item->SetText(value);
  }
  if (CxSkinCtrl* version = FindControl(u"CPLVer")) version->SetText(kControlPanelVersion);
  if (driver == nullptr || !driver->IsAsioSupported()) {
    if (CxSkinCtrl* legal = FindControl(u"BtnLegal")) legal->SetVisible(0, 0);
  }
  LayoutFeatureLogos();
}

// Runs in three passes over the shared table: ask the driver for each feature, fold complete
// groups into one logo, then place what is left. The order matters, because the row count and the
// centring depend on the number of logos after folding.
void CInfoHandler::LayoutFeatureLogos() {
  FeatureLogo* table = FeatureLogoTable();
  const SIZE canvas = SizeOf(FindControl(u"LogoCanvas"));
  const SIZE logo = SizeOf(FindControl(table[0].control));
  IDriverInstance* driver = GetDriverInstance();
  std::u16string playback;
  if (driver != nullptr) {
    playback = driver->GetSpeakerEndpointName();
    // Without a speaker endpoint the default playback device stands in, so its name becomes the
    // prefix of the playback features.
    if (playback.empty()) playback = driver->GetDefaultRenderName();
  }

  // From clear flags: a feature the device no longer offers shows no logo.
  for (int i = 0; i < kFeatureLogoCount; ++i) table[i].shown = 0;
  for (int i = 0; i < kFeatureLogoCount && driver != nullptr; ++i) {
    FeatureLogo& record = table[i];
    int supported = 0;
    if (std::u16string_view(record.feature) == u"ASIO") {
      supported = driver->IsAsioSupported();
    } else {
      // The driver knows a feature by endpoint name plus suffix: the AEC entry is asked as
      // "MicInAEC", the EQ entry as the playback endpoint's name followed by "EQ".
      const std::u16string name = (record.captureSide ? std::u16string(u"MicIn") : playback) + record.feature;
      supported = driver->IsFeatureSupported(name.c_str());
    }
    if (supported) record.shown = 1;
  }
  // If entries 1 to 5 are all supported, entry 0 is shown and those five are cleared, so one logo
  // replaces five. If even one is missing, the group is left as it is and its supported members
  // appear singly.
  for (const LogoGroup& group : kLogoGroups) {
    bool all = true;
    for (int i = group.first; i <= group.last; ++i) all = all && table[i].shown != 0;
    if (!all) continue;
    table[group.logo].shown = 1;
    for (int i = group.first; i <= group.last; ++i) table[i].shown = 0;
  }

  int n = 0;
  for (int i = 0; i < kFeatureLogoCount; ++i) n += table[i].shown != 0;
  if (n == 0) return;
  const int w = static_cast<int>(logo.cx), h = static_cast<int>(logo.cy);
  const int W = static_cast<int>(canvas.cx), H = static_cast<int>(canvas.cy);
  const int u = w + 2;
  // Five logos fit one row, 6 to 10 take two, and anything above that takes three, which matches
  // the limit of 15 placed logos.
  const int rows = n <= kLogosPerRow ? 1 : n <= 2 * kLogosPerRow ? 2 : 3;
  // One row is centred by its real count; several rows are centred as if full, so a short last row
  // lines up on the left. With a canvas 500 wide and logos 60 wide the step is 62: three logos
  // start at (500 - 186) / 2 = 157, seven start at (500 - 310) / 2 = 95.
  const int left = rows == 1 ? (W - n * u) / 2 : (W - kLogosPerRow * u) / 2;
  int placed = 0;
  for (int i = 0; i < kFeatureLogoCount && placed < kMostPlacedLogos; ++i) {
    if (!table[i].shown) continue;
    CxSkinCtrl* control = FindControl(table[i].control);
    if (control == nullptr) continue;
    const int row = rows == 1 ? 0 : placed / kLogosPerRow;
    const int column = rows == 1 ? placed : placed % kLogosPerRow;
    // Rows are stacked upwards from the canvas's bottom edge. With H = 200, h = 40 and two rows,
    // the first is at 120 and the second at 160, ending exactly at 200.
    control->MoveTo(left + u * column, H - (rows - row) * h);
    control->SetVisible(1, 0);
    ++placed;
  }
}

// Cleared first, so without a running shell the list is empty rather than left over from the
// previous read. The strings are flat, three in a row for each module.
void CInfoHandler::ReadModuleList() {
  m_modules.clear();
  CPanelShell* app = ThePanelShell();
  if (app == nullptr) return;
  ReadModuleListFile(app->ProgramFolder() + u"Information.info", m_modules);
}

// Has to run before rows are cloned again, or a second refresh would lay new copies over the old
// ones. The vector is emptied afterwards so that no pointer to a deleted control remains.
void CInfoHandler::ClearClonedRows() {
  for (CxSkinCtrl* row : m_clonedRows) {
    row->DestroyChildren();
    delete row;
  }
  m_clonedRows.clear();
}

void CInfoHandler::RefreshDetails() {
  ClearClonedRows();
  ReadModuleList();
  // The column order must follow the order of the three strings stored for each module.
  CxSkinCtrl* templates[3] = {FindControl(u"item"), FindControl(u"itemVer"), FindControl(u"itemDate")};
  if (templates[0] != nullptr && templates[1] != nullptr && templates[2] != nullptr) {
    // Whole division drops an incomplete last group: 8 strings give 2 rows and the last two
    // strings are not shown.
    const int rows = static_cast<int>(m_modules.size() / 3);
    // One height serves every row: the tallest of the three templates, and at least 15.
    int r = HeightOf(templates[0]);
    if (r < kLowestRowHeight + 1) r = kLowestRowHeight;
    if (HeightOf(templates[1]) > r) r = HeightOf(templates[1]);
    if (HeightOf(templates[2]) > r) r = HeightOf(templates[2]);
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < 3; ++column) {
        const std::u16string& text = m_modules[static_cast<std::size_t>(row * 3 + column)];
        CxSkinCtrl* source = templates[column];
        // The first module uses the template controls themselves, so only later rows are cloned
        // and recorded for removal.
        if (row == 0) {
          source->SetText(text);
          continue;
        }
        CxSkinCtrl* clone = source->Clone();
        if (clone == nullptr) continue;
        m_clonedRows.push_back(clone);
        RECT place;
        // Each copy is placed from its template's rectangle, moved down by the row height plus a
        // gap of one. With r = 15, row 2 lies 32 below the first.
        source->GetRect(&place);
        ::OffsetRect(&place, 0, row * (r + 1));
        clone->SetRect(place, 0);
        clone->SetText(text);
      }
    }
    if (IxSkinPanel* list = PanelOf(FindControl(u"PanelDetailList"))) {
      // Ten rows of height 15 fill 10 * 16 = 160, which leaves 80 to scroll. The saved position is
      // put back after the range is set, and the arrows come last because their enabled state is
      // worked out from both.
      list->SetScrollMax(rows * (r + 1) - kListVisibleHeight, 1);
      list->SetScrollPos(m_scrollPosition, 1, 1);
      SetControlState(u"ArrowUp", 1);
      SetControlState(u"ArrowDown", 1);
    }
  } else {
    // If one of the three templates is missing no row can be built, so the others are hidden and
    // the arrows are disabled.
    for (CxSkinCtrl* source : templates) {
      if (source != nullptr) source->SetVisible(0, 0);
    }
    if (CxSkinCtrl* up = FindControl(u"ArrowUp")) up->SetEnabled(0, 1);
    if (CxSkinCtrl* down = FindControl(u"ArrowDown")) down->SetEnabled(0, 1);
  }
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

int CInfoHandler::IsControlEnabled(const std::u16string& name) {
  if (name != u"ArrowUp" && name != u"ArrowDown") return 1;
  IxSkinPanel* list = PanelOf(FindControl(u"PanelDetailList"));
  if (list == nullptr) return 1;
  const int position = list->GetScrollPos(1);
  return name == u"ArrowUp" ? position > 0 : position < list->GetScrollMax(1);
}

// Reports 1 for every name, including those it does not act on.
int CInfoHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnUrl") {
    CxSkinCtrl* button = FindControl(name);
    // The address is the markup's; the shell opens it as given.
    const std::u16string tag = button != nullptr ? button->GetTag() : std::u16string();
    if (!tag.empty()) ShellExecuteW(nullptr, u"open", tag.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  } else if (name == u"BtnExit" || name == u"DetailWindowExit") {
    CloseWithCancel();
  } else if (name == u"BtnClose" || name == u"DetailWindowClose") {
    CloseWithOk();
  } else if (name == u"BtnDetail") {
    ShowDetailWindow();
  } else if (name == u"BtnLegal") {
    ShowLegalWindow();
  } else if (name == u"ArrowUp" || name == u"ArrowDown") {
    if (IxSkinPanel* list = PanelOf(FindControl(u"PanelDetailList"))) {
      if (name == u"ArrowUp") {
        list->PageBackward(1);
      } else {
        list->PageForward(1);
      }
      // Remembered so that the next detail refresh can return the list to the same place.
      m_scrollPosition = list->GetScrollPos(1);
      SetControlState(u"ArrowUp", 1);
      SetControlState(u"ArrowDown", 1);
    }
  }
  return 1;
}

// Blocks until the window is closed. Both windows share one dialog template and differ only in the
// markup loaded from the skin folder, for example "DialogInfo_Legal.skn". The path must be set
// before DoModal.
void CInfoHandler::RunWindow(const char16_t* markup) {
  CPanelShell* app = ThePanelShell();
  CUIDialog dialog(kInfoDialogTemplate, m_panel != nullptr ? m_panel->GetHostWnd() : nullptr);
  dialog.SetMarkupPath((app != nullptr ? app->SkinFolder() : std::u16string()) + markup + u".skn");
  dialog.DoModal();
}

void CInfoHandler::ShowDetailWindow() { RunWindow(u"DialogInfo_DetailWindow"); }

void CInfoHandler::ShowLegalWindow() { RunWindow(u"DialogInfo_Legal"); }

void CInfoHandler::CloseWithCancel() { EndPanelDialog(m_panel, IDCANCEL); }

void CInfoHandler::CloseWithOk() { EndPanelDialog(m_panel, IDOK); }
