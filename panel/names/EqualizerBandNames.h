// The equaliser page's fixed vocabulary: band i's driver property and slider, the
// preset buttons (index = preset number, 12 the user-defined one), the page's scale
// labels and the twelve built-in presets in dB (row = preset number, column = band,
// 30 Hz first). Each source that includes the header holds its own copy.
#pragma once

#include <string>

struct EqBandControl {
  std::u16string property;  // "EQ_Slider1" ... "EQ_Slider10"
  std::u16string slider;    // "Hz30" ... "Hz16K"
};

static const EqBandControl kEqBandControls[10] = {
    {u"EQ_Slider1", u"Hz30"},  {u"EQ_Slider2", u"Hz60"}, {u"EQ_Slider3", u"Hz120"}, {u"EQ_Slider4", u"Hz250"},
    {u"EQ_Slider5", u"Hz500"}, {u"EQ_Slider6", u"Hz1K"}, {u"EQ_Slider7", u"Hz2K"},  {u"EQ_Slider8", u"Hz4K"},
    {u"EQ_Slider9", u"Hz8K"},  {u"EQ_Slider10", u"Hz16K"},
};

static const std::u16string kEqPresetButtons[13] = {
    u"BtnDance", u"BtnRap",  u"BtnMetal",   u"BtnJazz",  u"BtnSoftRock", u"BtnRock",       u"BtnLive",
    u"BtnTreble", u"BtnBass", u"BtnClassic", u"BtnVocal", u"BtnDefault",  u"BtnUserDefine",
};

static const std::u16string kEqScaleTexts[16] = {
    u"Text30",  u"Text60",  u"Text120", u"Text250", u"Text500", u"Text1K", u"Text2K",  u"Text4K",
    u"Text8K",  u"Text16K", u"Text+20", u"Text-20", u"Text0",   u"TextDB1", u"TextDB2", u"TextDB3",
};

constexpr int kEqBandCount = 10;
constexpr int kEqBuiltInPresetCount = 12;
constexpr int kEqUserDefinedPreset = 12;

static const float kEqPresetTable[12][10] = {
    {5, 2, 0, -10, -5, 0, 6, 12, 11, 10},          // Dance
    {-13, -9, -4, 2, 8, 12, 2, -11, -2, 8},        // Rap
    {12, 7, -3, 4, 13, 8, 3, -3, 8, 12},           // Metal
    {-8, 6, 0, 8, -8, 10, -2, 13, 8, 1},           // Jazz
    {5, 5, 2, -2, -8, -12, -4, 0, 7, 9},           // SoftRock
    {6, 3, -8, -12, -4, 3, 8, 10, 10, 7},          // Rock
    {-6, 0, 4, 8, 9, 9, 5, 3, 2, 1},               // Live
    {-10, -11, -12, -6, 2, 8, 13, 13, 11, 14},     // Treble
    {11, 7, 3, 0, 0, -6, -10, -10, -2, -2},        // Bass
    {0, 7, -1, -7, -12, -8, 0, 10, 4, -5},         // Classic
    {-13, -8, 0, 6, 14, 4, -4, -7, -8, -10},       // Vocal
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                // Default
};
