// What the surround pages share: the face of the two headphone surround pages, their
// controls set by name (a missing control is skipped), the speaker pictures by
// position, the speaker test through the main window's test-sound player and the
// player's notices lighting the picture that plays.
//
// Property reads and writes are effect_property's (EffectProperty.h): 32-bit integers
// of type 1 on the driver-access object's current endpoint.
//
// User-interface thread only; the player reports there too.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "BaseHandler.h"

class CSoundPlayer;

// The switch and room size of the headphone virtual surround and of the Zorv
// headphone surround page.
class IZorvSurroundHeadPhoneHandler {
 public:
  virtual int ToggleEnable() = 0;
  virtual int SetRoomSize(int size) = 0;

 protected:
  ~IZorvSurroundHeadPhoneHandler() = default;
};

namespace surround_page {

inline constexpr const char16_t* kSwitch = u"Enable_TARNEL_HPSPK_LFX";
inline constexpr const char16_t* kTarget = u"TARNEL_HPSPK_USEHP";
inline constexpr const char16_t* kChannelCopy = u"Enable_Channel_COPY_LFX";
inline constexpr const char16_t* kMode = u"TARNEL_HPSPK_MODE";
inline constexpr const char16_t* kChannels = u"DevChannelNumControl";
inline constexpr const char16_t* kSpeakerTest = u"BtnSpeakerTest";
inline constexpr int kIntType = 1;

// Speaker positions 0 .. 7 (also the player's sound ids) and their pictures.
inline constexpr const char16_t* kSpeakerImages[8] = {u"ImgLF",     u"ImgRF",     u"ImgLB", u"ImgRB",
                                                      u"ImgCenter", u"ImgWoofer", u"ImgLS", u"ImgRS"};
// The order the speaker test plays them in: front left, centre, front right, side
// right, back right, back left, side left, subwoofer.
inline constexpr int kSpeakerTestList[8] = {0, 4, 1, 7, 3, 2, 6, 5};

// The picture of a position; empty for any other.
std::u16string SpeakerImageName(int position);
// The position of a picture's name (whole, case-sensitive); 0 for any other name.
int SpeakerPositionFromImage(const std::u16string& name);
bool IsSpeakerImage(const std::u16string& name);

// A button's lit state, a control's visibility and enabled state, a radio button
// selected.
void Light(const CBaseHandler& page, const std::u16string& name, int lit, int redraw);
void Show(const CBaseHandler& page, const std::u16string& name, int visible, int redraw);
void Enable(const CBaseHandler& page, const std::u16string& name, int enabled);
void Select(const CBaseHandler& page, const std::u16string& name, int redraw);
void InvalidatePanel(const CBaseHandler& page);
// The radio button of `value` among `names` (by value) selected; any other value
// selects nothing.
void SelectByValue(const CBaseHandler& page, const char16_t* const names[], int count, INT32 value, int redraw);

// Writes a choice of radio buttons: on success the owner hears of it with `refresh`;
// a refused write selects the button of the device's value again, with redraw, when
// the device can be read (recording it), so the buttons never show a refused value.
void WriteChoice(const CBaseHandler& page, const char16_t* property, int value, const char16_t* const names[],
                 int count, int refresh);

// The mode buttons and their captions: each enabled by `enabled` of its name, the
// button of `mode` selected (no redraw); or all four hidden, with redraw, for a mode
// the device cannot report (they come back when the panel is loaded anew).
void ShowModeButtons(const CBaseHandler& page, INT32 mode, const std::function<int(const std::u16string&)>& enabled);
void HideModeButtons(const CBaseHandler& page);

// The virtualiser pages' poll: pairs of a plain and a cached read compared, 1 at the
// first pair that differs. The switch first; while the device reports it on, the
// properties of `whileOn` in turn; the channel count's pair last. The two compared
// values carry over from pair to pair, so a read that fails compares the values of
// the pair before it.
int PollVirtualiser(std::initializer_list<const char16_t*> whileOn);

// The virtualiser's switch as the Zorv pages flip it: `flag` flipped and written;
// switching on turns the DTS sound stage off and sets the target (1 headphones,
// 0 speakers), switching off clears "GFSControl" and channel copy (unless the virtual
// speaker room is on) and unlights the speaker test. Then the page is refreshed and
// the owner hears of the switch, the target and channel copy. A refused write keeps
// `flag` as it was, refreshes nothing, tells nothing and answers 0.
int ToggleVirtualiser(CBaseHandler& page, int& flag, INT32 target);
// Channel copy flipped through `flag`: the owner hears of a written value; a refused
// write keeps `flag` as it was and answers 0. The page is not refreshed.
int ToggleChannelCopy(const CBaseHandler& page, int& flag);

// By value: room sizes 0 large, 1 medium, 2 small; modes 0 music, 1 movie.
inline constexpr const char16_t* kRoomButtons[3] = {u"RoomSizeL", u"RoomSizeM", u"RoomSizeS"};
inline constexpr const char16_t* kModeButtons[2] = {u"BtnZorvMusic", u"BtnZorvMovie"};

// The main window's test-sound player (null without an owner).
CSoundPlayer* Player(const CBaseHandler& page);
// A playing player stops (with its pause); an idle one plays the test list with
// `page` as its listener. Then the test button is lit while the player plays.
void RunSpeakerTest(CBaseHandler& page);
// `page` becomes the listener and the picture's speaker plays.
void PlaySpeakerImage(CBaseHandler& page, const std::u16string& name);
// The buttons every Zorv page handles alike: "BtnSpeakerTest" (the speaker test),
// a speaker picture (its sound alone) and "ChannelsSetting" (the endpoint's setting
// page). False for any other name.
bool OnSpeakerButton(CBaseHandler& page, const std::u16string& name);
// A sound notice: the test button lit while the player plays (with redraw), and the
// picture of `soundId` lit or unlit.
void ShowSoundNotice(CBaseHandler& page, int soundId, int lit);
// The test button and every picture unlit, without redraw (the test plays on).
void UnlightSpeakerTest(const CBaseHandler& page);
// The owner's property-changed notice.
void Notify(const CBaseHandler& page, const char16_t* property, int refresh);

}  // namespace surround_page
