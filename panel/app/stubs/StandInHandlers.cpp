#include "StandInHandlers.h"

int CPanelProfileHandler::FindChangedProperty(std::u16string& key) {
  calls.push_back(u"FindChangedProperty");
  if (changedKey.empty()) return 0;
  key = changedKey;
  return 1;
}

int CPanelProfileHandler::OnPropertyChanged(const std::u16string& key) {
  calls.push_back(u"OnPropertyChanged " + key);
  return entryAnswer;
}

void CPanelProfileHandler::UpdateUserDefineEntry(int flag) {
  calls.push_back(flag ? u"UpdateUserDefineEntry 1" : u"UpdateUserDefineEntry 0");
}

void CPanelProfileHandler::ClearCurrentProfile() { calls.push_back(u"ClearCurrentProfile"); }

void CPanelProfileHandler::Reload() {
  calls.push_back(u"Reload");
  ClearCurrentProfile();
  Refresh();
}

int CPanelProfileHandler::RestoreFactoryDefault() {
  calls.push_back(u"RestoreFactoryDefault");
  return restoreAnswer;
}

void CPanelProfileHandler::SyncWithDeviceProfile() { calls.push_back(u"SyncWithDeviceProfile"); }
