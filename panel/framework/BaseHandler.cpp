/*
 * Gives a panel's handler its common services: finding controls in the layer tree, showing or
 * enabling them, posting endpoint messages, writing driver switches and stopping the test sound.
 * Lookups start at m_panel and give null or an empty string when there is none, and callers then
 * do nothing. The switch methods go through WriteSwitch, which writes the driver first and then
 * tells the main handler found at the root layer. Stopping the player may block, so it runs on a
 * thread of its own with a limited wait. The translation at the end walks the same kind of tree
 * but needs no handler.
 */
#include "BaseHandler.h"

#include <memory>

#include "DriverInstance.h"
#include "PanelShell.h"
#include "MainHandlerInterface.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinCtrl.h"
#include "SkinObject.h"
#include "SoundPlayer.h"

namespace {

// Searches depth first in child order, so of two controls with the same name the earlier one wins.
// A container's own name is compared before its children. The skipped control is left out with
// everything below it, as is a child that is no CxSkinCtrl.
CxSkinCtrl* FindIn(CLayerWnd* parent, const std::u16string& name, const CLayerWnd* skipped) {
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    auto* control = dynamic_cast<CxSkinCtrl*>(parent->GetChild(i));
    if (control == nullptr || control == skipped) continue;
    if (control->Name() == name) return control;
    if (control->IsContainer()) {
      if (CxSkinCtrl* found = FindIn(control, name, skipped)) return found;
    }
  }
  return nullptr;
}

// Only controls that are not containers are matched by id; a container is just searched. An empty
// result from inside a container counts as not found, so the search goes on with the next sibling.
std::u16string NameByIdIn(CLayerWnd* parent, int id) {
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    auto* control = dynamic_cast<CxSkinCtrl*>(parent->GetChild(i));
    if (control == nullptr) continue;
    if (control->IsContainer()) {
      std::u16string found = NameByIdIn(control, id);
      if (!found.empty()) return found;
    } else if (control->GetId() == id) {
      return control->GetName();
    }
  }
  return std::u16string();
}

// One stop of the player on its own thread. The waiting side and the thread each
// hold a reference; the event closes with the last one, so a thread that finishes
// after the wait gave up still signals an event that exists.
struct StopJob {
  CSoundPlayer* player;
  HANDLE done;
  // Starts at 2, before the thread exists, so a thread that ends at once cannot free the job under
  // the waiting side.
  std::atomic<int> references{2};
};

void DropStopJob(StopJob* job) {
  // fetch_sub returns the count from before the subtraction, so 1 marks the last holder.
  if (job->references.fetch_sub(1) != 1) return;
  CloseHandle(job->done);
  delete job;
}

DWORD WINAPI StopThread(LPVOID parameter) {
  auto* job = static_cast<StopJob*>(parameter);
  job->player->Stop(0);
  // Signalled before the reference is dropped, because the drop may close the event.
  SetEvent(job->done);
  DropStopJob(job);
  return 0;
}

}  // namespace

CxSkinCtrl* CBaseHandler::FindControl(const std::u16string& name) const {
  return m_panel != nullptr ? FindIn(m_panel, name, nullptr) : nullptr;
}

CxSkinCtrl* CBaseHandler::FindControlOutside(const std::u16string& name, const CLayerWnd* skipped) const {
  return m_panel != nullptr ? FindIn(m_panel, name, skipped) : nullptr;
}

std::u16string CBaseHandler::GetControlNameById(int id) const {
  return m_panel != nullptr ? NameByIdIn(m_panel, id) : std::u16string();
}

IHandler* CBaseHandler::GetOwnerHandler() const {
  if (m_panel == nullptr) return nullptr;
  auto* root = dynamic_cast<CxSkinObject*>(m_panel->GetRootLayer());
  return root != nullptr ? root->GetHandler() : nullptr;
}

// The cast of a null handler gives null, so a missing panel or root needs no check of its own
// here.
IMainHandler* CBaseHandler::GetOwnerMainHandler() const { return dynamic_cast<IMainHandler*>(GetOwnerHandler()); }

// The state comes from IsControlEnabled for that name; the caller chooses only whether to redraw.
void CBaseHandler::SetControlState(const std::u16string& name, BOOL redraw) {
  if (CxSkinCtrl* control = FindControl(name)) control->SetEnabled(IsControlEnabled(name) ? 1 : 0, redraw);
}

