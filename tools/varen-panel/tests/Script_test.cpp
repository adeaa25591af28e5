// The script's lines as varen-panel reads them: what each new command takes, and the
// reasons it gives for lines it refuses.
#include <gtest/gtest.h>

#include <string>

#include "Script.h"

namespace varen_panel {
namespace {

// Hands single script lines to ParseLine and compares what comes back with what is expected. The
// tests reach the parser through two helpers: Parsed for lines that must be taken, which returns
// the filled Command, and Refusal for lines that must not, which returns the error text. Both
// start from a fresh Command on each call, so nothing carries over from one line to the next. Most
// cases sit in tables walked by a loop, and the checks are EXPECTs, so one failing row is reported
// and the rows after it still run.
Command Parsed(const std::string& line) {
  Command c;
  // Starts as the opposite of what is expected, so a ParseLine that never sets it fails the check
  // below.
  bool empty = true;
  std::string error;
  EXPECT_TRUE(ParseLine(line, &c, &empty, &error)) << line << ": " << error;
  EXPECT_FALSE(empty) << line;
  return c;
}

// A line that is taken after all is reported here, and the caller still gets whatever the error
// string holds, so its own comparison usually fails too. The empty flag is passed because
// ParseLine takes it, but is not checked.
std::string Refusal(const std::string& line) {
  Command c;
  bool empty = false;
  std::string error;
  EXPECT_FALSE(ParseLine(line, &c, &empty, &error)) << line << " was taken";
  return error;
}

TEST(Script, ClicksKeysTrayAndMenuCommandsSayWhatTheyDo) {
  EXPECT_EQ(Parsed("rclick MenuSpeakers").verb, Verb::RightClick);
  EXPECT_EQ(Parsed("dblclick MenuSpeakers").name, "MenuSpeakers");
  EXPECT_EQ(Parsed("dismiss").verb, Verb::Dismiss);
  EXPECT_EQ(Parsed("state SpeakerVol").verb, Verb::State);
  EXPECT_EQ(Parsed("state SpeakerVol").name, "SpeakerVol");

  // The text typed is everything after the verb's blank, inner and trailing blanks kept.
  EXPECT_EQ(Parsed("type -10").argument, "-10");
  // Blanks before the verb are dropped and one blank after it is the separator. The two blanks
  // inside the text and the one at its end stay.
  EXPECT_EQ(Parsed("  type My  profile ").argument, "My  profile ");
  // Of the two blanks the first is the separator and the second is the text. With a single blank
  // nothing is left to type, and the line is refused in the next test.
  EXPECT_EQ(Parsed("type  ").argument, " ");
  // A carriage return at the end belongs to the line ending, so a script saved with CRLF does not
  // type it.
  EXPECT_EQ(Parsed("type a\r").argument, "a");

  struct KeyCase {
    const char* line;
    // The key is a Windows virtual-key code, and the modifiers are flags joined with OR, 0 for
    // none.
    int key, modifiers;
  };
  // Key and modifier names match in either case. A letter gives its capital's code however it is
  // written: ctrl+alt+a yields 'A' with both flags, and no shift is added.
  for (const KeyCase& k : {KeyCase{"key Enter", 0x0D, 0}, KeyCase{"key escape", 0x1B, 0},
                           KeyCase{"key Shift+Tab", 0x09, kShift}, KeyCase{"key ctrl+alt+a", 'A', kCtrl | kAlt},
                           KeyCase{"key Down", 0x28, 0}, KeyCase{"key F12", 0x7B, 0}, KeyCase{"key 7", '7', 0},
                           KeyCase{"key PageDown", 0x22, 0}}) {
    const Command c = Parsed(k.line);
    EXPECT_EQ(c.verb, Verb::Key) << k.line;
    EXPECT_EQ(c.key, k.key) << k.line;
    EXPECT_EQ(c.modifiers, k.modifiers) << k.line;
  }

  // A level: the endpoint, then the master or a channel.
  struct VolumeCase {
    const char* line;
    const char* endpoint;
    // -1 stands for the master, which is also the result when no channel is given.
    int channel;
  };
  // Both words may be left out. In "volume 0" the first word is a number, so the endpoint stays
  // playback and the channel is 0, which must not be confused with the master's -1.
  for (const VolumeCase& v : {VolumeCase{"volume", "playback", -1}, VolumeCase{"volume capture", "capture", -1},
                              VolumeCase{"volume playback 1", "playback", 1}, VolumeCase{"volume 0", "playback", 0},
                              VolumeCase{"volume capture master", "capture", -1},
                              VolumeCase{"volume shown 3", "shown", 3}}) {
    const Command c = Parsed(v.line);
    EXPECT_EQ(c.verb, Verb::Volume) << v.line;
    EXPECT_EQ(c.name, v.endpoint) << v.line;
    EXPECT_EQ(c.number, v.channel) << v.line;
  }
  // 32 is one past the last channel. -1 is how the master is stored, but a script has to write
  // "master". "1x" shows that the whole word must be a number.
  for (const char* line : {"volume 32", "volume -1", "volume capture 1 2", "volume render", "volume 1x"})
    EXPECT_EQ(Refusal(line), "volume takes playback, capture or shown, then master or a channel from 0 to 31") << line;

  // A property at the driver: the endpoint, the name, then the aux channel.
  struct PropertyCase {
    const char* line;
    const char* endpoint;
    const char* property;
    // Unlike volume, a property without a channel gets 0, not the master's -1; "master" has to be
    // written out.
    int aux;
  };
  for (const PropertyCase& p : {PropertyCase{"property DevSampleRateControl", "playback", "DevSampleRateControl", 0},
                                PropertyCase{"property shown Enable_EQ_GFX", "shown", "Enable_EQ_GFX", 0},
                                PropertyCase{"property capture VolumeControl master", "capture", "VolumeControl", -1},
                                PropertyCase{"property playback MuteControl 7", "playback", "MuteControl", 7}}) {
    const Command c = Parsed(p.line);
    EXPECT_EQ(c.verb, Verb::Property) << p.line;
    EXPECT_EQ(c.name, p.endpoint) << p.line;
    EXPECT_EQ(c.argument, p.property) << p.line;
    EXPECT_EQ(c.number, p.aux) << p.line;
  }
  // An endpoint word alone is not taken for a property's name, so "property shown" is refused.
  for (const char* line : {"property", "property shown", "property shown a/b", "property shown X 32", "property X -1",
                           "property X 1 2", "property render X"})
    EXPECT_EQ(Refusal(line),
              "property takes playback, capture or shown, a property's name, then master or a channel from 0 to 31")
        << line;

  EXPECT_EQ(Parsed("tray left").tray, TrayClick::Left);
  EXPECT_EQ(Parsed("tray right").tray, TrayClick::Right);
  EXPECT_EQ(Parsed("tray double").tray, TrayClick::Double);

  // A menu item by its text, which may hold blanks and any language's letters.
  EXPECT_EQ(Parsed("menu Sampling Rate").argument, "Sampling Rate");
  // The two escaped bytes are one letter in UTF-8 and must come through unchanged. The escape ends
  // before the r because r is no hex digit.
  EXPECT_EQ(Parsed("menu Lautst\xC3\xA4rke").argument, "Lautst\xC3\xA4rke");
  // Alone it asks for the shown menu's items.
  const Command items = Parsed("menu");
  EXPECT_EQ(items.verb, Verb::Menu);
  // An empty argument is a valid form here, while type refuses one.
  EXPECT_TRUE(items.argument.empty());

  const Command screen = Parsed("shot all.png");
  EXPECT_TRUE(screen.window.empty());
  EXPECT_EQ(screen.name, "all.png");
  // The file name lands in name with or without --window; the window has a field of its own.
  const Command window = Parsed("shot --window Dialog_AppSetting settings.png");
  EXPECT_EQ(window.window, "Dialog_AppSetting");
  EXPECT_EQ(window.name, "settings.png");
}

// Reasons are matched by a part of their text, so wording around that part can change without
// breaking a row.
TEST(Script, BadLinesOfTheNewCommandsAreRefusedWithTheirReason) {
  struct Case {
    const char* line;
    const char* reason;  // a part of the reason
  };
  for (const Case& c : {
           Case{"rclick", "rclick needs one control name"},
           Case{"state", "state needs one control name"},
           Case{"state a b", "state needs one control name"},
           Case{"dblclick a b", "dblclick needs one control name"},
           Case{"rclick ../x", "rclick needs one control name"},
           Case{"type", "type needs the text"},
           Case{"type ", "type needs the text"},
           Case{"type caf\xC3\xA9", "printable ASCII"},
           Case{"key", "key needs one key name"},
           Case{"key Enter Tab", "key needs one key name"},
           Case{"key Hyper+A", "key needs one key name"},
           Case{"key Shift+Shift+A", "key needs one key name"},
           Case{"key Shift+", "key needs one key name"},
           Case{"key F13", "key needs one key name"},
           Case{"key F01", "key needs one key name"},
           Case{"key AB", "key needs one key name"},
           Case{"tray", "tray needs left, right or double"},
           Case{"tray middle", "tray needs left, right or double"},
           Case{"tray left now", "tray needs left, right or double"},
           Case{"menu \xC3(", "not UTF-8"},
           Case{"menu \xED\xA0\x80", "not UTF-8"},      // a surrogate
           Case{"menu \xC0\xAF", "not UTF-8"},          // an overlong '/'
           Case{"menu \xF4\x90\x80\x80", "not UTF-8"},  // past U+10FFFF
           Case{"menu abc\xE2\x82", "not UTF-8"},       // cut short
           Case{"dismiss now", "dismiss takes nothing more"},
           Case{"shot --window main", "shot --window needs"},
           Case{"shot --window ../x a.png", "shot --window needs"},
           Case{"shot --window main ../a.png", "shot needs a file name ending .png"},
           Case{"shot a.png b.png", "shot needs a file name ending .png"},
       }) {
    // The second Refusal call builds the failure message and runs only when the check fails.
    EXPECT_NE(Refusal(c.line).find(c.reason), std::string::npos) << c.line << ": " << Refusal(c.line);
  }
}

// A control by name, by index, by text (which may hold blanks and any language's
// letters, and take an index too), in one window, or a point on the screen for the
// pointer commands; the command's answers name it as the script did.
TEST(Script, ControlsAreNamedByNameIndexTextWindowOrPoint) {
  struct Form {
    const char* line;
    Verb verb;
    const char* name;
    // 0 means that no index was written; a script counts from 1, and "#0" is refused further down.
    int index;
    // Set when the control was given in quotes. The quotes are not part of name, but ControlText
    // puts them back.
    bool byText;
    const char* window;
    const char* shown;  // ControlText
  };
  for (const Form& f : {
           Form{"click BtnClose", Verb::Click, "BtnClose", 0, false, "", "BtnClose"},
           Form{"click RoomSize#2", Verb::Click, "RoomSize", 2, false, "", "RoomSize#2"},
           Form{"rclick \"Large room\"", Verb::RightClick, "Large room", 0, true, "", "\"Large room\""},
           Form{"state \"Sample rate\"#2", Verb::State, "Sample rate", 2, true, "", "\"Sample rate\"#2"},
           Form{"rect \"Lautst\xC3\xA4rke\"", Verb::Rect, "Lautst\xC3\xA4rke", 0, true, "", "\"Lautst\xC3\xA4rke\""},
           Form{"click --window DialogMessageBox BtnClose", Verb::Click, "BtnClose", 0, false, "DialogMessageBox",
                "BtnClose"},
           Form{"dblclick --window main \"7.1\"", Verb::DoubleClick, "7.1", 0, true, "main", "\"7.1\""},
           Form{"drag --window main SpeakerVol#1 0.5", Verb::Drag, "SpeakerVol", 1, false, "main", "SpeakerVol#1"},
           Form{"click 100", Verb::Click, "100", 0, false, "", "100"},  // one number is a name
       }) {
    // The checks below do not print the line themselves, so the trace tells which row failed.
    SCOPED_TRACE(f.line);
    const Command c = Parsed(f.line);
    EXPECT_EQ(c.verb, f.verb);
    EXPECT_EQ(c.name, f.name);
    EXPECT_EQ(c.index, f.index);
    EXPECT_EQ(c.byText, f.byText);
    EXPECT_EQ(c.window, f.window);
    EXPECT_FALSE(c.atPoint);
    // The answer's text keeps quotes and index but leaves the window out: for --window main "7.1"
    // it is just the quoted 7.1.
    EXPECT_EQ(ControlText(c), f.shown);
  }

  const Command at = Parsed("dblclick 640 -3");
  EXPECT_TRUE(at.atPoint);
  EXPECT_EQ(at.verb, Verb::DoubleClick);
  EXPECT_EQ(at.x, 640);
  EXPECT_EQ(at.y, -3);  // off the screen: the command refuses it, knowing the screen
  const Command drag = Parsed("drag 10 20 30 40");
  EXPECT_TRUE(drag.atPoint);
  // Checks four coordinates at once, each with its own weight: 10 + 20*10 + 30*100 + 40*1000 =
  // 43210. Swapping x and y would give 20 + 100 instead of 10 + 200, and the sum would differ.
  EXPECT_EQ(drag.x + drag.y * 10 + drag.toX * 100 + drag.toY * 1000, 10 + 200 + 3000 + 40000);
  EXPECT_EQ(Parsed("key Return").key, Parsed("key Enter").key);
  EXPECT_EQ(Parsed("controls").verb, Verb::Controls);

  struct Case {
    const char* line;
    const char* reason;  // a part of the reason
  };
  // The reason depends on how far the line could be read. Two short numbers after click make a
  // point, which --window then rules out, while "1234567 1" is no point and so counts as two names
  // where one is allowed.
  for (const Case& c : {
           Case{"click", "click needs one control name"},
           Case{"click a b", "click needs one control name"},
           Case{"click 1 2 3", "click needs one control name"},
           Case{"rect 10 20", "rect needs one control name"},  // no point for rect or state
           Case{"click RoomSize#", "the index after # is a number from 1"},
           Case{"click RoomSize#0", "the index after # is a number from 1"},
           Case{"click RoomSize#-1", "the index after # is a number from 1"},
           Case{"click RoomSize#x", "the index after # is a number from 1"},
           Case{"click RoomSize#100000", "the index after # is a number from 1"},
           Case{"click \"Large room", "closing quote"},
           Case{"click \"Large\"room", "closing quote"},
           Case{"click \"\"", "1 to 256 bytes of UTF-8"},
           Case{"click \"caf\xC3(\"", "1 to 256 bytes of UTF-8"},
           Case{"click --window", "click --window needs a window's name"},
           Case{"click --window ../x BtnClose", "click --window needs a window's name"},
           Case{"click --window main", "click needs one control name"},
           Case{"click --window main 10 20", "a point on the screen, not in a window"},
           Case{"click 1234567 1", "click needs one control name"},  // past six digits: no point
           Case{"drag 10 20 30", "the point it ends at"},
           Case{"drag 10 20", "the point it ends at"},
           Case{"drag SpeakerVol 10 20", "a fraction from 0 to 1"},
           Case{"controls main", "controls takes nothing more"},
       }) {
    EXPECT_NE(Refusal(c.line).find(c.reason), std::string::npos) << c.line << ": " << Refusal(c.line);
  }
}

// The lint's forms: every page, one page, in another language first, one shown window
// or the shown menus; anything else is refused with its reason.
TEST(Script, LintTakesAPageALanguageOrAWindow) {
  struct Form {
    const char* line;
    const char* page;
    const char* language;
    const char* window;
  };
  // The word after --lang is the language and a further word is the page, so "lint --lang de-DE"
  // alone leaves the page empty. Fields that were not given stay empty.
  for (const Form& f :
       {Form{"lint", "", "", ""}, Form{"lint SpeakerEQ", "SpeakerEQ", "", ""},
        Form{"lint --lang de-DE", "", "de-DE", ""}, Form{"lint --lang de-DE SpeakerEQ", "SpeakerEQ", "de-DE", ""},
        Form{"lint --window DialogInfo", "", "", "DialogInfo"}, Form{"lint --window menu", "", "", "menu"}}) {
    SCOPED_TRACE(f.line);
    const Command c = Parsed(f.line);
    EXPECT_EQ(c.verb, Verb::Lint);
    EXPECT_EQ(c.name, f.page);
    EXPECT_EQ(c.argument, f.language);
    EXPECT_EQ(c.window, f.window);
  }
  for (const char* bad : {"lint --lang", "lint --lang ../de", "lint a b", "lint --lang de-DE a b"})
    EXPECT_NE(Refusal(bad).find("lint"), std::string::npos) << bad;
  // --window takes exactly one name and no page beside it, so "a b" is refused with the window's
  // own reason.
  for (const char* bad : {"lint --window", "lint --window a b", "lint --window ../x"})
    EXPECT_NE(Refusal(bad).find("lint --window needs"), std::string::npos) << bad;
}

}  // namespace
}  // namespace varen_panel
