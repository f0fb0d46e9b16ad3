// The copies of a file's old content that saves into the file keep until it holds the new one:
// what each records, which of them a cut file names, which go once a save completes; and this
// user's own folders that hold them where the file's folder may not be written (the cache folder
// and the private temporary folder).
#include "AtomicFile.h"
#include "AtomicFileParts.h"
#include "UserAccount.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace AtomicFileParts;

namespace
{
// The folder of this user's cached files: $XDG_CACHE_HOME, else ~/.cache.
std::string CacheHome()
{
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/')
    return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/')
    return std::string(home) + "/.cache";
  UserAccount account;
  if (UserAccount::Find(geteuid(), account) && account.Home[0] == '/')
    return account.Home + "/.cache";
  return std::string();
}

// This program's folder in the cache folder, with a slash; empty without a cache folder.
std::string CacheFolder()
{
  const std::string home = CacheHome();
  return home.empty() ? home : home + "/ruvex/";
}

// The system's temporary folder ($TMPDIR, else /tmp), with a slash.
std::string TemporaryRoot()
{
  const char* tmp = std::getenv("TMPDIR");
  std::string name = tmp && tmp[0] == '/' ? tmp : "/tmp";
  while (name.size() > 1 && name.back() == '/')
    name.pop_back();
  return name == "/" ? name : name + "/";
}

// The name of this user's private folder there: for a user without a usable cache folder.
std::string PrivateName()
{
  return "ruvex-" + std::to_string(geteuid());
}

std::string PrivateFolder()
{
  return TemporaryRoot() + PrivateName() + "/";
}

// Opens (and, where make is true, makes, 0700, where it is not there) a folder for this user's
// files: it must be a folder and not a link, be this user's, and let nobody else write in it
// (nor, where private, read it). The descriptor, or -1 with the reason in why.
int OwnFolder(const std::string& name, bool isPrivate, std::string& why, bool make = true)
{
  // Without the closing slash, which would have the link at the name followed.
  const std::string path = FolderText(name);
  if (make)
    (void)mkdir(path.c_str(), 0700);
  const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
  {
    const int error = fd < 0 ? errno : ENOTDIR;
    if (fd >= 0)
      close(fd);
    why = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? "it is a symbolic link"
                                                                : AtomicFile::Describe(error);
    return -1;
  }
  if (st.st_uid != geteuid() ||
    (st.st_mode & (isPrivate ? mode_t(077) : mode_t(S_IWGRP | S_IWOTH))))
  {
    close(fd);
    why = isPrivate ? "it is not yours alone" : "others may write in it";
    return -1;
  }
  return fd;
}

// A folder of this user's at path (no link), closed to others: made so where it is not. The
// descriptor, or -1.
int PrivateFolderAt(const std::string& path)
{
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
    ((st.st_mode & 07777) == 0700 || fchmod(fd, 0700) == 0))
    return fd;
  if (fd >= 0)
    close(fd);
  return -1;
}

