// The registry (keys, values, short buffers, enumeration, the 32-bit view, device and
// driver keys, persistence) and files under \SystemRoot.
#include "io_fixture.h"

#include <filesystem>
#include <fstream>

using namespace iotest;

namespace {

// The descriptor's Buffer points into this object's own text, so a Name must stay alive and in
// place while an OBJECT_ATTRIBUTES or a call still uses it. Lengths are in bytes without the
// terminator: u"Data" gives 8.
struct Name {
  std::u16string text;
  UNICODE_STRING us;
  explicit Name(std::u16string_view s) : text(s) {
    us.Buffer = text.data();
    us.Length = us.MaximumLength = static_cast<USHORT>(text.size() * 2);
  }
  // Overloading the address operator lets &name go straight into calls that take a
  // PUNICODE_STRING; the address of the Name object itself is not what & yields here.
  PUNICODE_STRING operator&() { return &us; }
};

// Wraps ZwCreateKey for the tests. With a root handle the path is relative to that key, otherwise
// it must be absolute. Keys made here are non-volatile, which the volatile-parent check relies on.
// On success the caller owns the handle and has to close it.
NTSTATUS CreateKey(std::u16string_view path, HANDLE* h, ULONG* disposition = nullptr, ACCESS_MASK access = KEY_ALL_ACCESS,
                   HANDLE root = nullptr) {
  Name name(path);
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
  return ZwCreateKey(h, access, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, disposition);
}

// Fixture that resets the registry after the base setup and, before the base teardown, requires
// that no key handle is left open. A test that forgets a ZwClose therefore fails here even if its
// own checks passed, and one that stops at an ASSERT may report this as a second failure.
class Registry : public Stack {
 protected:
  void SetUp() override {
    Stack::SetUp();
    io::ResetRegistry();
  }
  void TearDown() override {
    EXPECT_EQ(io::OpenKeyHandles(), 0u);
    Stack::TearDown();
  }
};

}  // namespace