void CBaseHandler::ShowMainContent(int show) {
  if (CxSkinCtrl* main = FindControl(u"MainContent")) main->SetVisible(show ? 1 : 0, 0);
  if (CxSkinCtrl* warning = FindControl(u"WarningContent")) warning->SetVisible(show ? 0 : 1, 0);
}

// Shares WarningContent with ShowMainContent, so whichever of the two ran last decides whether the
// warning is visible.
void CBaseHandler::ShowGreyContent(int warn) {
  if (CxSkinCtrl* grey = FindControl(u"GreyMainContent")) grey->SetEnabledFlag(warn ? 0 : 1);
  if (CxSkinCtrl* warning = FindControl(u"WarningContent")) warning->SetVisible(warn ? 1 : 0, 0);
}

void CBaseHandler::PostEndpointEvent() {
  IDriverInstance* driver = GetDriverInstance();
  if (m_panel == nullptr || driver == nullptr) return;
  const int type = driver->EndpointTypeFromPrefix(m_name.c_str());
  m_panel->PostMessageToHost(kEndpointEventMessage, static_cast<WPARAM>(type), 0);
}

// Takes the type from the driver's current endpoint, where PostEndpointEvent takes it from this
// handler's own m_name.
void CBaseHandler::PostCurrentEndpointEvent() {
  IDriverInstance* driver = GetDriverInstance();
  if (m_panel == nullptr || driver == nullptr) return;
  const std::u16string current = driver->GetCurrentEndpointName();
  const int type = driver->EndpointTypeFromPrefix(current.c_str());
  m_panel->PostMessageToHost(kCurrentEndpointEventMessage, static_cast<WPARAM>(type), 0);
}

int CBaseHandler::OnTextBoxMenu(const std::u16string& name) {
  int transparency = 0;
  if (CPanelShell* app = ThePanelShell(); app != nullptr && app->GetSettings() != nullptr) {
    transparency = app->GetSettings()->Transparency();
  }
  m_editMenu.Open(m_panel, name, this, transparency);
  return 0;
}

int CBaseHandler::OnMenuCommand(const std::u16string& menuName, int id, const std::u16string& itemName) {
  return m_editMenu.OnMenuCommand(menuName, id, itemName);
}

int CBaseHandler::OnTextBoxCaretTick(const std::u16string& name) {
  CxSkinCtrl* control = FindControl(name);
  if (control == nullptr) return 0;
  // The pointer is turned into a CLayerWnd* before it becomes a number, so the receiver has to
  // cast it back to exactly that type.
  control->PostMessageToHost(kRedrawControlMessage, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(control)), 0);
  return 1;
}

void CBaseHandler::NotifyOwner(const char16_t* property) {
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(property, 1);
}

// The value goes out as one 4-byte integer. The owner is told whenever notify is set, even if
// there is no driver or the write fails.
void CBaseHandler::WriteSwitch(const char16_t* property, int value, bool notify) {
  if (IDriverInstance* driver = GetDriverInstance()) {
    INT32 v = value;
    driver->SetProperty(property, &v, 1, 4, nullptr, 0, 0);
  }
  if (notify) NotifyOwner(property);
}

// These switches do not toggle: each writes 0 and tells the owner.
void CBaseHandler::SwitchEnc() { WriteSwitch(u"Enable_ENC_LFX", 0, true); }
void CBaseHandler::SwitchEncOther() { WriteSwitch(u"Enable_ENC_LFX", 0, true); }
void CBaseHandler::SwitchChannelCopy() { WriteSwitch(u"Enable_Channel_COPY_LFX", 0, true); }
void CBaseHandler::SwitchNeoPc() { WriteSwitch(u"Enable_NEOPC_LFX", 0, true); }

void CBaseHandler::SwitchVirtualSurround() {
  WriteSwitch(u"Enable_TARNEL_HPSPK_LFX", 0, false);
  WriteSwitch(u"GFSControl", 0, false);
  // Told only after both values are written, so an owner that reads them back sees the pair
  // complete.
  NotifyOwner(u"Enable_TARNEL_HPSPK_LFX");
}