// This user's folders "ruvex-UID-XXXXXX" in the temporary folder, made where the private folder's
// name was taken by another: their full names, with a slash.
std::vector<std::string> FreshPrivateFolders()
{
  std::vector<std::string> found;
  const std::string root = TemporaryRoot(), prefix = PrivateName() + "-";
  const int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? Listing(fd) : nullptr;
  if (fd >= 0)
    close(fd);
  if (!dir)
    return found;
  while (const dirent* entry = readdir(dir))
  {
    const std::string name = entry->d_name;
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      found.push_back(root + name + "/");
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

// This user's folder for saves of files whose folder it may not write, where its cache folder
// cannot serve: the private folder, made 0700 and kept so; where that name is taken by another
// user or is no folder of this user's, a folder of its own that nobody can foresee the name of
// (one made so before, else a new one). The descriptor and its name, with a slash; -1 with why.
int PrivateFolderForSaves(std::string& name, std::string& why)
{
  name = PrivateFolder();
  const int made = mkdir(FolderText(name).c_str(), 0700) == 0 ? 0 : errno;
  int fd = PrivateFolderAt(FolderText(name));
  if (fd >= 0)
    return fd;
  if (made != EEXIST)
  {
    // The temporary folder itself cannot hold one.
    why = AtomicFile::Describe(made ? made : errno);
    return -1;
  }
  for (const std::string& fresh : FreshPrivateFolders())
    if ((fd = PrivateFolderAt(FolderText(fresh))) >= 0)
    {
      name = fresh;
      return fd;
    }
  std::string fresh = TemporaryRoot() + PrivateName() + "-XXXXXX";
  if (mkdtemp(&fresh[0]) && (fd = PrivateFolderAt(fresh)) >= 0)
  {
    name = fresh + "/";
    return fd;
  }
  why = std::string("it is not yours alone, and no folder of your own can be made beside it: ") +
    std::strerror(errno);
  return -1;
}

// This user's own folders where copies of old content may wait, as KeptCopies looks at them: the
// cache folder and the private folders that are this user's and closed to others.
std::vector<std::pair<std::string, int>> OwnCopyFolders()
{
  std::vector<std::pair<std::string, bool>> places = { { CacheFolder(), false },
    { PrivateFolder(), true } };
  for (const std::string& fresh : FreshPrivateFolders())
    places.emplace_back(fresh, true);
  std::vector<std::pair<std::string, int>> open;
  for (const auto& place : places)
  {
    std::string why;
    const int fd = place.first.empty() ? -1 : OwnFolder(place.first, place.second, why, false);
    if (fd >= 0)
      open.emplace_back(place.first, fd);
  }
  return open;
}

// A copy's record: the file, the save ("-" where it is known by nothing) and its state.
struct Record
{
  std::string file, save, state;
};

std::string SaveText(const std::string& mark)
{
  return mark.empty() ? "-" : mark;
}

// The record of the copy `name` (of status st) in folder; false where it has none that this user
// may read, or the name no longer holds that file.
bool RecordOf(int folder, const char* name, const struct stat& st, Record& record)
{
  const int copy = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (copy < 0)
    return false;
  struct stat opened;
  char text[128];
  ssize_t n = -1;
  if (fstat(copy, &opened) == 0 && SameFile(st, opened))
    n = fgetxattr(copy, CopyOfAttribute, text, sizeof text);
  close(copy);
  if (n < 0)
    return false;
  const std::string value(text, static_cast<std::size_t>(n));
  const std::string::size_type a = value.find(' '), b = value.find(' ', a + 1);
  record.file = value.substr(0, a);
  record.save = a == std::string::npos ? "" : value.substr(a + 1, b - a - 1);
  record.state = b == std::string::npos ? "" : value.substr(b + 1);
  return true;
}

// Calls each(name, status, record) for every copy of base's old content in the held folder.
template <typename Each>
void ForEachCopy(int folder, const std::string& base, const Each& each)
{
  DIR* dir = Listing(folder);
  if (!dir)
    return;
  const int fd = dirfd(dir);
  const std::string part = NamePart(base);
  while (const dirent* entry = readdir(dir))
  {
    std::string itsBase, host;
    long long pid = 0;
    struct stat st;
    Record record;
    if (OwnNameParts(entry->d_name, ".old", itsBase, host, pid) && itsBase == part &&
      fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      RecordOf(fd, entry->d_name, st, record))
      each(fd, entry->d_name, st, record);
  }
  closedir(dir);
}
}

std::string AtomicFileParts::CopyRecord(const struct stat& file)
{
  return std::to_string(static_cast<unsigned long long>(file.st_dev)) + ":" +
    std::to_string(static_cast<unsigned long long>(file.st_ino));
}

bool AtomicFileParts::CouldHaveWritten(const struct stat& st, int file, const struct stat& found)
{
  return st.st_uid == 0 || st.st_uid == geteuid() || st.st_uid == found.st_uid ||
    MayWrite(st.st_uid, file);
}

void AtomicFile::SetContentMark(const std::string& mark)
{
  const bool plain = mark.size() <= 64 &&
    mark.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
      std::string::npos;
  this->Mark = plain ? mark : std::string();
}

// Records in the copy how far its save got; the file being written is on the disk before the
// file changes.
void AtomicFile::MarkCopy(int copy, const char* state)
{
  if (copy < 0)
    return;
  const std::string record = CopyRecord(this->Found) + " " + SaveText(this->Mark) + " " + state;
  if (fsetxattr(copy, CopyOfAttribute, record.data(), record.size(), 0) == 0 &&
    std::strcmp(state, CopyWriting) == 0)
    (void)fsync(copy);
}

// Copies the old content to a new file beside the target, or in the folder of the temporary where
// that is elsewhere, flushed and under its own name (".name.host.pid.random.old"), before the
// target changes; those who may read the file may read the copy.
bool AtomicFile::KeepCopy(off_t size, int& copy, std::string& name)
{
  const int folder = this->TemporaryFolder();
  const std::string where = "while its old content was copied to " +
    (this->TemporaryFolderName().empty() ? std::string("the working folder")
                                         : this->TemporaryFolderName());
  std::string temp;
  const int fd = MakeTemporary(folder, this->Base, 0600, temp);
  if (fd < 0)
    return this->Fail(errno, where);
  // Which file and which save it is the copy of: where the file system keeps no such record, no
  // cut file names it.
  this->MarkCopy(fd, CopyKept);
  name = OwnName(this->Base, ".old");
  int error = CopyBytes(this->Replaced, 0, fd, 0, size);
  if (!error)
    this->ShareCopy(fd);
  if (!error && fsync(fd) != 0)
    error = errno;
  if (!error)
    error = temp.empty() ? LinkUnnamed(fd, folder, name)
                         : renameat(folder, temp.c_str(), folder, name.c_str()) == 0 ? 0 : errno;
  if (error)
  {
    if (!temp.empty())
      (void)unlinkat(folder, temp.c_str(), 0);
    close(fd);
    return this->Fail(error, where);
  }
  SyncFolder(folder);
  copy = fd;
  return true;
}

// Once the name holds the new content: the copies of the file found at Open that earlier saves
// left where they completed or never began to write it (their records say so), beside the file
// and in this save's own folder, go. This save holds the file: no other save of it is under way.
// A copy of a save that was cut while it wrote stays, as does one that records nothing.
void AtomicFile::RemoveStaleCopies()
{
  const std::string file = CopyRecord(this->Found);
  const auto remove = [&](int folder, const char* name, const struct stat& st, const Record& r) {
    if (r.file == file && (r.state == CopyKept || r.state == CopyWritten) &&
      CouldHaveWritten(st, this->Replaced, this->Found))
      (void)unlinkat(folder, name, 0);
  };
  ForEachCopy(this->FolderFd, this->Base, remove);
  if (this->CacheFd >= 0)
    ForEachCopy(this->CacheFd, this->Base, remove);
}

std::vector<std::string> AtomicFile::KeptCopies(
  const std::string& target, const std::string& save, int opened)
{
  struct Copy
  {
    std::string name;
    timespec time;
  };
  std::vector<Copy> copies;
  std::string base, named;
  int folder = -1;
  if (target.empty() || Locate(target, folder, base, named) != 0)
    return {};
  const int file = opened >= 0 ? dup(opened) :
    openat(folder, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat found;
  if (file < 0 || fstat(file, &found) != 0 || !S_ISREG(found.st_mode))
  {
    if (file >= 0)
      close(file);
    close(folder);
    return {};
  }
  // Only the copies of this file that the save which wrote `save` kept and that it was cut
  // while writing; beside the file, only those of a user who could have written it.
  const std::string record = CopyRecord(found), saveText = SaveText(save);
  const auto look = [&](int at, const std::string& prefix, bool beside) {
    ForEachCopy(at, base, [&](int, const char* name, const struct stat& st, const Record& r) {
      if (r.file == record && r.save == saveText && r.state == CopyWriting &&
        (!beside || CouldHaveWritten(st, file, found)))
        copies.push_back({ prefix + name, st.st_mtim });
    });
  };
  look(folder, FolderOf(named), true);
  close(folder);
  for (const auto& place : OwnCopyFolders())
  {
    look(place.second, place.first, false);
    close(place.second);
  }
  close(file);
  std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    return a.time.tv_sec != b.time.tv_sec ? a.time.tv_sec > b.time.tv_sec
                                          : a.time.tv_nsec > b.time.tv_nsec;
  });
  std::vector<std::string> names;
  for (const Copy& c : copies)
    if (std::find(names.begin(), names.end(), c.name) == names.end())
      names.push_back(c.name);
  return names;
}

