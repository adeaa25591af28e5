// The settings store and the INI import, on a port-class adapter device whose driver
// key lives in the kernel stand-in's registry and whose INI file lies in the system root.
#include <gtest/gtest.h>
#include <ntddk.h>
#include <portcls.h>

#include <optional>
#include <string>
#include <vector>

#include "IniFile.h"
#include "Settings.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/testing.h"

namespace {

namespace io = km::io::test;

// Exercises the registry-backed settings access and the INI import against a simulated kernel. The
// fixture loads a driver, stacks its functional device on a simulated bus device and works out the
// path of the device's Settings key. Tests then go in through the access functions or RunImport
// and come out through Stored, which looks at the raw registry value instead of reading it with
// the code under test. INI text travels from WriteIni into a scratch folder that serves as the
// system root, where CIniFile opens it. Registry, faults and system root belong to the simulation,
// not to a test, so SetUp resets them before the driver loads, and TearDown counts handles and
// pool once the device is gone. The parser test at the end needs no device and calls the static
// functions of CIniFile directly.
NTSTATUS StartDevice(PDEVICE_OBJECT, PIRP, PRESOURCELIST) { return STATUS_SUCCESS; }

// An extension size of 0 leaves the size to port-class; 20 is the most subdevice objects the
// adapter may register.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  return PcAddAdapterDevice(driver, pdo, StartDevice, 20, 0);
}

// Takes ints so that call sites can list plain literals. Each is narrowed to its low byte, so
// values must stay within 0 to 255.
std::vector<UCHAR> Bytes(std::initializer_list<int> list) {
  std::vector<UCHAR> v;
  for (int b : list) v.push_back(static_cast<UCHAR>(b));
  return v;
}

// Gives the byte image of a UTF-16 little-endian string, right for ASCII input. No terminator is
// added: "Two" gives 6 bytes, not 8.
std::vector<UCHAR> Wide(std::string_view s) {
  std::vector<UCHAR> v;
  for (char c : s) {
    v.push_back(static_cast<UCHAR>(c));
    v.push_back(0);
  }
  return v;
}

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    io::ResetRegistry();
    io::ClearFaults();
    io::SetSystemRoot(root_.Path());
    io::PhysicalDeviceInfo info;
    info.instancePath = u"USB\\VID_0B05&PID_17F3\\5&1234";
    // The first id is lower case while most INI texts here spell it in upper case, so a match
    // depends on case being ignored. CIniFile takes the id from the front of this list.
    info.hardwareIds = {u"usb\\vid_0b05&pid_17f3&rev_0100", u"USB\\VID_0B05&PID_17F3"};
    bus_.emplace(u"settingsbus", info);
    pdo_ = bus_->Pdo();
    driver_ = io::CreateDriverObject(u"VAREN_A7_CREST");
    ASSERT_EQ(io::LoadDriver(driver_,
                             [](PDRIVER_OBJECT d, PUNICODE_STRING path) {
                               return PcInitializeAdapterDriver(d, path, AddDevice);
                             },
                             u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\VAREN_A7_CREST"),
              STATUS_SUCCESS);
    // Plays the part of the plug and play manager. It must follow LoadDriver, because
    // PcInitializeAdapterDriver is what puts AddDevice into the driver extension.
    ASSERT_EQ(driver_->DriverExtension->AddDevice(driver_, pdo_), STATUS_SUCCESS);
    // The reference is given back at once, so fdo_ is a borrowed pointer, good until TearDown
    // removes the device. With nothing attached the call would answer pdo_ itself, which the check
    // two lines on rules out.
    fdo_ = IoGetAttachedDeviceReference(pdo_);
    ObDereferenceObject(fdo_);
    ASSERT_NE(fdo_, pdo_);
    settings_ = io::DriverKeyPath(pdo_) + u"\\Settings";
  }

  // Takes the stack down from the top: the functional device, then the driver, then the bus
  // device. Only after that do the counts mean something, since a live device may rightly hold
  // handles and pool.
  void TearDown() override {
    io::SendPnp(fdo_, IRP_MN_REMOVE_DEVICE);
    io::UnloadDriver(driver_);
    bus_.reset();
    io::ClearFaults();
    EXPECT_EQ(io::OpenKeyHandles(), 0u);
    EXPECT_EQ(io::OpenFileHandles(), 0u);
    EXPECT_EQ(km::test::LeakReport(), "");
  }

  // The default name is the driver object's name plus .INI, which is the file CIniFile looks for
  // when the Settings key has no ModuleName.
  void WriteIni(const std::string& text, const char* name = "VAREN_A7_CREST.INI") { root_.Write(name, text); }

  // Reads below the Settings key, or below one of its subkeys: Stored(u"Gain", u"Mixer") looks in
  // Settings\Mixer. An empty result means the value is absent.
  std::optional<io::RegistryValue> Stored(std::u16string_view name, std::u16string_view subkey = u"") {
    std::u16string path = settings_;
    if (!subkey.empty()) path += u"\\" + std::u16string(subkey);
    return io::GetValue(path, name);
  }

  // The sequence the USB device object runs at start.
  void RunImport() {
    CIniFile ini(fdo_);
    if (!NT_SUCCESS(ini.Init())) return;
    ULONG version = ini.GetVersion();
    // Has to start at 0: on a first import IniVersion is absent, the read leaves the variable
    // alone, and 0 < 1 lets the import run.
    ULONG stored = 0;
    AccessSettingsValue(fdo_, SETTINGS_READ, &stored, sizeof stored, u"IniVersion");
    // A missing or unusable version reads as 0 and 0 < 0 stops here. IniVersion is written last
    // and only after ImportAll succeeds, so a failed import is tried again at the next start.
    if (stored < version && NT_SUCCESS(ini.PrepareImport()) && NT_SUCCESS(ini.ImportAll()))
      AccessSettingsValue(fdo_, SETTINGS_WRITE, &version, sizeof version, u"IniVersion");
  }

  platform::testing::ScratchFolder root_{"settings"};
  // Optional so that SetUp can build it once its ids are known and TearDown can destroy it before
  // the handle and leak checks.
  std::optional<io::BusDevice> bus_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  std::u16string settings_;
};

}  // namespace

