#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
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
  // Short enough for any file system's longest name whatever the target's name.
  return folder + "." + base.substr(0, 100) + "." + HostName() + "." + std::to_string(getpid()) +
    "." + std::to_string(++counter) + ".tmp";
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

std::string AtomicFile::Reason() const
{
  char buffer[256];
  return strerror_r(this->ErrorNumber, buffer, sizeof(buffer));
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
  const std::string host = HostName();
  const pid_t self = getpid();
  while (const dirent* entry = readdir(dir))
  {
    const pid_t owner = TemporaryOwner(entry->d_name, host);
    if (!owner || owner == self || kill(owner, 0) == 0 || errno != ESRCH)
      continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      (void)unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

bool AtomicFile::Open(const std::string& target)
{
  this->Discard();
  this->ErrorNumber = 0;
  this->TargetMode = -1;
  if (target.empty())
    return this->Fail(ENOENT);

  // Follow the links to the file they point to, which need not exist yet.
  std::string path = target;
  struct stat st;
  for (int depth = 0; lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++depth)
  {
    std::string link(static_cast<std::size_t>(st.st_size) + 256, '\0');
    const ssize_t n = readlink(path.c_str(), &link[0], link.size());
    if (depth >= 40 || n <= 0 || static_cast<std::size_t>(n) >= link.size())
      return this->Fail(ELOOP);
    link.resize(static_cast<std::size_t>(n));
    const std::string::size_type slash = path.rfind('/');
    path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
  }
  const std::string::size_type slash = path.rfind('/');
  this->Folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty())
    return this->Fail(EISDIR);
  if (stat(path.c_str(), &st) == 0)
  {
    if (S_ISDIR(st.st_mode))
      return this->Fail(EISDIR);
    if (S_ISREG(st.st_mode))
      this->TargetMode = static_cast<int>(st.st_mode & 07777);
  }
  this->TargetName = path;

  RemoveStaleTemporaries(this->Folder);

  if (UnnamedTemporaries)
  {
    this->File = open(this->Folder.empty() ? "." : this->Folder.c_str(),
      O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // It is linked in place, and written by other libraries, through /proc.
    const std::string proc = "/proc/self/fd/" + std::to_string(this->File);
    if (this->File >= 0 && stat(proc.c_str(), &st) == 0)
      this->DataPath = proc;
    else if (this->File >= 0)
    {
      close(this->File);
      this->File = -1;
    }
  }
  for (int attempt = 0; this->File < 0 && attempt < 100; ++attempt)
  {
    this->TempName = TemporaryName(this->Folder, base);
    this->File = open(this->TempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (this->File < 0)
    {
      const int error = errno;
      this->TempName.clear();
      if (error != EEXIST)
        return this->Fail(error);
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
    // Closed first: a file system that reports write errors only at the close says so here.
    const int fd = this->File;
    this->File = -1;
    if (close(fd) != 0)
      return this->Fail(errno);
    return rename(this->TempName.c_str(), target) == 0 || this->Fail(errno);
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(this->File);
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
