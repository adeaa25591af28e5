#include "PropertyValueCache.h"

#include <cstdio>
#include <cstring>

#include "EndpointTypes.h"
#include "win32/wcrt.h"

namespace {

PropertyValueCache* g_cache = nullptr;
CRITICAL_SECTION* InstanceLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* cs = new CRITICAL_SECTION;
    InitializeCriticalSection(cs);
    return cs;
  }();
  return lock;
}

}  // namespace

PropertyValueCache::PropertyValueCache() { InitializeCriticalSection(&lock_); }
PropertyValueCache::~PropertyValueCache() { DeleteCriticalSection(&lock_); }

PropertyValueCache* PropertyValueCache::Instance() {
  EnterCriticalSection(InstanceLock());
  if (g_cache == nullptr) g_cache = new PropertyValueCache;
  PropertyValueCache* cache = g_cache;
  LeaveCriticalSection(InstanceLock());
  return cache;
}

void PropertyValueCache::DestroyInstance() {
  EnterCriticalSection(InstanceLock());
  delete g_cache;
  g_cache = nullptr;
  LeaveCriticalSection(InstanceLock());
}

std::u16string PropertyValueCache::KeyOf(INT32 type, LPCWSTR name, const void* aux) {
  std::u16string n = name != nullptr ? name : u"";
  if (n.find(u"DefaultDeviceControl") != std::u16string::npos) {
    return (IsPlaybackType(type) ? u"Render." : u"Capture.") + n;
  }
  std::u16string key(EndpointTypeName(type));
  key.reserve(key.size() + 1 + n.size() + 12);
  key.push_back(u'.');
  key += n;
  if ((n == u"VolumeControl" || n == u"VolumeScalarControl") && aux != nullptr) {
    INT32 channel = 0;
    std::memcpy(&channel, aux, sizeof channel);
    if (channel >= -1) {
      char16_t buf[16];
      swprintf(buf, u".%d", channel);
      key += buf;
    }
  }
  return key;
}

int PropertyValueCache::Access(const DeviceKey& key, LPCWSTR name, void* value, int valueType, int valueSize,
                               const void* aux, int auxKind, int auxSize, int write) {
  (void)auxKind;
  (void)auxSize;
  std::u16string k = KeyOf(key.type, name, aux);
  if (!write) {
    if (value == nullptr) return 1;
    std::memset(value, 0, kBufferBytes);
    std::u16string text = Find(k);
    int result = 0;
    if (text.empty()) {
      result = 1;
      if (valueType != 3) text.assign(1, u'0');
    }
    std::size_t n = text.size() < kBufferBytes / 2 ? text.size() : kBufferBytes / 2 - 1;
    std::memcpy(value, text.data(), n * sizeof(char16_t));
    return result;
  }
  // Numbers are formatted in the C locale, as "%d" and "%f" print them.
  char buf[64];
  int n = 0;
  // A number read into a variable narrower than four bytes (a 16-bit channel count)
  // holds only that many bytes: the cached value is what was read, widened.
  const std::size_t numberBytes = valueSize > 0 && valueSize < 4 ? static_cast<std::size_t>(valueSize) : 4;
  if (value != nullptr && (valueType == 0 || valueType == 1)) {
    INT32 v = 0;
    std::memcpy(&v, value, numberBytes);
    n = std::snprintf(buf, sizeof buf, "%d", v);
  } else if (value != nullptr && valueType == 2 && numberBytes == 4) {
    float f;
    std::memcpy(&f, value, sizeof f);
    n = std::snprintf(buf, sizeof buf, "%f", static_cast<double>(f));
  }
  std::u16string text(buf, buf + (n > 0 && n < static_cast<int>(sizeof buf) ? n : 0));
  Set(std::move(k), std::move(text));
  return 0;
}

std::u16string PropertyValueCache::Find(const std::u16string& key) {
  EnterCriticalSection(&lock_);
  auto it = values_.find(key);
  std::u16string text = it == values_.end() ? std::u16string() : it->second;
  LeaveCriticalSection(&lock_);
  return text;
}

void PropertyValueCache::Set(std::u16string key, std::u16string text) {
  EnterCriticalSection(&lock_);
  values_.insert_or_assign(std::move(key), std::move(text));
  LeaveCriticalSection(&lock_);
}
