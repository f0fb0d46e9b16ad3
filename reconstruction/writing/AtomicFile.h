// Writes a file so that its name holds the whole new content, or the old content after any
// failure that the program sees. The new content goes first to a private temporary file: in the
// target's folder, an unnamed one where the file system has them and a hidden named one
// (".name.host.pid.random.tmp", locked while it is written, and removed by a later Open in that
// folder once no process holds it) otherwise; where this user may not write the target's folder,
// in its cache folder ($XDG_CACHE_HOME/ruvex, else ~/.cache/ruvex), or, where that cannot be used,
// in a private folder of its own under $TMPDIR (else /tmp), "ruvex-UID", made 0700 and kept so;
// where another user has that name, in one of its own that nobody can foresee the name of
// ("ruvex-UID-XXXXXX"). The target's folder is held open from Open to Commit: renaming it, or
// putting a link in the place of a folder on its path, does not move the save elsewhere.
//
// Commit puts the new content in place in one of two ways.
// - By renaming the temporary over the old name, wherever this user can give the new file
//   everything that it can see of the old one: owner and group, mode, ACL, the extended
//   attributes that it can list and set, file flags and project; the old file must have no other
//   names and must not be a mount point. That is a new file, a plain user's own file in its own
//   folder, and any file saved by root. A crash leaves the old file or the new one. What this
//   user cannot see it cannot carry either: a user other than root does not see trusted.*
//   attributes, which a rename therefore leaves behind, as the saves of GIO, vim and QSaveFile
//   do.
// - By writing into the file itself, as a plain write does, where it cannot: a file of another
//   owner, of a group or with attributes or flags this user sees but cannot give, with other
//   names (hard links, all of which then show the new content), a mount point, or in a folder
//   this user may not write. It keeps its inode, owner, group, mode, ACL, attributes, flags and
//   other names. The space the new content needs is reserved first, so a full disk refuses before
//   the file changes, and the old content is copied beside the file
//   (".name.host.pid.random.old"; in the folder of the temporary where the target's folder may
//   not be written) and flushed before it. The copy records the file it is the copy of (its
//   device and inode), the save that made it (SetContentMark) and how far that save got, in the
//   attribute user.ruvex.copy-of, and may be read by those who may read the file, as far as this
//   user can grant it (mode and ACL); in this user's own folders, which are closed to others,
//   only this user reaches it. A failure then puts the old content back, and the copy goes once
//   the file holds the new content and is flushed. After a crash the copy stays, for the file's
//   users to take the old content back from (KeptCopies; copied into the file, "cp -- COPY
//   FILE", which keeps it its owner's). A file that this user may write but not read cannot be
//   copied: it is written without a copy. A save that completes removes the copies of the file
//   that earlier saves left where they completed or never began to write it.
// Either way setuid and setgid are cleared, as a plain write by a user clears them, and file
// capabilities and integrity signatures, which belong to the old content, go. At Commit the name
// must still hold the file found at Open (nothing, for a new file): whatever else was put there
// meanwhile is refused, named in the reason, and left as it is; and as the save ends, the name
// must lead to the content that it wrote.
//
// Saves and opens of one file take turns (advisory locks of the open file description, which
// bind this program's saves and opens whatever the process or user): from the start of Commit a
// save holds the file found at Open exclusively, whether it writes into it or replaces it, and
// its new file is held from Open; an open holds the file that it reads shared (HoldForReading).
// One that finds the file taken tries again for a few seconds and is then refused: another save
// of it is under way (SavedElsewhere), or it is being opened (OpenedElsewhere).
#ifndef RUVEX_ATOMICFILE_H
#define RUVEX_ATOMICFILE_H

#include <cstddef>
#include <string>
#include <vector>

#include <sys/stat.h>

class AtomicFile
{
public:
  AtomicFile() = default;
  // Discards a file that was not committed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Starts a new file for target. A symbolic link is followed where the kernel follows it for
  // this user: the file it points to is replaced, the link stays. False, with the reason, when
  // the target is not a regular file, when a plain open for writing would refuse it, or when no
  // file can be made in its folder (nor, for an existing file, in the cache folder).
  bool Open(const std::string& target);
  // Writes all the bytes; false, with the reason, at the first failure.
  bool Write(const void* data, std::size_t size);
  // A name under which another library can open the file and write it itself; the file must be
  // opened for writing only, and that library must report its own failures.
  const std::string& Path() const { return this->DataPath; }
  int Descriptor() const { return this->File; }
  // Puts the written file in place of the target. False, with the reason, when anything failed
  // since Open; the target then holds its old content and no temporary file is left.
  bool Commit();
  // Drops the new file; the target stays as it was.
  void Discard();

