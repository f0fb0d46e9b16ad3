// What a file that replaces another by rename must have of it: owner, group, mode, ACL, extended
// attributes, file flags and project.
#include "AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
constexpr const char* AccessAcl = "system.posix_acl_access";

bool NoAttribute(int error)
{
  return error == ENODATA || error == ENOTSUP;
}

bool StartsWith(const std::string& s, const char* prefix)
{
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// File capabilities and integrity signatures belong to the old content: a write into the file
// drops them too.
bool BelongsToContent(const std::string& name)
{
  return name == "security.capability" || name == "security.ima" || name == "security.evm";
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

bool ReadAttribute(int fd, const std::string& name, std::string& value)
{
  return ReadGrowing(value, [&](char* buffer, std::size_t size) {
    return fgetxattr(fd, name.c_str(), buffer, size);
  });
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Every attribute of an open file that this process sees, with its value.
bool ReadAttributes(int fd, Attributes& attributes)
{
  std::string names;
  if (!ReadGrowing(names, [&](char* buffer, std::size_t size) {
        return flistxattr(fd, buffer, size);
      }))
    return NoAttribute(errno);
  for (std::size_t at = 0; at < names.size();)
  {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value;
    if (ReadAttribute(fd, name, value))
      attributes.emplace_back(name, value);
    else if (errno != ENODATA) // not gone meanwhile
      return false;
  }
  return true;
}

const std::string* Find(const Attributes& attributes, const std::string& name)
{
  for (const auto& a : attributes)
    if (a.first == name)
      return &a.second;
  return nullptr;
}

// File flags that a file's owner sets and that make a difference: no updates of the access time,
// not dumped, synchronous writes, data journalling, no copy on write, compression and the like.
// Immutable and append-only files are not written at all.
constexpr int FlagsThatMatter = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
  FS_NODUMP_FL | FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL |
  FS_DAX_FL;

bool NoFlags(int error)
{
  return error == ENOTTY || error == ENOTSUP || error == EINVAL || error == ENOSYS;
}
}

// Makes the temporary the old file's equal in everything that matters; false where this user
// cannot, and the file is then written into instead.
bool AtomicFile::GiveRights()
{
  // Only a process that sees every attribute can tell that the new file has them all, and
  // trusted.* shows to root alone.
  if (fsetxattr(this->File, "trusted.ruvex", "", 0, XATTR_CREATE) == 0)
    (void)fremovexattr(this->File, "trusted.ruvex");
  else if (!NoAttribute(errno))
    return false;

  struct stat old, mine;
  if (fstat(this->Replaced, &old) != 0 || fstat(this->File, &mine) != 0)
    return false;
  if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
    fchown(this->File, old.st_uid, old.st_gid) != 0)
    return false;

  // The ACL first, or none where the old file has none (not the folder's default one): what the
  // temporary inherited takes room that the other attributes may need.
  std::string acl;
  if (ReadAttribute(this->Replaced, AccessAcl, acl))
  {
    if (fsetxattr(this->File, AccessAcl, acl.data(), acl.size(), 0) != 0)
      return false;
  }
  else if (!NoAttribute(errno) ||
    (fremovexattr(this->File, AccessAcl) != 0 && !NoAttribute(errno)))
    return false;
  // Never setuid or setgid: new content is not what its owner once marked so.
  if (fchmod(this->File, old.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0)
    return false;

  Attributes olds, mines;
  if (!ReadAttributes(this->Replaced, olds))
    return false;
  for (const auto& a : olds)
  {
    if (a.first == AccessAcl || BelongsToContent(a.first))
      continue;
    // Another kind of ACL cannot be told equal.
    if (StartsWith(a.first, "system."))
      return false;
    std::string value;
    if (ReadAttribute(this->File, a.first, value) && value == a.second)
      continue; // a security label that the new file has already
    if (fsetxattr(this->File, a.first.c_str(), a.second.data(), a.second.size(), 0) != 0)
      return false;
  }
  if (!ReadAttributes(this->File, mines))
    return false;
  for (const auto& a : mines)
    if (!Find(olds, a.first) && fremovexattr(this->File, a.first.c_str()) != 0)
      return false;

  int oldFlags = 0, myFlags = 0;
  if (ioctl(this->Replaced, FS_IOC_GETFLAGS, &oldFlags) != 0 && !NoFlags(errno))
    return false;
  if (ioctl(this->File, FS_IOC_GETFLAGS, &myFlags) != 0 && !NoFlags(errno))
    return false;
  if ((oldFlags ^ myFlags) & FlagsThatMatter)
  {
    int wanted = (myFlags & ~FlagsThatMatter) | (oldFlags & FlagsThatMatter);
    if (ioctl(this->File, FS_IOC_SETFLAGS, &wanted) != 0 ||
      ioctl(this->File, FS_IOC_GETFLAGS, &myFlags) != 0 ||
      ((oldFlags ^ myFlags) & FlagsThatMatter))
      return false;
  }

  // The project whose quota it counts to.
  struct fsxattr oldProject = {}, myProject = {};
  if (ioctl(this->Replaced, FS_IOC_FSGETXATTR, &oldProject) != 0)
    return NoFlags(errno);
  if (ioctl(this->File, FS_IOC_FSGETXATTR, &myProject) != 0)
    return false;
  if (myProject.fsx_projid == oldProject.fsx_projid)
    return true;
  myProject.fsx_projid = oldProject.fsx_projid;
  return ioctl(this->File, FS_IOC_FSSETXATTR, &myProject) == 0;
}
