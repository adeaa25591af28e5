// Files, paths, searches, profiles, registry and modules.
#include <gtest/gtest.h>

#include <dbghelp.h>
#include <intrin.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <sstream>

#include "platform/stop.h"
#include "platform/testing.h"
#include "platform/win32_test.h"
#include "win32_fixture.h"

namespace {

using win32_tests::DriveFixture;
namespace t = platform::win32::test;

using Files = DriveFixture;

// The folder is made as Data and asked for again as data with a forward slash.
// ERROR_ALREADY_EXISTS on the second call shows that separator and case are both folded before the
// name is compared with what is on the drive.
TEST_F(Files, CreateWriteReadWithBothSeparatorsAndCaseFallback) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:/data", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE h = CreateFileW(u"C:/Data\\Notes.TXT", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  CloseHandle(h);
  // The host path uses the exact capitals passed to CreateFileW, so the case given at creation is
  // what reaches the host, even though later opens may spell the name differently. The handle is
  // closed first, so the text is complete when it is read.
  EXPECT_EQ(ReadHost("Data/Notes.TXT"), "hello");

  // Another spelling of the same names finds the file.
  h = CreateFileW(u"c:\\DATA\\notes.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  char buf[8] = {};
  // Eight bytes are asked for and the file holds five: a short read is a success, and the count in
  // n is what tells the caller how much of buf is valid.
  EXPECT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_TRUE(ReadFile(h, buf, 8, &n, nullptr));  // end of file: success with 0 bytes
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_BEGIN), 1u);
  // The position is 1 after the line above, so moving by -5 would land on -4.
  // INVALID_SET_FILE_POINTER alone is ambiguous in this API, which is why the last error is
  // checked as well.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));  // opened for reading only
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);

  // Doubled separators and "." / ".." are normalised; trailing dots dropped.
  EXPECT_NE(GetFileAttributesW(u"C:\\Data\\\\.\\x\\..\\notes.txt."), INVALID_FILE_ATTRIBUTES);
}

