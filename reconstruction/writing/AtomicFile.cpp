#include "AtomicFile.h"
#include "AtomicFileParts.h"

#include "FrameIo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

using namespace AtomicFileParts;

namespace
{
std::atomic<bool> UnnamedTemporaries{ true };
std::atomic<void (*)(const char*)> StepHook{ nullptr };

// The host's name as it stands in the names of this program's files: processes of other hosts
// that share the folder cannot be told alive or gone from here.
std::string HostName()
{
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || !name[0])
    return "localhost";
  std::string host(name);
  for (char& c : host)
    if (c == '/' || c == '.')
      c = '-';
  return host.substr(0, 64);
}

constexpr char Letters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t RandomLength = 12;

// Letters that nobody can foresee, as mkstemp's: a name planted in advance does not block a save.
std::string RandomPart()
{
  unsigned char bytes[RandomLength];
  std::size_t got = 0;
  while (got < sizeof bytes)
  {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, GRND_NONBLOCK);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR)
      break;
  }
  if (got < sizeof bytes)
  {
    // No random source yet: the clock's nanoseconds, stirred.
    static std::atomic<unsigned long long> counter{ 0 };
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
      (static_cast<unsigned long long>(now.tv_sec) << 30) ^ (++counter << 52) ^
      static_cast<unsigned long long>(getpid());
    for (std::size_t i = got; i < sizeof bytes; ++i)
    {
      x += 0x9e3779b97f4a7c15ull;
      unsigned long long z = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
      bytes[i] = static_cast<unsigned char>((z ^ (z >> 27)) >> 32);
    }
  }
  std::string part(RandomLength, '0');
  for (std::size_t i = 0; i < RandomLength; ++i)
    part[i] = Letters[bytes[i] % (sizeof(Letters) - 1)];
  return part;
}

// A lock on the whole file for its open file description, whatever the process (0, or why not):
// a writer holds one on its temporary until the file is in place.
int LockWhole(int fd)
{
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// The error number of something that is there but is not a regular file.
int NotRegularError(mode_t mode)
{
  if (S_ISDIR(mode))
    return EISDIR;
  if (S_ISFIFO(mode))
    return AtomicFile::IsFifo;
  if (S_ISSOCK(mode))
    return AtomicFile::IsSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode))
    return AtomicFile::IsDevice;
  if (S_ISLNK(mode))
    return AtomicFile::IsLink;
  return AtomicFile::IsOther;
}

// 0 for a regular file, with its status; else why not.
int RegularFileError(int fd, struct stat& st)
{
  if (fstat(fd, &st) != 0)
    return errno;
  return S_ISREG(st.st_mode) ? 0 : NotRegularError(st.st_mode);
}

bool AllOf(const std::string& s, std::size_t min, std::size_t max, const char* allowed)
{
  return s.size() >= min && s.size() <= max && s.find_first_not_of(allowed) == std::string::npos;
}

// The process id in a temporary's name of this host (".base.host.pid.random.tmp", exactly as
// OwnName makes it), 0 for any other name.
pid_t TemporaryOwner(const std::string& name, const std::string& host)
{
  std::string base, itsHost;
  long long pid = 0;
  if (!OwnNameParts(name, ".tmp", base, itsHost, pid) || itsHost != host)
    return 0;
  return pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

// What stands at a name now, for a refusal at Commit.
int KindAt(const struct stat& st, bool hadFile)
{
  if (S_ISREG(st.st_mode))
    return hadFile ? AtomicFile::OtherFile : AtomicFile::Made;
  return NotRegularError(st.st_mode);
}

const char* const PutThere = "put there while the new content was written; left as it is";
const char* const AsItEnded = "as the save ended; left as it is";
}

