#include "PropertyValueCache.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <string_view>

#include "EndpointTypes.h"
#include "win32/wcrt.h"

namespace {

std::atomic<PropertyValueCache*> g_cache{nullptr};
CRITICAL_SECTION* InstanceLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* cs = new CRITICAL_SECTION;
    InitializeCriticalSection(cs);
    return cs;
  }();
  return lock;
}

std::atomic<unsigned long long> g_generations{0};

INT32 ChannelOf(const void* aux) {
  INT32 channel = 0;
  if (aux != nullptr) std::memcpy(&channel, aux, sizeof channel);
  return channel;
}

}  // namespace

thread_local PropertyValueCache::LastWrite PropertyValueCache::lastWrite_;

PropertyValueCache::PropertyValueCache() : generation_(++g_generations) {}
PropertyValueCache::~PropertyValueCache() = default;

PropertyValueCache::Map::iterator* PropertyValueCache::LastWritten(INT32 type, std::u16string_view name,
                                                                   const void* aux) {
  LastWrite& last = lastWrite_;
  if (last.cache != this || last.generation != generation_ || last.type != type || last.hasAux != (aux != nullptr) ||
      last.channel != ChannelOf(aux))
    return nullptr;
  // memcmp compares in vector words; char16_t's own compare goes a unit at a time.
  const bool same = last.name.size() == name.size() &&
                    std::memcmp(last.name.data(), name.data(), name.size() * sizeof(char16_t)) == 0;
  return same ? &last.entry : nullptr;
}

void PropertyValueCache::RememberWritten(INT32 type, std::u16string_view name, const void* aux, Map::iterator entry) {
  LastWrite& last = lastWrite_;
  last.cache = this;
  last.generation = generation_;
  last.type = type;
  last.hasAux = aux != nullptr;
  last.channel = ChannelOf(aux);
  last.name.assign(name);
  last.entry = entry;
}

PropertyValueCache* PropertyValueCache::Instance() {
  // Every property access asks for the cache; once made, it is read without the lock.
  PropertyValueCache* cache = g_cache.load(std::memory_order_acquire);
  if (cache != nullptr) return cache;
  EnterCriticalSection(InstanceLock());
  cache = g_cache.load(std::memory_order_relaxed);
  if (cache == nullptr) {
    cache = new PropertyValueCache;
    g_cache.store(cache, std::memory_order_release);
  }
  LeaveCriticalSection(InstanceLock());
  return cache;
}

void PropertyValueCache::DestroyInstance() {
  EnterCriticalSection(InstanceLock());
  delete g_cache.exchange(nullptr, std::memory_order_acq_rel);
  LeaveCriticalSection(InstanceLock());
}

void PropertyValueCache::BuildKey(std::u16string& key, INT32 type, std::u16string_view n, const void* aux) {
  key.clear();
  if (n.find(u"DefaultDeviceControl") != std::u16string_view::npos) {
    key += IsPlaybackType(type) ? u"Render." : u"Capture.";
    key += n;
    return;
  }
  key += EndpointTypeName(type);
  key.push_back(u'.');
  key += n;
  if ((n == u"VolumeControl" || n == u"VolumeScalarControl") && aux != nullptr) {
    INT32 channel = 0;
    std::memcpy(&channel, aux, sizeof channel);
    if (channel >= -1) {
      // As ".%d" prints it.
      char digits[16];
      const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, channel);
      key.push_back(u'.');
      key.append(digits, end.ptr);
    }
  }
}

std::u16string PropertyValueCache::KeyOf(INT32 type, LPCWSTR name, const void* aux) {
  std::u16string key;
  BuildKey(key, type, name != nullptr ? std::u16string_view(name) : std::u16string_view(), aux);
  return key;
}

int PropertyValueCache::Access(const DeviceKey& key, std::u16string_view name, void* value, int valueType,
                               int valueSize, const void* aux, int auxKind, int auxSize, int write) {
  (void)auxKind;
  (void)auxSize;
  // Each thread builds its keys in storage of its own that it keeps, so that a write
  // of a value already cached allocates nothing.
  thread_local std::u16string k;
  if (!write) {
    BuildKey(k, key.type, name, aux);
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
  // A number read into a variable narrower than four bytes (a 16-bit channel count)
  // holds only that many bytes: the cached value is what was read, widened. A float
  // is kept as it is and turned into text when read (a drag writes it far more often
  // than anything reads it); any other value is text at once.
  const std::size_t numberBytes = valueSize > 0 && valueSize < 4 ? static_cast<std::size_t>(valueSize) : 4;
  char16_t text[16];
  std::size_t length = 0;
  bool isNumber = false;
  float number = 0;
  if (value != nullptr && (valueType == 0 || valueType == 1)) {
    INT32 v = 0;
    std::memcpy(&v, value, numberBytes);
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    for (const char* c = digits; c < end; ++c) text[length++] = static_cast<char16_t>(*c);
  } else if (value != nullptr && valueType == 2 && numberBytes == 4) {
    std::memcpy(&number, value, sizeof number);
    isNumber = true;
  }
  auto store = [&](Value& stored) {
    stored.isNumber = isNumber;
    stored.number = number;
    // A float keeps no text: clearing it costs less than assigning nothing.
    if (length == 0)
      stored.text.clear();
    else
      stored.text.assign(text, length);
  };
  if (Map::iterator* entry = LastWritten(key.type, name, aux)) {
    std::lock_guard<std::mutex> hold(lock_);
    store((*entry)->second);
    return 0;
  }
  BuildKey(k, key.type, name, aux);
  Map::iterator entry;
  {
    std::lock_guard<std::mutex> hold(lock_);
    entry = values_.try_emplace(k).first;
    store(entry->second);
  }
  RememberWritten(key.type, name, aux, entry);
  return 0;
}

std::u16string PropertyValueCache::Value::Text() const {
  if (!isNumber) return text;
  // As "%f" prints it in the C locale: to_chars with six decimals gives the same
  // digits, its rounding included.
  char digits[64];
  const std::to_chars_result r =
      std::to_chars(digits, digits + sizeof digits, static_cast<double>(number), std::chars_format::fixed, 6);
  return std::u16string(digits, r.ec == std::errc() ? r.ptr : digits);
}

std::u16string PropertyValueCache::Find(const std::u16string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = values_.find(key);
  return it == values_.end() ? std::u16string() : it->second.Text();
}

void PropertyValueCache::Set(std::u16string key, std::u16string text) {
  std::lock_guard<std::mutex> hold(lock_);
  Value& stored = values_[std::move(key)];
  stored.isNumber = false;
  stored.text = std::move(text);
}
