/*
 * Finds this device's sections in a text settings file and writes their values to the driver's
 * registry settings. Init must succeed first, since it provides the path, the hardware id and the
 * line buffer. PrepareImport then opens the file and stops behind the matching id line, and
 * ImportAll reads on from there, so device sections have to stand after the id table. The methods
 * share one handle, read offset and line buffer: a new line overwrites the last, and GetVersion,
 * which reopens and closes the file, must not run between PrepareImport and ImportAll.
 */
#include "IniFile.h"

#include <portcls.h>

#include "PoolTags.h"
#include "Settings.h"

namespace {

constexpr ULONG kHardwareIdBufferBytes = 1000;
const WCHAR kDefaultModuleName[] = u"VAREN_A7_CREST.INI";
const WCHAR kSystemRoot[] = u"\\SystemRoot\\";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Folds a to z only and leaves other bytes as they are, so the result does not depend on a locale:
// 'b' is 98 and becomes 66, 'B'.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

ULONG NarrowLength(const char* s) {
  ULONG n = 0;
  while (s[n] != 0) ++n;
  return n;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CIniFile::CIniFile(PDEVICE_OBJECT DeviceObject)
    : m_File(nullptr),
      m_IoStatus{},
      m_Line(nullptr),
      m_SectionName{},
      m_HardwareId{},
      m_ReadOffset{},
      m_ReadLimit(0),
      m_DeviceObject(DeviceObject),
      m_Path{},
      m_LineLength(-1),
      m_OnSectionLine(FALSE) {}

CIniFile::~CIniFile() {
  Close();
  if (m_Line) ExFreePoolWithTag(m_Line, TAG_INI);
  m_Line = nullptr;
}

// Clearing the handle makes a second call harmless; OpenFile, GetVersion and the destructor all
// rely on that.
void CIniFile::Close() {
  if (m_File) ZwClose(m_File);
  m_File = nullptr;
}

NTSTATUS CIniFile::Init() {
  PAGED_CODE();
  auto* ids = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, kHardwareIdBufferBytes, TAG_INI));
  // A repeated Init keeps the line buffer it already has. When the other allocation fails the
  // buffer stays in m_Line and the destructor frees it, whereas the id block is local and has to
  // be freed on each way out.
  if (m_Line == nullptr) m_Line = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, kLineBufferSize, TAG_INI));
  if (ids == nullptr || m_Line == nullptr) {
    if (ids) ExFreePoolWithTag(ids, TAG_INI);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(ids, kHardwareIdBufferBytes);
  RtlZeroMemory(m_Line, kLineBufferSize);

  ULONG length = 0;
  NTSTATUS status =
      PcGetDeviceProperty(m_DeviceObject, DevicePropertyHardwareID, kHardwareIdBufferBytes, ids, &length);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(ids, TAG_INI);
    return status;
  }
  // The first string of the multi-string, bounded by what the property returned.
  ULONG chars = (length < kHardwareIdBufferBytes ? length : kHardwareIdBufferBytes) / sizeof(WCHAR);
  ULONG n = 0;
  while (n < chars && ids[n] != 0) ++n;
  // Clearing the whole array terminates the id and leaves it empty when it is too long.
  // PrepareImport treats an empty id as nothing to look for.
  RtlZeroMemory(m_HardwareId, sizeof m_HardwareId);
  // An identifier that does not fit is left out rather than cut: a cut one would match
  // the lines of other devices whose identifiers begin the same way.
  if (n < kHardwareIdChars) {
    for (ULONG i = 0; i < n; ++i) {
      WCHAR c = ids[i];
      // The id is stored in upper case, so PrepareImport folds just the file's side of the
      // comparison. A character outside ASCII becomes '?'.
      m_HardwareId[i] = c < 0x80 ? UpperAscii(static_cast<char>(c)) : '?';
    }
  }
  ExFreePoolWithTag(ids, TAG_INI);

  WCHAR module[51] = {};  // read as up to 100 bytes, always terminated
  if (!NT_SUCCESS(AccessSettingsValue(m_DeviceObject, SETTINGS_READ, module, 100, u"ModuleName")) || module[0] == 0)
    RtlCopyMemory(module, kDefaultModuleName, sizeof kDefaultModuleName);
  // A path that does not fit is refused rather than cut: a cut one would open another
  // file whose name begins the same way.
  ULONG p = 0;
  for (ULONG i = 0; kSystemRoot[i] != 0; ++i) m_Path[p++] = kSystemRoot[i];
  // The prefix takes 12 characters and one entry is kept for the terminator, so 37 of the 50
  // remain for the module name. The default name has 18 and gives a path of 30.
  for (ULONG i = 0; module[i] != 0; ++i) {
    if (p == kPathChars - 1) {
      m_Path[0] = 0;
      return STATUS_OBJECT_NAME_INVALID;
    }
    m_Path[p++] = module[i];
  }
  m_Path[p] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS CIniFile::OpenFile() {
  PAGED_CODE();
  Close();
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, m_Path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  // Synchronous, non-alertable I/O lets ReadLine use the status block and the byte as soon as
  // ZwReadFile returns.
  NTSTATUS status = ZwCreateFile(&m_File, GENERIC_READ, &attributes, &m_IoStatus, nullptr, FILE_ATTRIBUTE_NORMAL,
                                 FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    m_File = nullptr;
    return status;
  }
  // Each open starts again at the first byte. The line state is reset with it, or ImportSection
  // could take a header left in the buffer by an earlier pass for the current one.
  m_ReadOffset.QuadPart = 0;
  m_ReadLimit = MAXLONG;
  m_OnSectionLine = FALSE;
  m_LineLength = -1;
  return STATUS_SUCCESS;
}