  bool IsOpen() const { return this->File >= 0; }
  // The file that Commit replaces (the end of the chain of links), named as the target is: from
  // the working folder where the target is a relative name.
  const std::string& Target() const { return this->TargetName; }
  // The error number of the first failure (0 when none) and its text: a system error number, or
  // one of the numbers below for a target that is there but is not a regular file (a folder is
  // EISDIR), or for a name that no longer holds the file found at Open.
  int Error() const { return this->ErrorNumber; }
  std::string Reason() const;
  enum NotRegular : int { IsFifo = 10001, IsSocket, IsDevice, IsOther, IsLink };
  enum Meanwhile : int { OtherFile = 10201, Removed, Made };
  enum Turns : int { SavedElsewhere = 10301, OpenedElsewhere };
  // The text of an error number of Error().
  static std::string Describe(int error);

  // Removes the named temporaries of this host that this user owns and no process holds from a
  // folder ("" is the working folder); where that cannot be told, the file stays.
  static void RemoveStaleTemporaries(const std::string& folder);

  // What the new content is known by (the volume file's check value; letters and digits), which
  // the copy of the old content records: a file that this save cut short names that copy.
  void SetContentMark(const std::string& mark);

  // The copies of its old content that saves into target left when they were cut while writing
  // it, of the save whose content is known by `save`, and that this user may read
  // (".name.host.pid.random.old"): beside the file, of users who could have written it (its
  // owner, root, or one that its mode or ACL lets write it), and in this user's cache and private
  // temporary folders; all must record that they are the copies of this file (its device and
  // inode). opened is the file as a reader opened it, where the name may lead to another by now
  // (-1: the file that target names). The newest first, each named as the target is (the latter
  // by their full names).
  static std::vector<std::string> KeptCopies(
    const std::string& target, const std::string& save = std::string(), int opened = -1);
  // This user's folders that hold the new content and the copy of the old where the target's
  // folder may not be written: the cache folder and the private temporary folder that saves use
  // ("" where there is none of this user's).
  static std::string CacheFolderName();
  static std::string PrivateFolderName();

  // Holds an open file shared while it is read, taking its turn with the saves of it: 0, or
  // SavedElsewhere where one held it beyond the wait. Closing the file lets go.
  static int HoldForReading(int fd);

  // For tests: false makes every new file a named temporary, as on a file system without unnamed
  // ones.
  static void UseUnnamedTemporaries(bool use);
  // For tests: hook is called in the saving process before each step of Commit that changes a
  // file, with the step's name ("write" before each MiB written into the file), and in a saving
  // or reading process when it finds the file taken ("wait for the turn"); nullptr for none.
  static void SetStepHook(void (*hook)(const char* step));
  // For tests: how long a save or an open waits for its turn (5000 ms unless set).
  static void SetTurnWait(int milliseconds);

private:
  bool Fail(int error, const std::string& detail = std::string());
  bool Resolve(const std::string& target);
  bool OpenFound(const struct stat& found);
  bool UseCacheFolder();
  int TemporaryFolder() const { return this->CacheFd >= 0 ? this->CacheFd : this->FolderFd; }
  const std::string& TemporaryFolderName() const;
  bool NameHoldsTheFileFound();
  bool TakeTurn();
  bool NameLeadsToTheNewContent();
  bool FlushTemporary();
  bool PutNewFile();
  bool ReplaceFound();
  int RenameOver();
  bool GiveRights();
  bool IsMountPoint() const;
  bool WriteInPlace();
  bool KeepCopy(off_t size, int& copy, std::string& name);
  void MarkCopy(int copy, const char* state);
  void RemoveStaleCopies();
  void ShareCopy(int copy);
  bool Reserve(off_t newSize, const struct stat& old);
  bool PutBack(int error, int copy, const std::string& name, off_t size);

  std::string TargetName;
  std::string Folder;    // the target's folder as named from the working folder, or empty
  std::string Base;      // the target's name in its folder
  std::string CacheName; // the folder holding the temporary instead, with a slash, or empty
  std::string TempName;  // the named temporary, empty for an unnamed one
  std::string DataPath;  // Path()
  std::string Detail;    // what failed, for Reason()
  int FolderFd = -1;     // the target's folder, held from Open to Commit
  int CacheFd = -1;      // that folder, where the temporary is there
  int Replaced = -1;     // the file found at Open, open for writing; -1 for a new one
  struct stat Found = {}; // its status at Open
  bool Readable = false; // whether Replaced may be read too
  bool WrittenInto = false; // whether Commit wrote into Replaced
  std::string Mark;      // SetContentMark()
  int File = -1;         // the temporary file
  int ErrorNumber = 0;
};

#endif