void CBaseHandler::SwitchSoundStage() {
  WriteSwitch(u"Enable_SURRSENS_LFX", 0, true);
  WriteSwitch(u"GFSControl", 1, false);
}

void CBaseHandler::SwitchSurroundSet() {
  WriteSwitch(u"GFSControl", 0, false);
  INT32 surround = 0;  // a failed read counts as off
  if (IDriverInstance* driver = GetDriverInstance()) {
    void* out = &surround;
    driver->GetProperty(u"Enable_SS_LFX", &out, 1, 4, nullptr, 0, 0, 0, 0);
  }
  // Channel copy is cleared only when surround reads as 0. Without a driver the value stays 0 as
  // well, so nothing is written but the owner is still told.
  if (surround == 0) WriteSwitch(u"Enable_Channel_COPY_LFX", 0, true);
}

// Does nothing unless the player is playing. After a timeout it returns while the thread is still
// inside Stop, so the player has to outlive that call.
void CBaseHandler::StopWorker(int keepListener) {
  IMainHandler* owner = GetOwnerMainHandler();
  CSoundPlayer* player = owner != nullptr ? owner->GetTestSoundPlayer() : nullptr;
  if (player == nullptr || !player->IsPlaying()) return;
  if (!keepListener) player->SetListener(nullptr);

  auto* job = new (std::nothrow) StopJob{player, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  if (job == nullptr) return;
  if (job->done == nullptr) {
    delete job;
    return;
  }
  HANDLE thread = CreateThread(nullptr, 0, StopThread, job, 0, nullptr);
  if (thread == nullptr) {
    // No thread took its reference, so the count is set to 1 and the single drop below frees the
    // job.
    job->references.store(1);
    DropStopJob(job);
    return;
  }
  // Gives up the handle only; the thread runs on, and its end is seen through the event.
  CloseHandle(thread);
  if (WaitForSingleObject(job->done, kStopWorkerTimeoutMs) != WAIT_OBJECT_0) {
    // The stop hangs: whatever it reports when it ends must reach no handler, since
    // this one (or the page that set itself as listener) may be gone by then.
    player->SetListener(nullptr);
  }
  DropStopJob(job);
}

// With toText set, keys become texts; with 0, shown texts go back to their keys. A container's own
// text and tips are left alone, only its children are visited.
void RetranslatePanel(CLayerWnd* element, int toText) {
  if (element == nullptr) return;
  CPanelShell* app = ThePanelShell();
  if (app == nullptr) return;
  const auto lookUp = [&](const std::u16string& text) {
    return toText ? app->GetString(text) : app->GetKeyOfText(text);
  };
  for (int i = 0; i < element->GetChildCount(); ++i) {
    CLayerWnd* child = element->GetChild(i);
    if (child->IsContainer()) {
      RetranslatePanel(child, toText);
      continue;
    }
    auto* control = dynamic_cast<CxSkinCtrl*>(child);
    if (control == nullptr) continue;
    if (!control->GetText().empty()) {
      const std::u16string text = lookUp(control->GetText());
      // An empty answer means no entry was found, so the control keeps what it shows.
      if (!text.empty()) {
        control->SetText(text);
        if (toText && control->GetAutoSize()) control->FitToText();
      }
    }
    if (toText && !control->GetToolTip().empty()) {
      // A tip the markup gave as a language key keeps its key, so that it follows
      // every language switch (its shown text is no key any more).
      const std::u16string& source = control->GetToolTipKey().empty() ? control->GetToolTip() : control->GetToolTipKey();
      const std::u16string tip = app->TranslateText(source);
      control->UpdateToolTipText(tip);
      control->SetToolTip(tip);
    }
    // The checked tip is converted in both directions, unlike the plain tip above. It comes second
    // because, while the button is on, it must replace the plain tip just set as the live one.
    if (auto* button = dynamic_cast<CxSkinButton*>(control); button != nullptr && !button->GetCheckedToolTip().empty()) {
      const std::u16string tip = lookUp(button->GetCheckedToolTip());
      if (!tip.empty()) {
        button->SetCheckedToolTip(tip);
        if (toText && button->GetPowerState()) button->UpdateToolTipText(tip);
      }
    }
  }
}