// Reads byte by byte at its own offset and returns the length without CR LF: 0 for an empty line,
// -1 when no byte could be read. For "A=1" with CR LF at offset 0 it returns 3 and moves the
// offset to 5.
LONG CIniFile::ReadLine() {
  PAGED_CODE();
  if (m_File == nullptr || m_Line == nullptr) return -1;
  ULONG length = 0;
  bool endOfFile = false;
  // At most kMaxLineBytes bytes go into the line, so the CR LF appended below still
  // fits in the buffer; the rest of a longer line is read as the next line.
  while (length < kMaxLineBytes && m_ReadOffset.QuadPart < m_ReadLimit) {
    NTSTATUS status = ZwReadFile(m_File, nullptr, nullptr, nullptr, &m_IoStatus, &m_Line[length], 1, &m_ReadOffset,
                                 nullptr);
    if (!NT_SUCCESS(status) || m_IoStatus.Information == 0) {
      endOfFile = true;
      break;
    }
    m_ReadOffset.QuadPart += 1;
    // A CR alone ends the line, and the byte after it is skipped without being looked at, so the
    // file must use CR LF. A lone LF stays in the line as ordinary text.
    if (m_Line[length] == '\r') {
      m_ReadOffset.QuadPart += 1;  // past the LF
      m_Line[length + 1] = '\n';
      return static_cast<LONG>(length);
    }
    ++length;
  }
  // A last line without CR is still returned; the call after it finds no byte and gives -1.
  if (endOfFile && length == 0) return -1;
  m_Line[length] = '\r';
  m_Line[length + 1] = '\n';
  return static_cast<LONG>(length);
}

// Searches forward from the current offset without rewinding and leaves the header in the buffer,
// so the next ReadLine gives the section's first line. The comparison is case-sensitive, and text
// after the bracket is ignored.
NTSTATUS CIniFile::FindSection(const char* name) {
  PAGED_CODE();
  char pattern[80];
  ULONG nameLength = NarrowLength(name);
  // A name too long for the pattern is refused: a cut pattern would match other sections.
  if (nameLength + 2 > sizeof pattern - 1) return STATUS_UNSUCCESSFUL;
  pattern[0] = '[';
  RtlCopyMemory(pattern + 1, name, nameLength);
  pattern[nameLength + 1] = ']';
  ULONG patternLength = nameLength + 2;
  for (;;) {
    LONG length = ReadLine();
    if (length < 0) return STATUS_UNSUCCESSFUL;
    if (static_cast<ULONG>(length) >= patternLength && m_Line[0] == '[' &&
        RtlEqualMemory(m_Line, pattern, patternLength))
      return STATUS_SUCCESS;
  }
}

ULONG CIniFile::GetVersion() {
  PAGED_CODE();
  ULONG version = 0;
  if (!NT_SUCCESS(OpenFile())) return 0;
  if (NT_SUCCESS(FindSection("VERSION"))) {
    for (;;) {
      LONG length = ReadLine();
      // The next header ends the search, so a number in a later section is not taken for the
      // version. Lines that do not parse as numbers are passed over.
      if (length < 0 || (length > 0 && m_Line[0] == '[')) break;
      ULONG first = 0;
      if (ParseNumberLine(m_Line, static_cast<ULONG>(length), &first)) {
        version = first;
        break;
      }
    }
  }
  Close();
  return version;
}

