// Property access: every read and write of a named property of an endpoint, the
// application-side names, the virtual-surround remap and the value cache.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "DriverInstance.h"
#include "PropertyValueCache.h"
#include "win32/wcrt.h"

namespace {

// Remapped names all go to the library under this one control name; the aux block found for each
// name is what tells them apart there.
constexpr const char16_t* kSurroundControlName = u"VirtualSurroundEffectControl";

// A size of 0 for a number means its four bytes.
int EffectiveSize(int type, int size) { return (size == 0 && type >= 0 && type <= 2) ? 4 : size; }

// Negative sizes must be refused too, because the copies below would turn them into huge unsigned
// lengths.
bool SizeFits(int size) { return size >= 0 && size <= kPropertyBufferBytes; }

// The text of an integer property as 32 bits: a value past them saturates (a stored
// 4294967296 wrapped to 0 and 2147483648 to INT32_MIN).
INT32 SaturatedInteger(const char16_t* text) {
  // Text that does not start with a number parses as 0. A value such as 3000000000 fits in 64 bits
  // and is then clamped to 2147483647.
  const long long v = wcstoll(text, nullptr, 10);
  return static_cast<INT32>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Puts `size` bytes of `from` at the start of a write buffer and zeros after them.
// `used` is how many leading bytes of the buffer may be nonzero: only those past the
// new value are cleared, since a set only reads the buffers it is given, so a drag
// that writes four bytes at a time clears nothing.
void FillBuffer(BYTE* buffer, const void* from, int size, int& used) {
  std::memcpy(buffer, from, static_cast<std::size_t>(size));
  // After a 64-byte value, a 4-byte one clears bytes 4 to 63 and sets the count to 4, so the next
  // 4-byte write clears nothing. This holds only while all writes to the buffer go through here
  // with the same counter.
  if (used > size) std::memset(buffer + size, 0, static_cast<std::size_t>(used - size));
  used = size;
}

}  // namespace

// The tests run left to right, so an empty or one-character name stops at its terminator and
// nothing past it is read.
bool CDriverInstance::IsAppSideProperty(LPCWSTR name) { return name != nullptr && name[0] == u'_' && name[1] == u'_'; }

// Returns the aux block for a remapped name, or null when the name goes out unchanged. The map
// entry keeps ownership, so the pointer is good only as long as that entry.
const VirtualSurroundAux* CDriverInstance::FindSurroundRemap(std::u16string_view name) const {
  // A cheap filter by length before the map lookup: a 20-character name tests bit 20, and lengths
  // of 63 and more share bit 63. Whatever fills surroundRemap_ must also set the bit for each
  // name's length, or the name is never found here.
  if ((surroundRemapLengths_ & (UINT64{1} << std::min<std::size_t>(name.size(), 63))) == 0) return nullptr;
  auto it = surroundRemap_.find(name);
  return it == surroundRemap_.end() ? nullptr : it->second.get();
}

const VirtualSurroundAux* CDriverInstance::SurroundRemap(const std::u16string& name) const {
  return FindSurroundRemap(name);
}

// Reads into the member buffers under readLock_, then converts into the caller's memory. Value and
// aux are copied out only when the result is 0, so a failed read leaves both as they were. Writes
// have their own lock and buffers.
int CDriverInstance::GetPropertyOf(EndpointInfo* record, LPCWSTR name, void** value, int type, int size, void** aux,
                                   int auxKind, int auxSize, int updateCache, int fromCache) {
  // This comes before the choice of source, so application-side and cached reads also answer
  // kPropertyUnavailable when the library entry is missing.
  if (cfg_.PropertyControl == nullptr || record == nullptr || name == nullptr) return kPropertyUnavailable;
  EnterCriticalSection(&readLock_);

  // Measured once for the remap and the cache.
  const std::u16string_view nameView(name);
  LPCWSTR wireName = name;
  void* remapped = nullptr;
  void** auxRef = aux;
  // A remap replaces whatever aux the caller passed. Only the library sees wireName; the cache and
  // the application-side test keep the caller's name, since many names may share the one control.
  if (const VirtualSurroundAux* remap = FindSurroundRemap(nameView)) {
    remapped = const_cast<VirtualSurroundAux*>(remap);
    auxRef = &remapped;
    auxKind = 4;
    auxSize = sizeof(VirtualSurroundAux);
    wireName = kSurroundControlName;
  }
  size = EffectiveSize(type, size);
  // Aux counts as given only when both the pointer and what it points to are non-null.
  const bool hasAux = auxRef != nullptr && *auxRef != nullptr;
  if (hasAux) auxSize = EffectiveSize(auxKind, auxSize);
  // The buffers hold 1024 bytes; no caller asks for more, and a size beyond them
  // would read or write past both ends of the copy.
  if (!SizeFits(size) || (hasAux && !SizeFits(auxSize))) {
    LeaveCriticalSection(&readLock_);
    OutputDebugStringW(u"CDriverInstance::GetPropertyOf: value or aux size above 1024 bytes refused\n");
    return kPropertySizeRefused;
  }
  if (hasAux) {
    std::memset(readAux_, 0, kPropertyBufferBytes);
    std::memcpy(readAux_, *auxRef, auxSize);
  }
  // Zeroed so that a short answer is followed by zeros and not by the tail of an earlier, longer
  // one.
  std::memset(readValue_, 0, kPropertyBufferBytes);

  int result;
  // The application-side test comes first, so fromCache has no effect on such names.
  if (IsAppSideProperty(name)) {
    result = deviceInfo_.ValueControl(record->key.type, name, readValue_, type, size, 0);
  } else if (fromCache) {
    result = PropertyValueCache::Instance()->Access(record->key, nameView, readValue_, type, size,
                                                    hasAux ? readAux_ : nullptr, auxKind, auxSize, 0);
  } else {
    // The library takes the addresses of the buffer pointers, so it gets local variables and the
    // members themselves cannot be redirected.
    DeviceKey key = record->key;
    void* valueBuffer = readValue_;
    void* auxBuffer = readAux_;
    result = cfg_.PropertyControl(&key, wireName, &valueBuffer, &auxBuffer, 0);
  }
  // Whatever the source wrote, the text ends inside the buffer.
  reinterpret_cast<char16_t*>(readValue_)[kPropertyBufferBytes / 2 - 1] = 0;

  // All three sources meet here, so numbers from the cache or the application side are parsed from
  // text just like the library's.
  if (result == 0) {
    void* out = value != nullptr ? *value : nullptr;
    if (out != nullptr) {
      const char16_t* text = reinterpret_cast<const char16_t*>(readValue_);
      if (type == 0 || type == 1) {
        const INT32 v = SaturatedInteger(text);
        // At most four bytes are written: with a size of 2 the caller gets the low two bytes, and
        // with 8 the last four stay untouched.
        std::memcpy(out, &v, size < 4 ? size : 4);
      } else if (type == 2) {
        float f = static_cast<float>(wcstod(text, nullptr));
        std::memcpy(out, &f, size < 4 ? size : 4);
      } else {
        // Other types are copied as they are, exactly size bytes. At the full 1024 the last two
        // bytes are always the zero terminator set above.
        std::memcpy(out, readValue_, size);
      }
    }
    if (hasAux) std::memcpy(*auxRef, readAux_, auxSize);
    // The cache is given the converted bytes in the caller's memory, not the text, which matches
    // the raw bytes a set stores.
    if (updateCache && out != nullptr) {
      PropertyValueCache::Instance()->Access(record->key, nameView, out, type, size, hasAux ? *auxRef : nullptr,
                                             auxKind, auxSize, 1);
    }
  }
  LeaveCriticalSection(&readLock_);
  return result;
}

// Copies value and aux into the write buffers under writeLock_ and sends them as raw bytes, with
// no conversion to text. A null value is allowed and reaches the library as no value.
int CDriverInstance::SetPropertyOf(EndpointInfo* record, LPCWSTR name, const void* value, int type, int size,
                                   const void* aux, int auxKind, int auxSize) {
  if (cfg_.PropertyControl == nullptr || record == nullptr || name == nullptr) return kPropertyUnavailable;
  EnterCriticalSection(&writeLock_);

  // Measured once for the remap and the cache.
  const std::u16string_view nameView(name);
  LPCWSTR wireName = name;
  if (const VirtualSurroundAux* remap = FindSurroundRemap(nameView)) {
    aux = remap;
    auxKind = 4;
    auxSize = sizeof(VirtualSurroundAux);
    wireName = kSurroundControlName;
  }
  // Stamped before the size check and the call, so a refused or failed write counts as well. The
  // tick count wraps after about 49.7 days, so compare ages by unsigned subtraction.
  lastWriteTick_ = GetTickCount();
  size = EffectiveSize(type, size);
  if (aux != nullptr) auxSize = EffectiveSize(auxKind, auxSize);
  // A size is checked only when its pointer is given, as nothing is copied for a null one.
  if ((value != nullptr && !SizeFits(size)) || (aux != nullptr && !SizeFits(auxSize))) {
    LeaveCriticalSection(&writeLock_);
    OutputDebugStringW(u"CDriverInstance::SetPropertyOf: value or aux size above 1024 bytes refused\n");
    return kPropertySizeRefused;
  }
  // Each buffer holds the caller's bytes and zeros after them.
  void* valueBuffer = nullptr;
  void* auxBuffer = nullptr;
  if (value != nullptr) {
    FillBuffer(writeValue_, value, size, writeValueUsed_);
    valueBuffer = writeValue_;
  }
  if (aux != nullptr) {
    FillBuffer(writeAux_, aux, auxSize, writeAuxUsed_);
    auxBuffer = writeAux_;
  }

  int result;
  if (IsAppSideProperty(name)) {
    result = deviceInfo_.ValueControl(record->key.type, name, valueBuffer, type, size, 1);
  } else {
    DeviceKey key = record->key;
    // An absent value or aux is passed as a null argument, not as the address of a null pointer.
    result = cfg_.PropertyControl(&key, wireName, valueBuffer != nullptr ? &valueBuffer : nullptr,
                                  auxBuffer != nullptr ? &auxBuffer : nullptr, 1);
    // Cached only after the library accepted the value, so a rejected one never replaces the last
    // good entry. Application-side writes do not reach the cache.
    if (result == 0 && value != nullptr) {
      PropertyValueCache::Instance()->Access(record->key, nameView, writeValue_, type, size, auxBuffer, auxKind,
                                             auxSize, 1);
    }
  }
  LeaveCriticalSection(&writeLock_);
  return result;
}

// Takes the first match in list order, with both state bounds included: 1 to 1 finds active
// endpoints only, 1 to 8 any present one. The record still belongs to endpoints_, so hold
// endpointLock_ while using it, as the by-type methods do.
EndpointInfo* CDriverInstance::FirstOfType(int endpointType, int minState, int maxState) const {
  for (const auto& e : endpoints_) {
    if (e->key.type == endpointType && e->key.state >= minState && e->key.state <= maxState) return e.get();
  }
  return nullptr;
}

EndpointInfo* CDriverInstance::FirstActiveOfType(int endpointType) const { return FirstOfType(endpointType, 1, 1); }

int CDriverInstance::SetProperty(LPCWSTR name, const void* value, int type, int size, const void* aux, int auxKind,
                                 int auxSize) {
  // endpointLock_ is held across the whole write so the current endpoint cannot change under it.
  // The order is endpointLock_ first, then the read or write lock; keep it to avoid a deadlock.
  EnterCriticalSection(&endpointLock_);
  int r = currentEndpoint_ == nullptr ? kPropertyNoEndpoint
                                      : SetPropertyOf(currentEndpoint_, name, value, type, size, aux, auxKind, auxSize);
  LeaveCriticalSection(&endpointLock_);
  return r;
}

int CDriverInstance::SetPropertyByType(int endpointType, LPCWSTR name, const void* value, int type, int size,
                                       const void* aux, int auxKind, int auxSize) {
  EnterCriticalSection(&endpointLock_);
  // Only an active endpoint qualifies; one that is present but inactive answers
  // kPropertyNoEndpoint.
  EndpointInfo* record = FirstActiveOfType(endpointType);
  int r =
      record == nullptr ? kPropertyNoEndpoint : SetPropertyOf(record, name, value, type, size, aux, auxKind, auxSize);
  LeaveCriticalSection(&endpointLock_);
  return r;
}

int CDriverInstance::SetPrimaryPlaybackProperty(LPCWSTR name, const void* value, int type, int size, const void* aux,
                                                int auxKind, int auxSize) {
  if (!HasPrimaryPlayback()) return kPropertyNoEndpoint;
  return SetPropertyOf(primaryPlayback_, name, value, type, size, aux, auxKind, auxSize);
}

// Uses the record already chosen as default and, unlike the by-type search, does not look at its
// state.
int CDriverInstance::SetDefaultRenderProperty(LPCWSTR name, const void* value, int type, int size, const void* aux,
                                              int auxKind, int auxSize) {
  if (defaultRender_ == nullptr) return kPropertyNoEndpoint;
  return SetPropertyOf(defaultRender_, name, value, type, size, aux, auxKind, auxSize);
}

int CDriverInstance::SetDefaultCaptureProperty(LPCWSTR name, const void* value, int type, int size, const void* aux,
                                               int auxKind, int auxSize) {
  if (defaultCapture_ == nullptr) return kPropertyNoEndpoint;
  return SetPropertyOf(defaultCapture_, name, value, type, size, aux, auxKind, auxSize);
}

int CDriverInstance::GetProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind, int auxSize,
                                 int updateCache, int fromCache) {
  EnterCriticalSection(&endpointLock_);
  // A missing endpoint answers kPropertyUnavailable here and in GetPropertyByType, but
  // kPropertyNoEndpoint in the matching setters and in the primary and default getters.
  int r = currentEndpoint_ == nullptr
              ? kPropertyUnavailable
              : GetPropertyOf(currentEndpoint_, name, value, type, size, aux, auxKind, auxSize, updateCache, fromCache);
  LeaveCriticalSection(&endpointLock_);
  return r;
}

