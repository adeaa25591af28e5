// Files, folders, attributes and searches on the host file system, with Windows'
// dispositions, share modes and error codes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include <windows.h>

#include "platform/host_files.h"
#include "platform/stop.h"
#include "text_internal.h"
#include "win32_internal.h"

namespace platform::win32 {
namespace {

// Carries out Windows file calls on a POSIX host: a path goes through HostPath, the work is done
// with host calls, and host errors come back as Windows codes through ErrorFromErrno. CreateFileW
// makes an OpenFile, enters it in the share table by device and inode and returns a handle; later
// calls find it through FileOf, and its destructor takes the entry out. Stored attributes go by
// host path, so deletes and renames have to update them as well. Searches list a directory once
// and then serve the stored result. Counters under their own lock let tests make reads, creates,
// writes and moves fail.
constexpr std::uint64_t kEpochDiff = 116444736000000000ull;  // 1601 to 1970 in 100 ns

// Anything below 100 ns is cut off. One second and 500 ns after the host epoch gives
// 116444736000000000 + 10000000 + 5.
FILETIME ToFileTime(const timespec& ts) {
  std::uint64_t v = kEpochDiff + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

struct OpenFile;

// Share-mode bookkeeping: every open handle by file identity.
struct ShareTable {
  std::mutex mu;
  // Keyed by device and inode, so two names of one file meet here. The pointers do not own: an
  // OpenFile takes its entry out in its destructor. One file can have several entries, hence the
  // multimap.
  std::multimap<std::pair<dev_t, ino_t>, OpenFile*> open;
};
ShareTable& Shares() {
  static ShareTable* t = new ShareTable;
  return *t;
}

struct OpenFile : KernelObject {
  OpenFile() : KernelObject(ObjectKind::kFile) {}
  ~OpenFile() override {
    {
      std::lock_guard lk(Shares().mu);
      // Other handles on the same file have the same id, so the entry is picked by pointer. It
      // goes before the descriptor is closed: while that is open the inode number cannot pass to
      // another file, which would otherwise meet a stale entry.
      auto range = Shares().open.equal_range(id);
      for (auto it = range.first; it != range.second; ++it)
        if (it->second == this) {
          Shares().open.erase(it);
          break;
        }
    }
    if (fd >= 0) ::close(fd);
    // Runs when the last reference to the object goes, which may be later than the close of the
    // handle if another call is still using it.
    if (deleteOnClose) {
      ::unlink(host.c_str());
      ForgetAttributes(host);
    }
  }
  int fd = -1;
  std::string host;
  // Must be set before the object enters the share table and not changed afterwards, as the
  // destructor searches by it.
  std::pair<dev_t, ino_t> id{};
  DWORD access = 0;
  DWORD share = 0;
  bool deleteOnClose = false;
};

// GENERIC_ALL counts for both reading and writing. An access of 0 counts for neither, so such an
// open asks nothing of the other holders' share modes.
bool Reads(DWORD a) { return a & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA); }
bool Writes(DWORD a) { return a & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA); }

bool ShareConflict(const std::pair<dev_t, ino_t>& id, DWORD access, DWORD share, bool deleting = false) {
  std::lock_guard lk(Shares().mu);
  auto range = Shares().open.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) {
    const OpenFile* f = it->second;
    // For a delete or rename `access` and `share` are not looked at; what matters is that each
    // holder allowed FILE_SHARE_DELETE.
    if (deleting) {
      if (!(f->share & FILE_SHARE_DELETE)) return true;
      continue;
    }
    // Sharing is tested both ways: what is asked now against what earlier holders allow, then what
    // they hold against what is allowed now. If a reader allowed only FILE_SHARE_READ, a new open
    // for writing conflicts at the second test.
    if (Reads(access) && !(f->share & FILE_SHARE_READ)) return true;
    if (Writes(access) && !(f->share & FILE_SHARE_WRITE)) return true;
    if (Reads(f->access) && !(share & FILE_SHARE_READ)) return true;
    if (Writes(f->access) && !(share & FILE_SHARE_WRITE)) return true;
  }
  return false;
}

