/*
 * Keeps its own copy of the message and hands it out whole or not at all, never cut short to fit.
 */
#include "SkinControlsException.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CxSkinControlsException, CException)

CxSkinControlsException::CxSkinControlsException(LPCWSTR message) : m_message(message ? message : u"") {}

BOOL CxSkinControlsException::GetErrorMessage(LPWSTR buffer, UINT size, PUINT) const {
  if (!buffer || m_message.size() >= size) return 0;
  std::copy(m_message.begin(), m_message.end(), buffer);
  buffer[m_message.size()] = 0;
  return 1;
}
