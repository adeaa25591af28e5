// Text between the script's UTF-8, the panel's UTF-16 and plain ASCII, and the
// script's decimals.
#pragma once

#include <string>

namespace varen_panel {

// Bytes as UTF-16 code units, one each (the command line's ASCII).
std::u16string Wide(const std::string& s);
// UTF-16 as ASCII, '?' for anything past it.
std::string Narrow(const std::u16string& s);
// UTF-8 text (checked by the script's reader) as UTF-16.
std::u16string FromUtf8(const std::string& text);
// UTF-16 text as UTF-8 (a lone surrogate as U+FFFD).
std::string Utf8Of(const std::u16string& text);
// Three decimals, as answers give fractions.
std::string Decimal(double v);

}  // namespace varen_panel