std::string AtomicFile::CacheFolderName()
{
  const std::string folder = CacheFolder();
  return folder.empty() ? folder : FolderText(folder);
}

std::string AtomicFile::PrivateFolderName()
{
  // The one that saves use: the private folder where it is a folder of this user's or not there
  // yet, else the first of this user's own that stands in for it, else none.
  const std::string standard = PrivateFolder();
  struct stat st;
  const bool usable = lstat(FolderText(standard).c_str(), &st) != 0
    ? errno == ENOENT
    : S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (usable)
    return FolderText(standard);
  const std::vector<std::string> fresh = FreshPrivateFolders();
  return fresh.empty() ? std::string() : FolderText(fresh[0]);
}

// Holds the new content of a file whose folder this user may not write in the cache folder, or
// where that cannot be used, in this user's private folder under the temporary folder.
bool AtomicFile::UseCacheFolder()
{
  std::string why = "its folder may not be written, and the new content cannot wait in ";
  const std::string cache = CacheFolder();
  std::string whyNot;
  int fd = -1;
  if (cache.empty())
    why += "a cache folder (neither XDG_CACHE_HOME nor HOME is set)";
  else
  {
    (void)mkdir(CacheHome().c_str(), 0700);
    fd = OwnFolder(cache, false, whyNot);
    if (fd < 0)
      why += "the cache folder " + cache + ": " + whyNot;
  }
  this->CacheName = cache;
  if (fd < 0)
  {
    fd = PrivateFolderForSaves(this->CacheName, whyNot);
    if (fd < 0)
      return this->Fail(EACCES, why + "; nor in " + this->CacheName + ": " + whyNot);
  }
  this->CacheFd = fd;
  RemoveStale(fd);
  return true;
}