TEST_F(SettingsStore, WritesAreBinaryOfTheCallersSizeAndReadsAcceptAnyType) {
  ULONG rate = 48000;
  ASSERT_EQ(AccessSettingsValue(fdo_, SETTINGS_WRITE, &rate, sizeof rate, u"ASIOMLSampleRate"), STATUS_SUCCESS);
  auto v = Stored(u"ASIOMLSampleRate");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->type, static_cast<ULONG>(REG_BINARY));
  // 48000 is 0xBB80, stored low byte first in the four bytes of a ULONG.
  EXPECT_EQ(v->data, Bytes({0x80, 0xBB, 0, 0}));

  // Planted as REG_DWORD, a type AccessSettingsValue itself does not write, to show that the read
  // does not insist on REG_BINARY.
  io::SetDword(settings_, u"Dword", 7);
  ULONG read = 99;
  EXPECT_EQ(AccessSettingsValue(fdo_, SETTINGS_READ, &read, sizeof read, u"Dword"), STATUS_SUCCESS);
  EXPECT_EQ(read, 7u);

  // Indexed names: base name and decimal index.
  UCHAR unit = 3;
  ASSERT_EQ(AccessSettingsValueIndexed(fdo_, SETTINGS_WRITE, &unit, 1, u"Unit", 12), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"Unit12")->data, Bytes({3}));
  std::u16string longBase(48, u'x');
  // The composed name may have 49 characters: 48 plus "12" makes 50 and is refused, 48 plus "1"
  // makes 49 and passes.
  EXPECT_EQ(AccessSettingsValueIndexed(fdo_, SETTINGS_WRITE, &unit, 1, longBase.c_str(), 12), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(AccessSettingsValueIndexed(fdo_, SETTINGS_WRITE, &unit, 1, longBase.c_str(), 1), STATUS_SUCCESS);

  // A value below a subkey of "Settings", and an unsupported type.
  WCHAR name[] = u"Speaker";
  // 14 bytes are the seven characters without their terminator. Nothing in the test creates Mixer
  // first, so the write has to do it.
  EXPECT_EQ(AccessRegistryValue(fdo_, SETTINGS_WRITE, u"Mixer", u"Pin", REG_SZ, name, 14), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"Pin", u"Mixer")->type, static_cast<ULONG>(REG_SZ));
  EXPECT_EQ(AccessRegistryValue(fdo_, SETTINGS_WRITE, nullptr, u"Pin", REG_MULTI_SZ, name, 14), STATUS_UNSUCCESSFUL);
}