namespace AtomicFileParts
{
bool OwnNameParts(const std::string& name, const std::string& suffix, std::string& base,
  std::string& host, long long& pid)
{
  if (name.size() < suffix.size() + 2 || name[0] != '.' ||
    name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  std::string rest = name.substr(1, name.size() - 1 - suffix.size());
  std::string::size_type dot = rest.rfind('.');
  if (dot == std::string::npos || !AllOf(rest.substr(dot + 1), RandomLength, RandomLength, Letters))
    return false;
  rest.resize(dot);
  dot = rest.rfind('.');
  if (dot == std::string::npos || !AllOf(rest.substr(dot + 1), 1, 10, "0123456789"))
    return false;
  pid = std::stoll(rest.substr(dot + 1));
  rest.resize(dot);
  // base + "." + host: a host has no dots, a base at least one character
  dot = rest.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == rest.size())
    return false;
  host = rest.substr(dot + 1);
  base = rest.substr(0, dot);
  return true;
}

DIR* Listing(int folder)
{
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir && fd >= 0)
    close(fd);
  return dir;
}

void RemoveStale(int folder)
{
  DIR* dir = Listing(folder);
  if (!dir)
    return;
  const int fd = dirfd(dir);
  const std::string host = HostName();
  const pid_t self = getpid();
  while (const dirent* entry = readdir(dir))
  {
    const pid_t owner = TemporaryOwner(entry->d_name, host);
    if (!owner || owner == self || kill(owner, 0) == 0 || errno != ESRCH)
      continue;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != geteuid() || st.st_nlink != 1)
      continue;
    // A writer in another PID namespace holds the lock of its temporary: only a file that can be
    // locked, and is still the one under that name, goes.
    const int tmp =
      openat(fd, entry->d_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (tmp < 0)
      continue;
    struct stat held, now;
    if (fstat(tmp, &held) == 0 && SameFile(st, held) && LockWhole(tmp) == 0 &&
      fstatat(fd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, now))
      (void)unlinkat(fd, entry->d_name, 0);
    close(tmp);
  }
  closedir(dir);
}

