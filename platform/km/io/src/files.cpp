// Files the kernel opens by name: "\SystemRoot\..." maps to a configurable folder.
// Reading only, as the drivers here need; names are matched case-insensitively when
// the exact name does not exist, and "." or ".." components are refused.
#include "io_internal.h"

#include <km/io_test.h>

#include <platform/stop.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km::io {
namespace {

// Serves open, read and query requests for files on disk, each open file being a DiskFile body
// behind a kernel handle. An open turns the NT path into a host path one component at a time,
// opens it read-only and wraps the descriptor in an object of kDiskFileType. Reads and queries
// turn the handle back into that body through FileOf, which takes a reference they must drop on
// each way out. The root folder is shared state under g_filesMu, while the count of open files is
// an atomic changed on creation and destruction.
struct DiskFile {
  int fd = -1;
  LONGLONG position = 0;
};

// Guards g_systemRoot, which a test may replace while another thread opens a file. g_openFiles is
// changed without this lock.
std::mutex g_filesMu;
std::filesystem::path g_systemRoot;
std::atomic<long> g_openFiles{0};

// Destroy routine given to kDiskFileType. The body was built with placement new, so its destructor
// is called by hand; the memory itself is not freed here. The decrement pairs with the increment
// in ZwCreateFile.
void DestroyDiskFile(void* body) {
  auto* f = static_cast<DiskFile*>(body);
  if (f->fd >= 0) ::close(f->fd);
  f->~DiskFile();
  --g_openFiles;
}

// The default folder is filled in at first use, so an empty g_systemRoot means "not chosen yet",
// and setting an empty path brings the default back. Returning a copy lets the caller walk the
// path without holding the lock.
std::filesystem::path FilesRoot() {
  std::lock_guard lk(g_filesMu);
  if (g_systemRoot.empty()) g_systemRoot = std::filesystem::temp_directory_path() / "SystemRoot";
  return g_systemRoot;
}

// Finds `name` in `dir`, exactly or else ignoring case.
bool FindEntry(const std::filesystem::path& dir, const std::string& name, std::filesystem::path* out) {
  std::error_code ec;
  // The exact name is tried first: where a folder holds both "A.bin" and "a.bin", each can still
  // be opened by its own spelling instead of by whichever the directory lists first.
  if (std::filesystem::exists(dir / name, ec)) {
    *out = dir / name;
    return true;
  }
  std::u16string wanted = FromUtf8(name);
  // With the error code passed in, a folder that cannot be opened yields an empty iteration, so
  // the name counts as not found.
  for (auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (EqualsNoCase(FromUtf8(entry.path().filename().string()), wanted)) {
      *out = entry.path();
      return true;
    }
  }
  return false;
}

// Splits the path at either slash, then resolves it from the root down. "\SystemRoot\Sub\a.bin"
// becomes "", "SystemRoot", "Sub" and "a.bin"; the walk starts at the third part, and each step
// searches the folder found by the one before. `out` is written only on success.
NTSTATUS MapPath(std::u16string_view ntPath, std::filesystem::path* out) {
  std::vector<std::u16string> parts;
  std::u16string cur;
  for (char16_t c : ntPath) {
    if (c == u'\\' || c == u'/') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last component has no separator after it and is added here. A path that ends in a
  // separator therefore gains an empty last part, which the loop below refuses as an invalid name.
  parts.push_back(cur);
  // parts[0] is empty (the path begins with a separator); parts[1] names the root.
  if (parts.size() < 3 || !parts[0].empty()) return STATUS_OBJECT_PATH_SYNTAX_BAD;
  if (!EqualsNoCase(parts[1], u"SystemRoot")) return STATUS_OBJECT_PATH_NOT_FOUND;
  std::filesystem::path p = FilesRoot();
  for (size_t i = 2; i < parts.size(); ++i) {
    const auto& part = parts[i];
    if (part.empty() || part == u"." || part == u"..") return STATUS_OBJECT_NAME_INVALID;
    for (char16_t c : part)
      if (c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|')
        return STATUS_OBJECT_NAME_INVALID;
    std::filesystem::path next;
    // The status tells which part is missing: the last component gives "name not found", an
    // earlier one gives "path not found".
    if (!FindEntry(p, ToUtf8(part), &next))
      return i + 1 == parts.size() ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
    p = next;
  }
  *out = p;
  return STATUS_SUCCESS;
}

// On success the caller owns a reference on `body` and must dereference it once done with `file`,
// since both point to the same object. On failure there is nothing to release.
NTSTATUS FileOf(HANDLE h, DiskFile** file, void** body) {
  NTSTATUS status = LookupHandle(h, KernelMode, &kDiskFileType, body, nullptr);
  if (!NT_SUCCESS(status)) return status;
  *file = static_cast<DiskFile*>(*body);
  return STATUS_SUCCESS;
}

}  // namespace

const km::internal::ObjectType kDiskFileType{"DiskFile", DestroyDiskFile};

}  // namespace km::io

using namespace km::io;

// Checks the request, maps the name, opens the descriptor and only then creates the object, so the
// earlier failures have nothing to undo. From the fault check onwards each result is also stored
// in the status block.
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER, ULONG, ULONG, ULONG CreateDisposition,
                      ULONG CreateOptions, PVOID, ULONG) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwCreateFile");
  if (FileHandle == nullptr || ObjectAttributes == nullptr || IoStatusBlock == nullptr)
    return STATUS_INVALID_PARAMETER;
  *FileHandle = nullptr;
  IoStatusBlock->Information = 0;
  NTSTATUS failure;
  if (ShouldFail("ZwCreateFile", &failure)) return IoStatusBlock->Status = failure;
  // FILE_OPEN_IF passes but behaves like FILE_OPEN: a missing file is not created and ends as "not
  // found".
  if (CreateDisposition != FILE_OPEN && CreateDisposition != FILE_OPEN_IF)
    return IoStatusBlock->Status = STATUS_ACCESS_DENIED;  // the system root is read-only here
  if (DesiredAccess & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA))
    return IoStatusBlock->Status = STATUS_ACCESS_DENIED;
  // Names relative to an open directory handle are not supported; MapPath needs the full path.
  if (ObjectAttributes->RootDirectory) return IoStatusBlock->Status = STATUS_OBJECT_PATH_SYNTAX_BAD;
  std::filesystem::path path;
  NTSTATUS status = MapPath(FromUnicodeString(ObjectAttributes->ObjectName), &path);
  if (!NT_SUCCESS(status)) return IoStatusBlock->Status = status;
  std::error_code ec;
  bool isDir = std::filesystem::is_directory(path, ec);
  if (isDir && (CreateOptions & FILE_NON_DIRECTORY_FILE)) return IoStatusBlock->Status = STATUS_FILE_IS_A_DIRECTORY;
  if (!isDir && (CreateOptions & FILE_DIRECTORY_FILE)) return IoStatusBlock->Status = STATUS_NOT_A_DIRECTORY;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoStatusBlock->Status = (errno == EACCES ? STATUS_ACCESS_DENIED : STATUS_OBJECT_NAME_NOT_FOUND);
  // From here the object owns the descriptor. InsertHandle takes its own reference, so the
  // creation reference is dropped right after, leaving the handle to keep the file open.
  void* body = km::internal::CreateObject(&kDiskFileType, sizeof(DiskFile));
  new (body) DiskFile{fd, 0};
  ++g_openFiles;
  *FileHandle = InsertHandle(body, DesiredAccess, (ObjectAttributes->Attributes & OBJ_KERNEL_HANDLE) != 0);
  km::internal::DereferenceObject(body);
  IoStatusBlock->Status = STATUS_SUCCESS;
  IoStatusBlock->Information = FILE_OPENED;
  return STATUS_SUCCESS;
}

NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                    PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions) {
  return ZwCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, nullptr, 0, ShareAccess, FILE_OPEN,
                      OpenOptions, nullptr, 0);
}

// Reads synchronously and ignores the event, APC and key arguments. A read that gets fewer bytes
// than asked succeeds with the smaller count; only one that gets none reports end of file.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                    ULONG Length, PLARGE_INTEGER ByteOffset, PULONG) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwReadFile");
  if (IoStatusBlock == nullptr) return STATUS_INVALID_PARAMETER;
  IoStatusBlock->Information = 0;
  NTSTATUS failure;
  if (ShouldFail("ZwReadFile", &failure)) return IoStatusBlock->Status = failure;
  DiskFile* file;
  void* body;
  NTSTATUS status = FileOf(FileHandle, &file, &body);
  if (!NT_SUCCESS(status)) return status;
  // An explicit offset also moves the stored position: reading 100 bytes at offset 400 leaves it
  // at 500, where a read without an offset goes on.
  LONGLONG offset = ByteOffset ? ByteOffset->QuadPart : file->position;
  if (offset < 0) {
    km::internal::DereferenceObject(body);
    return IoStatusBlock->Status = STATUS_INVALID_PARAMETER;
  }
  // A zero-length read never touches the descriptor and succeeds with zero bytes, even at the end
  // of the file.
  ssize_t n = Length ? ::pread(file->fd, Buffer, Length, offset) : 0;
  if (n < 0) {
    km::internal::DereferenceObject(body);
    return IoStatusBlock->Status = STATUS_UNEXPECTED_IO_ERROR;
  }
  if (n == 0 && Length) {
    km::internal::DereferenceObject(body);
    return IoStatusBlock->Status = STATUS_END_OF_FILE;
  }
  // The position must be stored before the reference is dropped, because the body may be destroyed
  // with it.
  file->position = offset + n;
  km::internal::DereferenceObject(body);
  IoStatusBlock->Information = static_cast<ULONG_PTR>(n);
  return IoStatusBlock->Status = STATUS_SUCCESS;
}

NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                ULONG Length, FILE_INFORMATION_CLASS FileInformationClass) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwQueryInformationFile");
  if (IoStatusBlock == nullptr) return STATUS_INVALID_PARAMETER;
  IoStatusBlock->Information = 0;
  DiskFile* file;
  void* body;
  NTSTATUS status = FileOf(FileHandle, &file, &body);
  if (!NT_SUCCESS(status)) return status;
  struct stat st {};
  NTSTATUS failure = STATUS_UNEXPECTED_IO_ERROR;
  // A file whose attributes cannot be read answers no class that needs them.
  const bool statFailed = ShouldFail("ZwQueryInformationFile", &failure) || ::fstat(file->fd, &st) != 0;
  // Copied while the reference is still held; after the dereference the answer is built from
  // locals alone.
  LONGLONG position = file->position;
  km::internal::DereferenceObject(body);
  // The position comes from the DiskFile and not from fstat, so that class is still answered when
  // the attributes cannot be read.
  if (statFailed && FileInformationClass != FilePositionInformation) return IoStatusBlock->Status = failure;
  switch (FileInformationClass) {
    case FileStandardInformation: {
      if (Length < sizeof(FILE_STANDARD_INFORMATION)) return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
      FILE_STANDARD_INFORMATION info{};
      info.EndOfFile.QuadPart = st.st_size;
      // Rounds the size up to a multiple of 4096: 5000 bytes give 8192, 4096 stay 4096 and an
      // empty file gives 0.
      info.AllocationSize.QuadPart = (st.st_size + 4095) & ~LONGLONG(4095);
      info.NumberOfLinks = 1;
      info.Directory = S_ISDIR(st.st_mode) ? TRUE : FALSE;
      std::memcpy(FileInformation, &info, sizeof info);
      IoStatusBlock->Information = sizeof info;
      return IoStatusBlock->Status = STATUS_SUCCESS;
    }
    case FilePositionInformation: {
      if (Length < sizeof(FILE_POSITION_INFORMATION)) return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
      FILE_POSITION_INFORMATION info{};
      info.CurrentByteOffset.QuadPart = position;
      std::memcpy(FileInformation, &info, sizeof info);
      IoStatusBlock->Information = sizeof info;
      return IoStatusBlock->Status = STATUS_SUCCESS;
    }
    case FileBasicInformation: {
      if (Length < sizeof(FILE_BASIC_INFORMATION)) return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
      FILE_BASIC_INFORMATION info{};
      info.FileAttributes = S_ISDIR(st.st_mode) ? 0x10 : FILE_ATTRIBUTE_NORMAL;
      std::memcpy(FileInformation, &info, sizeof info);
      IoStatusBlock->Information = sizeof info;
      return IoStatusBlock->Status = STATUS_SUCCESS;
    }
    default:
      return IoStatusBlock->Status = STATUS_INVALID_INFO_CLASS;
  }
}

namespace km::io::test {

// Affects later opens only; files already open keep their descriptors.
void SetSystemRoot(const std::filesystem::path& folder) {
  std::lock_guard lk(g_filesMu);
  g_systemRoot = folder;
}

std::filesystem::path SystemRoot() { return km::io::FilesRoot(); }

// Counts DiskFile bodies not yet destroyed, so a file still referenced elsewhere counts even after
// its handle is closed.
std::size_t OpenFileHandles() { return static_cast<std::size_t>(g_openFiles.load()); }

}  // namespace km::io::test