// Sets the last error itself, so callers just return failure on null. The shared pointer keeps the
// file open to the end of the call even if its handle is closed meanwhile.
std::shared_ptr<OpenFile> FileOf(HANDLE h) {
  auto f = LookupAs<OpenFile>(h, ObjectKind::kFile);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

DWORD AttributesOf(const std::string& host, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    DWORD a = StoredAttributes(host, FILE_ATTRIBUTE_DIRECTORY);
    return a | FILE_ATTRIBUTE_DIRECTORY;
  }
  DWORD a = StoredAttributes(host, FILE_ATTRIBUTE_ARCHIVE);
  // For files the owner's write permission on the host decides the read-only bit, whatever was
  // stored, so a chmod made outside shows up here.
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  else a &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // Windows has no empty attribute set; FILE_ATTRIBUTE_NORMAL stands for no other bit.
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Wildcard match of Windows' searches, case-insensitive: "*" any run, "?" one
// character; "*.*" matches every name, with or without a dot.
bool WildMatch(std::u16string_view pat, std::u16string_view name) {
  if (pat == u"*.*" || pat == u"*") return true;
  std::size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == u'?' || towlower(pat[p]) == towlower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == u'*') {
      // Remembers the latest star and first lets it match nothing.
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it.
      // With a*c and abcc, the star first grows to b; the c then matches but a character is left,
      // so it grows to bc and the last c fits. Earlier stars need no second try.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && (pat[p] == u'*' || (pat[p] == u'.' && p + 1 == pat.size()))) ++p;
  // The name is used up here; stars and one final dot left in the pattern match nothing, so
  // "readme." finds "readme".
  return p == pat.size();
}

struct FindState : KernelObject {
  FindState() : KernelObject(ObjectKind::kFind) {}
  // Filled completely by FindFirstFileW, so files that come or go during a search do not change
  // its results.
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};

bool FillFind(const std::string& host, const std::u16string& name, WIN32_FIND_DATAW& fd) {
  struct stat st;
  // An entry that cannot be examined, such as a link to nothing, is reported as false and left out
  // by the caller.
  if (stat(host.c_str(), &st) != 0) return false;
  std::memset(&fd, 0, sizeof fd);
  fd.dwFileAttributes = AttributesOf(host, st);
  fd.ftCreationTime = ToFileTime(st.st_ctim);
  fd.ftLastAccessTime = ToFileTime(st.st_atim);
  fd.ftLastWriteTime = ToFileTime(st.st_mtim);
  if (!S_ISDIR(st.st_mode)) {
    // The 64-bit size is split in two: 5368709120 bytes give a high half of 1 and a low half of
    // 1073741824.
    fd.nFileSizeLow = static_cast<DWORD>(st.st_size);
    fd.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(st.st_size) >> 32);
  }
  // At most MAX_PATH - 1 characters are copied into the zeroed record, so the name ends with a
  // terminator even when cut.
  std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
  std::copy_n(name.begin(), n, fd.cFileName);
  return true;
}

// Read failures the test bench asked for.
struct ReadFailures {
  std::mutex mu;
  DWORD nextError = 0;
  int nextCount = 0;
  // These stay in force until cleared, whereas the counted failures above are used up one by one.
  std::map<std::string, DWORD> byHost;
  // Creations for writing.
  DWORD createError = 0;
  int createCount = 0;
  // Writes: bytes that still pass before every write fails with writeError.
  DWORD writeError = 0;
  // Looked at only while writeError is not 0.
  std::uint64_t writeBudget = 0;
  // Renames.
  DWORD moveError = 0;
  int moveCount = 0;
};
ReadFailures& Failures() {
  static ReadFailures* f = new ReadFailures;
  return *f;
}

