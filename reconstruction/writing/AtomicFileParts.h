#pragma once
// The pieces of AtomicFile that its source files share: names of its own files, temporaries and
// copying between open files.
#include <string>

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

// The part of a target's name that the names of this program's files beside it carry: the whole
// name, or its first 100 bytes.
std::string NamePart(const std::string& base);
// ".base.host.pid.random" + suffix: the name of a file that this program makes beside base, with
// twelve letters that nobody can foresee.
std::string OwnName(const std::string& base, const char* suffix);
// Makes a new file of mode for reading and writing in folder: an unnamed one where the file
// system has them (and /proc names it) unless tests asked for none, else a named one (".tmp", its
// name in `name`), locked while it is open. The descriptor, or -1 with errno.
int MakeTemporary(int folder, const std::string& base, mode_t mode, std::string& name);
// Gives an unnamed temporary the name `name` in folder, never over anything there: 0 or errno.
int LinkUnnamed(int fd, int folder, const std::string& name);
// Copies size bytes from offset fromAt of from to offset toAt of to: 0, or errno. Where step is
// given, the tests' hook is called with it before each MiB.
int CopyBytes(int from, off_t fromAt, int to, off_t toAt, off_t size, const char* step = nullptr);

// The extended attribute by which a copy of a file's old content names the file it is the copy
// of, and its value for that file: its device and inode, which a save into the file keeps.
constexpr const char* CopyOfAttribute = "user.ruvex.copy-of";
std::string CopyRecord(const struct stat& file);
// Whether user may write the open file, as its mode and ACL say: false where that cannot be told
// (its ACL cannot be read, or user is in no user database and a group may make a difference).
bool MayWrite(uid_t user, int file);
}
