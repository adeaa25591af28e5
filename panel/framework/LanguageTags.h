// The languages the panel can be shown in, in the order language loading tries them
// and the application-settings dialog offers them.
#pragma once

constexpr int kLanguageTagCount = 18;
// Each tag in a 10-character field.
constexpr char16_t kLanguageTags[kLanguageTagCount][10] = {
    u"da-DK", u"de-DE", u"en-US", u"es-ES", u"fr-FR", u"id-ID", u"it-IT", u"ja-JP", u"ko-KR",
    u"nl-NL", u"pt-PT", u"ru-RU", u"sv-SE", u"th-TH", u"tr-TR", u"zh-CN", u"zh-TW", u"ar-AE",
};