// The error an injected failure gives this read of `host`, or 0.
DWORD InjectedReadError(const std::string& host) {
  std::lock_guard lk(Failures().mu);
  auto it = Failures().byHost.find(host);
  // A file with its own entry does not use up the general count. An entry of 0 exempts the file
  // from counted failures.
  if (it != Failures().byHost.end()) return it->second;
  if (Failures().nextCount > 0) {
    --Failures().nextCount;
    return Failures().nextError;
  }
  return 0;
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

namespace platform::win32::test {
void FailNextReads(DWORD error, int count) {
  std::lock_guard lk(Failures().mu);
  Failures().nextError = error;
  Failures().nextCount = count;
}
void FailReadsOf(const std::u16string& winPath, DWORD error) {
  DWORD err = 0;
  // Resolved in the same way as in CreateFileW, because reads look the failure up by the host path
  // kept in the OpenFile. A path that does not resolve sets nothing.
  auto host = HostPath(winPath, &err);
  if (!host) return;
  std::lock_guard lk(Failures().mu);
  Failures().byHost[*host] = error;
}
void ClearReadFailures() {
  std::lock_guard lk(Failures().mu);
  Failures().nextError = 0;
  Failures().nextCount = 0;
  Failures().byHost.clear();
}
void FailNextCreates(DWORD error, int count) {
  std::lock_guard lk(Failures().mu);
  Failures().createError = error;
  Failures().createCount = count;
}
// The budget spans calls: after FailWritesAfter(10, e) a write of 6 bytes passes, and the next
// write of 6 puts 4 in the file and fails with e. An error of 0 switches the failure off.
void FailWritesAfter(std::uint64_t bytes, DWORD error) {
  std::lock_guard lk(Failures().mu);
  Failures().writeError = error;
  Failures().writeBudget = bytes;
}
void FailNextMoves(DWORD error, int count) {
  std::lock_guard lk(Failures().mu);
  Failures().moveError = error;
  Failures().moveCount = count;
}
void ClearWriteFailures() {
  std::lock_guard lk(Failures().mu);
  Failures().moveError = 0;
  Failures().moveCount = 0;
  Failures().createError = 0;
  Failures().createCount = 0;
  Failures().writeError = 0;
  Failures().writeBudget = 0;
}
}  // namespace platform::win32::test

HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD flags, HANDLE) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD err = 0;
  auto host = HostPath(name, &err);
  if (!host) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  int oflags = O_CLOEXEC;
  bool r = Reads(access), w = Writes(access);
  // Counts as a creation whenever writing is asked with a disposition other than OPEN_EXISTING,
  // even if the file exists. It comes before the host is touched, so a failed creation leaves no
  // trace.
  if (w && disposition != OPEN_EXISTING) {
    std::lock_guard lk(Failures().mu);
    if (Failures().createCount > 0) {
      --Failures().createCount;
      SetLastError(Failures().createError);
      return INVALID_HANDLE_VALUE;
    }
  }
  oflags |= (r && w) ? O_RDWR : (w ? O_WRONLY : O_RDONLY);
  struct stat st;
  // Remembered because the disposition, the truncation, the stored attributes and the final last
  // error all depend on whether the file was there before the open.
  bool existed = stat(host->c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // The host does not open directories for writing, so a directory is opened for reading
    // whatever access was asked; the access asked for is still what the handle records.
    oflags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  }
  switch (disposition) {
    case CREATE_NEW:
      if (existed) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      // O_EXCL lets the host refuse a file that appeared after the stat above.
      oflags |= O_CREAT | O_EXCL;
      break;
    // The open itself is not asked to truncate; an existing file is emptied further down, once it
    // is open.
    case CREATE_ALWAYS: oflags |= O_CREAT; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!w) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if ((oflags & O_CREAT) && (oflags & O_ACCMODE) == O_RDONLY) {
    // A file created for reading only still needs a writable descriptor to exist.
    oflags = (oflags & ~O_ACCMODE) | O_RDONLY;
  }
  // Must come before the truncation below, or a refused call would already have emptied a file
  // that another handle holds.
  if (existed && !S_ISDIR(st.st_mode) && ShareConflict({st.st_dev, st.st_ino}, access, share)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  int fd = ::open(host->c_str(), oflags, 0666);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno, *host));
    return INVALID_HANDLE_VALUE;
  }
  if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && !S_ISDIR(st.st_mode)) {
    if (ftruncate(fd, 0) != 0) {
      SetLastError(ErrorFromErrno(errno, *host));
      ::close(fd);
      return INVALID_HANDLE_VALUE;
    }
  }
  // `flags` mixes attributes with open flags, so the attribute bits kept are picked out. A new
  // file gets the archive bit whether asked or not.
  if (!existed) {
    DWORD attrs = flags & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    StoreAttributes(*host, attrs | FILE_ATTRIBUTE_ARCHIVE);
  }
  // Asked again of the descriptor: for a new file the first stat gave nothing, and the share table
  // needs the identity of the file actually opened.
  if (fstat(fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno, *host));
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  auto f = std::make_shared<OpenFile>();
  f->fd = fd;
  f->host = *host;
  f->id = {st.st_dev, st.st_ino};
  f->access = access;
  f->share = share;
  f->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  {
    // Entered once the fields are set, since other threads read `access` and `share` through the
    // table as soon as the entry is there.
    std::lock_guard lk(Shares().mu);
    Shares().open.emplace(f->id, f.get());
  }
  // Windows reports an existing file for CREATE_ALWAYS and OPEN_ALWAYS.
  SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS
                                                                                           : ERROR_SUCCESS);
  return NewHandle(f);
}