int CDriverInstance::GetPropertyByType(int endpointType, LPCWSTR name, void** value, int type, int size, void** aux,
                                       int auxKind, int auxSize, int updateCache, int fromCache) {
  EnterCriticalSection(&endpointLock_);
  EndpointInfo* record = FirstActiveOfType(endpointType);
  int r = record == nullptr
              ? kPropertyUnavailable
              : GetPropertyOf(record, name, value, type, size, aux, auxKind, auxSize, updateCache, fromCache);
  LeaveCriticalSection(&endpointLock_);
  return r;
}

int CDriverInstance::GetPrimaryPlaybackProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind,
                                                int auxSize, int updateCache, int fromCache) {
  if (!HasPrimaryPlayback()) return kPropertyNoEndpoint;
  return GetPropertyOf(primaryPlayback_, name, value, type, size, aux, auxKind, auxSize, updateCache, fromCache);
}

int CDriverInstance::GetDefaultRenderProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind,
                                              int auxSize, int updateCache, int fromCache) {
  if (defaultRender_ == nullptr) return kPropertyNoEndpoint;
  return GetPropertyOf(defaultRender_, name, value, type, size, aux, auxKind, auxSize, updateCache, fromCache);
}

int CDriverInstance::GetDefaultCaptureProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind,
                                               int auxSize, int updateCache, int fromCache) {
  if (defaultCapture_ == nullptr) return kPropertyNoEndpoint;
  return GetPropertyOf(defaultCapture_, name, value, type, size, aux, auxKind, auxSize, updateCache, fromCache);
}

