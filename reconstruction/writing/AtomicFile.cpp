#include "AtomicFile.h"

#include "FrameIo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

std::string TemporaryName(const std::string& base)
{
  // Short enough for any file system's longest name whatever the target's name, and cut between
  // two UTF-8 characters (of at most four bytes).
  std::string::size_type n = std::min<std::string::size_type>(base.size(), 100);
  for (int back = 0;
       back < 3 && n < base.size() && (static_cast<unsigned char>(base[n]) & 0xc0) == 0x80; ++back)
    --n;
  return "." + base.substr(0, n) + "." + HostName() + "." + std::to_string(getpid()) + "." +
    RandomPart() + ".tmp";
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

// 0 for a regular file, with its status; else why not.
int RegularFileError(int fd, struct stat& st)
{
  if (fstat(fd, &st) != 0)
    return errno;
  return S_ISREG(st.st_mode) ? 0 : NotRegularError(st.st_mode);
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

// The last part of a temporary name: random letters, or the counter of earlier versions.
bool IsTemporaryPart(const std::string& s)
{
  if (s.empty() || s.size() > 16)
    return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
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
  if (dot == std::string::npos || !IsTemporaryPart(rest.substr(dot + 1)))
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

void RemoveStale(int folder)
{
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir)
  {
    if (fd >= 0)
      close(fd);
    return;
  }
  const std::string host = HostName();
  const pid_t self = getpid();
  while (const dirent* entry = readdir(dir))
  {
    const pid_t owner = TemporaryOwner(entry->d_name, host);
    if (!owner || owner == self || kill(owner, 0) == 0 || errno != ESRCH)
      continue;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != geteuid())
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

void SyncFolder(int folder)
{
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0)
  {
    (void)fsync(fd);
    close(fd);
  }
}

void CloseHeld(int& fd)
{
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// The part of a name up to its last slash, that slash included.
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
    case AclNotKept:
      return "its access control list (ACL) cannot be given to the new file";
    case AttributesNotKept:
      return "its extended attributes cannot be given to the new file";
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
  bool writable = false, made = false;
  if (fd < 0 && link)
  {
    // A link to a file that is not there yet: the kernel makes it where a plain write would, and
    // that empty file goes again at once.
    fd = open(target.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
      return this->Fail(errno);
    writable = true;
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
  else if (ok && !writable)
  {
    const int w = open(ProcName(fd).c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0)
      close(w);
    else if (errno != EWOULDBLOCK) // a lease: the file can be written
      ok = this->Fail(errno);
  }
  if (ok && !made)
    this->Replaced = fd; // its rights go to the new file
  else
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
    (fstat(this->File, &mine) == 0 &&
      fstatat(this->FolderFd, this->TempName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(mine, named));
}

bool AtomicFile::Open(const std::string& target)
{
  this->Discard();
  this->ErrorNumber = 0;
  this->Detail.clear();
  this->TargetName.clear();
  if (target.empty())
    return this->Fail(ENOENT);
  if (!this->Resolve(target))
  {
    this->Discard();
    return false;
  }

  RemoveStale(this->FolderFd);

  // Private until Commit gives it the rights of the file it replaces; a new file is made as a
  // plain write makes it (the umask, or the folder's default ACL).
  mode_t mode = 0666;
  struct stat st;
  if (this->Replaced >= 0 && fstat(this->Replaced, &st) == 0)
    mode = (st.st_mode & S_IRWXU) | S_IWUSR;
  else if (this->Replaced >= 0)
    mode = S_IRUSR | S_IWUSR;
  if (UnnamedTemporaries)
  {
    this->File = openat(this->FolderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // It is linked in place, and written by other libraries, through /proc.
    if (this->File >= 0 && stat(ProcName(this->File).c_str(), &st) == 0)
      (void)LockWhole(this->File); // for the moment it has a name in LinkInPlace
    else
      CloseHeld(this->File);
  }
  for (int attempt = 0; this->File < 0 && attempt < 100; ++attempt)
  {
    this->TempName = TemporaryName(this->Base);
    this->File = openat(this->FolderFd, this->TempName.c_str(),
      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (this->File < 0)
    {
      const int error = errno;
      this->TempName.clear();
      if (error != EEXIST)
      {
        this->Fail(error);
        this->Discard();
        return false;
      }
    }
    else if (!this->HoldTemporary())
    {
      CloseHeld(this->File);
      this->TempName.clear();
    }
  }
  if (this->File < 0)
  {
    this->Fail(EEXIST);
    this->Discard();
    return false;
  }
  // Written by name within the folder held here, through /proc where it is there.
  const std::string proc = ProcName(this->File);
  this->DataPath = stat(proc.c_str(), &st) == 0 ? proc : this->Folder + this->TempName;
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
  const char* base = this->Base.c_str();
  if (!this->TempName.empty())
  {
    // Closed first: a file system that reports write errors only at the close says so here. The
    // copy keeps the temporary locked until it is renamed.
    const int fd = this->File;
    this->File = -1;
    const int held = dup(fd);
    bool ok = close(fd) == 0 || this->Fail(errno);
    ok = ok &&
      (renameat(this->FolderFd, this->TempName.c_str(), this->FolderFd, base) == 0 ||
        this->Fail(errno));
    if (held >= 0)
      close(held);
    return ok;
  }
  const std::string proc = ProcName(this->File);
  if (linkat(AT_FDCWD, proc.c_str(), this->FolderFd, base, AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (errno != EEXIST)
    return this->Fail(errno);
  // A link cannot replace a file: linked under a temporary name, then renamed over it.
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    const std::string name = TemporaryName(this->Base);
    if (linkat(AT_FDCWD, proc.c_str(), this->FolderFd, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
    {
      if (errno == EEXIST)
        continue;
      return this->Fail(errno);
    }
    if (renameat(this->FolderFd, name.c_str(), this->FolderFd, base) == 0)
      return true;
    const int error = errno;
    unlinkat(this->FolderFd, name.c_str(), 0);
    return this->Fail(error);
  }
  return this->Fail(EEXIST);
}

bool AtomicFile::Commit()
{
  if (this->File < 0)
    return this->Fail(EBADF);
  if (!this->ErrorNumber)
    this->KeepRights();
  if (!this->ErrorNumber && fsync(this->File) != 0)
    this->Fail(errno);
  if (this->ErrorNumber || !this->LinkInPlace())
  {
    this->Discard();
    return false;
  }
  this->TempName.clear();
  SyncFolder(this->FolderFd);
  this->Discard();
  return true;
}

void AtomicFile::Discard()
{
  CloseHeld(this->File);
  if (!this->TempName.empty())
    unlinkat(this->FolderFd, this->TempName.c_str(), 0);
  this->TempName.clear();
  this->DataPath.clear();
  CloseHeld(this->FolderFd);
  CloseHeld(this->Replaced);
}

// The rights of the file replaced, given to the new one before it takes the name.
namespace
{
constexpr const char* AccessAcl = "system.posix_acl_access";

bool NoAttribute(int error)
{
  return error == ENODATA || error == ENOTSUP;
}

// Fills value through call(buffer, size), a getxattr-like call: asked first for the size, then
// again while the value outgrows the buffer. False, with errno, when call fails.
template <typename Call>
bool ReadGrowing(std::string& value, const Call& call)
{
  for (int attempt = 0; attempt < 8; ++attempt)
  {
    const ssize_t size = call(nullptr, 0);
    if (size < 0)
      return false;
    value.resize(static_cast<std::size_t>(size) + 1);
    const ssize_t n = call(&value[0], value.size());
    if (n >= 0)
    {
      value.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE)
      return false;
  }
  errno = ERANGE; // growing all the time
  return false;
}

// The value of an attribute of the file at path, or of fd when path is empty; false, with errno,
// when it has none or it cannot be read.
bool ReadAttribute(const std::string& path, int fd, const char* name, std::string& value)
{
  return ReadGrowing(value, [&](char* buffer, std::size_t size) {
    return path.empty() ? fgetxattr(fd, name, buffer, size) : getxattr(path.c_str(), name, buffer, size);
  });
}

// The names of the attributes of the file at path, each ended by a zero.
bool ListAttributes(const std::string& path, std::string& names)
{
  return ReadGrowing(names, [&](char* buffer, std::size_t size) {
    return listxattr(path.c_str(), buffer, size);
  });
}

bool StartsWith(const std::string& s, const char* prefix)
{
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// An ACL as the kernel stores it in its attribute.
struct AclEntry
{
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};

bool ParseAcl(const std::string& value, std::vector<AclEntry>& entries)
{
  const std::size_t header = sizeof(posix_acl_xattr_header);
  const std::size_t size = sizeof(posix_acl_xattr_entry);
  std::uint32_t version = 0;
  if (value.size() < header || (value.size() - header) % size != 0)
    return false;
  std::memcpy(&version, value.data(), sizeof version);
  if (le32toh(version) != POSIX_ACL_XATTR_VERSION)
    return false;
  int owner = 0, group = 0, other = 0;
  for (std::size_t at = header; at < value.size(); at += size)
  {
    posix_acl_xattr_entry raw;
    std::memcpy(&raw, value.data() + at, size);
    const AclEntry e = { le16toh(raw.e_tag), le16toh(raw.e_perm), le32toh(raw.e_id) };
    owner += e.tag == ACL_USER_OBJ;
    group += e.tag == ACL_GROUP_OBJ;
    other += e.tag == ACL_OTHER;
    entries.push_back(e);
  }
  return owner == 1 && group == 1 && other == 1;
}

std::string AclValue(const std::vector<AclEntry>& entries)
{
  posix_acl_xattr_header header = { htole32(POSIX_ACL_XATTR_VERSION) };
  std::string value(reinterpret_cast<const char*>(&header), sizeof header);
  for (const AclEntry& e : entries)
  {
    const posix_acl_xattr_entry raw = { htole16(e.tag), htole16(e.perm), htole32(e.id) };
    value.append(reinterpret_cast<const char*>(&raw), sizeof raw);
  }
  return value;
}
}

// User and trusted attributes, and the security label that decides who may read the file; not
// file capabilities or integrity signatures, which belong to the old content.
bool AtomicFile::KeepAttributes(const std::string& source)
{
  std::string names;
  if (!ListAttributes(source, names))
    return NoAttribute(errno) || this->Fail(AttributesNotKept, Describe(errno));
  for (std::size_t at = 0; at < names.size();)
  {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    const bool label = name == "security.selinux" || name == "security.SMACK64";
    if (!label && !StartsWith(name, "user.") && !StartsWith(name, "trusted."))
      continue;
    std::string value, mine;
    if (!ReadAttribute(source, -1, name.c_str(), value))
    {
      if (errno == ENODATA) // gone meanwhile
        continue;
      return this->Fail(AttributesNotKept, name + ": " + Describe(errno));
    }
    if (label && ReadAttribute(std::string(), this->File, name.c_str(), mine) && mine == value)
      continue;
    if (fsetxattr(this->File, name.c_str(), value.data(), value.size(), 0) != 0)
      return this->Fail(AttributesNotKept, name + ": " + Describe(errno));
  }
  return true;
}

bool AtomicFile::KeepRights()
{
  // The file now under the target's name, else the one that Open found; none: a new file, as
  // it was made.
  struct stat old;
  const int named =
    openat(this->FolderFd, this->Base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  int from = -1;
  if (named >= 0 && fstat(named, &old) == 0 && S_ISREG(old.st_mode))
    from = named;
  else if (this->Replaced >= 0 && fstat(this->Replaced, &old) == 0)
    from = this->Replaced;
  const std::string source = from >= 0 ? ProcName(from) : std::string();
  bool ok = from < 0 || this->KeepAttributes(source);

  std::string value;
  std::vector<AclEntry> acl;
  if (ok && from >= 0)
  {
    if (ReadAttribute(source, -1, AccessAcl, value))
      ok = ParseAcl(value, acl) || this->Fail(AclNotKept, Describe(EINVAL));
    else if (!NoAttribute(errno))
      ok = this->Fail(AclNotKept, Describe(errno));
  }
  struct stat mine;
  ok = ok && (fstat(this->File, &mine) == 0 || this->Fail(errno));
  if (named >= 0)
    close(named);
  if (!ok || from < 0)
    return ok;

  // Owner and group where this user may set them.
  bool keepOwner = mine.st_uid == old.st_uid;
  bool keepGroup = mine.st_gid == old.st_gid;
  if (!keepOwner || !keepGroup)
  {
    if (fchown(this->File, old.st_uid, old.st_gid) == 0)
      keepOwner = keepGroup = true;
    else if (!keepGroup && fchown(this->File, static_cast<uid_t>(-1), old.st_gid) == 0)
      keepGroup = true;
  }

  // What is not kept narrows access. The old owner, now among the others or a group, gets no
  // more than it had; the users that leave the file's group, and those that join it, get only
  // what they had before both as members and as others (and as members of a named group).
  unsigned owner = (old.st_mode >> 6) & 7, group = (old.st_mode >> 3) & 7, other = old.st_mode & 7;
  unsigned mask = 7, namedGroups = 7;
  bool masked = false;
  for (const AclEntry& e : acl)
  {
    const unsigned perm = e.perm & 7u;
    if (e.tag == ACL_USER_OBJ)
      owner = perm;
    else if (e.tag == ACL_GROUP_OBJ)
      group = perm;
    else if (e.tag == ACL_OTHER)
      other = perm;
    else if (e.tag == ACL_MASK)
    {
      mask = perm;
      masked = true;
    }
    else if (e.tag == ACL_GROUP)
      namedGroups &= perm;
  }
  if (!keepOwner)
  {
    group &= owner;
    other &= owner;
    mask &= owner;
  }
  if (!keepGroup)
  {
    const unsigned both = group & other;
    group = both & namedGroups;
    other = both & mask;
  }

  // The ACL, or none where the old file had none (not the folder's default one).
  if (!acl.empty())
  {
    for (AclEntry& e : acl)
      if (e.tag == ACL_USER_OBJ)
        e.perm = static_cast<std::uint16_t>(owner);
      else if (e.tag == ACL_GROUP_OBJ)
        e.perm = static_cast<std::uint16_t>(group);
      else if (e.tag == ACL_OTHER)
        e.perm = static_cast<std::uint16_t>(other);
      else if (e.tag == ACL_MASK)
        e.perm = static_cast<std::uint16_t>(mask);
    value = AclValue(acl);
    if (fsetxattr(this->File, AccessAcl, value.data(), value.size(), 0) != 0)
      return this->Fail(AclNotKept, Describe(errno));
  }
  else if (fremovexattr(this->File, AccessAcl) != 0 && !NoAttribute(errno))
    return this->Fail(AclNotKept, Describe(errno));

  // Never setuid or setgid: new content is not what its owner once marked so.
  const mode_t mode =
    (old.st_mode & S_ISVTX) | (owner << 6) | ((masked ? mask : group) << 3) | other;
  return fchmod(this->File, mode) == 0 || this->Fail(errno);
}