TEST_F(Registry, CreateOpensOrCreatesOnlyTheLastComponent) {
  HANDLE h = nullptr;
  ULONG disposition = 0;
  ASSERT_EQ(CreateKey(u"\\Registry\\Machine\\SOFTWARE\\Varen", &h, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
  ZwClose(h);
  // The same path in other letter case must reach the key just made, so the disposition changes
  // from created to opened.
  ASSERT_EQ(CreateKey(u"\\REGISTRY\\MACHINE\\software\\varen", &h, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, static_cast<ULONG>(REG_OPENED_EXISTING_KEY));
  HANDLE sub = nullptr;
  // A relative name resolved against h; the absolute path checked next proves that it landed below
  // Varen.
  ASSERT_EQ(CreateKey(u"Settings", &sub, &disposition, KEY_ALL_ACCESS, h), STATUS_SUCCESS);
  EXPECT_TRUE(io::KeyExists(u"\\Registry\\Machine\\SOFTWARE\\Varen\\Settings"));
  ZwClose(sub);
  ZwClose(h);
  // Missing does not exist, so Child cannot be made: parents are not created on the way. The call
  // fails and gives no handle to close.
  EXPECT_EQ(CreateKey(u"\\Registry\\Machine\\SOFTWARE\\Missing\\Child", &h), STATUS_OBJECT_NAME_NOT_FOUND);
  Name name(u"\\Registry\\Machine\\SOFTWARE\\Nothing");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  EXPECT_EQ(ZwOpenKey(&h, KEY_READ, &oa), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Too small for the data: STATUS_BUFFER_OVERFLOW with the header filled; too small
// even for the header: STATUS_BUFFER_TOO_SMALL. Both tell the length needed.
TEST_F(Registry, QueryWithASmallBufferAnswersTheRightOverflowStatus) {
  HANDLE h = nullptr;
  ASSERT_EQ(CreateKey(u"\\Registry\\Machine\\SOFTWARE\\Q", &h), STATUS_SUCCESS);
  Name value(u"Data");
  UCHAR data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(ZwSetValueKey(h, &value, 0, REG_BINARY, data, sizeof data), STATUS_SUCCESS);

  // For each information class, header is the size of the fixed part and full adds the variable
  // part. The name "Data" takes 8 bytes and the value 10, so the full sizes are 22, 20 and 38, all
  // within the 64-byte buffer.
  struct Case {
    KEY_VALUE_INFORMATION_CLASS cls;
    ULONG header;
    ULONG full;
  } cases[] = {
      {KeyValuePartialInformation, 12, 12 + 10},
      {KeyValueBasicInformation, 12, 12 + 8},
      {KeyValueFullInformation, 20, 20 + 8 + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cls));
    alignas(8) UCHAR buffer[64];
    ULONG result = 0;
    // The fill pattern makes a stray write visible: after the call that is one byte short of the
    // header, the first byte must still be 0xEE.
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(ZwQueryValueKey(h, &value, c.cls, buffer, c.header - 1, &result), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(result, c.full);
    EXPECT_EQ(buffer[0], 0xEE);
    // Exactly the header's size is enough to fill the fixed fields but leaves no room for name or
    // data, so the status changes while the reported length stays the same.
    EXPECT_EQ(ZwQueryValueKey(h, &value, c.cls, buffer, c.header, &result), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(result, c.full);
    ULONG type;
    // Type is the second ULONG in all three structures, so offset 4 serves every case without a
    // cast per class.
    std::memcpy(&type, buffer + 4, 4);
    EXPECT_EQ(type, static_cast<ULONG>(REG_BINARY));
    EXPECT_EQ(ZwQueryValueKey(h, &value, c.cls, buffer, c.full, &result), STATUS_SUCCESS);
  }
  alignas(8) UCHAR buffer[64];
  ULONG result = 0;
  ASSERT_EQ(ZwQueryValueKey(h, &value, KeyValuePartialInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
  // This pointer looks into buffer, so after each later successful query it shows that query's
  // result; the Type and DataLength checks further down depend on this.
  auto* partial = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
  EXPECT_EQ(partial->DataLength, 10u);
  EXPECT_EQ(partial->Data[9], 10);
  Name missing(u"Nope");
  EXPECT_EQ(ZwQueryValueKey(h, &missing, KeyValuePartialInformation, buffer, sizeof buffer, &result),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // Value names are case-insensitive; setting again replaces type and data.
  Name upper(u"DATA");
  ULONG four = 4;
  // Written as DATA and read back as Data. Had the name been compared by case, a second value
  // would exist and the query below would still return the ten binary bytes.
  ASSERT_EQ(ZwSetValueKey(h, &upper, 0, REG_DWORD, &four, 4), STATUS_SUCCESS);
  ASSERT_EQ(ZwQueryValueKey(h, &value, KeyValuePartialInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
  EXPECT_EQ(partial->Type, static_cast<ULONG>(REG_DWORD));
  EXPECT_EQ(partial->DataLength, 4u);
  EXPECT_EQ(ZwDeleteValueKey(h, &value), STATUS_SUCCESS);
  // The second delete finds nothing, which also shows that the write through the other spelling
  // left no twin value behind.
  EXPECT_EQ(ZwDeleteValueKey(h, &value), STATUS_OBJECT_NAME_NOT_FOUND);
  ZwClose(h);
}

TEST_F(Registry, EnumerationEndsWithNoMoreEntriesAndDeletedKeysRefuseWork) {
  io::SetDword(u"\\Registry\\Machine\\SOFTWARE\\E", u"A", 1);
  io::SetDword(u"\\Registry\\Machine\\SOFTWARE\\E", u"B", 2);
  io::CreateKey(u"\\Registry\\Machine\\SOFTWARE\\E\\Sub");
  HANDLE h = nullptr;
  ASSERT_EQ(CreateKey(u"\\Registry\\Machine\\SOFTWARE\\E", &h), STATUS_SUCCESS);
  alignas(8) UCHAR buffer[128];
  ULONG result;
  std::vector<std::u16string> names;
  // The index rises until the call reports the end. Any other failure leaves the test through the
  // ASSERT, so the loop cannot spin on an error.
  for (ULONG i = 0;; ++i) {
    NTSTATUS st = ZwEnumerateValueKey(h, i, KeyValueBasicInformation, buffer, sizeof buffer, &result);
    if (st == STATUS_NO_MORE_ENTRIES) break;
    ASSERT_EQ(st, STATUS_SUCCESS);
    auto* info = reinterpret_cast<PKEY_VALUE_BASIC_INFORMATION>(buffer);
    // NameLength counts bytes and the name need not be terminated, so the length is halved and
    // passed explicitly: "A" is 2 bytes, one character.
    names.emplace_back(info->Name, info->NameLength / 2);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B"}));
  ASSERT_EQ(ZwEnumerateKey(h, 0, KeyBasicInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
  EXPECT_EQ(ZwEnumerateKey(h, 1, KeyBasicInformation, buffer, sizeof buffer, &result), STATUS_NO_MORE_ENTRIES);
  // The full information counts direct children: values A and B, and the one subkey Sub.
  ASSERT_EQ(ZwQueryKey(h, KeyFullInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
  EXPECT_EQ(reinterpret_cast<PKEY_FULL_INFORMATION>(buffer)->Values, 2u);
  EXPECT_EQ(reinterpret_cast<PKEY_FULL_INFORMATION>(buffer)->SubKeys, 1u);
  EXPECT_EQ(ZwDeleteKey(h), STATUS_CANNOT_DELETE);  // it has a subkey
  HANDLE sub = nullptr;
  ASSERT_EQ(CreateKey(u"Sub", &sub, nullptr, KEY_ALL_ACCESS, h), STATUS_SUCCESS);
  // Deleting succeeds while the handle is open. The handle outlives its key, refuses the write
  // that follows with STATUS_KEY_DELETED, and must still be closed to satisfy the teardown count.
  EXPECT_EQ(ZwDeleteKey(sub), STATUS_SUCCESS);
  Name v(u"x");
  ULONG one = 1;
  EXPECT_EQ(ZwSetValueKey(sub, &v, 0, REG_DWORD, &one, 4), STATUS_KEY_DELETED);
  ZwClose(sub);
  ZwClose(h);
}

TEST_F(Registry, ThirtyTwoBitViewLandsUnderWow6432Node) {
  HANDLE h = nullptr;
  // The view is chosen by a bit in the access mask, not by the path. The two checks below show
  // that the key exists under WOW6432Node and that nothing was made at the path as written.
  ASSERT_EQ(CreateKey(u"\\Registry\\Machine\\SOFTWARE\\ASIO", &h, nullptr, KEY_ALL_ACCESS | KEY_WOW64_32KEY),
            STATUS_SUCCESS);
  ZwClose(h);
  EXPECT_TRUE(io::KeyExists(u"\\Registry\\Machine\\SOFTWARE\\WOW6432Node\\ASIO"));
  EXPECT_FALSE(io::KeyExists(u"\\Registry\\Machine\\SOFTWARE\\ASIO"));
}

TEST_F(Registry, DeviceAndDriverKeysOpenOnThePdoOnly) {
  HANDLE h = nullptr;
  // Passing the functional device object instead of the physical one is a stop, not an error
  // status, so no handle comes back and none is closed.
  EXPECT_STOP("bug check 0xCA", IoOpenDeviceRegistryKey(fdo_, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &h));
  // Writes through the helper's path and reads through the opened handle, so the test proves that
  // both name the same device key.
  io::SetDword(io::DeviceKeyPath(pdo_), u"SelectiveSuspendEnabled", 1);
  ASSERT_EQ(IoOpenDeviceRegistryKey(pdo_, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &h), STATUS_SUCCESS);
  Name name(u"SelectiveSuspendEnabled");
  alignas(8) UCHAR buffer[32];
  ULONG result;
  ASSERT_EQ(ZwQueryValueKey(h, &name, KeyValuePartialInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
  // The DWORD is stored low byte first, so the value 1 shows up in the first data byte.
  EXPECT_EQ(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer)->Data[0], 1);
  ZwClose(h);
  ASSERT_EQ(IoOpenDeviceRegistryKey(pdo_, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &h), STATUS_SUCCESS);
  HANDLE settings = nullptr;
  ASSERT_EQ(CreateKey(u"Settings", &settings, nullptr, KEY_ALL_ACCESS, h), STATUS_SUCCESS);
  ZwClose(settings);
  ZwClose(h);
  EXPECT_TRUE(io::KeyExists(io::DriverKeyPath(pdo_) + u"\\Settings"));
}

TEST_F(Registry, SavedTreeLoadsBackWithoutVolatileKeys) {
  io::SetString(u"\\Registry\\Machine\\SOFTWARE\\P", u"Name", u"Speaker");
  io::SetValue(u"\\Registry\\Machine\\SOFTWARE\\P\\Deep", u"Bin", REG_BINARY, {0, 1, 255});
  HANDLE h = nullptr;
  Name name(u"\\Registry\\Machine\\SOFTWARE\\P\\Gone");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  // This key is created directly because CreateKey has no way to ask for a volatile one. It must
  // be present when the tree is saved, or its absence after loading would prove nothing.
  ASSERT_EQ(ZwCreateKey(&h, KEY_ALL_ACCESS, &oa, 0, nullptr, REG_OPTION_VOLATILE, nullptr), STATUS_SUCCESS);
  HANDLE child = nullptr;
  // CreateKey asks for a non-volatile key, which may not live under a volatile parent. The refused
  // call leaves no child handle to close.
  EXPECT_EQ(CreateKey(u"Child", &child, nullptr, KEY_ALL_ACCESS, h), STATUS_CHILD_MUST_BE_VOLATILE);
  ZwClose(h);
  platform::testing::ScratchFolder scratch("km-registry");
  const std::filesystem::path file = scratch / "registry.reg";
  ASSERT_TRUE(io::SaveRegistry(file));
  // Emptying the registry first, and checking that P is gone, ensures that what is found
  // afterwards came from the file.
  io::ResetRegistry();
  EXPECT_FALSE(io::KeyExists(u"\\Registry\\Machine\\SOFTWARE\\P"));
  ASSERT_TRUE(io::LoadRegistry(file));
  // Looked up as "bin" though stored as "Bin", so the reloaded tree must still ignore case. The
  // bytes 0 and 255 check that binary data survives the text form at both ends of its range.
  auto v = io::GetValue(u"\\Registry\\Machine\\SOFTWARE\\P\\Deep", u"bin");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->data, (std::vector<UCHAR>{0, 1, 255}));
  EXPECT_EQ(io::GetValue(u"\\Registry\\Machine\\SOFTWARE\\P", u"Name")->type, static_cast<ULONG>(REG_SZ));
  EXPECT_FALSE(io::KeyExists(u"\\Registry\\Machine\\SOFTWARE\\P\\Gone"));
}

// A saved tree with a key's default value and an empty value loads back; a file that
// is malformed anywhere is refused whole and leaves the registry as it was.
TEST_F(Registry, MalformedSavedTreeIsRefusedWithoutTouchingTheRegistry) {
  const std::u16string key = u"\\Registry\\Machine\\SOFTWARE\\P";
  io::SetString(key, u"", u"default");
  io::SetValue(key, u"Empty", REG_BINARY, {});
  platform::testing::ScratchFolder scratch("km-registry");
  const std::filesystem::path file = scratch / "registry.reg";
  ASSERT_TRUE(io::SaveRegistry(file));
  // The text of a good save is the base for most of the bad files below.
  const std::string saved = scratch.Read("registry.reg");
  io::ResetRegistry();
  ASSERT_TRUE(io::LoadRegistry(file));
  ASSERT_TRUE(io::GetValue(key, u"").has_value());
  EXPECT_EQ(io::GetValue(key, u"")->type, static_cast<ULONG>(REG_SZ));
  ASSERT_TRUE(io::GetValue(key, u"Empty").has_value());
  EXPECT_TRUE(io::GetValue(key, u"Empty")->data.empty());

  // Most cases append one bad line to a good tree, so the loader has already read valid keys and
  // values when it meets the fault. A loader that applied lines as it went would be caught.
  const std::string cases[] = {
      saved + "V 0 1 00\n",             // a name of half a character
      saved + "V 5000 1 0g\n",          // data that is not hex
      saved + "V 5000 99999999999 00\n",  // a type past 32 bits
      saved + "X 5000\n",               // an unknown line
      saved + "K 5000\n",               // a key outside \REGISTRY
      "VARENREG 1\nV 5000 1 00\n",       // a value before any key
      saved.substr(0, saved.size() / 2) + "\x01",
  };
  for (const std::string& text : cases) {
    // Kept is not in the saved tree, so it survives only if the refused load neither replaced nor
    // cleared the registry. Resetting for each case stops one from hiding another's damage.
    io::ResetRegistry();
    io::SetString(key, u"Kept", u"yes");
    scratch.Write("bad.reg", text);
    EXPECT_FALSE(io::LoadRegistry(scratch / "bad.reg")) << text;
    EXPECT_TRUE(io::GetValue(key, u"Kept").has_value()) << text;
  }
}

// A save that cannot be written whole (a full disk, no room for the new file) answers
// false and leaves the last saved tree, which loads back as it was.
TEST_F(Registry, AFailedSaveLeavesTheLastSavedTree) {
  const std::u16string key = u"\\Registry\\Machine\\SOFTWARE\\P";
  io::SetString(key, u"Name", u"before");
  platform::testing::ScratchFolder scratch("km-registry");
  const std::filesystem::path file = scratch / "registry.reg";
  ASSERT_TRUE(io::SaveRegistry(file));
  const std::string saved = scratch.Read("registry.reg");
  io::SetString(key, u"Name", u"after");
  std::filesystem::path fresh = file;
  // Appends to the file name without a separator, giving registry.reg.new beside the target. The
  // two failures below work by occupying that name, so the test is tied to the save writing there
  // first.
  fresh += ".new";
  {
    SCOPED_TRACE("full disk");
    // Writes to /dev/full fail for lack of space, so the link lets the new file open but not be
    // written.
    std::filesystem::create_symlink("/dev/full", fresh);
    EXPECT_FALSE(io::SaveRegistry(file));
    // The failed save has to remove its unfinished file. The next block also needs this name free
    // for its directory.
    EXPECT_FALSE(std::filesystem::is_symlink(fresh));
  }
  {
    SCOPED_TRACE("the new file cannot be made");
    // A directory in the new file's place cannot be opened for writing, so this save fails before
    // any data is written.
    std::filesystem::create_directory(fresh);
    EXPECT_FALSE(io::SaveRegistry(file));
    std::filesystem::remove(fresh);
  }
  EXPECT_EQ(scratch.Read("registry.reg"), saved);
  // The registry in memory still holds "after", so reading "before" below proves that the load
  // really replaced it from the old file.
  ASSERT_TRUE(io::LoadRegistry(file));
  const auto name = io::GetValue(key, u"Name");
  ASSERT_TRUE(name.has_value());
  // The string is built from a bare pointer and stops at the first null, so the stored data must
  // include its terminator.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name->data.data())), u"before");
  // Past the size limit a file is refused unread.
  scratch.Write("big.reg", "VARENREG 1\n" + std::string(16u << 20, 'x'));
  // The text is 16 MiB of filler after an 11-byte first line, so it exceeds 16 MiB by 11 bytes.
  EXPECT_FALSE(io::LoadRegistry(scratch / "big.reg"));
  EXPECT_TRUE(io::GetValue(key, u"Name").has_value());
}

// One call reads a service key's values through a table: direct stores of numbers,
// strings and binary data, callbacks (one per string of a multi-string), defaults for
// missing values, a required value missing, a subkey, and an optional key missing.
TEST_F(Registry, QueryRegistryValuesReadsATableOfValues) {
  const std::u16string key = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Varen\\Parameters";
  io::SetDword(key, u"BufferMs", 10);
  io::SetString(key, u"Name", u"Crest");
  io::SetValue(key, u"Blob", REG_BINARY, {1, 2, 3, 4, 5, 6});
  // Little-endian UTF-16: "a" and its null, "bc" and its null, then the extra null that ends the
  // list; 12 bytes in all.
  const UCHAR multi[] = {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0};
  io::SetValue(key, u"List", REG_MULTI_SZ, std::vector<UCHAR>(multi, multi + sizeof multi));
  io::SetDword(key + u"\\Sub", u"Deep", 3);

  ULONG bufferMs = 0, missing = 0, deep = 0, fallback = 77;
  UNICODE_STRING name{};  // null buffer: allocated for the caller
  // For a direct binary store the first LONG gives the buffer's size on input; a negative number
  // asks for the raw bytes alone. Here -16 covers the 4 bytes of size plus the 12 of rest, and the
  // data overwrites the struct from its start, size included.
  struct {
    LONG size;
    UCHAR rest[12];
  } blob{-16, {}};
  std::vector<std::u16string> strings;
  // Runs once per string of List, so it sees REG_SZ although the value is a multi-string. The
  // context is the strings vector passed to the query call, and the captureless lambda converts to
  // the plain function pointer the table needs.
  auto collect = [](PWSTR, ULONG type, PVOID data, ULONG, PVOID context, PVOID) -> NTSTATUS {
    EXPECT_EQ(type, static_cast<ULONG>(REG_SZ));
    static_cast<std::vector<std::u16string>*>(context)->push_back(static_cast<PWSTR>(data));
    return STATUS_SUCCESS;
  };
  // Seven entries are used; the eighth stays zero and ends the table.
  RTL_QUERY_REGISTRY_TABLE table[8] = {};
  // The table's name field is a pointer to non-const characters, so the names are kept in writable
  // arrays.
  WCHAR nBufferMs[] = u"BufferMs", nName[] = u"Name", nBlob[] = u"Blob", nList[] = u"List", nMissing[] = u"Missing",
        nSub[] = u"Sub", nDeep[] = u"Deep";
  table[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, nBufferMs, &bufferMs, REG_NONE, nullptr, 0};
  table[1] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, nName, &name, REG_NONE, nullptr, 0};
  table[2] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, nBlob, &blob, REG_NONE, nullptr, 0};
  table[3] = {collect, 0, nList, nullptr, REG_NONE, nullptr, 0};
  // Missing does not exist, so the default is stored instead: its type, address and size come from
  // the last three fields, and missing ends up 77.
  table[4] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, nMissing, &missing, REG_DWORD, &fallback, sizeof fallback};
  // Moves the query to the subkey for the entries after it, so Deep is read from Sub and not from
  // Parameters. Order in the table matters.
  table[5] = {nullptr, RTL_QUERY_REGISTRY_SUBKEY, nSub, nullptr, REG_NONE, nullptr, 0};
  table[6] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, nDeep, &deep, REG_NONE, nullptr, 0};
  // The services root supplies the path up to Services, so this short path names the same key as
  // the absolute one above.
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Varen\\Parameters", table, &strings, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(bufferMs, 10u);
  EXPECT_EQ(std::u16string(name.Buffer, name.Length / 2), u"Crest");
  // Compares from the start of the struct, because the six data bytes replaced the size field and
  // the first two bytes of rest.
  EXPECT_EQ(std::vector<UCHAR>(reinterpret_cast<UCHAR*>(&blob), reinterpret_cast<UCHAR*>(&blob) + 6),
            (std::vector<UCHAR>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(strings, (std::vector<std::u16string>{u"a", u"bc"}));
  EXPECT_EQ(missing, 77u);
  EXPECT_EQ(deep, 3u);
  // The query allocated this buffer because name came in with a null one, so the caller must free
  // it.
  RtlFreeUnicodeString(&name);

  // Too small a binary buffer, a required value missing, a type check that fails.
  struct {
    // Initialised to -4, which offers room for four raw bytes; Blob has six.
    LONG size;
    UCHAR rest[1];
  } small{-4, {}};
  // Only the first entry is replaced from here on; the second stays zero as the end of the table.
  RTL_QUERY_REGISTRY_TABLE one[2] = {};
  one[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, nBlob, &small, REG_NONE, nullptr, 0};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, key.c_str(), one, nullptr, nullptr), STATUS_BUFFER_TOO_SMALL);
  one[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED, nMissing, &missing, REG_NONE, nullptr, 0};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, key.c_str(), one, nullptr, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // The expected type is carried in the shifted bits of the default-type field. Name holds a
  // string and the entry expects a DWORD, so the call fails on the type.
  one[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK, nName, &bufferMs,
            REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT, nullptr, 0};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, key.c_str(), one, nullptr, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  // A key that does not exist: an error, or nothing to do when optional.
  one[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, nBufferMs, &bufferMs, REG_NONE, nullptr, 0};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Absent", one, nullptr, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES | RTL_REGISTRY_OPTIONAL, u"Absent", one, nullptr, nullptr),
            STATUS_SUCCESS);
  // The test itself opened no key handle, so this checks that the table queries closed their own,
  // on the failing paths as well.
  EXPECT_EQ(io::OpenKeyHandles(), 0u);
}

// Fixture that builds a small system root in a scratch folder, with an inf directory and one file
// of exactly ten bytes, then points the \SystemRoot name at it. Teardown requires that no file
// handle is left open.
class Files : public Stack {
 protected:
  void SetUp() override {
    Stack::SetUp();
    root_ = std::filesystem::path(scratch_.Path()) / "SystemRoot";
    std::filesystem::create_directories(root_ / "inf");
    std::ofstream(root_ / "Varen.INI", std::ios::binary) << "0123456789";
    io::SetSystemRoot(root_);
  }
  void TearDown() override {
    EXPECT_EQ(io::OpenFileHandles(), 0u);
    Stack::TearDown();
  }
  // Opens an existing file only; FILE_OPEN never creates one. The synchronous option means that
  // later reads on the handle have finished, with the status block filled, when they return.
  NTSTATUS Open(std::u16string_view path, HANDLE* h, IO_STATUS_BLOCK* iosb, ACCESS_MASK access = GENERIC_READ) {
    Name name(path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwCreateFile(h, access, &oa, iosb, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
                        FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  }
  platform::testing::ScratchFolder scratch_{"km-sysroot"};
  std::filesystem::path root_;
};

TEST_F(Files, ReadsAtOffsetsUnderTheSystemRoot) {
  HANDLE h = nullptr;
  IO_STATUS_BLOCK iosb{};
  ASSERT_EQ(Open(u"\\SystemRoot\\varen.ini", &h, &iosb), STATUS_SUCCESS);  // matched ignoring case
  char buf[8] = {};
  LARGE_INTEGER offset;
  // Four bytes are asked for at offset 8 of a ten-byte file. Two remain, so the read succeeds and
  // Information reports 2.
  offset.QuadPart = 8;
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buf, 4, &offset, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(iosb.Information, 2u);
  EXPECT_EQ(std::string(buf, 2), "89");
  // An offset equal to the length leaves nothing to read, which is an end-of-file status and not a
  // success with zero bytes.
  offset.QuadPart = 10;
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buf, 1, &offset, nullptr), STATUS_END_OF_FILE);
  EXPECT_EQ(iosb.Information, 0u);
  FILE_STANDARD_INFORMATION info{};
  EXPECT_EQ(ZwQueryInformationFile(h, &iosb, &info, sizeof info, FileStandardInformation), STATUS_SUCCESS);
  EXPECT_EQ(info.EndOfFile.QuadPart, 10);
  // Four bytes cannot hold the structure, so the length is refused.
  EXPECT_EQ(ZwQueryInformationFile(h, &iosb, &info, 4, FileStandardInformation), STATUS_INFO_LENGTH_MISMATCH);
  // When the host cannot read the file's attributes the query fails instead of
  // answering a size of its own invention; the position still answers.
  io::FailCall("ZwQueryInformationFile", STATUS_UNEXPECTED_IO_ERROR);
  info = {};
  EXPECT_EQ(ZwQueryInformationFile(h, &iosb, &info, sizeof info, FileStandardInformation), STATUS_UNEXPECTED_IO_ERROR);
  EXPECT_EQ(iosb.Status, STATUS_UNEXPECTED_IO_ERROR);
  EXPECT_EQ(iosb.Information, 0u);
  io::FailCall("ZwQueryInformationFile");
  FILE_POSITION_INFORMATION position{};
  EXPECT_EQ(ZwQueryInformationFile(h, &iosb, &position, sizeof position, FilePositionInformation), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

TEST_F(Files, NamesOutsideTheRootOrMissingAreRefused) {
  HANDLE h = nullptr;
  IO_STATUS_BLOCK iosb{};
  // The expected status tells the failures apart: a missing file, a missing directory, a name with
  // dot-dot, another root and a relative name. The inf\.. case would resolve to a file that
  // exists, so it shows that dot-dot is refused wherever it leads.
  struct Case {
    const char16_t* path;
    NTSTATUS status;
  } cases[] = {
      {u"\\SystemRoot\\missing.ini", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\SystemRoot\\nodir\\x.ini", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\SystemRoot\\..\\etc\\passwd", STATUS_OBJECT_NAME_INVALID},
      {u"\\SystemRoot\\inf\\..\\Varen.INI", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\Windows\\x.ini", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"relative.ini", STATUS_OBJECT_PATH_SYNTAX_BAD},
  };
  for (const auto& c : cases) {
    // Copies each 16-bit unit into a char for the trace text, which works because these paths are
    // plain ASCII.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    EXPECT_EQ(Open(c.path, &h, &iosb), c.status);
  }
  // The file exists and opens for reading below, so it is the write access that is refused.
  EXPECT_EQ(Open(u"\\SystemRoot\\Varen.INI", &h, &iosb, GENERIC_WRITE), STATUS_ACCESS_DENIED);
  // Set before the open, yet it strikes only the read. It is used up by one call: the first read
  // fails and the same read repeated succeeds on the same handle.
  io::FailCall("ZwReadFile", STATUS_UNEXPECTED_IO_ERROR);
  ASSERT_EQ(Open(u"\\SystemRoot\\Varen.INI", &h, &iosb), STATUS_SUCCESS);
  char b;
  LARGE_INTEGER offset{};
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, &b, 1, &offset, nullptr), STATUS_UNEXPECTED_IO_ERROR);
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, &b, 1, &offset, nullptr), STATUS_SUCCESS);
  ZwClose(h);
}