int CDriverInstance::GetChannelCopy(LPCWSTR name) {
  // Comparing 23 characters covers the whole literal, so a longer name that begins with it matches
  // too. Other names read as 0.
  return name != nullptr && wcsncmp(name, u"Enable_Channel_COPY_LFX", 23) == 0 ? channelCopy_ : 0;
}

// Returns 1 when the name was taken and 0 when not, the reverse of the property calls, where 0 is
// success. The value stays in this object and is not sent to the library here.
int CDriverInstance::SetChannelCopy(LPCWSTR name, int value) {
  if (name == nullptr || wcsncmp(name, u"Enable_Channel_COPY_LFX", 23) != 0) return 0;
  channelCopy_ = value;
  return 1;
}

int CDriverInstance::ReadInt(EndpointInfo* record, LPCWSTR name, INT32* value, int type) {
  *value = 0;
  // The value was zeroed first, so a failed read yields 0 and only the result tells it from a real
  // 0. The flags 1, 0 mean refresh the cache but do not read from it.
  void* out = value;
  return GetPropertyOf(record, name, &out, type, 4, nullptr, 0, 0, 1, 0);
}

// The four bytes go out unconverted, so with type 2 the caller must pass the bit pattern of a
// float.
int CDriverInstance::WriteInt(EndpointInfo* record, LPCWSTR name, INT32 value, int type) {
  return SetPropertyOf(record, name, &value, type, 4, nullptr, 0, 0);
}

int CDriverInstance::ReadIntByType(int endpointType, LPCWSTR name, INT32* value) {
  *value = 0;
  void* out = value;
  // Type 1 makes the text parse as an integer, so a fraction is cut: "2.7" gives 2.
  return GetPropertyByType(endpointType, name, &out, 1, 4, nullptr, 0, 0, 1, 0);
}

int CDriverInstance::WriteIntByType(int endpointType, LPCWSTR name, INT32 value) {
  return SetPropertyByType(endpointType, name, &value, 1, 4, nullptr, 0, 0);
}