// Looks for a line of the form "id = section" and keeps the section name. With the id "ABC", the
// line "abc = Sect ; note" gives "Sect". On success the file stays open behind that line for
// ImportAll; on failure it is closed.
NTSTATUS CIniFile::PrepareImport() {
  PAGED_CODE();
  ULONG idLength = NarrowLength(m_HardwareId);
  if (idLength == 0) return STATUS_UNSUCCESSFUL;  // no identifier to look for
  NTSTATUS status = OpenFile();
  if (!NT_SUCCESS(status)) return status;
  status = FindSection("KELVANE");
  while (NT_SUCCESS(status)) {
    LONG length = ReadLine();
    if (length < 0 || (length > 0 && m_Line[0] == '[')) {
      status = STATUS_UNSUCCESSFUL;
      break;
    }
    ULONG len = static_cast<ULONG>(length);
    if (len < idLength) continue;
    bool same = true;
    for (ULONG i = 0; i < idLength && same; ++i) same = UpperAscii(m_Line[i]) == m_HardwareId[i];
    if (!same) continue;
    ULONG p = idLength;
    while (p < len && IsBlank(m_Line[p])) ++p;
    // The identifier must be followed by the separator: a longer identifier that only
    // begins with this one belongs to another device.
    if (p >= len || m_Line[p] != '=') continue;
    ++p;
    while (p < len && IsBlank(m_Line[p])) ++p;
    ULONG start = p;
    while (p < len && !IsBlank(m_Line[p]) && m_Line[p] != ';') ++p;
    ULONG nameLength = p - start;
    if (nameLength >= kSectionChars) {
      status = STATUS_UNSUCCESSFUL;  // never cut: a cut name could match another section
      break;
    }
    RtlZeroMemory(m_SectionName, sizeof m_SectionName);
    RtlCopyMemory(m_SectionName, m_Line + start, nameLength);
    m_OnSectionLine = FALSE;
    return STATUS_SUCCESS;
  }
  Close();
  return status;
}

NTSTATUS CIniFile::ImportAll() {
  PAGED_CODE();
  // ImportSection fails at the end of the file or when memory runs out, and either ends the loop.
  // The file stays open until Close, the next OpenFile or the destructor.
  while (NT_SUCCESS(ImportSection())) {
  }
  return STATUS_SUCCESS;
}