TEST_F(SettingsStore, AbsentValueKeepsTheDefaultAndTooLongValueIsRefused) {
  ULONG value = 16;
  EXPECT_EQ(AccessSettingsValue(fdo_, SETTINGS_READ, &value, sizeof value, u"ASIOMLDataBitDepth"),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // Callers rely on this: they load the default into the variable, read over it and may ignore the
  // status.
  EXPECT_EQ(value, 16u);
  // Longer than the caller's buffer, both within the query buffer's slack and beyond it.
  for (size_t length : {6u, 40u}) {
    io::SetValue(settings_, u"Long", REG_BINARY, std::vector<UCHAR>(length, 0xAA));
    value = 16;
    EXPECT_EQ(AccessSettingsValue(fdo_, SETTINGS_READ, &value, sizeof value, u"Long"), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(value, 16u);
  }
  // Shorter than the buffer: only the stored bytes are copied.
  io::SetValue(settings_, u"Short", REG_BINARY, Bytes({5}));
  value = 0x11111111;
  EXPECT_EQ(AccessSettingsValue(fdo_, SETTINGS_READ, &value, sizeof value, u"Short"), STATUS_SUCCESS);
  // Little-endian: the one stored byte replaces the lowest byte of 0x11111111 and the other three
  // keep their old contents.
  EXPECT_EQ(value, 0x11111105u);
  // The refused reads must give back their query buffers just as the successful one does.
  EXPECT_EQ(km::test::PoolUsageOf(km::test::MakeTag("hlep")).blocks, 0u);
}

TEST_F(SettingsStore, AbsoluteValuesCreateTheKeyAndTerminateOnlyStrings) {
  const WCHAR* key = u"\\Registry\\Machine\\SOFTWARE\\ASIO\\Kelvane";
  // As on Windows only the last component is created.
  EXPECT_EQ(AccessAbsoluteRegistryValue(key, nullptr, 0, nullptr, SETTINGS_WRITE, REG_SZ), STATUS_OBJECT_NAME_NOT_FOUND);
  io::CreateKey(u"\\Registry\\Machine\\SOFTWARE\\ASIO");
  // With a null name and size 0 the call only creates the key, which works now that its parent
  // exists.
  EXPECT_EQ(AccessAbsoluteRegistryValue(key, nullptr, 0, nullptr, SETTINGS_WRITE, REG_SZ), STATUS_SUCCESS);
  EXPECT_TRUE(io::KeyExists(key));
  WCHAR clsid[] = u"{ABC}";
  // The size passed is 10 bytes, five characters without the terminator. The string write adds two
  // more, hence the 12 below, while the number and the blob keep their exact sizes.
  EXPECT_EQ(AccessAbsoluteRegistryValue(key, u"CLSID", 10, clsid, SETTINGS_WRITE, REG_SZ), STATUS_SUCCESS);
  EXPECT_EQ(io::GetValue(key, u"CLSID")->data.size(), 12u);  // with its terminator
  // A four-byte number is written as four bytes: nothing after the caller's buffer is read.
  ULONG number = 0x01020304;
  EXPECT_EQ(AccessAbsoluteRegistryValue(key, u"Number", 4, &number, SETTINGS_WRITE, REG_DWORD), STATUS_SUCCESS);
  EXPECT_EQ(io::GetValue(key, u"Number")->data, Bytes({4, 3, 2, 1}));
  UCHAR blob[3] = {1, 2, 3};
  EXPECT_EQ(AccessAbsoluteRegistryValue(key, u"Blob", 3, blob, SETTINGS_WRITE, REG_BINARY), STATUS_SUCCESS);
  EXPECT_EQ(io::GetValue(key, u"Blob")->data, Bytes({1, 2, 3}));
  ULONG back = 0;
  EXPECT_EQ(AccessAbsoluteRegistryValue(key, u"Number", 4, &back, SETTINGS_READ, REG_DWORD), STATUS_SUCCESS);
  EXPECT_EQ(back, 0x01020304u);
  UCHAR small[2];
  // Two bytes cannot hold the stored four, so the read is refused rather than cut.
  EXPECT_EQ(AccessAbsoluteRegistryValue(key, u"Number", 2, small, SETTINGS_READ, REG_DWORD), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(AccessAbsoluteRegistryValue(key, u"Missing", 4, &back, SETTINGS_READ, REG_DWORD),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

// The first device line has an extra X, so a prefix match would pick "Wrong", which has no
// section. [Dev] appears twice and both parts are imported, [dev] differs in case and is skipped,
// and [Dev:Mixer] feeds the subkey Mixer.
const char* kIni =
    "; Kelvane driver settings\r\n"
    "[VERSION]\r\n"
    "; the first number line gives the version\r\n"
    "Version = 1\r\n"
    "[KELVANE]\r\n"
    "USB\\VID_0B05&PID_17F3&REV_0100X = Wrong\r\n"
    "USB\\VID_0B05&PID_17F3&REV_0100 = Dev ; the device\r\n"
    "[Other]\r\n"
    "Never = 1\r\n"
    "[Dev]\r\n"
    "Bytes = 0x10, 0x20\r\n"
    "Number = 16\r\n"
    "Hex = 0x1234\r\n"
    "SpeakerOutName = Speaker\r\n"
    "Mixed = 1 Two\r\n"
    "Tail = Word 7\r\n"
    "; Commented = 3\r\n"
    "Remark = 5 ; a remark\r\n"
    "   Indented\t=\t9\r\n"
    "NoEquals 3\r\n"
    "[Dev:Mixer]\r\n"
    "Gain = 0x7F\r\n"
    "[dev]\r\n"
    "CaseDiffers = 1\r\n"
    "[Dev]\r\n"
    "Second = 2\r\n";

TEST_F(SettingsStore, ImportFollowsTheSectionRulesCommentsNumbersAndStrings) {
  WriteIni(kIni);
  RunImport();
  struct Case {
    // Expected results by token kind: a two-digit hex token is one byte, a decimal or longer hex
    // token is a four-byte little-endian number, and a word is UTF-16 without terminator. 0x1234
    // thus gives 34 12 00 00.
    const char16_t* name;
    ULONG type;
    std::vector<UCHAR> data;
  } cases[] = {
      {u"Bytes", REG_BINARY, Bytes({0x10, 0x20})},
      {u"Number", REG_BINARY, Bytes({0x10, 0, 0, 0})},
      {u"Hex", REG_BINARY, Bytes({0x34, 0x12, 0, 0})},
      {u"SpeakerOutName", REG_SZ, Wide("Speaker")},
      {u"Mixed", REG_SZ, [] {
         // In the two mixed lines the type follows the last token: "1 Two" is stored as REG_SZ
         // although it begins with a number, "Word 7" as REG_BINARY.
         auto v = Bytes({1, 0, 0, 0});
         auto w = Wide("Two");
         v.insert(v.end(), w.begin(), w.end());
         return v;
       }()},
      {u"Tail", REG_BINARY, [] {
         auto v = Wide("Word");
         v.insert(v.end(), {7, 0, 0, 0});
         return v;
       }()},
      {u"Remark", REG_BINARY, Bytes({5, 0, 0, 0})},
      {u"Indented", REG_BINARY, Bytes({9, 0, 0, 0})},
      {u"Second", REG_BINARY, Bytes({2, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    auto v = Stored(c.name);
    ASSERT_TRUE(v.has_value()) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->data, c.data);
  }
  EXPECT_EQ(Stored(u"SpeakerOutName")->data.size(), 14u);
  // Absent for five reasons: commented out, no equals sign, in a section not chosen, in a section
  // whose name differs in case, and stored under Mixer instead.
  for (auto* absent : {u"Commented", u"NoEquals", u"Never", u"CaseDiffers", u"Gain"})
    EXPECT_FALSE(Stored(absent).has_value());
  EXPECT_EQ(Stored(u"Gain", u"Mixer")->data, Bytes({0x7F}));
  EXPECT_EQ(Stored(u"IniVersion")->data, Bytes({1, 0, 0, 0}));
}

TEST_F(SettingsStore, VersionGateImportsOnlyWhenTheFileIsNewer) {
  WriteIni(kIni);
  RunImport();
  ASSERT_TRUE(Stored(u"Number").has_value());
  // Same version again: a value changed since stays as it is.
  ULONG changed = 99;
  AccessSettingsValue(fdo_, SETTINGS_WRITE, &changed, 4, u"Number");
  RunImport();
  EXPECT_EQ(Stored(u"Number")->data, Bytes({99, 0, 0, 0}));
  // A newer file imports again.
  std::string newer = kIni;
  // Both strings have 11 characters. If kIni lost the searched text, find would answer npos and
  // replace would throw.
  newer.replace(newer.find("Version = 1"), 11, "Version = 2");
  WriteIni(newer);
  RunImport();
  EXPECT_EQ(Stored(u"Number")->data, Bytes({16, 0, 0, 0}));
  EXPECT_EQ(Stored(u"IniVersion")->data, Bytes({2, 0, 0, 0}));
}

TEST_F(SettingsStore, NothingIsImportedWithoutFileVersionOrDeviceLine) {
  struct Case {
    const char* what;
    const char* text;  // null: no file at all
  } cases[] = {
      {"no file", nullptr},  // first, before any file is written
      {"no VERSION section", "[KELVANE]\r\nUSB\\VID_0B05&PID_17F3&REV_0100=Dev\r\n[Dev]\r\nA=1\r\n"},
      {"version 0", "[VERSION]\r\nV=0\r\n[KELVANE]\r\nUSB\\VID_0B05&PID_17F3&REV_0100=Dev\r\n[Dev]\r\nA=1\r\n"},
      {"version line not numbers", "[VERSION]\r\nV=one\r\n[KELVANE]\r\nUSB\\VID_0B05&PID_17F3&REV_0100=Dev\r\n[Dev]\r\nA=1\r\n"},
      {"no device line", "[VERSION]\r\nV=3\r\n[KELVANE]\r\nUSB\\VID_FFFF=Dev\r\n[Dev]\r\nA=1\r\n"},
      {"device line after the section", "[VERSION]\r\nV=3\r\n[KELVANE]\r\n[Dev]\r\nUSB\\VID_0B05&PID_17F3&REV_0100=Dev\r\nA=1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears IniVersion and A, so that a wrong import in one case cannot hide or cause a result in
    // the next. Files are not cleared, which is why the case without a file comes first.
    io::ResetRegistry();
    if (c.text) WriteIni(c.text);
    RunImport();
    EXPECT_FALSE(Stored(u"A").has_value());
  }
}

TEST_F(SettingsStore, ModuleNameChoosesTheFileAndHardwareIdMatchIgnoresCase) {
  CIniFile ini(fdo_);
  ASSERT_EQ(ini.Init(), STATUS_SUCCESS);
  EXPECT_STREQ(ini.HardwareId(), "USB\\VID_0B05&PID_17F3&REV_0100");
  EXPECT_EQ(std::u16string(ini.Path()), u"\\SystemRoot\\VAREN_A7_CREST.INI");
  // The value is lower case and the file on disk upper case, so opening it also needs a lookup
  // that ignores case.
  io::SetString(settings_, u"ModuleName", u"custom.ini");
  WriteIni("[VERSION]\r\nv=4\r\n[KELVANE]\r\nusb\\vid_0b05&pid_17f3&rev_0100\t=\tCustom\r\n[Custom]\r\nA=1\r\n",
           "CUSTOM.INI");
  CIniFile custom(fdo_);
  ASSERT_EQ(custom.Init(), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(custom.Path()), u"\\SystemRoot\\custom.ini");
  EXPECT_EQ(custom.GetVersion(), 4u);
  // Finds the device line and fixes the section name, so it has to come before ImportAll.
  ASSERT_EQ(custom.PrepareImport(), STATUS_SUCCESS);
  EXPECT_STREQ(custom.SectionName(), "Custom");
  EXPECT_EQ(custom.ImportAll(), STATUS_SUCCESS);
  EXPECT_TRUE(Stored(u"A").has_value());
  // A module name that leaves the system root opens nothing.
  io::SetString(settings_, u"ModuleName", u"..\\secret.ini");
  CIniFile escape(fdo_);
  // Init still succeeds. The refusal shows in the version, which is 0 just as for a missing file,
  // so RunImport would stop at its gate.
  ASSERT_EQ(escape.Init(), STATUS_SUCCESS);
  EXPECT_EQ(escape.GetVersion(), 0u);
}

TEST_F(SettingsStore, AModuleNameTooLongForThePathIsRefusedNotCut) {
  // "\SystemRoot\" and the module name make at most 49 characters. One more would
  // have been cut to the name of another file, which is there and would be read.
  const std::string fits = std::string(33, 'f') + ".ini";   // 12 + 37 = 49
  const std::string tooLong = std::string(34, 'g') + ".ini";  // 50
  const std::string cut = std::string(34, 'g') + ".in";
  const std::string ini = "[VERSION]\r\nv=4\r\n";
  WriteIni(ini, fits.c_str());
  // This file also says version 4, so a name cut from 50 to 49 characters would show up as 4 where
  // 0 is expected.
  WriteIni(ini, cut.c_str());
  struct Case {
    const std::string& name;
    NTSTATUS init;
    ULONG version;
  } const cases[] = {{fits, STATUS_SUCCESS, 4}, {tooLong, STATUS_OBJECT_NAME_INVALID, 0}};
  for (const Case& c : cases) {
    io::SetString(settings_, u"ModuleName", std::u16string(c.name.begin(), c.name.end()));
    CIniFile file(fdo_);
    EXPECT_EQ(file.Init(), c.init) << c.name;
    EXPECT_EQ(file.GetVersion(), c.version) << c.name;
  }
}

TEST_F(SettingsStore, InitFailsWithoutAHardwareIdOrMemory) {
  io::SetHardwareIds(pdo_, {});
  CIniFile none(fdo_);
  EXPECT_EQ(none.Init(), STATUS_OBJECT_NAME_NOT_FOUND);
  // Gives the id back, so that the next Init can fail for lack of memory alone.
  io::SetHardwareIds(pdo_, {u"USB\\VID_0B05&PID_17F3&REV_0100"});
  km::test::FailTag(km::test::MakeTag(" INI"));
  CIniFile starved(fdo_);
  EXPECT_EQ(starved.Init(), STATUS_INSUFFICIENT_RESOURCES);
  km::test::ClearPoolFailures();
}

// Mended faults: a line longer than the buffer is cut at 4096 bytes with room for its
// CR LF; section names and hardware ids longer than their fields are refused, never cut
// or overrun.
TEST_F(SettingsStore, OverlongLinesSectionNamesAndHardwareIdsStayInBounds) {
  std::string longLine = "Long = " + std::string(5000, '7') + "\r\n";
  // The 4096 x characters run straight into "Tail = 3" with no line break, so Tail becomes a line
  // of its own only through the cut. What remains of the long line is just sevens without an
  // equals sign and yields nothing.
  std::string ini = "[VERSION]\r\nv=1\r\n[KELVANE]\r\nUSB\\VID_0B05&PID_17F3&REV_0100=Dev\r\n[Dev]\r\n" + longLine +
                    std::string(4096, 'x') + "Tail = 3\r\nAfter = 4\r\n";
  WriteIni(ini);
  RunImport();
  EXPECT_FALSE(Stored(u"Long").has_value());    // its token is too long
  EXPECT_TRUE(Stored(u"After").has_value());    // lines after it are still read
  EXPECT_TRUE(Stored(u"Tail").has_value());     // a line of 4096 bytes ends there
  EXPECT_EQ(km::test::LeakReport(), "");

  struct Case {
    const char* what;
    std::string section;
    bool imported;
  } sections[] = {
      {"49 characters", std::string(49, 'S'), true},
      {"50 characters", std::string(50, 'S'), false},
      {"200 characters", std::string(200, 'S'), false},
  };
  for (const auto& c : sections) {
    SCOPED_TRACE(c.what);
    // Needed for the result to mean anything: the import above stored IniVersion 1, and these
    // files are version 1 too, so the gate would skip them whatever the section length.
    io::ResetRegistry();
    WriteIni("[VERSION]\r\nv=1\r\n[KELVANE]\r\nUSB\\VID_0B05&PID_17F3&REV_0100=" + c.section + "\r\n[" + c.section +
             "]\r\nA=1\r\n");
    RunImport();
    EXPECT_EQ(Stored(u"A").has_value(), c.imported);
  }

  std::u16string longId = u"USB\\VID_0B05&PID_17F3&" + std::u16string(120, u'Z');
  io::SetHardwareIds(pdo_, {longId});
  io::ResetRegistry();
  std::string narrowId(longId.begin(), longId.end());
  // The id has 142 characters. The first line holds its first 99, which an id cut to that length
  // would match; the second holds it whole. Neither may match.
  WriteIni("[VERSION]\r\nv=1\r\n[KELVANE]\r\n" + narrowId.substr(0, 99) + "=Dev\r\n" + narrowId +
           "=Dev\r\n[Dev]\r\nA=1\r\n");
  CIniFile ini2(fdo_);
  ASSERT_EQ(ini2.Init(), STATUS_SUCCESS);
  EXPECT_STREQ(ini2.HardwareId(), "");
  EXPECT_EQ(ini2.PrepareImport(), STATUS_UNSUCCESSFUL);
}

TEST(IniParse, TokensAndLimits) {
  CIniFile::ValueLine v;
  // Passes a pointer and a length, so the parser must stop by count and not look for a terminator.
  auto parse = [&](const std::string& s) { return CIniFile::ParseValueLine(s.data(), static_cast<ULONG>(s.size()), &v); };
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse("   "));
  EXPECT_FALSE(parse("; comment = 1"));
  EXPECT_FALSE(parse("=1"));
  ASSERT_TRUE(parse("A=0x"));
  EXPECT_EQ(v.size, 4u);  // "0x" alone is a number: 0
  ASSERT_TRUE(parse("A=0XfF"));
  EXPECT_EQ(v.size, 1u);
  EXPECT_EQ(v.data[0], 0xFF);
  ASSERT_TRUE(parse("A=4294967295,0x00000001"));
  EXPECT_EQ(v.size, 8u);
  // The first token fills bytes 0 to 3, so byte 4 is the low byte of the second. Its eight hex
  // digits make it a four-byte number although its value is 1.
  EXPECT_EQ(v.data[4], 1);
  // 1024 bytes of data are fine, 1025 are not; a token of 79 characters is fine, 80 not.
  std::string bytes = "A=";
  for (int i = 0; i < 1024; ++i) bytes += "0x01 ";
  EXPECT_TRUE(parse(bytes));
  EXPECT_FALSE(parse(bytes + "0x01"));
  EXPECT_TRUE(parse("A=" + std::string(79, 'w')));
  EXPECT_FALSE(parse("A=" + std::string(80, 'w')));
  EXPECT_FALSE(parse(std::string(80, 'n') + "=1"));
  ULONG first = 0;
  // The length of 5 takes in both numbers, and the first one is the result.
  EXPECT_TRUE(CIniFile::ParseNumberLine("V=7 8", 5, &first));
  EXPECT_EQ(first, 7u);
  std::string twenty = "V=" + std::string(20, '1');
  EXPECT_FALSE(CIniFile::ParseNumberLine(twenty.data(), static_cast<ULONG>(twenty.size()), &first));
  EXPECT_FALSE(CIniFile::ParseNumberLine("V=", 2, &first));
  // Digits are read up to the first character that is not one; with no digit in front the result
  // is 0.
  EXPECT_EQ(CIniFile::ParseNumber("12ab", 4), 12u);
  EXPECT_EQ(CIniFile::ParseNumber("word", 4), 0u);
}