BOOL WINAPI ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD read, LPOVERLAPPED ov) {
  if (!read && !ov) platform::Stop("invalid parameter", "ReadFile without a byte count or an overlapped record");
  auto f = FileOf(h);
  // Cleared before the handle is checked, so a failing call reports 0 bytes and not a leftover
  // count.
  if (read) *read = 0;
  if (!f) return FALSE;
  if (!Reads(f->access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Comes after the access check, so a read that would be refused anyway does not use up an
  // injected failure.
  if (DWORD injected = InjectedReadError(f->host)) {
    SetLastError(injected);
    return FALSE;
  }
  std::size_t done = 0;
  while (done < n) {
    // With an overlapped record the position comes from the record and the file pointer stays put:
    // OffsetHigh 1 and Offset 16 read from byte 4294967312. `done` is added so that a continued
    // read goes on where the last part ended.
    ssize_t k = ov ? ::pread(f->fd, static_cast<char*>(buf) + done, n - done,
                             static_cast<off_t>((static_cast<std::uint64_t>(ov->OffsetHigh) << 32 | ov->Offset) + done))
                   : ::read(f->fd, static_cast<char*>(buf) + done, n - done);
    if (k < 0) {
      // A signal is no failure to a Windows caller, so the interrupted part is tried again.
      if (errno == EINTR) continue;
      SetLastError(ErrorFromErrno(errno));
      return FALSE;
    }
    // End of file is success with fewer bytes, or 0, than asked; callers such as CopyFileW stop on
    // the 0.
    if (k == 0) break;
    done += static_cast<std::size_t>(k);
  }
  if (read) *read = static_cast<DWORD>(done);
  if (ov) ov->InternalHigh = done;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED ov) {
  if (!written && !ov) platform::Stop("invalid parameter", "WriteFile without a byte count or an overlapped record");
  auto f = FileOf(h);
  if (written) *written = 0;
  if (!f) return FALSE;
  if (!Writes(f->access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A handle with append access but no general write access writes at the end wherever its pointer
  // stands. An overlapped write still uses the offset in its record.
  if ((f->access & FILE_APPEND_DATA) && !(f->access & (GENERIC_WRITE | FILE_WRITE_DATA))) lseek(f->fd, 0, SEEK_END);
  DWORD injected = 0;
  {
    std::lock_guard lk(Failures().mu);
    if (Failures().writeError != 0) {
      if (Failures().writeBudget < n) {
        // The request is cut to what the budget allows and still written, as on a disk that fills
        // up.
        n = static_cast<DWORD>(Failures().writeBudget);
        injected = Failures().writeError;
      }
      // `n` has been cut to the budget by now, so the unsigned subtraction cannot wrap.
      Failures().writeBudget -= n;
    }
  }
  std::size_t done = 0;
  while (done < n) {
    ssize_t k = ov ? ::pwrite(f->fd, static_cast<const char*>(buf) + done, n - done,
                              static_cast<off_t>((static_cast<std::uint64_t>(ov->OffsetHigh) << 32 | ov->Offset) + done))
                   : ::write(f->fd, static_cast<const char*>(buf) + done, n - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrorFromErrno(errno));
      return FALSE;
    }
    done += static_cast<std::size_t>(k);
  }
  // Reported before the injected error is raised, so the caller sees how much of a failed write
  // reached the file.
  if (written) *written = static_cast<DWORD>(done);
  if (injected) {
    SetLastError(injected);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  size->QuadPart = st.st_size;
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE h, LPDWORD high) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(h, &s)) return INVALID_FILE_SIZE;
  if (high) *high = static_cast<DWORD>(s.HighPart);
  // A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE, so callers can tell such a size from a
  // failure only by the last error, which is cleared here.
  SetLastError(ERROR_SUCCESS);
  return s.LowPart;
}

BOOL WINAPI SetFilePointerEx(HANDLE h, LARGE_INTEGER dist, PLARGE_INTEGER newPos, DWORD method) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The start is worked out first so that a target before byte 0 gets its own Windows error. From
  // the end of a file of 100 bytes, a distance of -10 gives 100 - 10 = 90.
  off_t base = whence == SEEK_SET ? 0 : lseek(f->fd, 0, whence);
  if (base + dist.QuadPart < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  off_t r = lseek(f->fd, base + dist.QuadPart, SEEK_SET);
  if (r < 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  if (newPos) newPos->QuadPart = r;
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE h, LONG dist, PLONG high, DWORD method) {
  LARGE_INTEGER d, out;
  // The low half is made unsigned before it is joined, or its sign would overwrite the high half:
  // *high 1 with dist -1 is 0x1FFFFFFFF. Without `high` the distance is a signed 32-bit number and
  // may point backwards.
  d.QuadPart = high ? (static_cast<LONGLONG>(*high) << 32) | static_cast<DWORD>(dist) : dist;
  if (!SetFilePointerEx(h, d, &out, method)) return INVALID_SET_FILE_POINTER;
  if (high) *high = out.HighPart;
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER, so the last error has to
  // show success.
  SetLastError(ERROR_SUCCESS);
  return out.LowPart;
}

BOOL WINAPI SetEndOfFile(HANDLE h) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  // Cuts the file at the pointer, or extends it with zeros when the pointer lies past the end. The
  // pointer itself stays.
  if (ftruncate(f->fd, pos) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE h) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (fsync(f->fd) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE h, LPFILETIME c, LPFILETIME a, LPFILETIME w) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  if (c) *c = ToFileTime(st.st_ctim);
  if (a) *a = ToFileTime(st.st_atim);
  if (w) *w = ToFileTime(st.st_mtim);
  return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR name) {
  DWORD err = 0;
  auto host = name ? HostPath(name, &err) : std::nullopt;
  if (!host) {
    SetLastError(name ? err : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  // Looks at a link itself and not its target, since unlink also removes the link.
  if (lstat(host->c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, *host));
    return FALSE;
  }
  // The host would let a read-only file be unlinked if its directory is writable, so the refusal
  // Windows gives has to be made here.
  if (S_ISDIR(st.st_mode) || (StoredAttributes(*host, 0) & FILE_ATTRIBUTE_READONLY) || !(st.st_mode & S_IWUSR)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (ShareConflict({st.st_dev, st.st_ino}, 0, 0, true)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (::unlink(host->c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno, *host));
    return FALSE;
  }
  // Otherwise a later file of the same name would take over these attributes.
  ForgetAttributes(*host);
  return TRUE;
}

BOOL WINAPI CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  HANDLE src = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (src == INVALID_HANDLE_VALUE) return FALSE;
  // The target is shared with nobody while it is filled. The source does not share writing, so a
  // copy of a file onto itself fails with a sharing violation before the file is emptied.
  HANDLE dst = CreateFileW(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
  if (dst == INVALID_HANDLE_VALUE) {
    // Kept aside because closing the source may change the last error the caller should see.
    DWORD e = GetLastError();
    CloseHandle(src);
    SetLastError(e);
    return FALSE;
  }
  char buf[65536];
  DWORD n = 0, w = 0;
  BOOL ok = TRUE;
  while (ReadFile(src, buf, sizeof buf, &n, nullptr) && n > 0)
    if (!WriteFile(dst, buf, n, &w, nullptr)) ok = FALSE;
  CloseHandle(src);
  CloseHandle(dst);
  return ok;
}

BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  DWORD err = 0;
  auto a = from ? HostPath(from, &err) : std::nullopt;
  auto b = (a && to) ? HostPath(to, &err) : std::nullopt;
  if (!a || !b) {
    // `err` is still 0 when an argument was null, as HostPath was not called for it.
    SetLastError(err ? err : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard lk(Failures().mu);
    if (Failures().moveCount > 0) {
      --Failures().moveCount;
      SetLastError(Failures().moveError);
      return FALSE;
    }
  }
  struct stat st;
  // Uses lstat, so a link whose target is missing still counts as an existing name.
  const bool targetExists = lstat(b->c_str(), &st) == 0;
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && targetExists) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // A read-only file is not replaced, nor one another handle holds without sharing
  // delete; a file so held does not move either.
  if (targetExists && !S_ISDIR(st.st_mode) && (AttributesOf(*b, st) & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat source;
  // Both ends are checked: a holder of either file that does not share delete blocks the move.
  // Directories are left out of the test.
  if ((targetExists && !S_ISDIR(st.st_mode) && ShareConflict({st.st_dev, st.st_ino}, 0, 0, true)) ||
      (lstat(a->c_str(), &source) == 0 && !S_ISDIR(source.st_mode) &&
       ShareConflict({source.st_dev, source.st_ino}, 0, 0, true))) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (::rename(a->c_str(), b->c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno, *a));
    return FALSE;
  }
  // The stored attributes are filed under the old path, so they are taken over to the new one once
  // the rename has succeeded.
  DWORD attrs = StoredAttributes(*a, 0);
  ForgetAttributes(*a);
  if (attrs) StoreAttributes(*b, attrs);
  return TRUE;
}

// Without the replace flag an existing target is refused with ERROR_ALREADY_EXISTS.
BOOL WINAPI MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, 0); }

namespace platform::win32 {
DWORD ReplaceHostFile(const std::string& host, std::string_view bytes, bool injectable) {
  if (injectable) {
    // An injected failure ends as a real one would: the old file as it was, no new
    // file (a write that fails partway writes what fits, which then goes with it).
    std::lock_guard lk(Failures().mu);
    // The tests follow the order of a real replacement: create a new file, write it, move it into
    // place. The first failure due ends the call, and later counters keep their values.
    if (Failures().createCount > 0) {
      --Failures().createCount;
      return Failures().createError;
    }
    if (Failures().writeError != 0) {
      // The content counts as one write against the budget shared with WriteFile: 150 bytes
      // against a budget of 100 fail and leave 0.
      if (Failures().writeBudget < bytes.size()) {
        Failures().writeBudget = 0;
        return Failures().writeError;
      }
      Failures().writeBudget -= bytes.size();
    }
    if (Failures().moveCount > 0) {
      --Failures().moveCount;
      return Failures().moveError;
    }
  }
  const std::error_code error = platform::ReplaceFileWhole(host, bytes);
  // The error is returned and the last error left alone, because registry callers hand it back as
  // their own status.
  return error ? ErrorFromErrno(error.value(), host) : ERROR_SUCCESS;
}
}  // namespace platform::win32

BOOL WINAPI CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
  DWORD err = 0;
  auto host = name ? HostPath(name, &err) : std::nullopt;
  if (!host) {
    SetLastError(name ? err : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::mkdir(host->c_str(), 0777) != 0) {
    // ENOENT from mkdir means that a parent is missing, not the directory being made, so it is
    // passed on as ENOTDIR.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno == ENOENT ? ENOTDIR : errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR name) {
  DWORD err = 0;
  auto host = name ? HostPath(name, &err) : std::nullopt;
  if (!host) {
    SetLastError(name ? err : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The host refuses a directory that still has entries, so no check for contents is needed first.
  if (::rmdir(host->c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno, *host));
    return FALSE;
  }
  ForgetAttributes(*host);
  return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR name) {
  DWORD err = 0;
  auto host = name ? HostPath(name, &err) : std::nullopt;
  if (!host) {
    SetLastError(name ? err : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (stat(host->c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, *host));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(*host, st);
}

BOOL WINAPI SetFileAttributesW(LPCWSTR name, DWORD attrs) {
  DWORD err = 0;
  auto host = name ? HostPath(name, &err) : std::nullopt;
  if (!host) {
    SetLastError(name ? err : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  if (stat(host->c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, *host));
    return FALSE;
  }
  // Bits outside this set are dropped, so FILE_ATTRIBUTE_NORMAL alone stores 0; AttributesOf adds
  // the directory bit itself.
  DWORD keep = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_TEMPORARY);
  if (!S_ISDIR(st.st_mode)) {
    // Setting read-only takes write permission from everyone, but clearing it gives it back to the
    // owner alone: 0664 becomes 0444 and then 0644.
    mode_t mode = (attrs & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~static_cast<mode_t>(0222)) : (st.st_mode | S_IWUSR);
    chmod(host->c_str(), mode & 07777);
  }
  StoreAttributes(*host, keep);
  return TRUE;
}

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD err = 0;
  auto wp = ParseWinPath(pattern, &err, true);
  if (!wp) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string_view in(pattern);
  // A bare root or a path ending in a separator names no entry to search for.
  if (wp->parts.empty() || (!in.empty() && (in.back() == u'\\' || in.back() == u'/'))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string filePat = wp->parts.back();
  // ParseWinPath dropped trailing dots; "*." and "name." patterns keep meaning "no extension".
  WinPath dir = *wp;
  dir.parts.pop_back();
  auto hostDir = HostPath(dir, &err);
  if (!hostDir) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  auto state = std::make_shared<FindState>();
  bool wild = filePat.find_first_of(u"*?") != std::u16string::npos;
  if (!wild) {
    auto host = HostPath(*wp, &err);
    WIN32_FIND_DATAW fd;
    // Without wildcards the directory is not listed. The name returned is the last part of the
    // host path, so it shows the host's spelling and not the caller's.
    if (host && FillFind(*host, Utf8ToUtf16(host->substr(host->find_last_of('/') + 1)), fd))
      state->entries.push_back(fd);
  } else {
    DIR* d = opendir(hostDir->c_str());
    if (!d) {
      SetLastError(ErrorFromErrno(errno == ENOENT ? ENOTDIR : errno));
      return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    // The root of a drive has no "." and ".." entries on Windows.
    if (dir.parts.empty()) names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) {
                                         return n == "." || n == "..";
                                       }), names.end());
    // "." comes first and ".." second, then the rest without regard to case. The host lists
    // entries in no fixed order, so the sort makes searches repeatable.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      if (a == "." || b == ".") return a == "." && b != ".";
      if (a == ".." || b == "..") return a == ".." && b != "..";
      return _wcsicmp(Utf8ToUtf16(a).c_str(), Utf8ToUtf16(b).c_str()) < 0;
    });
    for (const auto& n : names) {
      std::u16string wn = Utf8ToUtf16(n);
      if (!WildMatch(filePat, wn)) continue;
      WIN32_FIND_DATAW fd;
      // The root already is a slash, so it is replaced by nothing to avoid a double one in the
      // path.
      std::string full = (*hostDir == "/" ? "" : *hostDir) + "/" + n;
      if (FillFind(full, wn, fd)) state->entries.push_back(fd);
    }
  }
  if (state->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = state->entries[0];
  // The first entry has just been handed out, so FindNextFileW goes on with the second.
  state->next = 1;
  return NewHandle(state);
}

BOOL WINAPI FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
  auto s = LookupAs<FindState>(h, ObjectKind::kFind);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The position stays at the end, so further calls keep answering ERROR_NO_MORE_FILES.
  if (s->next >= s->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = s->entries[s->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE h) {
  auto s = LookupAs<FindState>(h, ObjectKind::kFind);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    // INVALID_HANDLE_VALUE is what a failed FindFirstFileW returns, so closing it just fails;
    // another handle that is not a search is treated as a program error.
    if (h != INVALID_HANDLE_VALUE) platform::Stop("invalid handle", "FindClose of a handle that is not a search");
    return FALSE;
  }
  // Remove it from the table without the search-handle check of CloseHandle.
  DropHandle(h);
  return TRUE;
}
