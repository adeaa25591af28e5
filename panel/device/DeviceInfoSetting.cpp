#include "DeviceInfoSetting.h"

#include <cstring>
#include <iterator>

#include "ProfileSchemaNames.h"
#include "RefusedFileAside.h"
#include "XmlReader.h"
#include "win32/wcrt.h"

// The kept tree and its Property nodes in document order, one per item of the set.
struct CDeviceInfoSetting::SavedTree {
  SavedTree() = default;
  SavedTree(const SavedTree&) = delete;
  SavedTree& operator=(const SavedTree&) = delete;
  ~SavedTree() {
    if (root != nullptr) root->Release();
  }

  IXmlObject* root = nullptr;
  std::vector<IXmlObject*> properties;
};

namespace {

// The fields of an item in the order of the Property element's attributes.
std::u16string PropertyItem::*const kItemFields[6] = {&PropertyItem::Name,      &PropertyItem::Value,
                                                      &PropertyItem::UIName,    &PropertyItem::ValueType,
                                                      &PropertyItem::Args,      &PropertyItem::ArgsType};

// Assigns `now` to `held` where they differ; whether they did. (memcmp compares in
// vector words; char16_t's own compare goes a unit at a time.)
bool Take(std::u16string& held, const std::u16string& now) {
  if (held.size() == now.size() && std::memcmp(held.data(), now.data(), now.size() * sizeof(char16_t)) == 0)
    return false;
  held = now;
  return true;
}

}  // namespace

CDeviceInfoSetting::CDeviceInfoSetting(std::u16string dataFolder) : dataFolder_(std::move(dataFolder)) {
  BuildBackupSet();
}

CDeviceInfoSetting::~CDeviceInfoSetting() = default;

std::u16string CDeviceInfoSetting::ProfilePath() const { return dataFolder_ + u"Profile.xml"; }

void CDeviceInfoSetting::BuildBackupSet() {
  // The set has the tables' shape every time: after the first build each field is
  // compared with the table's and assigned, in its own storage, only where it
  // changed, and the kept tree's attribute with it. Any other change of shape or
  // name drops the tree, for the next save to build anew.
  bool reshaped = Take(setName_, u"Backup");
  if (backup_.size() != std::size(kEndpointTable)) {
    backup_.clear();
    backup_.resize(std::size(kEndpointTable));
    reshaped = true;
  }
  std::size_t index = 0;
  auto record = backup_.begin();
  for (const EndpointSchemaEntry& endpoint : kEndpointTable) {
    reshaped |= Take(record->endpointName, endpoint.name);
    reshaped |= Take(record->dataFlow, endpoint.dataFlow);
    std::size_t groups = 0;
    for (const EndpointControlInfo& row : kEndpointControlTable) {
      if (row.endpointType != endpoint.type) continue;
      if (groups == record->groups.size()) {
        record->groups.emplace_back();
        reshaped = true;
      }
      BackupGroup& group = record->groups[groups++];
      reshaped |= Take(group.groupName, row.groupName);
      if (group.items.size() != static_cast<std::size_t>(row.count)) {
        group.items.resize(static_cast<std::size_t>(row.count));
        reshaped = true;
      }
      for (int k = 0; k < row.count; ++k, ++index) {
        for (int i = 0; i < 6; ++i) {
          const std::u16string& now = row.items[k].*kItemFields[i];
          if (!Take(group.items[k].*kItemFields[i], now) || reshaped || saved_ == nullptr) continue;
          if (index < saved_->properties.size()) {
            saved_->properties[index]->SetAttribute(kPropertyNodeAttributes[i].c_str(), now.c_str());
          } else {
            reshaped = true;
          }
        }
      }
    }
    if (record->groups.size() != groups) {
      record->groups.resize(groups);
      reshaped = true;
    }
    ++record;
  }
  if (reshaped || (saved_ != nullptr && saved_->properties.size() != index)) saved_.reset();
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
  const RefusedFileAside aside = SetRefusedFileAside(path);
  if (!aside.moved) {
    OutputDebugStringW((u"CDeviceInfoSetting::LoadProfile: " + path + u": refused: " + why + u"; it cannot be moved aside (" +
                        aside.failure + u"), so it is left as it is and the built-in values used\n").c_str());
    return false;
  }
  OutputDebugStringW((u"CDeviceInfoSetting::LoadProfile: " + path + u": refused: " + why + u"; kept as " +
                      aside.keptAs + u" and the built-in values written" +
                      (aside.dropped.empty() ? u"" : u"; the oldest kept copy " + aside.dropped + u" was dropped") +
                      u"\n").c_str());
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

IXmlObject* CDeviceInfoSetting::BuildTree(CProfileControl* control, SavedTree& result) {
  IXmlObject* root = control->CreateNode();
  if (root == nullptr) return nullptr;
  bool whole = true;
  root->SetName(u"Profile", nullptr);
  root->SetAttribute(u"Name", setName_.c_str());
  for (const BackupEndpoint& endpoint : backup_) {
    IXmlObject* e = control->CreateNode();
    if (e == nullptr) {
      whole = false;
      continue;
    }
    e->SetName(u"Endpoint", root);
    e->SetAttribute(kEndpointNodeAttributes[0].c_str(), endpoint.endpointName.c_str());
    e->SetAttribute(kEndpointNodeAttributes[1].c_str(), endpoint.dataFlow.c_str());
    for (const BackupGroup& group : endpoint.groups) {
      IXmlObject* g = control->CreateNode();
      if (g == nullptr) {
        whole = false;
        continue;
      }
      g->SetName(u"ApoEffect", e);
      g->SetAttribute(u"Name", group.groupName.c_str());
      for (const PropertyItem& item : group.items) {
        IXmlObject* p = control->CreateNode();
        if (p == nullptr) {
          whole = false;
          continue;
        }
        p->SetName(u"Property", g);
        for (int i = 0; i < 6; ++i) p->SetAttribute(kPropertyNodeAttributes[i].c_str(), (item.*kItemFields[i]).c_str());
        g->AddChild(p);
        result.properties.push_back(p);
      }
      e->AddChild(g);
    }
    root->AddChild(e);
  }
  if (whole) result.root = root;
  return root;
}

IXmlObject* CDeviceInfoSetting::TreeToSave(CProfileControl* control) {
  if (saved_ != nullptr) return saved_->root;
  auto fresh = std::make_unique<SavedTree>();
  IXmlObject* root = BuildTree(control, *fresh);
  if (root != nullptr && fresh->root == root) saved_ = std::move(fresh);
  return root;
}

int CDeviceInfoSetting::SaveProfile() {
  CProfileControl* control = CProfileControl::GetInstance();
  if (control == nullptr) return 0;
  control->SetListener(this);
  IXmlObject* root = TreeToSave(control);
  if (root == nullptr) return 0;
  std::u16string path = ProfilePath();
  int saved = control->Save(path.c_str(), root);
  // A tree that lacks a node is written as it is and not kept.
  if (saved_ == nullptr || saved_->root != root) root->Release();
  control->SetListener(nullptr);
  return saved;
}