// Opens one file under each row's disposition, with the file present or absent beforehand, and
// compares both the result and the last error. CREATE_ALWAYS and OPEN_ALWAYS succeed on an
// existing file and still leave ERROR_ALREADY_EXISTS, so a non-zero last error does not by itself
// mean that the open failed.
TEST_F(Files, DispositionsAndErrors) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool ok;
    DWORD error;
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS},         {CREATE_NEW, true, false, ERROR_FILE_EXISTS},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS}, {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS},        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS},   {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    // Starts the row from a missing file. The result is ignored because there may be nothing to
    // delete, in which case the call leaves ERROR_FILE_NOT_FOUND behind.
    DeleteFileW(u"C:\\f.bin");
    if (c.exists) WriteHost("f.bin", "abc");
    HANDLE h = CreateFileW(u"C:\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok);
    // Checked for successful opens too: the rows that expect ERROR_SUCCESS need CreateFileW to
    // reset the last error, since the DeleteFileW above may have just set one.
    EXPECT_EQ(GetLastError(), c.error);
    // The handle was opened with share mode 0, so leaving it open would make the next row's
    // DeleteFileW fail and that row would start with the wrong file state.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // A missing folder answers ERROR_PATH_NOT_FOUND, unlike a missing file in an existing folder,
  // which answers ERROR_FILE_NOT_FOUND. A character that Windows forbids in names gives a third
  // error, ERROR_INVALID_NAME.
  EXPECT_EQ(CreateFileW(u"C:\\missing\\f.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(CreateFileW(u"C:\\bad|name", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_FALSE(DeleteFileW(u"C:\\nothing.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Covers two kinds of injected read failure, one that is used up by a single read and one that is
// tied to a file name until it is cleared, and then a flush that the host itself refuses.
TEST_F(Files, InjectedReadFailuresAndFailedFlushes) {
  WriteHost("a.txt", "alpha");
  WriteHost("b.txt", "beta");
  auto open = [](const char16_t* name) {
    return CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  HANDLE a = open(u"C:\\a.txt");
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  // Starts at 99 so that the zero expected after the failed read must have been stored by ReadFile
  // and is not just the initial value.
  DWORD n = 99;

  // The next read of any file fails once, and reads nothing.
  t::FailNextReads(ERROR_READ_FAULT);
  EXPECT_FALSE(ReadFile(a, buf, 8, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(ReadFile(a, buf, 8, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "alpha");  // the position did not move
  CloseHandle(a);

  // Every read of one file fails, under any spelling of its name; others read.
  t::FailReadsOf(u"C:\\A.TXT", ERROR_ACCESS_DENIED);
  a = open(u"c:/a.txt");
  HANDLE b = open(u"C:\\b.txt");
  // Two reads are tried because a failure tied to a name must persist, whereas the one set by
  // FailNextReads was gone after the first read.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(ReadFile(a, buf, 8, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_TRUE(ReadFile(b, buf, 8, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "beta");
  t::ClearReadFailures();
  // The same handle works again once the rule is cleared, and it still delivers all five bytes of
  // "alpha", so the two failed reads left its position at the start.
  EXPECT_TRUE(ReadFile(a, buf, 8, &n, nullptr));
  EXPECT_EQ(n, 5u);
  CloseHandle(a);
  CloseHandle(b);

  // A flush the host cannot do is reported, not passed off as done.
  t::SetDriveRoot('D', "/dev");
  // With D: mapped to the host's /dev, this opens the null device. It accepts writes but cannot be
  // synchronised, which gives a real host failure for FlushFileBuffers without any injection.
  HANDLE null = CreateFileW(u"D:\\null", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(null, INVALID_HANDLE_VALUE);
  // Clears the last error so that the code checked below must come from the flush.
  SetLastError(0);
  EXPECT_FALSE(FlushFileBuffers(null));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(null);
  HANDLE w = CreateFileW(u"C:\\w.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_TRUE(FlushFileBuffers(w));
  CloseHandle(w);
}

// Sharing is checked against the handles already open: a new open must ask for no more than they
// share, and a delete needs them to share deletion.
TEST_F(Files, ShareModesAreEnforced) {
  WriteHost("s.txt", "x");
  HANDLE a = CreateFileW(u"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  // The first handle shares reading only, so a request for GENERIC_WRITE is refused whatever the
  // new handle itself offers to share. The next open asks for reading and fits.
  EXPECT_EQ(CreateFileW(u"C:\\s.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  HANDLE b = CreateFileW(u"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(b, INVALID_HANDLE_VALUE);
  // Neither open handle was given FILE_SHARE_DELETE, so the delete is refused. The same call
  // succeeds at the end, once both have been closed.
  EXPECT_FALSE(DeleteFileW(u"C:\\s.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_TRUE(DeleteFileW(u"C:\\s.txt"));
}

TEST_F(Files, ClosingAClosedHandleIsAStop) {
  WriteHost("c.txt", "x");
  HANDLE h = CreateFileW(u"C:\\c.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(CloseHandle(h));
  // A second CloseHandle on the same value is expected to stop with "invalid handle" instead of
  // returning FALSE. Stale registry keys and modules are treated differently: RegCloseKey and
  // FreeLibrary report failure to the caller.
  EXPECT_STOP("invalid handle", CloseHandle(h));
}

TEST_F(Files, SearchesWithWildcards) {
  WriteHost("Skin/a.skn", "");
  WriteHost("Skin/B.SKN", "");
  WriteHost("Skin/a.skn.profile", "");
  WriteHost("Skin/readme", "");
  std::filesystem::create_directories(root_ + "/Skin/sub");
  // Collects the names in the order the search returns them, so the comparisons below check
  // sorting as well as matching.
  auto list = [](const char16_t* pattern) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    // Returns without another Win32 call, so the last error set by FindFirstFileW is still there
    // for the callers that check it after an empty result.
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled fd with the first match, hence a loop that stores the name
    // before it asks for the next one.
    do names.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    // Read before FindClose, which could replace the last error. It separates a normal end of the
    // search from a search that broke off.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(h);
    return names;
  };
  // The pattern must match the whole name, so a.skn.profile is left out although it contains .skn.
  // The order ignores case: by character code B (0x42) would come before a (0x61), but a.skn is
  // expected first.
  EXPECT_EQ(list(u"C:\\skin\\*.skn"), (std::vector<std::u16string>{u"a.skn", u"B.SKN"}));
  // As on Windows, *.* also matches names without a dot, so readme and the folder sub are listed,
  // together with the "." and ".." entries.
  EXPECT_EQ(list(u"C:\\Skin\\*.*"),
            (std::vector<std::u16string>{u".", u"..", u"a.skn", u"a.skn.profile", u"B.SKN", u"readme", u"sub"}));
  EXPECT_EQ(list(u"C:\\Skin\\?.skn"), (std::vector<std::u16string>{u"a.skn", u"B.SKN"}));
  EXPECT_EQ(list(u"C:\\Skin\\a.skn.profile"), (std::vector<std::u16string>{u"a.skn.profile"}));
  // An existing folder with no match and a folder that does not exist both give an empty list; the
  // last error is what tells them apart.
  EXPECT_TRUE(list(u"C:\\Skin\\*.xml").empty());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(list(u"C:\\NoSuch\\*.*").empty());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  WIN32_FIND_DATAW fd;
  // A path without wildcards finds the folder itself as one entry and does not list what is inside
  // it.
  HANDLE h = FindFirstFileW(u"C:\\Skin\\sub", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
}

TEST_F(Files, HiddenAttributeAndDirectoryPaths) {
  WriteHost("p.dat", "");
  DWORD a = GetFileAttributesW(u"C:\\p.dat");
  EXPECT_FALSE(a & FILE_ATTRIBUTE_HIDDEN);
  // The new bit is added to the attributes just read because SetFileAttributesW replaces the whole
  // set; passing FILE_ATTRIBUTE_HIDDEN alone would ask for the others to be dropped.
  EXPECT_TRUE(SetFileAttributesW(u"C:\\p.dat", a | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(GetFileAttributesW(u"C:\\p.dat") & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(u"C:\\none"), INVALID_FILE_ATTRIBUTES);

  // The trailing backslash marks Profile as a folder. Without it the last part is taken for a file
  // name, as with file.txt below, where A\B is created and file.txt is not.
  EXPECT_TRUE(MakeSureDirectoryPathExists("C:\\ProgramData\\Varen_A7_Crest\\Profile\\"));
  EXPECT_TRUE(MakeSureDirectoryPathExists("C:\\ProgramData\\Varen_A7_Crest\\Profile\\"));  // existing is fine
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/ProgramData/Varen_A7_Crest/Profile"));
  EXPECT_TRUE(MakeSureDirectoryPathExists("C:\\A\\B\\file.txt"));
  EXPECT_TRUE(HostExists("A/B"));
  EXPECT_FALSE(HostExists("A/B/file.txt"));
}

TEST_F(Files, ModuleNameEnvironmentAndStdio) {
  t::SetModuleFileName(u"C:\\Program Files\\Varen\\Varen HD Audio.exe");
  char16_t buf[MAX_PATH];
  // The result is the length without the terminator: 3 for the drive, 13 + 1 and 5 + 1 for the two
  // folders and 18 for the file name, together 41.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, MAX_PATH), 41u);
  EXPECT_EQ(std::u16string(buf), u"C:\\Program Files\\Varen\\Varen HD Audio.exe");
  char16_t small[8];
  // Seven characters and a terminator fit in the buffer, yet the answer is 8, the buffer size. A
  // full result is reported without its terminator, so a return equal to the size is the sign that
  // the path was cut.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);  // cut and terminated
  EXPECT_EQ(std::u16string(small), u"C:\\Prog");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  t::SetModuleFileName(u"");

  t::SetEnvironmentVariable(u"VarenData", u"C:\\D");
  // Variable names match without regard to case. An unknown name keeps its percent signs, and so
  // does a percent sign with no partner. The result has 18 characters, and the returned 19
  // includes the terminator, unlike the count from GetModuleFileNameW.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%VARENDATA%\\x;%NOPE%;100%", buf, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(buf), u"C:\\D\\x;%NOPE%;100%");
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%ProgramData%", nullptr, 0), 15u);  // size with terminator
  t::SetEnvironmentVariable(u"VarenData", std::nullopt);

  std::FILE* f = _wfopen(u"C:\\EffectPlugins.dat", u"wb");
  ASSERT_NE(f, nullptr);
  fputws(u"Zoë\n2nd", f);
  std::fclose(f);
  // Wide text is stored as UTF-8, so ë becomes the bytes C3 AB, and the line feed stays a single
  // byte in a file opened with "wb".
  EXPECT_EQ(ReadHost("EffectPlugins.dat"), "Zo\xC3\xAB\n2nd");
  // Opens the same file under a different spelling, which shows that _wfopen resolves names by the
  // same case-insensitive rule as CreateFileW.
  f = _wfopen(u"c:\\effectplugins.DAT", u"rt");
  ASSERT_NE(f, nullptr);
  char16_t line[16];
  ASSERT_NE(fgetws(line, 16, f), nullptr);
  // fgetws stops after the line feed and keeps it in the buffer, so "2nd" is still unread.
  EXPECT_EQ(std::u16string(line), u"Zoë\n");
  std::fclose(f);
  EXPECT_EQ(_wfopen(u"C:\\none\\x.dat", u"rb"), nullptr);
}

// MoveFileEx: without MOVEFILE_REPLACE_EXISTING an existing target is refused; with it
// the target is replaced unless it is read-only; an injected failure moves nothing.
TEST_F(DriveFixture, MovesReplaceOnlyWhenAskedAndNeverAReadOnlyFile) {
  const struct {
    const char* label;
    bool readOnlyTarget;
    DWORD flags;
    bool inject;
    DWORD error;  // 0: moved
  } cases[] = {
      {"replace", false, MOVEFILE_REPLACE_EXISTING, false, 0},
      {"no replace", false, 0, false, ERROR_ALREADY_EXISTS},
      {"read-only target", true, MOVEFILE_REPLACE_EXISTING, false, ERROR_ACCESS_DENIED},
      {"injected", false, MOVEFILE_REPLACE_EXISTING, true, ERROR_SHARING_VIOLATION},
      {"target held open without delete sharing", false, MOVEFILE_REPLACE_EXISTING, false, ERROR_SHARING_VIOLATION},
  };
  for (const auto& c : cases) {
    // Both files are written afresh for each row because a successful move consumes a.txt and
    // replaces the text of b.txt.
    WriteHost("a.txt", "new");
    WriteHost("b.txt", "old");
    SetFileAttributesW(u"C:\\b.txt", c.readOnlyTarget ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
    if (c.inject) t::FailNextMoves(ERROR_SHARING_VIOLATION);
    // The row that holds the target open is picked by the start of its label, so rewording that
    // label without changing this test would run the row with no open handle, and the move it
    // expects to fail would go through.
    const bool hold = std::string(c.label).rfind("target held", 0) == 0;
    HANDLE held = hold ? CreateFileW(u"C:\\b.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                       : INVALID_HANDLE_VALUE;
    // The target is spelt B.TXT while the file on the drive is b.txt. The move must recognise them
    // as one file; the check of b.txt below would otherwise still find "old".
    const BOOL moved = MoveFileExW(u"C:\\a.txt", u"C:\\B.TXT", c.flags);
    // Saved at once because closing the held handle can change the last error. It is put back
    // below so that the check by GetLastError sees the value the move left.
    const DWORD error = GetLastError();
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    SetLastError(error);
    t::ClearWriteFailures();
    EXPECT_EQ(moved != 0, c.error == 0) << c.label;
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error) << c.label;
    }
    // Takes off the read-only attribute so that the next row can write b.txt again.
    SetFileAttributesW(u"C:\\b.txt", FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadHost("b.txt"), c.error == 0 ? "new" : "old") << c.label;
    // The source stays in place whenever the move is refused, so a failed move loses neither file.
    EXPECT_EQ(std::filesystem::exists(root_ + "/a.txt"), c.error != 0) << c.label;
  }
}

// ---- Profiles -----------------------------------------------------------------

using Profiles = DriveFixture;

// Reads strings, integers and name lists from one ini text. The key Skin stands in both sections,
// which shows that a lookup stays inside the section it names.
TEST_F(Profiles, ReadsFollowWindowsRules) {
  WriteHost("setting.ini",
            "; comment\r\n"
            "[Setting]\r\n"
            "  MultiLanguage = en-US  \r\n"
            "Skin=\"Lumetra\"\r\n"
            "Quote='x\r\n"
            "Long=0123456789ABCDEF\r\n"
            "UITransparent=12abc\r\n"
            "Neg=-7\r\n"
            "Hex=0x1F\r\n"
            "Text=abc\r\n"
            "Empty=\r\n"
            "[Other]\r\n"
            "Skin=Other\r\n");
  const char16_t* file = u"C:\\setting.ini";
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* def;
    DWORD size;
    const char16_t* expect;
    // Characters copied, without the terminator, so a value cut to fit a buffer of 11 answers 10.
    DWORD ret;
  } cases[] = {
      {u"Setting", u"MultiLanguage", u"", 100, u"en-US", 5},
      {u"SETTING", u"multilanguage", u"", 100, u"en-US", 5},  // names are case-insensitive
      {u"Setting", u"Skin", u"", 100, u"Lumetra", 7},          // enclosing quotes removed
      {u"Setting", u"Quote", u"", 100, u"'x", 2},               // unmatched quote kept
      {u"Setting", u"Long", u"", 11, u"0123456789", 10},        // cut to size - 1
      {u"Setting", u"Missing", u"dflt  ", 100, u"dflt", 4},     // default loses trailing blanks
      {u"Setting", u"Missing", nullptr, 100, u"", 0},
      {u"Nope", u"Skin", u"d", 100, u"d", 1},
      {u"Other", u"Skin", u"", 100, u"Other", 5},
      {u"Setting", u"Empty", u"d", 100, u"", 0},                // present and empty: not the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key, c.key + wcslen(c.key)));
    char16_t buf[100];
    EXPECT_EQ(GetPrivateProfileStringW(c.section, c.key, c.def, buf, c.size, file), c.ret);
    EXPECT_EQ(std::u16string(buf), c.expect);
  }
  // Integers are read from the front of the value: 12abc gives 12, and 0x1F is taken as
  // hexadecimal, 31. Text without leading digits gives 0 and not the default, while an empty value
  // gives the default, here 9. That differs from the string read, where an empty value stays
  // empty. A negative number comes back as its unsigned bit pattern.
  struct IntCase {
    const char16_t* key;
    INT def;
    UINT expect;
  } ints[] = {
      {u"UITransparent", 1, 12}, {u"Neg", 0, static_cast<UINT>(-7)}, {u"Hex", 0, 31},
      {u"Text", 5, 0},           {u"Empty", 9, 9},                   {u"Missing", 3, 3},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(std::string(c.key, c.key + wcslen(c.key)));
    EXPECT_EQ(GetPrivateProfileIntW(u"setting", c.key, c.def, file), c.expect);
  }
  // Lists of names end in two terminators; a cut list answers size - 2.
  char16_t list[64];
  // The count takes in the terminator after each name but not the final extra one: 7 + 1 for
  // Setting and 5 + 1 for Other make 14. The comparison below covers 15 characters to include that
  // last terminator.
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, u"", list, 64, file), 14u);
  EXPECT_EQ(std::u16string(list, 15), std::u16string(u"Setting\0Other\0\0", 15));
  EXPECT_EQ(GetPrivateProfileStringW(u"Other", nullptr, u"", list, 64, file), 5u);
  // A buffer of 6 leaves room for four characters and the two closing terminators, so the first
  // name is cut to "Sett" and the answer is 6 - 2 = 4.
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, u"", list, 6, file), 4u);
  EXPECT_EQ(std::u16string(list, 6), std::u16string(u"Sett\0\0", 6));
  // No file: the default.
  char16_t buf[16];
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"def", buf, 16, u"C:\\none.ini"), 3u);
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"K", 128, u"C:\\none.ini"), 128u);
  // A folder where the file should be: the default too, and no write.
  CreateDirectoryW(u"C:\\folder.ini", nullptr);
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"def", buf, 16, u"C:\\folder.ini"), 3u);
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"v", u"C:\\folder.ini"));
}

TEST_F(Profiles, WritesKeepTheRestOfTheFile) {
  WriteHost("setting.ini",
            "; keep me\r\n"
            "[Setting]\r\n"
            "Skin=Lumetra\r\n"
            "EQIndex=1\r\n"
            "\r\n"
            "[LED_Configuration]\r\n"
            "LED_Status=1\r\n");
  const char16_t* file = u"C:\\setting.ini";
  // Section and key are found without regard to case, and the file keeps its own spelling: the
  // line becomes EQIndex=4 although the call says eqindex.
  EXPECT_TRUE(WritePrivateProfileStringW(u"setting", u"eqindex", u"4", file));       // replaced in place
  // The new line goes after the last key of the section and before the blank line, so the gap in
  // front of the next section is preserved.
  EXPECT_TRUE(WritePrivateProfileStringW(u"Setting", u"VolumeOSD", u"0", file));     // appended to its section
  EXPECT_TRUE(WritePrivateProfileStringW(u"NewSection", u"A", u"b", file));          // new section at the end
  EXPECT_EQ(ReadHost("setting.ini"),
            "; keep me\r\n"
            "[Setting]\r\n"
            "Skin=Lumetra\r\n"
            "EQIndex=4\r\n"
            "VolumeOSD=0\r\n"
            "\r\n"
            "[LED_Configuration]\r\n"
            "LED_Status=1\r\n"
            "[NewSection]\r\n"
            "A=b\r\n");
  EXPECT_TRUE(WritePrivateProfileStringW(u"Setting", u"Skin", nullptr, file));  // delete a key
  EXPECT_TRUE(WritePrivateProfileStringW(u"NewSection", nullptr, nullptr, file));  // delete a section
  EXPECT_EQ(ReadHost("setting.ini"),
            "; keep me\r\n"
            "[Setting]\r\n"
            "EQIndex=4\r\n"
            "VolumeOSD=0\r\n"
            "\r\n"
            "[LED_Configuration]\r\n"
            "LED_Status=1\r\n");
  // A new file is created; a missing folder is an error.
  EXPECT_TRUE(WritePrivateProfileStringW(u"Setting", u"Skin", u"Lumetra", u"C:\\fresh.ini"));
  EXPECT_EQ(ReadHost("fresh.ini"), "[Setting]\r\nSkin=Lumetra\r\n");
  EXPECT_FALSE(WritePrivateProfileStringW(u"Setting", u"Skin", u"x", u"C:\\no\\such.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // Wide text round-trips as UTF-8.
  EXPECT_TRUE(WritePrivateProfileStringW(u"Setting", u"AudioDevice", u"Lautsprecher (Varen\u00ae)", file));
  char16_t buf[100];
  GetPrivateProfileStringW(u"Setting", u"AudioDevice", u"", buf, 100, file);
  EXPECT_EQ(std::u16string(buf), u"Lautsprecher (Varen\u00ae)");
}

// A write changes its key's line and nothing else: lines holding bytes that are not
// UTF-8, mixed line ends, a UTF-16 file's odd last byte and a last line without a line
// end all come back byte for byte.
TEST_F(Profiles, WritesKeepEveryOtherLineByteForByte) {
  struct Case {
    const char* label;
    std::string before;
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    std::string after;
  };
  // The length is passed explicitly because the text contains a zero byte after nine others; built
  // from the plain literal, the string would end there and the rest would go untested.
  const std::string junk("\xFF\xFE\x80\xC0\xAF\xED\xA0\x80 \x00\x01\x7F", 12);
  // A new section has to start on its own line, so an unfinished last line first gains a line end;
  // changing the value of such a line adds none. The UTF-16 row differs from its expected text in
  // a single byte, 0x31 becoming 0x39 as the digit goes from 1 to 9, and its 31-byte length is
  // explicit because of the zero bytes.
  const Case cases[] = {
      {"invalid bytes around the key", "[Setting]\r\n" + junk + "\r\nEQIndex=1\r\n;" + junk + "\n", u"Setting",
       u"EQIndex", u"5", "[Setting]\r\n" + junk + "\r\nEQIndex=5\r\n;" + junk + "\n"},
      {"a new key after a junk line", "[Setting]\r\n" + junk + "\r\n[Other]\r\n", u"Setting", u"Skin", u"L",
       "[Setting]\r\n" + junk + "\r\nSkin=L\r\n[Other]\r\n"},
      {"mixed line ends kept, the key's own kept", "a=1\n[S]\r\nK=1\nz=2\r\n", u"S", u"K", u"22",
       "a=1\n[S]\r\nK=22\nz=2\r\n"},
      {"a last line without its line end", "[S]\r\nK=1", u"S", u"K", u"2", "[S]\r\nK=2"},
      {"a new section after a last line without its line end", "[S]\r\nK=1", u"T", u"A", u"b",
       "[S]\r\nK=1\r\n[T]\r\nA=b\r\n"},
      {"UTF-8 mark and invalid bytes", "\xEF\xBB\xBF[S]\r\n\xC3\x28=\xE2\x82\r\nK=1\r\n", u"S", u"K", u"3",
       "\xEF\xBB\xBF[S]\r\n\xC3\x28=\xE2\x82\r\nK=3\r\n"},
      {"UTF-16 with a lone surrogate and an odd last byte",
       std::string("\xFF\xFE[\0S\0]\0\r\0\n\0\x00\xD8=\0\r\0\n\0K\0=\0\x31\0\r\0\n\0\x41", 31), u"S", u"K", u"9",
       std::string("\xFF\xFE[\0S\0]\0\r\0\n\0\x00\xD8=\0\r\0\n\0K\0=\0\x39\0\r\0\n\0\x41", 31)},
  };
  for (const Case& c : cases) {
    WriteHost("bytes.ini", c.before);
    EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, c.value, u"C:\\bytes.ini")) << c.label;
    EXPECT_EQ(ReadHost("bytes.ini"), c.after) << c.label;
  }
  // Deleting a key or a section leaves the bytes of every other line.
  WriteHost("bytes.ini", "[S]\r\n" + junk + "\r\nK=1\r\n[T]\r\nA=b\r\n" + junk);
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"K", nullptr, u"C:\\bytes.ini"));
  // A section runs to the next header or to the end of the file, so deleting [T] also removes the
  // junk that follows A=b. The identical junk under [S] must stay.
  EXPECT_TRUE(WritePrivateProfileStringW(u"T", nullptr, nullptr, u"C:\\bytes.ini"));
  EXPECT_EQ(ReadHost("bytes.ini"), "[S]\r\n" + junk + "\r\n");
}

// A write that fails anywhere leaves the file as it was, byte for byte, and answers
// FALSE with the cause: a write cut at every byte offset of the new file, a full
// volume, a refused create or rename, a read-only file. No new file is left behind.
TEST_F(Profiles, AFailedWriteLeavesTheFileWhole) {
  // The section [Theirs] holds the byte FF, which is not valid UTF-8, so a write that decoded and
  // re-encoded the text would already change bytes that belong to someone else.
  const std::string before = "; other program\r\n[Setting]\r\nSkin=Lumetra\r\nEQIndex=1\r\n[Theirs]\r\nX=\xFF\r\n";
  const std::string after = "; other program\r\n[Setting]\r\nSkin=Lumetra\r\nEQIndex=12345\r\n[Theirs]\r\nX=\xFF\r\n";
  const char16_t* file = u"C:\\setting.ini";
  auto write = [&] { return WritePrivateProfileStringW(u"Setting", u"EQIndex", u"12345", file); };
  // Offsets run from 0 to one less than the size of the new text. At the full size the whole text
  // would fit and the write would have no reason to fail.
  for (std::size_t offset = 0; offset < after.size(); ++offset) {
    WriteHost("setting.ini", before);
    // Two different codes are used so that the check below shows the injected cause being passed
    // on, not one fixed error for a failed write.
    t::FailWritesAfter(offset, offset == 0 ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    EXPECT_FALSE(write()) << offset;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(offset == 0 ? ERROR_DISK_FULL : ERROR_WRITE_FAULT)) << offset;
    // The failure is lifted before the file is inspected and rewritten, so it cannot spill over
    // into the next offset.
    t::ClearWriteFailures();
    // An assertion, so that the first damaged file ends the test instead of repeating the failure
    // at the remaining offsets.
    ASSERT_EQ(ReadHost("setting.ini"), before) << offset;
    EXPECT_FALSE(std::filesystem::exists(root_ + "/setting.ini.new")) << offset;
  }
  // The remaining steps at which a save can be refused: creating the new file, renaming it over
  // the old one, and replacing a file marked read-only. The error must be the one that step
  // reported.
  const struct {
    const char* label;
    std::function<void()> inject;
    DWORD error;
  } refusals[] = {
      {"create", [] { t::FailNextCreates(ERROR_ACCESS_DENIED); }, ERROR_ACCESS_DENIED},
      {"rename", [] { t::FailNextMoves(ERROR_SHARING_VIOLATION); }, ERROR_SHARING_VIOLATION},
      {"read-only file", [&] { SetFileAttributesW(file, FILE_ATTRIBUTE_READONLY); }, ERROR_ACCESS_DENIED},
  };
  for (const auto& r : refusals) {
    WriteHost("setting.ini", before);
    r.inject();
    EXPECT_FALSE(write()) << r.label;
    // Read before the clean-up calls below, since SetFileAttributesW can change the last error.
    EXPECT_EQ(GetLastError(), r.error) << r.label;
    t::ClearWriteFailures();
    // Removes the read-only attribute that the last row sets. The other rows do not need it, but
    // it does them no harm.
    SetFileAttributesW(file, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadHost("setting.ini"), before) << r.label;
    EXPECT_FALSE(std::filesystem::exists(root_ + "/setting.ini.new")) << r.label;
  }
  // Then the write goes through, and the file keeps its hidden attribute.
  SetFileAttributesW(file, FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(write());
  EXPECT_EQ(ReadHost("setting.ini"), after);
  // Compared for equality, so the file must be hidden and carry no further attribute after its
  // content has been replaced.
  EXPECT_EQ(GetFileAttributesW(file), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

// ---- Registry -----------------------------------------------------------------

TEST(Registry, QuerySizeProtocolAndDefaults) {
  // Registry contents outlive a single test, so the test begins by resetting them. The key opened
  // next is not seeded here; it has to come with the default contents.
  t::ResetRegistry();
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // With no data buffer the call succeeds and reports the type and the size needed. The name is in
  // lower case here and in mixed case below, and both find the value.
  EXPECT_EQ(RegQueryValueExW(key, u"common appdata", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Sizes are in bytes and include the terminator: 14 characters and a terminator, at two bytes
  // each, make 30.
  EXPECT_EQ(size, sizeof(u"C:\\ProgramData"));
  char16_t small[4];
  DWORD smallSize = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"Common AppData", nullptr, &type, reinterpret_cast<BYTE*>(small), &smallSize),
            ERROR_MORE_DATA);
  // On ERROR_MORE_DATA the size variable is overwritten with the needed 30 bytes, so a caller can
  // allocate and retry without a separate query.
  EXPECT_EQ(smallSize, size);
  // Halving the byte size gives 15 characters with the terminator among them, which is why the
  // comparison below goes through c_str() to leave it out. The variable size still holds 30 and
  // serves as the capacity for the next call.
  std::u16string value(size / 2, u'\0');
  EXPECT_EQ(RegQueryValueExW(key, u"Common AppData", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(value.c_str()), u"C:\\ProgramData");
  EXPECT_EQ(RegQueryValueExW(key, u"Nope", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A key that is already closed answers an error code and does not stop the program.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, EnumeratesSubKeysAndValuesWithTheSizeProtocol) {
  t::ResetRegistry();
  t::SeedRegistryString(HKEY_CURRENT_USER, u"Software\\Varen\\Profiles\\Beta", u"Name", u"b");
  // The value sits one level further down, so alpha exists merely as a parent. It must still be
  // listed, while Deeper must not.
  t::SeedRegistryString(HKEY_CURRENT_USER, u"Software\\Varen\\Profiles\\alpha\\Deeper", u"Name", u"a");
  t::SeedRegistryDword(HKEY_CURRENT_USER, u"Software\\Varen\\Profiles", u"Count", 2);
  t::SeedRegistryString(HKEY_CURRENT_USER, u"Software\\Varen\\Profiles", u"Last", u"Beta");
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Varen\\Profiles", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Direct sub-keys only, by name; a too-small buffer answers MORE_DATA.
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[16];
    // Reset on each pass because the call replaces the capacity with the length of the name it
    // returned.
    DWORD cch = 16;
    LSTATUS r = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    // An assertion, because the loop has no other bound: an unexpected error that did not end the
    // test would repeat for ever.
    ASSERT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(cch, std::char_traits<char16_t>::length(name));
    names.push_back(name);
  }
  // The order ignores case and does not follow the order of seeding, in which Beta came first.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"alpha", u"Beta"}));
  char16_t tiny[4];
  DWORD cch = 4;  // "alpha" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExW(key, 0, tiny, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  std::map<std::u16string, DWORD> types;
  for (DWORD i = 0;; ++i) {
    char16_t name[16];
    DWORD cchName = 16, type = 0, cb = 0;
    LSTATUS r = RegEnumValueW(key, i, name, &cchName, nullptr, &type, nullptr, &cb);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    types[name] = type;
    // Two bytes are too few for both values, the four-byte number and the text, so each pass sees
    // ERROR_MORE_DATA and can compare the reported size with the one from the query above.
    BYTE data[2];
    DWORD small = sizeof data;
    // The first call stored the name length here, so the capacity must be restored before the name
    // is fetched again.
    cchName = 16;
    EXPECT_EQ(RegEnumValueW(key, i, name, &cchName, nullptr, &type, data, &small), ERROR_MORE_DATA);
    EXPECT_EQ(small, cb);
  }
  EXPECT_EQ(types, (std::map<std::u16string, DWORD>{{u"Count", REG_DWORD}, {u"Last", REG_SZ}}));
  RegCloseKey(key);
  EXPECT_EQ(RegEnumValueW(key, 0, tiny, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

// Checks both ways of putting values in, the test's seeding calls and the Win32 calls, by loading
// the saved file again and reading each value back.
TEST(Registry, SeededAndWrittenValuesPersistInTheFile) {
  platform::testing::ScratchFolder scratch("varen-registry");
  std::string file = scratch / "registry.txt";
  t::UseRegistryFile(file);
  t::SeedRegistryString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
                        u"MS Shell Dlg 2", u"DejaVu Sans");
  HKEY key;
  DWORD disp = 0;
  // Missing parent keys are created on the way, and the disposition tells a new key from one that
  // was opened.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Varen\\Panel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  DWORD v = 7;
  EXPECT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  // Reloading from the file gives the same machine.
  t::UseRegistryFile(file);
  // The path is in lower case, so key names must still match without regard to case after they
  // have been through the file.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\varen\\panel", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD got = 0, size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  char16_t face[32];
  // The variable held the four bytes of the number from the previous query; it must state the
  // capacity of face before it is used again.
  size = sizeof face;
  EXPECT_EQ(RegQueryValueExW(key, u"MS Shell Dlg 2", nullptr, &type, reinterpret_cast<BYTE*>(face), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(face), u"DejaVu Sans");
  RegCloseKey(key);
  t::UseRegistryFile("");
}

// Reads in binary so that line ends are compared as stored. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string ReadWhole(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets the test's counter, creating the key if needed, and returns the status of the first step
// that fails. The save tests rely on that status to see the error of a failed save; the key is
// closed on both outcomes once it has been opened.
LSTATUS SetCount(DWORD value) {
  HKEY key;
  const LSTATUS opened = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Varen\\Panel", 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &key, nullptr);
  if (opened != ERROR_SUCCESS) return opened;
  const LSTATUS set = RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
  RegCloseKey(key);
  return set;
}

// Returns no value if the key or the value is missing, which keeps "absent" apart from a stored 0.
std::optional<DWORD> ReadCount() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Varen\\Panel", 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD got = 0, size = 4;
  const LSTATUS read = RegQueryValueExW(key, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size);
  RegCloseKey(key);
  return read == ERROR_SUCCESS ? std::optional<DWORD>(got) : std::nullopt;
}

// A save that cannot be written whole leaves the file as the last save made it, undoes
// the change in memory and answers the error; the next save after the disk has room
// writes it.
TEST(Registry, AFailedSaveKeepsTheFileAndAnswersTheError) {
  struct Case {
    const char* label;
    std::function<void()> inject;
    DWORD error;
  };
  // The rows fail a save at different points: before the first byte, after 40 bytes, when the new
  // file is created and when it is renamed into place.
  const Case cases[] = {
      {"full disk", [] { t::FailWritesAfter(0, ERROR_DISK_FULL); }, ERROR_DISK_FULL},
      {"disk full mid-file", [] { t::FailWritesAfter(40, ERROR_DISK_FULL); }, ERROR_DISK_FULL},
      {"refused creation", [] { t::FailNextCreates(ERROR_ACCESS_DENIED); }, ERROR_ACCESS_DENIED},
      {"refused rename", [] { t::FailNextMoves(ERROR_SHARING_VIOLATION); }, ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    platform::testing::ScratchFolder scratch("varen-registry");
    const std::string file = scratch / "registry.txt";
    ASSERT_TRUE(t::UseRegistryFile(file));
    // Makes one good save first, so there is a file to preserve and a value, 7, to fall back to.
    ASSERT_EQ(SetCount(7), ERROR_SUCCESS);
    const std::string saved = ReadWhole(file);
    c.inject();
    EXPECT_EQ(SetCount(8), static_cast<LSTATUS>(c.error));
    // Lifted before the later save of 9, which must go through.
    t::ClearWriteFailures();
    EXPECT_EQ(ReadWhole(file), saved);
    EXPECT_FALSE(std::filesystem::exists(file + ".new"));
    // The memory must be back at 7 as well. If it kept 8, the program would go on with a value
    // that the file does not hold.
    EXPECT_EQ(ReadCount(), std::optional<DWORD>(7));
    ASSERT_EQ(SetCount(9), ERROR_SUCCESS);
    // Loading the file again makes the next read come from disk, so it proves that 9 was saved and
    // not merely kept in memory.
    ASSERT_TRUE(t::UseRegistryFile(file));
    EXPECT_EQ(ReadCount(), std::optional<DWORD>(9));
  }
  t::UseRegistryFile("");
}

// A file that is cut, too large or not of the saved form is refused whole: the default
// machine answers, and the file is neither read in part nor written over.
TEST(Registry, ARefusedFileIsNeitherReadNorWrittenOver) {
  const std::string key = "key\t" + std::string("484b4355") + "\n";  // "HKCU"
  // The fields are split by tabs: the name in hexadecimal, the type number, where 4 is REG_DWORD,
  // and the data bytes with the lowest first, so 07000000 is 7.
  const std::string value = "value\t436f756e74\t4\t07000000\n";  // "Count" = 7
  // The rows alter a text that would otherwise load, so the refusal can be put down to the rule in
  // the label. For the type field, 4294967296 is 2^32, one more than a DWORD can hold.
  const std::pair<const char*, std::string> cases[] = {
      {"no line end", key + "value\t436f756e74\t4\t07000000"},
      {"odd hex", key + "value\t436f756e7\t4\t07000000\n"},
      {"upper-case hex", key + "value\t436F756E74\t4\t07000000\n"},
      {"type not a number", key + "value\t436f756e74\tx\t07000000\n"},
      {"type past 32 bits", key + "value\t436f756e74\t4294967296\t07000000\n"},
      {"value before any key", value + key},
      {"unknown line", key + "junk\n"},
      {"empty key name", "key\t\n" + value},
      {"past 16 MiB", [&] {
         // Built from well-formed lines, so size is the sole reason to refuse it. The loop stops
         // at the first length above 16,777,216 bytes, and as a value line has 28 bytes the text
         // ends at most 28 bytes past the limit.
         std::string big = key;
         while (big.size() <= (16u << 20)) big += value;
         return big;
       }()},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    platform::testing::ScratchFolder scratch("varen-registry");
    const std::string file = scratch / "registry.txt";
    {
      // The inner block closes the stream, and so flushes it, before the registry opens the file.
      std::ofstream out(file, std::ios::binary);
      out << text;
    }
    EXPECT_FALSE(t::UseRegistryFile(file));
    // Several rows contain a complete, valid line for Count before or after the bad part. No value
    // here shows that loading does not keep the good lines of a refused file.
    EXPECT_EQ(ReadCount(), std::nullopt);
    HKEY fonts;
    // This key is in none of the texts, so finding it shows that the default contents are in place
    // and not an empty registry.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                            KEY_READ, &fonts),
              ERROR_SUCCESS);
    RegCloseKey(fonts);
    // The registry stays usable after a refusal: the change succeeds, while the refused file must
    // keep its text.
    ASSERT_EQ(SetCount(8), ERROR_SUCCESS);
    // Compared inside EXPECT_TRUE so that a failure in the 16 MiB row does not print both texts.
    EXPECT_TRUE(ReadWhole(file) == text);
  }
  t::UseRegistryFile("");
}

// ---- Modules and system answers ----------------------------------------------------

using Modules = DriveFixture;

TEST_F(Modules, LoadByBackslashPathAndHiddenExports) {
  std::filesystem::create_directories(root_ + "/Program Files/Varen/Driver/x64");
  std::filesystem::copy_file(VAREN_TESTLIB_PATH, root_ + "/Program Files/Varen/Driver/x64/DevTest.dll");
  // Later counts are compared with this one, so modules that were already loaded do not matter.
  int before = t::LoadedModuleCount();
  HMODULE m = LoadLibraryW(u"C:\\Program Files\\Varen\\Driver/x64\\devtest.DLL");
  ASSERT_NE(m, nullptr);
  // The second load adds a reference to the same module, which is why two FreeLibrary calls
  // succeed below and the third is refused.
  EXPECT_EQ(LoadLibraryW(u"C:\\Program Files\\Varen\\Driver\\x64\\DevTest.dll"), m);  // same module, counted
  auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(m, "TestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // The rule names the module by file name alone. The export is still in the library: once the
  // rules are cleared, the same lookup finds it.
  t::HideExport(u"DevTest.dll", "TestSecret");
  EXPECT_EQ(GetProcAddress(m, "TestSecret"), nullptr);
  t::ClearModuleRules();
  EXPECT_NE(GetProcAddress(m, "TestSecret"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(t::LoadedModuleCount(), before);
  // After the last reference is gone the handle is stale, and both calls must answer failure
  // without touching the unloaded library. The pointer in add must not be called from here on
  // either.
  EXPECT_FALSE(FreeLibrary(m));
  EXPECT_EQ(GetProcAddress(m, "TestAdd"), nullptr);
  // Loaded and freed over and over, as a panel does with each transition, the library
  // keeps its one record: the handle comes back, and it is stale again once freed.
  for (int round = 0; round < 3; ++round) {
    HMODULE again = LoadLibraryW(u"C:\\Program Files\\Varen\\Driver\\x64\\DevTest.dll");
    EXPECT_EQ(again, m);
    EXPECT_NE(GetProcAddress(again, "TestAdd"), nullptr);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_FALSE(FreeLibrary(again));
  }
  EXPECT_EQ(t::LoadedModuleCount(), before);

  // The file is still on the drive, but a refused library gives the same answer as one that does
  // not exist. The rules are cleared before the Missing.dll check so that its failure is due to
  // the absent file.
  t::RefuseLibrary(u"devtest.dll");
  EXPECT_EQ(LoadLibraryW(u"C:\\Program Files\\Varen\\Driver\\x64\\DevTest.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  t::ClearModuleRules();
  EXPECT_EQ(LoadLibraryW(u"C:\\Program Files\\Varen\\Driver\\x64\\Missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Checks the values a program can ask the system for: two kinds of version number, the default
// locale and the processor's identification. They are shared by the process, so the version and
// processor settings are undone after use.
TEST(SystemAnswers, VersionNtdllAndCpuid) {
  t::VersionInfo v;
  // Two versions are set, as Windows can report an older one to a program: GetVersionExW and
  // GetVersion answer 6, while RtlGetNtVersionNumbers answers the real 10.
  v.major = 6;
  v.minor = 2;
  v.realMajor = 10;
  v.realMinor = 0;
  v.realBuild = 0xF0004A65;
  t::SetVersion(v);
  OSVERSIONINFOW info = {};
  EXPECT_FALSE(GetVersionExW(&info));  // the size field must be set
  info.dwOSVersionInfoSize = sizeof info;
  // Five DWORDs and 128 two-byte characters: 20 + 256 = 276. A WCHAR of another width would change
  // the layout and fail here.
  ASSERT_EQ(sizeof info, 276u);
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(LOBYTE(GetVersion()), 6);

  HMODULE ntdll = LoadLibraryW(u"ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  auto rtl = reinterpret_cast<PFN_RtlGetNtVersionNumbers>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
  ASSERT_NE(rtl, nullptr);
  DWORD major = 0, minor = 0, build = 0;
  rtl(&major, &minor, &build);
  EXPECT_EQ(major, 10u);
  // The real build carries flag bits at the top, so 0xF0004A65 has to be masked to give the build
  // number 0x4A65, which is 19045.
  EXPECT_EQ(build & 0x00FFFFFF, 0x4A65u);
  FreeLibrary(ntdll);
  t::SetVersion(t::VersionInfo{});

  t::SetSystemDefaultLcid(0x0404);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0404u);
  t::SetSystemDefaultLcid(0x0409);

  // The arguments are the leaf, the sub-leaf and then the four registers in the order __cpuid
  // stores them: the 1 comes back in regs[0], and bit 26 of the next entry in regs[3].
  t::SetCpuid(0, 0, 1, 0, 0, 0);
  t::SetCpuid(1, 0, 0, 0, 0, 1u << 26);
  int regs[4];
  __cpuid(regs, 0);
  EXPECT_EQ(regs[0], 1);
  __cpuid(regs, 1);
  EXPECT_EQ(static_cast<unsigned>(regs[3]), 1u << 26);
  // Leaf 7 was not set. While settings are in force such a leaf reads as zero here and does not
  // fall through to the real processor, so results do not depend on the machine that runs the
  // test.
  __cpuidex(regs, 7, 0);
  EXPECT_EQ(regs[1], 0);
  t::ClearCpuid();
  __cpuid(regs, 0);
  EXPECT_GE(regs[0], 1);  // the real processor
}

}  // namespace
