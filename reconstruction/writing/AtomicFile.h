// Writes a file so that its name holds either the old content or the whole new one, never a part
// of it. The data go to a temporary file in the target's folder: an unnamed one where the file
// system has them (nothing is left when the process dies), a hidden named one otherwise
// (".name.host.pid.random.tmp", locked while it is written, and removed by the next Open in that
// folder once no process holds it). The folder is held open from Open to Commit: renaming it, or
// putting a link in the place of a folder on its path, does not move the save elsewhere.
// Commit flushes the file to the disk, puts it in place of the target and flushes the folder;
// anything that failed before leaves the target as it was.
//
// A replaced file's rights go to the new one before it takes the name: its owner and group where
// this user may set them (root always; another user the group, among its own groups), its ACL and
// its extended attributes. Nobody may read or write the new file who could not the old one: the
// temporary is private until then, setuid and setgid never pass to the new content (as a plain
// write by a user clears them), and what cannot be kept narrows access. An owner that cannot be
// kept (another user saves it) makes the saver the owner, and nobody else gets more than the old
// owner had; a group that cannot be kept gives the file's group class and the others only what
// both had before. Security labels go along; file capabilities and integrity signatures, which
// belong to the old content, do not. A file with other names (hard links) is not changed: they
// keep the old content and rights, and only the saved name holds the new file.
#ifndef RUVEX_ATOMICFILE_H
#define RUVEX_ATOMICFILE_H

#include <cstddef>
#include <string>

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
  // file can be made in its folder.
  bool Open(const std::string& target);
  // Writes all the bytes; false, with the reason, at the first failure.
  bool Write(const void* data, std::size_t size);
  // A name under which another library can open the file and write it itself; the file must be
  // opened for writing only, and that library must report its own failures.
  const std::string& Path() const { return this->DataPath; }
  int Descriptor() const { return this->File; }
  // Puts the written file in place of the target. False, with the reason, when anything failed
  // since Open; the target then stays as it was and no temporary file is left.
  bool Commit();
  // Drops the new file; the target stays as it was.
  void Discard();

  bool IsOpen() const { return this->File >= 0; }
  // The file that Commit replaces (the end of the chain of links), named as the target is: from
  // the working folder where the target is a relative name.
  const std::string& Target() const { return this->TargetName; }
  // The error number of the first failure (0 when none) and its text: a system error number, or
  // one of the numbers below for a target that is there but is not a regular file (a folder is
  // EISDIR) or whose rights cannot be given to the new file.
  int Error() const { return this->ErrorNumber; }
  std::string Reason() const;
  enum NotRegular : int { IsFifo = 10001, IsSocket, IsDevice, IsOther };
  enum NotKept : int { AclNotKept = 10101, AttributesNotKept };
  // The text of an error number of Error().
  static std::string Describe(int error);

  // Removes the named temporaries of this host that this user owns and no process holds from a
  // folder ("" is the working folder); where that cannot be told, the file stays.
  static void RemoveStaleTemporaries(const std::string& folder);

  // For tests: false makes every new file a named temporary, as on a file system without unnamed
  // ones.
  static void UseUnnamedTemporaries(bool use);

private:
  bool Fail(int error, const std::string& detail = std::string());
  bool Resolve(const std::string& target);
  bool HoldTemporary();
  bool KeepRights();
  bool KeepAttributes(const std::string& source);
  bool LinkInPlace();

  std::string TargetName;
  std::string Folder;    // the target's folder as named from the working folder, or empty
  std::string Base;      // the target's name in its folder
  std::string TempName;  // the named temporary in the folder, empty for an unnamed one
  std::string DataPath;  // Path()
  std::string Detail;    // what failed, for Reason()
  int FolderFd = -1;     // the target's folder, held from Open to Commit
  int Replaced = -1;     // the file found at Open (O_PATH), -1 for a new one
  int File = -1;         // the temporary file
  int ErrorNumber = 0;
};

#endif
