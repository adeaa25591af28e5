#include "DeviceInfoSetting.h"

#include <cstring>

#include "ProfileSchemaNames.h"
#include "XmlReader.h"
#include "win32/wcrt.h"

CDeviceInfoSetting::CDeviceInfoSetting(std::u16string dataFolder) : dataFolder_(std::move(dataFolder)) {
  BuildBackupSet();
}

CDeviceInfoSetting::~CDeviceInfoSetting() = default;

std::u16string CDeviceInfoSetting::ProfilePath() const { return dataFolder_ + u"Profile.xml"; }

void CDeviceInfoSetting::BuildBackupSet() {
  setName_ = u"Backup";
  backup_.clear();
  for (const EndpointSchemaEntry& endpoint : kEndpointTable) {
    BackupEndpoint record{endpoint.name, endpoint.dataFlow, {}};
    for (const EndpointControlInfo& row : kEndpointControlTable) {
      if (row.endpointType != endpoint.type) continue;
      record.groups.push_back(BackupGroup{row.groupName, std::vector<PropertyItem>(row.items, row.items + row.count)});
    }
    backup_.push_back(std::move(record));
  }
}

int CDeviceInfoSetting::AccessGroupItem(PropertyItem* items, int count, LPCWSTR name, std::u16string& text, int set) {
  PropertyItem* item = nullptr;
  if (count == 1 || count == 2) {
    if (wcscmp(name, u"__Balance") == 0) {
      item = &items[0];
    } else if (count == 2 && wcscmp(name, u"__AABalance") == 0) {
      item = &items[1];
    }
  } else if (count == 4) {
    for (int i = 0; i < 4 && item == nullptr; ++i) {
      if (items[i].UIName == name) item = &items[i];
    }
  }
  if (item == nullptr) return 0;
  if (set) {
    item->Value = text;
  } else {
    text = item->Value;
  }
  return 1;
}

int CDeviceInfoSetting::ValueControl(int type, LPCWSTR name, void* value, int kind, int size, int set) {
  if (name == nullptr) return -1;
  std::u16string text;
  if (set) {
    if (value == nullptr) return -1;
    char16_t buf[64];
    if (kind == 0 || kind == 1) {
      INT32 v;
      std::memcpy(&v, value, sizeof v);
      swprintf(buf, u"%d", v);
      text = buf;
    } else if (kind == 2) {
      float f;
      std::memcpy(&f, value, sizeof f);
      swprintf(buf, u"%f", static_cast<double>(f));
      text = buf;
    } else {
      // The text ends at its first terminator or at the given size, whichever is first.
      const auto* s = static_cast<const char16_t*>(value);
      std::size_t units = size > 0 ? static_cast<std::size_t>(size) / sizeof(char16_t) : 0;
      text.assign(s, wcsnlen(s, units));
    }
  }
  bool found = false;
  for (const EndpointControlInfo& row : kEndpointControlTable) {
    if (row.endpointType != type) continue;
    if (AccessGroupItem(row.items, row.count, name, text, set)) {
      found = true;
      break;
    }
  }
  if (!found) return -1;
  if (set) {
    BuildBackupSet();
    if (!SaveProfile()) OutputDebugStringW(u"CDeviceInfoSetting::ValueControl: Profile.xml could not be written\n");
    return 0;
  }
  // The buffer holds 1024 bytes; a value from Profile.xml may be of any length.
  std::size_t n = text.size() < static_cast<std::size_t>(kMaxValueChars) ? text.size() : kMaxValueChars;
  if (value != nullptr) std::memcpy(value, text.data(), n * sizeof(char16_t));
  return 0;
}

int CDeviceInfoSetting::LoadProfile() {
  CProfileControl* control = CProfileControl::GetInstance();
  if (control == nullptr) return 0;
  control->SetListener(this);
  std::u16string path = ProfilePath();
  int loaded = control->Load(path.c_str());
  control->SetListener(nullptr);
  // Why a file that is there did not load is traced by SetAsideRefusedProfile; a
  // missing one is the first start's.
  return loaded;
}

void CDeviceInfoSetting::OnLoadError(std::u16string message) { (void)message; }