NTSTATUS CIniFile::ImportSection() {
  PAGED_CODE();
  ULONG sectionLength = NarrowLength(m_SectionName);
  WCHAR subkey[kMaxToken + 1];
  bool haveSubkey = false;
  for (;;) {
    // The previous call may have stopped on a header that is still in the buffer. Reading again
    // would lose that section.
    if (!m_OnSectionLine) m_LineLength = ReadLine();
    m_OnSectionLine = FALSE;
    if (m_LineLength < 0) return STATUS_UNSUCCESSFUL;
    ULONG len = static_cast<ULONG>(m_LineLength);
    // The length test guarantees a character behind the name. That character must be ']' or ':',
    // so "[Sect2]" does not pass for "Sect".
    if (len < sectionLength + 2 || m_Line[0] != '[' || !RtlEqualMemory(m_Line + 1, m_SectionName, sectionLength))
      continue;
    char after = m_Line[1 + sectionLength];
    if (after == ']') break;
    if (after != ':') continue;
    // With the name "Sect" and the header "[Sect:Fmt]", start is 6, the bracket is at 9 and the
    // subkey is the 3 characters "Fmt".
    ULONG start = sectionLength + 2;
    ULONG p = start;
    while (p < len && m_Line[p] != ']') ++p;
    ULONG subLength = p - start;
    // A header without its bracket, or a subkey name too long to keep whole, is skipped.
    if (p >= len || subLength == 0 || subLength > kMaxToken) continue;
    for (ULONG i = 0; i < subLength; ++i) subkey[i] = static_cast<UCHAR>(m_Line[start + i]);
    subkey[subLength] = 0;
    haveSubkey = true;
    break;
  }

  // The record is over a kilobyte, too much for the small kernel stack, and is reused for the
  // lines of the section.
  auto* value = static_cast<ValueLine*>(ExAllocatePoolWithTag(PagedPool, sizeof(ValueLine), TAG_INI));
  if (value == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  for (;;) {
    LONG length = ReadLine();
    m_LineLength = length;
    if (length < 0) break;
    if (length > 0 && m_Line[0] == '[') {
      m_OnSectionLine = TRUE;
      break;
    }
    // A line that does not parse is skipped, and the status of a registry write does not stop the
    // import.
    if (ParseValueLine(m_Line, static_cast<ULONG>(length), value))
      AccessRegistryValue(m_DeviceObject, SETTINGS_WRITE, haveSubkey ? subkey : nullptr, value->name, value->type,
                          value->data, value->size);
  }
  ExFreePoolWithTag(value, TAG_INI);
  return STATUS_SUCCESS;
}

// Stops at the first character that is not a digit of the base, so "12ab" gives 12. Values past 32
// bits wrap: 4294967296 gives 0.
ULONG CIniFile::ParseNumber(const char* token, ULONG length) {
  ULONG value = 0;
  if (length >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    for (ULONG i = 2; i < length; ++i) {
      int d = HexDigit(token[i]);
      if (d < 0) break;
      value = value * 16 + static_cast<ULONG>(d);
    }
    return value;
  }
  for (ULONG i = 0; i < length && IsDigit(token[i]); ++i) value = value * 10 + static_cast<ULONG>(token[i] - '0');
  return value;
}

BOOLEAN CIniFile::ParseValueLine(const char* line, ULONG length, ValueLine* out) {
  return ParseLine(line, length, FALSE, out, nullptr);
}

BOOLEAN CIniFile::ParseNumberLine(const char* line, ULONG length, ULONG* firstNumber) {
  // Only the first number is wanted: nothing is stored, so no value record (over a
  // kilobyte) goes on the kernel stack.
  return ParseLine(line, length, TRUE, nullptr, firstNumber);
}

// Checks the name, the '=' and then the tokens, appending their bytes in order. "Gain = 0x10, 300"
// gives the five bytes 10 2C 01 00 00. Words are joined without a separator, so "ab cd" is stored
// as "abcd" in wide characters. When the result is FALSE, out may already be partly written.
BOOLEAN CIniFile::ParseLine(const char* line, ULONG length, BOOLEAN numbersOnly, ValueLine* out, ULONG* firstNumber) {
  auto endOfTokens = [&](ULONG i) { return i >= length || line[i] == ';' || line[i] == '\r'; };
  ULONG i = 0;
  while (i < length && IsBlank(line[i])) ++i;
  if (endOfTokens(i)) return FALSE;  // empty line or comment

  ULONG nameStart = i;
  while (i < length && !IsBlank(line[i]) && line[i] != '=' && line[i] != ';' && line[i] != '\r') ++i;
  ULONG nameLength = i - nameStart;
  if (nameLength == 0 || nameLength > kMaxToken) return FALSE;
  while (i < length && IsBlank(line[i])) ++i;
  if (i >= length || line[i] != '=') return FALSE;
  ++i;
  if (out) {
    for (ULONG k = 0; k < nameLength; ++k) out->name[k] = static_cast<UCHAR>(line[nameStart + k]);
    out->name[nameLength] = 0;
  }

  ULONG maxToken = numbersOnly ? kMaxNumberToken : kMaxToken;
  ULONG size = 0;
  ULONG tokens = 0;
  bool lastIsString = false;
  for (;;) {
    while (i < length && (IsBlank(line[i]) || line[i] == ',')) ++i;
    if (endOfTokens(i)) break;
    ULONG start = i;
    while (!endOfTokens(i) && !IsBlank(line[i]) && line[i] != ',') ++i;
    ULONG tokenLength = i - start;
    if (tokenLength > maxToken) return FALSE;
    const char* token = line + start;
    if (IsDigit(token[0])) {
      ULONG number = ParseNumber(token, tokenLength);
      if (tokens == 0 && firstNumber) *firstNumber = number;
      // The token's length decides the width: "0x10" is one byte, while "0x1" and "0x010" take
      // four.
      bool oneByte = tokenLength == 4 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
      ULONG bytes = oneByte ? 1 : 4;
      if (size + bytes > kMaxValueBytes) return FALSE;
      for (ULONG b = 0; b < bytes; ++b, ++size) {
        if (out) out->data[size] = static_cast<UCHAR>(number >> (8 * b));
      }
      lastIsString = false;
    } else {
      if (numbersOnly) return FALSE;
      if (size + 2 * tokenLength > kMaxValueBytes) return FALSE;
      for (ULONG k = 0; k < tokenLength; ++k) {
        if (out) {
          out->data[size] = static_cast<UCHAR>(token[k]);
          out->data[size + 1] = 0;
        }
        size += 2;
      }
      lastIsString = true;
    }
    ++tokens;
  }
  // A value line may have nothing after '=' and then gives an empty binary value; a number line
  // needs at least one number.
  if (numbersOnly && tokens == 0) return FALSE;
  if (out) {
    out->size = size;
    out->type = lastIsString ? REG_SZ : REG_BINARY;
  }
  return TRUE;
}
