#include "SkinText.h"

#include <cstdarg>
#include <memory>
#include <new>

std::u16string FormatString(LPCWSTR format, ...) {
  if (format == nullptr) return std::u16string();
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = _vscwprintf(format, measure);
  va_end(measure);
  std::u16string result;
  if (length > 0) {
    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[static_cast<std::size_t>(length) + 1]);
    if (buffer) {
      const int written =
          _vsnwprintf_s(buffer.get(), static_cast<std::size_t>(length) + 1, static_cast<std::size_t>(length), format, args);
      if (written > 0) result.assign(buffer.get(), static_cast<std::size_t>(written));
    }
  }
  va_end(args);
  return result;
}

void MakeUpperAscii(std::u16string& text) {
  for (WCHAR& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<WCHAR>(c - 'a' + 'A');
  }
}

char* WideToAnsi(LPCWSTR text) {
  if (text == nullptr || text[0] == 0) return nullptr;
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return nullptr;
  char* result = new (std::nothrow) char[static_cast<std::size_t>(size)];
  if (result == nullptr) return nullptr;
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, result, size, nullptr, nullptr) <= 0) {
    delete[] result;
    return nullptr;
  }
  result[size - 1] = 0;
  return result;
}