std::string FolderOf(const std::string& name)
{
  const std::string::size_type slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The folder and the name of the file that target names, the links at its end followed by their
// text, each relative to the folder of its link; the folders on the way are the kernel's to find.
// named is the file's name as composed from target and the links.
int Locate(const std::string& target, int& folder, std::string& base, std::string& named)
{
  std::string path = target;
  named = target;
  int at = AT_FDCWD;
  for (int links = 0;; ++links)
  {
    const std::string head = FolderOf(path);
    base = path.substr(head.size());
    const int next = base.empty() ? -1 :
      openat(at, head.empty() ? "." : head.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = base.empty() ? EISDIR : errno;
    if (at != AT_FDCWD)
      close(at);
    if (next < 0)
      return error;
    at = next;
    struct stat st;
    if (fstatat(at, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      break;
    char text[PATH_MAX + 1];
    const ssize_t n = readlinkat(at, base.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text || links == 40)
    {
      const int why = n < 0 ? errno : n == 0 ? ENOENT : links == 40 ? ELOOP : ENAMETOOLONG;
      close(at);
      return why;
    }
    path.assign(text, static_cast<std::size_t>(n));
    named = path[0] == '/' ? path : FolderOf(named) + path;
  }
  folder = at;
  return 0;
}

std::string FolderText(const std::string& folder)
{
  if (folder == "/")
    return folder;
  if (!folder.empty())
    return folder.substr(0, folder.size() - (folder.back() == '/' ? 1 : 0));
  std::vector<char> buffer(PATH_MAX + 1);
  return getcwd(buffer.data(), buffer.size()) ? std::string(buffer.data()) : "the working folder";
}

void Step(const char* name)
{
  if (void (*hook)(const char*) = StepHook.load())
    hook(name);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ProcName(int fd)
{
  return "/proc/self/fd/" + std::to_string(fd);
}

void CloseHeld(int& fd)
{
  if (fd >= 0)
    close(fd);
  fd = -1;
}

void SyncFolder(int folder)
{
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0)
  {
    (void)fsync(fd);
    close(fd);
  }
}

std::string NamePart(const std::string& base)
{
  // Short enough for any file system's longest name whatever the target's name, and cut between
  // two UTF-8 characters (of at most four bytes).
  std::string::size_type n = std::min<std::string::size_type>(base.size(), 100);
  for (int back = 0;
       back < 3 && n < base.size() && (static_cast<unsigned char>(base[n]) & 0xc0) == 0x80; ++back)
    --n;
  return base.substr(0, n);
}

std::string OwnName(const std::string& base, const char* suffix)
{
  return "." + NamePart(base) + "." + HostName() + "." + std::to_string(getpid()) + "." +
    RandomPart() + suffix;
}

int MakeTemporary(int folder, const std::string& base, mode_t mode, std::string& name)
{
  name.clear();
  struct stat st;
  if (UnnamedTemporaries)
  {
    // Linked and written by other libraries through /proc: without it, a named one.
    const int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0 && stat(ProcName(fd).c_str(), &st) == 0)
    {
      (void)LockWhole(fd); // for the moment it has a name
      return fd;
    }
    if (fd >= 0)
      close(fd);
  }
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    const std::string candidate = OwnName(base, ".tmp");
    const int fd =
      openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
    {
      if (errno == EEXIST)
        continue;
      return -1;
    }
    // Locked, and still the file under that name: else another process took it first. Where
    // the file system has no such locks, it is taken as it is.
    const int locked = LockWhole(fd);
    struct stat named;
    if (locked != 0 ? locked != EAGAIN && locked != EACCES
                    : fstat(fd, &st) == 0 &&
          fstatat(folder, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(st, named))
    {
      name = candidate;
      return fd;
    }
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

int LinkUnnamed(int fd, int folder, const std::string& name)
{
  if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
    return 0;
  if (errno == EEXIST)
    return EEXIST;
  // Kernels that link a descriptor only for a privileged process: through /proc.
  return linkat(AT_FDCWD, ProcName(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0
    ? 0
    : errno;
}
}

AtomicFile::~AtomicFile()
{
  this->Discard();
}

void AtomicFile::UseUnnamedTemporaries(bool use)
{
  UnnamedTemporaries = use;
}

void AtomicFile::SetStepHook(void (*hook)(const char* step))
{
  StepHook = hook;
}

std::string AtomicFile::Describe(int error)
{
  switch (error)
  {
    case EISDIR:
      return DI::fileKind(S_IFDIR);
    case IsFifo:
      return DI::fileKind(S_IFIFO);
    case IsSocket:
      return DI::fileKind(S_IFSOCK);
    case IsDevice:
      return DI::fileKind(S_IFCHR);
    case IsOther:
      return DI::fileKind(0);
    case IsLink:
      return "a symbolic link, not a regular file";
    case OtherFile:
      return "another file was put in its place";
    case Removed:
      return "the file was removed";
    case Made:
      return "another file was made under that name";
    case SavedElsewhere:
      return "another save of it is under way";
    case OpenedElsewhere:
      return "it is being opened elsewhere";
    default:
      break;
  }
  char buffer[256];
  return strerror_r(error, buffer, sizeof(buffer));
}

std::string AtomicFile::Reason() const
{
  const std::string text = Describe(this->ErrorNumber);
  return this->Detail.empty() ? text : text + " (" + this->Detail + ")";
}

bool AtomicFile::Fail(int error, const std::string& detail)
{
  if (!this->ErrorNumber)
  {
    this->ErrorNumber = error ? error : EIO;
    this->Detail = detail;
  }
  return false;
}

void AtomicFile::RemoveStaleTemporaries(const std::string& folder)
{
  const int fd =
    open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0)
  {
    RemoveStale(fd);
    close(fd);
  }
}

const std::string& AtomicFile::TemporaryFolderName() const
{
  return this->CacheFd >= 0 ? this->CacheName : this->Folder;
}

// Finds the file that target names, as the kernel finds it for this user, and holds its folder.
// Refuses what is not a regular file and what a plain open for writing refuses.
bool AtomicFile::Resolve(const std::string& target)
{
  struct stat st;
  const bool link = lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  int fd = open(target.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT)
    return this->Fail(errno);
  const int kind = fd >= 0 ? RegularFileError(fd, st) : 0;
  if (kind != 0)
  {
    close(fd);
    return this->Fail(kind);
  }
  // The folder is found before anything is made in it.
  const int located = Locate(target, this->FolderFd, this->Base, this->TargetName);
  this->Folder = FolderOf(this->TargetName);
  if (located != 0)
  {
    if (fd >= 0)
      close(fd);
    return this->Fail(located);
  }
  bool made = false;
  if (fd < 0 && link)
  {
    // A link to a file that is not there yet: the kernel makes it where a plain write would, and
    // that empty file goes again at once.
    fd = open(target.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
      return this->Fail(errno);
    const int what = RegularFileError(fd, st);
    if (what != 0)
    {
      close(fd);
      return this->Fail(what);
    }
    made = st.st_size == 0 && st.st_nlink == 1 && st.st_uid == geteuid();
  }
  if (fd < 0)
    return true; // a new file
  struct stat there;
  bool ok = (fstatat(this->FolderFd, this->Base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
              SameFile(st, there)) ||
    this->Fail(ENOENT); // changed meanwhile
  if (made && ok)
    (void)unlinkat(this->FolderFd, this->Base.c_str(), 0);
  else if (made)
  {
    // Made elsewhere, the links changed meanwhile: the kernel's name for it, where it has one.
    char name[PATH_MAX + 1];
    const ssize_t n = readlink(ProcName(fd).c_str(), name, sizeof(name));
    if (n > 0 && static_cast<std::size_t>(n) < sizeof(name))
    {
      name[n] = '\0';
      if (lstat(name, &there) == 0 && SameFile(st, there))
        (void)unlink(name);
    }
  }
  close(fd);
  return ok && (made || this->OpenFound(st));
}

// Opens the file found at Open for writing, and for reading where this user may, as a plain open
// would: it is written into where it cannot be replaced.
bool AtomicFile::OpenFound(const struct stat& found)
{
  const char* base = this->Base.c_str();
  const int flags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  int fd = openat(this->FolderFd, base, O_RDWR | O_NONBLOCK | flags);
  bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES)
    fd = openat(this->FolderFd, base, O_WRONLY | O_NONBLOCK | flags);
  if (fd < 0 && errno == EWOULDBLOCK)
  {
    // Another process holds a lease on it: the open waits for its holder to let go, as a plain
    // open does.
    struct stat there;
    if (fstatat(this->FolderFd, base, &there, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(there, found))
      return this->Fail(ENOENT);
    fd = openat(this->FolderFd, base, O_RDWR | flags);
    readable = fd >= 0;
    if (fd < 0 && errno == EACCES)
      fd = openat(this->FolderFd, base, O_WRONLY | flags);
  }
  if (fd < 0)
    return this->Fail(errno == ELOOP ? ENOENT : errno);
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !SameFile(opened, found))
  {
    close(fd);
    return this->Fail(ENOENT); // changed meanwhile
  }
  this->Replaced = fd;
  this->Found = opened;
  this->Readable = readable;
  return true;
}

bool AtomicFile::Open(const std::string& target)
{
  this->Discard();
  this->ErrorNumber = 0;
  this->Detail.clear();
  this->TargetName.clear();
  this->Mark.clear();
  if (target.empty())
    return this->Fail(ENOENT);
  if (!this->Resolve(target))
  {
    this->Discard();
    return false;
  }

  RemoveStale(this->FolderFd);

  // Private until the new content is in place; a new file is made as a plain write makes it (the
  // umask, or the folder's default ACL).
  const mode_t mode = this->Replaced >= 0 ? (this->Found.st_mode & S_IRWXU) | S_IWUSR : 0666;
  this->File = MakeTemporary(this->FolderFd, this->Base, mode, this->TempName);
  const bool closed = this->File < 0 && (errno == EACCES || errno == EPERM);
  if (closed && this->Replaced >= 0)
  {
    // The folder may not be written: the file is written into, from the cache folder.
    if (this->UseCacheFolder())
    {
      this->File = MakeTemporary(this->CacheFd, this->Base, mode, this->TempName);
      if (this->File < 0)
        this->Fail(errno,
          "its folder may not be written, and the new content cannot wait in " + this->CacheName);
    }
  }
  else if (closed)
    this->Fail(errno, "the folder " + FolderText(this->Folder) + " may not be written");
  else if (this->File < 0)
    this->Fail(errno);
  if (this->File < 0)
  {
    this->Discard();
    return false;
  }
  // Written by name within the folder held here, through /proc where it is there.
  const std::string proc = ProcName(this->File);
  struct stat st;
  this->DataPath = stat(proc.c_str(), &st) == 0 ? proc : this->TemporaryFolderName() + this->TempName;
  return true;
}

bool AtomicFile::Write(const void* data, std::size_t size)
{
  if (this->File < 0)
    return this->Fail(EBADF);
  if (this->ErrorNumber)
    return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0)
  {
    const ssize_t n = write(this->File, p, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return this->Fail(n < 0 ? errno : ENOSPC);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The name must hold the file found at Open, or nothing for a new file.
bool AtomicFile::NameHoldsTheFileFound()
{
  struct stat now;
  if (fstatat(this->FolderFd, this->Base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
  {
    if (errno != ENOENT)
      return this->Fail(errno);
    return this->Replaced < 0 || this->Fail(Removed, "while the new content was written");
  }
  if (this->Replaced >= 0 && SameFile(now, this->Found))
    return true;
  const int kind = KindAt(now, this->Replaced >= 0);
  return this->Fail(kind,
    kind == OtherFile || kind == Made ? "while the new content was written; left as it is" : PutThere);
}

// Flushes the new content to the disk. Closed and opened again first: a file system that reports
// write errors only at the close says so here, and the copy keeps a named temporary locked.
bool AtomicFile::FlushTemporary()
{
  const int held = dup(this->File);
  if (held < 0)
    return this->Fail(errno);
  const int closed = close(this->File);
  this->File = held;
  if (closed != 0 && errno != EINTR)
    return this->Fail(errno);
  return fsync(this->File) == 0 || this->Fail(errno);
}

// Gives the new file the target's name, never over anything that was put there meanwhile.
bool AtomicFile::PutNewFile()
{
  Step("flush");
  if (!this->FlushTemporary())
    return false;
  const int folder = this->FolderFd;
  const char* base = this->Base.c_str();
  const char* temp = this->TempName.c_str();
  int error = 0;
  Step("name");
  if (this->TempName.empty())
    error = LinkUnnamed(this->File, folder, this->Base);
  else if (renameat2(folder, temp, folder, base, RENAME_NOREPLACE) != 0)
  {
    error = errno;
    if (error == EINVAL || error == ENOSYS)
    {
      // No such rename on this file system: a second name, which is never made over another.
      error = linkat(folder, temp, folder, base, 0) == 0 ? 0 : errno;
      if (error == 0)
        (void)unlinkat(folder, temp, 0);
      else if (error == EPERM || error == ENOSYS || error == EOPNOTSUPP)
      {
        // Nor second names: a plain rename, right after the name was checked.
        if (!this->NameHoldsTheFileFound())
          return false;
        error = renameat(folder, temp, folder, base) == 0 ? 0 : errno;
      }
    }
  }
  if (error == EEXIST)
    return this->NameHoldsTheFileFound() && this->Fail(EEXIST);
  if (error != 0)
    return this->Fail(error);
  this->TempName.clear();
  SyncFolder(folder);
  return true;
}

// Renames the new file over the one found at Open, which must still be under the name: 0 when
// done, -1 when refused, else the error number of a rename that this user or this name does not
// allow (the file is then written into).
int AtomicFile::RenameOver()
{
  Step("flush");
  if (!this->FlushTemporary())
    return -1;
  std::string name = this->TempName;
  for (int attempt = 0; name.empty() && attempt < 100; ++attempt)
  {
    Step("name");
    // An unnamed temporary is exchanged under a name of its own.
    const std::string candidate = OwnName(this->Base, ".tmp");
    const int error = LinkUnnamed(this->File, this->FolderFd, candidate);
    if (error == 0)
      name = candidate;
    else if (error != EEXIST)
      return error;
  }
  if (name.empty())
    return EEXIST;
  const auto dropName = [&] {
    if (this->TempName.empty())
      (void)unlinkat(this->FolderFd, name.c_str(), 0);
  };
  const char* base = this->Base.c_str();
  Step("exchange");
  if (renameat2(this->FolderFd, name.c_str(), this->FolderFd, base, RENAME_EXCHANGE) == 0)
  {
    // What now has the temporary's name was under the target's name: the file found at Open, or
    // what was put there meanwhile, which goes back.
    struct stat gone = {};
    if (fstatat(this->FolderFd, name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(gone, this->Found))
    {
      Step("remove the old file");
      (void)unlinkat(this->FolderFd, name.c_str(), 0);
      this->TempName.clear();
      SyncFolder(this->FolderFd);
      return 0;
    }
    const int kind = KindAt(gone, true);
    if (renameat2(this->FolderFd, name.c_str(), this->FolderFd, base, RENAME_EXCHANGE) == 0)
      dropName();
    else
      this->TempName.clear(); // what was put there keeps that name
    this->Fail(kind, kind == OtherFile ? "while the new content was written; left as it is" : PutThere);
    return -1;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS)
  {
    // No exchange on this file system: a plain rename, right after the name was checked.
    if (!this->NameHoldsTheFileFound())
    {
      dropName();
      return -1;
    }
    error = renameat(this->FolderFd, name.c_str(), this->FolderFd, base) == 0 ? 0 : errno;
    if (error == 0)
    {
      this->TempName.clear();
      SyncFolder(this->FolderFd);
      return 0;
    }
  }
  dropName();
  if (error == EPERM || error == EACCES || error == EBUSY || error == EXDEV)
    return error;
  this->Fail(error);
  return -1;
}

bool AtomicFile::ReplaceFound()
{
  struct stat now;
  if (fstat(this->Replaced, &now) != 0)
    return this->Fail(errno);
  Step("rights");
  if (this->CacheFd < 0 && now.st_nlink == 1 && !this->IsMountPoint() && this->GiveRights())
  {
    const int renamed = this->RenameOver();
    if (renamed <= 0)
      return renamed == 0;
  }
  return this->WriteInPlace();
}

// Whether the file found at Open is mounted on its name (a bind mount), which a rename cannot
// replace.
bool AtomicFile::IsMountPoint() const
{
  struct statx file = {}, folder = {};
  if (statx(this->Replaced, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &file) != 0)
    return true;
  if (file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
    return (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  if (statx(this->FolderFd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &folder) != 0)
    return true;
  if ((file.stx_mask & STATX_MNT_ID) && (folder.stx_mask & STATX_MNT_ID))
    return file.stx_mnt_id != folder.stx_mnt_id;
  return file.stx_dev_major != folder.stx_dev_major || file.stx_dev_minor != folder.stx_dev_minor;
}

// The file found at Open is this save's alone from here to the end: saves of it take turns.
bool AtomicFile::TakeTurn()
{
  if (this->Replaced < 0)
    return true; // the new file is held from the start
  Step("lock");
  const int taken = AtomicFileParts::TakeTurn(this->Replaced, F_WRLCK);
  return taken == 0 || this->Fail(taken);
}

// As the save ends, the name must lead to the content that it wrote.
bool AtomicFile::NameLeadsToTheNewContent()
{
  struct stat now, mine;
  const int written = this->WrittenInto ? this->Replaced : this->File;
  if (fstat(written, &mine) != 0)
    return this->Fail(errno);
  if (fstatat(this->FolderFd, this->Base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? this->Fail(Removed, "as the save ended") : this->Fail(errno);
  if (SameFile(now, mine))
    return true;
  return this->Fail(KindAt(now, true), AsItEnded);
}

bool AtomicFile::Commit()
{
  if (this->File < 0)
    return this->Fail(EBADF);
  const bool ok = !this->ErrorNumber && this->TakeTurn() && this->NameHoldsTheFileFound() &&
    (this->Replaced < 0 ? this->PutNewFile() : this->ReplaceFound()) &&
    this->NameLeadsToTheNewContent();
  if (ok && this->Replaced >= 0)
    this->RemoveStaleCopies();
  this->Discard();
  return ok;
}

void AtomicFile::Discard()
{
  CloseHeld(this->File);
  if (!this->TempName.empty())
    unlinkat(this->TemporaryFolder(), this->TempName.c_str(), 0);
  this->TempName.clear();
  this->DataPath.clear();
  CloseHeld(this->FolderFd);
  CloseHeld(this->CacheFd);
  CloseHeld(this->Replaced);
  this->CacheName.clear();
  this->WrittenInto = false;
}
