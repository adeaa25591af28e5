// The exception skin setters throw when a value is out of range or an image cannot
// be loaded. MFC style: allocated with new, thrown as a pointer, deleted by the
// catcher (Delete()).
#pragma once

#include <afx.h>

#include <string>

class CxSkinControlsException : public CException {
  DECLARE_DYNAMIC(CxSkinControlsException)
 public:
  // A null text gives an empty message.
  explicit CxSkinControlsException(LPCWSTR message);

  // Copies the message with its terminator and answers 1; answers 0 when `buffer` is
  // null or the message does not fit with its terminator in `size` characters.
  BOOL GetErrorMessage(LPWSTR buffer, UINT size, PUINT helpContext = nullptr) const override;
  const std::u16string& Message() const { return m_message; }

 private:
  std::u16string m_message;
};