bool CDeviceInfoSetting::SetAsideRefusedProfile() {
  const std::u16string path = ProfilePath();
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  // The controller's message names the file only; the reader says why and which limit.
  XmlDocument doc;
  doc.requireUtf8 = true;
  std::u16string why;
  if (!XmlLoadFile(doc, path.c_str())) {
    if (!XmlRefusedContent(doc)) {
      OutputDebugStringW((u"CDeviceInfoSetting::LoadProfile: " + path + u": " + XmlDescribeError(doc) +
                          u"; left as it is, the built-in values used\n").c_str());
      return false;
    }
    // An empty file holds nothing to keep, and must not replace a kept one.
    if (std::u16string_view(XmlGetError(doc)) == u"File is empty") return true;
    why = XmlDescribeError(doc);
  } else if (!XmlGetRoot(doc)) {
    why = u"holds no element";
  } else {
    return false;  // it reads now: nothing to replace
  }
  XmlFreeDocument(doc);
  const std::u16string aside = path + u".bad";
  if (!MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    OutputDebugStringW((u"CDeviceInfoSetting::LoadProfile: " + path + u": refused: " + why +
                        u"; it cannot be moved aside, so it is left as it is and the built-in values used\n").c_str());
    return false;
  }
  OutputDebugStringW((u"CDeviceInfoSetting::LoadProfile: " + path + u": refused: " + why + u"; kept as " + aside +
                      u" and the built-in values written\n").c_str());
  return true;
}

void CDeviceInfoSetting::ApplyGroup(IXmlObject* node, const EndpointControlInfo& row) {
  for (int i = 0; i < node->GetChildCount(); ++i) {
    IXmlObject* property = node->GetChild(i);
    std::u16string uiName;
    if (!property->GetAttribute(u"UIName", uiName)) continue;
    for (int k = 0; k < row.count; ++k) {
      if (row.items[k].UIName != uiName) continue;
      std::u16string value;
      if (property->GetAttribute(u"Value", value)) row.items[k].Value = value;
      break;
    }
  }
}

void CDeviceInfoSetting::OnLoaded(IXmlObject* root) {
  if (root == nullptr) return;
  for (int e = 0; e < root->GetChildCount(); ++e) {
    IXmlObject* endpoint = root->GetChild(e);
    for (int g = 0; g < endpoint->GetChildCount(); ++g) {
      IXmlObject* group = endpoint->GetChild(g);
      std::u16string name;
      if (!group->GetAttribute(u"Name", name)) continue;
      for (const EndpointControlInfo& row : kEndpointControlTable) {
        if (row.groupName == name) {
          ApplyGroup(group, row);
          break;
        }
      }
    }
  }
  root->Release();
  BuildBackupSet();
}

int CDeviceInfoSetting::SaveProfile() {
  CProfileControl* control = CProfileControl::GetInstance();
  if (control == nullptr) return 0;
  control->SetListener(this);
  IXmlObject* root = control->CreateNode();
  if (root == nullptr) return 0;
  root->SetName(u"Profile", nullptr);
  root->SetAttribute(u"Name", setName_.c_str());
  for (const BackupEndpoint& endpoint : backup_) {
    IXmlObject* e = control->CreateNode();
    if (e == nullptr) continue;
    e->SetName(u"Endpoint", root);
    e->SetAttribute(kEndpointNodeAttributes[0].c_str(), endpoint.endpointName.c_str());
    e->SetAttribute(kEndpointNodeAttributes[1].c_str(), endpoint.dataFlow.c_str());
    for (const BackupGroup& group : endpoint.groups) {
      IXmlObject* g = control->CreateNode();
      if (g == nullptr) continue;
      g->SetName(u"ApoEffect", e);
      g->SetAttribute(u"Name", group.groupName.c_str());
      for (const PropertyItem& item : group.items) {
        IXmlObject* p = control->CreateNode();
        if (p == nullptr) continue;
        p->SetName(u"Property", g);
        const std::u16string* fields[6] = {&item.Name,      &item.Value, &item.UIName,
                                           &item.ValueType, &item.Args,  &item.ArgsType};
        for (int i = 0; i < 6; ++i) p->SetAttribute(kPropertyNodeAttributes[i].c_str(), fields[i]->c_str());
        g->AddChild(p);
      }
      e->AddChild(g);
    }
    root->AddChild(e);
  }
  std::u16string path = ProfilePath();
  int saved = control->Save(path.c_str(), root);
  root->Release();
  control->SetListener(nullptr);
  return saved;
}
