// AtomicFile: the rights of the file replaced go to the new one before it takes the name.
#include "AtomicFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
constexpr const char* AccessAcl = "system.posix_acl_access";

bool NoAttribute(int error)
{
  return error == ENODATA || error == ENOTSUP;
}

std::string SystemText(int error)
{
  char buffer[256];
  return strerror_r(error, buffer, sizeof(buffer));
}

// The value of an attribute of the file at path, or of fd when path is empty; false, with errno,
// when it has none or it cannot be read.
bool ReadAttribute(const std::string& path, int fd, const char* name, std::string& value)
{
  for (int attempt = 0; attempt < 8; ++attempt)
  {
    const ssize_t size = path.empty() ? fgetxattr(fd, name, nullptr, 0)
                                      : getxattr(path.c_str(), name, nullptr, 0);
    if (size < 0)
      return false;
    value.resize(static_cast<std::size_t>(size) + 1);
    const ssize_t n = path.empty() ? fgetxattr(fd, name, &value[0], value.size())
                                   : getxattr(path.c_str(), name, &value[0], value.size());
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

// The names of the attributes of the file at path, each ended by a zero.
bool ListAttributes(const std::string& path, std::string& names)
{
  for (int attempt = 0; attempt < 8; ++attempt)
  {
    const ssize_t size = listxattr(path.c_str(), nullptr, 0);
    if (size < 0)
      return false;
    names.resize(static_cast<std::size_t>(size) + 1);
    const ssize_t n = listxattr(path.c_str(), &names[0], names.size());
    if (n >= 0)
    {
      names.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE)
      return false;
  }
  errno = ERANGE;
  return false;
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
    return NoAttribute(errno) || this->Fail(AttributesNotKept, SystemText(errno));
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
      return this->Fail(AttributesNotKept, name + ": " + SystemText(errno));
    }
    if (label && ReadAttribute(std::string(), this->File, name.c_str(), mine) && mine == value)
      continue;
    if (fsetxattr(this->File, name.c_str(), value.data(), value.size(), 0) != 0)
      return this->Fail(AttributesNotKept, name + ": " + SystemText(errno));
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
      ok = ParseAcl(value, acl) || this->Fail(AclNotKept, SystemText(EINVAL));
    else if (!NoAttribute(errno))
      ok = this->Fail(AclNotKept, SystemText(errno));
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
      return this->Fail(AclNotKept, SystemText(errno));
  }
  else if (fremovexattr(this->File, AccessAcl) != 0 && !NoAttribute(errno))
    return this->Fail(AclNotKept, SystemText(errno));

  // Never setuid or setgid: new content is not what its owner once marked so.
  const mode_t mode =
    (old.st_mode & S_ISVTX) | (owner << 6) | ((masked ? mask : group) << 3) | other;
  return fchmod(this->File, mode) == 0 || this->Fail(errno);
}
