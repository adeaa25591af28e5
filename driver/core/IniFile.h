// CIniFile: reads the driver's INI file from the system root and imports the
// device's sections into the "Settings" key of the driver's registry key.
//
// File format (8-bit text, lines end in CR LF):
//   [VERSION]            the first line of numbers gives the file's version
//   [KELVANE]            hardware id = device section name
//   [<section>]          values for "Settings" itself
//   [<section>:<subkey>] values for that subkey below "Settings"
// Value lines are "name = tokens"; tokens are separated by blanks, tabs or commas and
// end at CR or ";". A four-character "0x.." token is one byte, a number four bytes
// little-endian, a word wide text without terminator (REG_SZ when last, else binary).
//
// Everything runs at PASSIVE_LEVEL in the caller's thread.
#pragma once

#include <ntddk.h>

class CIniFile {
 public:
  static constexpr ULONG kLineBufferSize = 4098;
  static constexpr ULONG kMaxLineBytes = 4096;  // bytes read into one line, leaving room for CR LF
  static constexpr ULONG kMaxValueBytes = 1024;
  static constexpr ULONG kMaxToken = 79;
  static constexpr ULONG kMaxNumberToken = 19;
  static constexpr ULONG kSectionChars = 50;
  static constexpr ULONG kHardwareIdChars = 100;
  static constexpr ULONG kPathChars = 50;

  explicit CIniFile(PDEVICE_OBJECT DeviceObject);
  ~CIniFile();
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  // Reads the device's first hardware id and the module name ("ModuleName" in
  // "Settings", default "VAREN_A7_CREST.INI"); allocates the line buffer. A path of
  // more than 49 characters is refused (STATUS_OBJECT_NAME_INVALID).
  NTSTATUS Init();
  // The file's version from section "VERSION"; 0 when anything fails.
  ULONG GetVersion();
  // Opens the file and finds the device's section name in section "KELVANE".
  NTSTATUS PrepareImport();
  // Imports every section of the device, in file order; success.
  NTSTATUS ImportAll();
  void Close();

  // For tests: what Init and PrepareImport found.
  const char* HardwareId() const { return m_HardwareId; }
  const char* SectionName() const { return m_SectionName; }
  PCWSTR Path() const { return m_Path; }

  // One parsed value line.
  struct ValueLine {
    WCHAR name[kMaxToken + 1];
    UCHAR data[kMaxValueBytes];
    ULONG size;
    ULONG type;
  };
  // Parses `length` bytes of `line` (which need not be terminated). Returns FALSE for
  // comments, empty lines and lines that break the rules.
  static BOOLEAN ParseValueLine(const char* line, ULONG length, ValueLine* out);
  // The same with numbers only and tokens of at most 19 characters; the first number.
  static BOOLEAN ParseNumberLine(const char* line, ULONG length, ULONG* firstNumber);
  static ULONG ParseNumber(const char* token, ULONG length);

 private:
  NTSTATUS OpenFile();
  LONG ReadLine();
  NTSTATUS FindSection(const char* name);
  NTSTATUS ImportSection();
  // `out` may be null: the line is checked and its first number read, nothing stored.
  static BOOLEAN ParseLine(const char* line, ULONG length, BOOLEAN numbersOnly, ValueLine* out, ULONG* firstNumber);

  HANDLE m_File;
  IO_STATUS_BLOCK m_IoStatus;
  PCHAR m_Line;
  char m_SectionName[kSectionChars];
  char m_HardwareId[kHardwareIdChars];
  LARGE_INTEGER m_ReadOffset;
  ULONG m_ReadLimit;
  PDEVICE_OBJECT m_DeviceObject;
  WCHAR m_Path[kPathChars];
  LONG m_LineLength;      // length of the line in the buffer, -1 at the end of the file
  BOOLEAN m_OnSectionLine;  // the last import stopped on a section line still in the buffer
};
