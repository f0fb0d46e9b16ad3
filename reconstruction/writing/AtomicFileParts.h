#pragma once
// The pieces of AtomicFile that its source files share: names of its own files, temporaries,
// folders, copying between open files, the records of kept copies and the turns of saves.
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace AtomicFileParts
{
// Calls the tests' hook, where they set one, before a step that changes a file.
void Step(const char* name);
bool SameFile(const struct stat& a, const struct stat& b);
// The kernel's name of an open file, where /proc is there.
std::string ProcName(int fd);
void CloseHeld(int& fd);
// Flushes a folder's list of names to the disk.
void SyncFolder(int folder);
// The list of names of a held folder, or null.
DIR* Listing(int folder);

// The part of a name up to its last slash, that slash included.
std::string FolderOf(const std::string& name);
// The name of a folder for messages: as named, without its closing slash; for the working
// folder, its full name.
std::string FolderText(const std::string& folder);
// The folder and the name of the file that target names, the links at its end followed by their
// text; named is the file's name as composed from target and the links. 0, or why not.
int Locate(const std::string& target, int& folder, std::string& base, std::string& named);

// The part of a target's name that the names of this program's files beside it carry: the whole
// name, or its first 100 bytes.
std::string NamePart(const std::string& base);
// ".base.host.pid.random" + suffix: the name of a file that this program makes beside base, with
// twelve letters that nobody can foresee.
std::string OwnName(const std::string& base, const char* suffix);
// The parts of a name that OwnName made with suffix: false for any other name.
bool OwnNameParts(const std::string& name, const std::string& suffix, std::string& base,
  std::string& host, long long& pid);
// Makes a new file of mode for reading and writing in folder: an unnamed one where the file
// system has them (and /proc names it) unless tests asked for none, else a named one (".tmp", its
// name in `name`), locked while it is open. The descriptor, or -1 with errno.
int MakeTemporary(int folder, const std::string& base, mode_t mode, std::string& name);
// Gives an unnamed temporary the name `name` in folder, never over anything there: 0 or errno.
int LinkUnnamed(int fd, int folder, const std::string& name);
// Removes the named temporaries of this host that this user owns and no process holds from a
// held folder.
void RemoveStale(int folder);
// Copies size bytes from offset fromAt of from to offset toAt of to: 0, or errno. Where step is
// given, the tests' hook is called with it before each MiB.
int CopyBytes(int from, off_t fromAt, int to, off_t toAt, off_t size, const char* step = nullptr);

// An exclusive (F_WRLCK) or shared (F_RDLCK) lock of the open file description on the file's
// content, as soon as it is free, waiting a short while, passing through the gate by which a
// waiting save goes before later opens: 0, or AtomicFile::SavedElsewhere or OpenedElsewhere for
// the lock that kept it. Where the file system has no such locks, 0.
int TakeTurn(int fd, short type);

// The extended attribute by which a copy of a file's old content names the file it is the copy
// of (its device and inode, which a save into the file keeps), the save that made it (what the
// new content is known by, "-" for nothing) and how far that save got.
constexpr const char* CopyOfAttribute = "user.ruvex.copy-of";
std::string CopyRecord(const struct stat& file);
// The states of a copy: made, the file unchanged; the file being written; the file written.
constexpr const char* CopyKept = "kept";
constexpr const char* CopyWriting = "writing";
constexpr const char* CopyWritten = "written";
// Whether user may write the open file, as its mode and ACL say: false where that cannot be told
// (its ACL cannot be read, or user is in no user database and a group may make a difference).
bool MayWrite(uid_t user, int file);
// Whether the owner of a copy (its status st) beside the open file of status found could have
// written that file: root, this user, the file's owner, or one that its mode or ACL lets write it.
bool CouldHaveWritten(const struct stat& st, int file, const struct stat& found);
}
