#include "AtomicFile.h"

#include "FrameIo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::atomic<bool> UnnamedTemporaries{ true };

// The host's name as it stands in temporary names: processes of other hosts that share the folder
// cannot be told alive or gone from here.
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

std::string TemporaryName(const std::string& folder, const std::string& base)
{
  static std::atomic<unsigned> counter{ 0 };
  // Short enough for any file system's longest name whatever the target's name, and cut between
  // two UTF-8 characters (of at most four bytes).
  std::string::size_type n = std::min<std::string::size_type>(base.size(), 100);
  for (int back = 0;
       back < 3 && n < base.size() && (static_cast<unsigned char>(base[n]) & 0xc0) == 0x80; ++back)
    --n;
  return folder + "." + base.substr(0, n) + "." + HostName() + "." + std::to_string(getpid()) +
    "." + std::to_string(++counter) + ".tmp";
}

std::string ProcName(int fd)
{
  return "/proc/self/fd/" + std::to_string(fd);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// The error number of a target that is there but is not a regular file.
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
  return AtomicFile::IsOther;
}

bool AllDigits(const std::string& s)
{
  if (s.empty() || s.size() > 10)
    return false;
  for (char c : s)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// The process id of a temporary name of this host, 0 for any other name.
pid_t TemporaryOwner(const std::string& name, const std::string& host)
{
  const std::string suffix = ".tmp";
  if (name.size() < 2 || name[0] != '.' || name.size() <= suffix.size() ||
    name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  std::string rest = name.substr(0, name.size() - suffix.size());
  std::string::size_type dot = rest.rfind('.');
  if (dot == std::string::npos || !AllDigits(rest.substr(dot + 1)))
    return 0;
  rest.resize(dot);
  dot = rest.rfind('.');
  if (dot == std::string::npos || !AllDigits(rest.substr(dot + 1)))
    return 0;
  const long long pid = std::stoll(rest.substr(dot + 1));
  rest.resize(dot);
  // "." + base + "." + host, with a base of at least one character
  const std::string ownHost = "." + host;
  if (rest.size() < ownHost.size() + 2 ||
    rest.compare(rest.size() - ownHost.size(), ownHost.size(), ownHost) != 0)
    return 0;
  return pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

void SyncFolder(const std::string& folder)
{
  const int dfd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0)
  {
    (void)fsync(dfd);
    close(dfd);
  }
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
    default:
      break;
  }
  char buffer[256];
  return strerror_r(error, buffer, sizeof(buffer));
}

bool AtomicFile::Fail(int error)
{
  if (!this->ErrorNumber)
    this->ErrorNumber = error ? error : EIO;
  return false;
}

void AtomicFile::RemoveStaleTemporaries(const std::string& folder)
{
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir)
    return;
  const int dfd = dirfd(dir);
  const std::string host = HostName();
  const pid_t self = getpid();
  while (const dirent* entry = readdir(dir))
  {
    const pid_t owner = TemporaryOwner(entry->d_name, host);
    if (!owner || owner == self || kill(owner, 0) == 0 || errno != ESRCH)
      continue;
    struct stat st;
    if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != geteuid())
      continue;
    // A writer in another PID namespace holds the lock of its temporary: only a file that can be
    // locked, and is still the one under that name, goes.
    const int fd =
      openat(dfd, entry->d_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat held, now;
    if (fstat(fd, &held) == 0 && SameFile(st, held) && LockWhole(fd) == 0 &&
      fstatat(dfd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, now))
      (void)unlinkat(dfd, entry->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

// The file that target names, as the kernel finds it for this user: path is its name, the
// target itself unless that is a link. Refuses what is not a regular file and what a plain open
// for writing refuses.
bool AtomicFile::Resolve(const std::string& target, std::string& path)
{
  path = target;
  struct stat st;
  const bool link = lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  int fd = open(target.c_str(), O_PATH | O_CLOEXEC);
  bool made = false;
  if (fd < 0 && errno == ENOENT && link)
  {
    // A link to a file that is not there yet: the kernel makes it where a plain write would, and
    // that empty file goes again once its name is known.
    fd = open(target.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    made = fd >= 0;
  }
  if (fd < 0)
    return (errno == ENOENT && !link) || this->Fail(errno);
  const bool writable = made;
  bool ok = fstat(fd, &st) == 0 || this->Fail(errno);
  made = made && ok && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1 &&
    st.st_uid == geteuid();
  if (ok && !S_ISREG(st.st_mode))
    ok = this->Fail(NotRegularError(st.st_mode));
  if (ok && link)
  {
    char name[PATH_MAX + 1];
    const ssize_t n = readlink(ProcName(fd).c_str(), name, sizeof(name));
    struct stat there;
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(name))
      ok = this->Fail(n < 0 ? errno : ENAMETOOLONG);
    else if (lstat((path = std::string(name, static_cast<std::size_t>(n))).c_str(), &there) != 0 ||
      !SameFile(st, there))
      ok = this->Fail(ENOENT); // gone meanwhile
  }
  if (ok && made)
    (void)unlink(path.c_str());
  else if (ok && !writable)
  {
    const int w = open(ProcName(fd).c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0)
      close(w);
    else if (errno != EWOULDBLOCK) // a lease: the file can be written
      ok = this->Fail(errno);
  }
  if (ok && !made)
    this->TargetMode = static_cast<int>(st.st_mode & 07777);
  close(fd);
  return ok;
}

// Locks the new named temporary, which must still be the file under its name; false when another
// process took it first (and removes it).
bool AtomicFile::HoldTemporary()
{
  const int locked = LockWhole(this->File);
  if (locked == EAGAIN || locked == EACCES)
    return false;
  struct stat mine, named;
  return locked != 0 ||
    (fstat(this->File, &mine) == 0 && stat(this->TempName.c_str(), &named) == 0 &&
      SameFile(mine, named));
}

bool AtomicFile::Open(const std::string& target)
{
  this->Discard();
  this->ErrorNumber = 0;
  this->TargetMode = -1;
  if (target.empty())
    return this->Fail(ENOENT);

  std::string path;
  if (!this->Resolve(target, path))
    return false;
  const std::string::size_type slash = path.rfind('/');
  this->Folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty())
    return this->Fail(EISDIR);
  this->TargetName = path;

  RemoveStaleTemporaries(this->Folder);

  // Nobody else may read what replaces a file that they may not read.
  const mode_t mode =
    this->TargetMode >= 0 ? (static_cast<mode_t>(this->TargetMode) & 0777) | S_IWUSR : 0666;
  struct stat st;
  if (UnnamedTemporaries)
  {
    this->File = open(this->Folder.empty() ? "." : this->Folder.c_str(),
      O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // It is linked in place, and written by other libraries, through /proc.
    const std::string proc = ProcName(this->File);
    if (this->File >= 0 && stat(proc.c_str(), &st) == 0)
    {
      this->DataPath = proc;
      (void)LockWhole(this->File); // for the moment it has a name in LinkInPlace
    }
    else if (this->File >= 0)
    {
      close(this->File);
      this->File = -1;
    }
  }
  for (int attempt = 0; this->File < 0 && attempt < 100; ++attempt)
  {
    this->TempName = TemporaryName(this->Folder, base);
    this->File = open(this->TempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (this->File < 0)
    {
      const int error = errno;
      this->TempName.clear();
      if (error != EEXIST)
        return this->Fail(error);
    }
    else if (!this->HoldTemporary())
    {
      close(this->File);
      this->File = -1;
      this->TempName.clear();
    }
    else
      this->DataPath = this->TempName;
  }
  if (this->File < 0)
    return this->Fail(EEXIST);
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

bool AtomicFile::LinkInPlace()
{
  const char* target = this->TargetName.c_str();
  if (!this->TempName.empty())
  {
    // Closed first: a file system that reports write errors only at the close says so here. The
    // copy keeps the temporary locked until it is renamed.
    const int fd = this->File;
    this->File = -1;
    const int held = dup(fd);
    bool ok = close(fd) == 0 || this->Fail(errno);
    ok = ok && (rename(this->TempName.c_str(), target) == 0 || this->Fail(errno));
    if (held >= 0)
      close(held);
    return ok;
  }
  const std::string proc = ProcName(this->File);
  if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (errno != EEXIST)
    return this->Fail(errno);
  // A link cannot replace a file: linked under a temporary name, then renamed over it.
  const std::string base = this->TargetName.substr(this->Folder.size());
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    const std::string name = TemporaryName(this->Folder, base);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
    {
      if (errno == EEXIST)
        continue;
      return this->Fail(errno);
    }
    if (rename(name.c_str(), target) == 0)
      return true;
    const int error = errno;
    unlink(name.c_str());
    return this->Fail(error);
  }
  return this->Fail(EEXIST);
}

bool AtomicFile::Commit()
{
  if (this->File < 0)
    return this->Fail(EBADF);
  if (!this->ErrorNumber && fsync(this->File) != 0)
    this->Fail(errno);
  if (this->TargetMode >= 0)
    (void)fchmod(this->File, static_cast<mode_t>(this->TargetMode));
  if (this->ErrorNumber || !this->LinkInPlace())
  {
    this->Discard();
    return false;
  }
  this->TempName.clear();
  this->Discard();
  SyncFolder(this->Folder);
  return true;
}

void AtomicFile::Discard()
{
  if (this->File >= 0)
    close(this->File);
  this->File = -1;
  if (!this->TempName.empty())
    unlink(this->TempName.c_str());
  this->TempName.clear();
  this->DataPath.clear();
}
