// What a file that replaces another by rename must have of it (owner, group, mode, ACL, extended
// attributes, file flags and project), who may read the copy of a file's old content, and who may
// have made it.
#include "AtomicFile.h"
#include "AtomicFileParts.h"
#include "UserAccount.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>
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

// An access ACL as the kernel stores it: a version word, then entries of a tag, the rights and an
// id (little-endian).
enum AclTag : std::uint16_t
{
  UserObj = 0x01,
  NamedUser = 0x02,
  GroupObj = 0x04,
  NamedGroup = 0x08,
  Mask = 0x10,
  Other = 0x20
};
constexpr std::uint32_t AclVersion = 2, NoId = 0xffffffffu;

void PutWord(std::string& out, std::uint32_t value, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t WordAt(const std::string& in, std::size_t at, int bytes)
{
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(in[at + i]);
  return value;
}

void PutEntry(std::string& acl, std::uint16_t tag, unsigned rights, std::uint32_t id)
{
  PutWord(acl, tag, 2);
  PutWord(acl, rights, 2);
  PutWord(acl, id, 4);
}

constexpr unsigned Read = 4, Write = 2;

// What a file's mode and access ACL give: the rights of its owner, its group, its named users
// and groups and everyone else, and the mask that the rights of all but the owner and everyone
// else pass through (7 without an ACL).
struct Rights
{
  unsigned owner = 0, group = 0, other = 0, mask = 7;
  std::map<std::uint32_t, unsigned> users, groups;
};

// False where the file's ACL cannot be read.
bool RightsOf(int fd, const struct stat& st, Rights& rights)
{
  rights = Rights();
  rights.owner = (st.st_mode >> 6) & 7;
  rights.group = (st.st_mode >> 3) & 7;
  rights.other = st.st_mode & 7;
  std::string acl;
  if (!ReadAttribute(fd, AccessAcl, acl))
    return NoAttribute(errno);
  if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || WordAt(acl, 0, 4) != AclVersion)
    return false;
  for (std::size_t at = 4; at < acl.size(); at += 8)
  {
    const unsigned tag = WordAt(acl, at, 2), perm = WordAt(acl, at + 2, 2) & 7;
    const std::uint32_t id = WordAt(acl, at + 4, 4);
    if (tag == GroupObj)
      rights.group = perm;
    else if (tag == Mask)
      rights.mask = perm;
    else if (tag == NamedUser)
      rights.users[id] = perm;
    else if (tag == NamedGroup)
      rights.groups[id] = perm;
  }
  return true;
}
}

// Makes the temporary the old file's equal in everything that this user can see of it; false
// where this user cannot, and the file is then written into instead. Attributes that it cannot
// list (trusted.* for anyone but root) it cannot carry.
bool AtomicFile::GiveRights()
{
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

bool AtomicFileParts::MayWrite(uid_t user, int file)
{
  struct stat st;
  Rights rights;
  if (fstat(file, &st) != 0 || !RightsOf(file, st, rights))
    return false;
  if (user == st.st_uid)
    return rights.owner & Write;
  if (rights.users.count(user))
    return rights.users[user] & rights.mask & Write;
  // The groups: those of the user's that the file names decide; none, everyone else's rights.
  // Where the user's groups are not known, only rights that every group has tell.
  std::map<std::uint32_t, unsigned> groups = rights.groups;
  groups[st.st_gid] = rights.group;
  UserAccount account;
  const bool known = UserAccount::Find(user, account);
  const std::vector<gid_t> itsGroups = known ? account.Groups() : std::vector<gid_t>();
  bool member = false, groupMay = false, allGroupsMay = true;
  for (const auto& g : groups)
  {
    const bool may = g.second & rights.mask & Write;
    allGroupsMay = allGroupsMay && may;
    if (std::find(itsGroups.begin(), itsGroups.end(), g.first) != itsGroups.end())
    {
      member = true;
      groupMay = groupMay || may;
    }
  }
  if (!known)
    return allGroupsMay && (rights.other & Write);
  return member ? groupMay : (rights.other & Write) != 0;
}

// Lets those read the copy of the old content who may read the file, as far as its owner (this
// user) may grant it: the file's owner, its named users and groups, its group and everyone else
// get read access to the copy as the file's mode and ACL give them read access to the file. A
// file system without ACLs gets the mode alone; where the file's ACL cannot be read, the copy
// stays this user's alone.
void AtomicFile::ShareCopy(int copy)
{
  struct stat old, mine;
  Rights rights;
  if (fstat(this->Replaced, &old) != 0 || fstat(copy, &mine) != 0 ||
    !RightsOf(this->Replaced, old, rights))
    return;
  std::map<std::uint32_t, unsigned>& users = rights.users;
  std::map<std::uint32_t, unsigned>& groups = rights.groups;
  // Read rights alone, as the file's mask lets them through; the owner of the copy keeps its own.
  for (auto* named : { &users, &groups })
    for (auto& entry : *named)
      entry.second &= rights.mask & Read;
  users.erase(mine.st_uid);
  users.erase(old.st_uid);
  if (old.st_uid != mine.st_uid)
    users[old.st_uid] = rights.owner & Read;
  const unsigned groupRights = rights.group & rights.mask & Read, otherRights = rights.other & Read;
  // The copy's group: the file's, or one whose members read the file as its ACL names them, or
  // else as everyone else.
  unsigned copyGroup = otherRights;
  if (old.st_gid == mine.st_gid)
    copyGroup = groupRights;
  else
  {
    groups[old.st_gid] = groupRights;
    if (groups.count(mine.st_gid))
      copyGroup = groups[mine.st_gid];
  }
  groups.erase(mine.st_gid);

  // The copy may have taken its folder's default ACL: that goes before its mode is set, which
  // would open the mask to the default's named users and groups.
  const mode_t plain = S_IRUSR | S_IWUSR | (copyGroup << 3) | otherRights;
  const auto modeAlone = [&] {
    if (fremovexattr(copy, AccessAcl) == 0 || NoAttribute(errno))
      (void)fchmod(copy, plain);
  };
  if (users.empty() && groups.empty())
  {
    modeAlone();
    return;
  }
  std::string value;
  PutWord(value, AclVersion, 4);
  PutEntry(value, UserObj, 6, NoId);
  unsigned groupClass = copyGroup;
  for (const auto& u : users)
  {
    PutEntry(value, NamedUser, u.second, u.first);
    groupClass |= u.second;
  }
  PutEntry(value, GroupObj, copyGroup, NoId);
  for (const auto& g : groups)
  {
    PutEntry(value, NamedGroup, g.second, g.first);
    groupClass |= g.second;
  }
  PutEntry(value, Mask, groupClass, NoId);
  PutEntry(value, Other, otherRights, NoId);
  if (fsetxattr(copy, AccessAcl, value.data(), value.size(), 0) != 0)
    modeAlone();
}
