// Writing the new content into the file found at Open, with its old content kept in a copy until
// the file holds the new one.
#include "AtomicFile.h"
#include "AtomicFileParts.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace AtomicFileParts;

int AtomicFileParts::CopyBytes(
  int from, off_t fromAt, int to, off_t toAt, off_t size, const char* step)
{
  constexpr off_t MiB = 1 << 20;
  bool kernel = true;
  std::vector<char> buffer;
  off_t done = 0, stepped = -1;
  while (size > 0)
  {
    // No chunk passes a MiB of the copy, so that the hook is called before each.
    const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(size, MiB - done % MiB));
    if (step && done % MiB == 0 && stepped != done)
    {
      Step(step);
      stepped = done;
    }
    ssize_t n;
    if (kernel)
    {
      loff_t in = fromAt, out = toAt;
      n = copy_file_range(from, &in, to, &out, chunk, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                     errno == EBADF))
      {
        kernel = false; // not between these files: through a buffer
        continue;
      }
    }
    else
    {
      buffer.resize(chunk);
      n = pread(from, buffer.data(), chunk, fromAt);
      for (ssize_t done = 0, w; n > 0 && done < n; done += w)
      {
        w = pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), toAt + done);
        if (w < 0 && errno == EINTR)
          w = 0;
        else if (w <= 0)
        {
          n = w < 0 ? -1 : (errno = ENOSPC, -1);
          break;
        }
      }
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      return EIO; // the source ended early
    fromAt += n;
    toAt += n;
    size -= n;
    done += n;
  }
  return 0;
}

// Reserves the disk space that the new content needs in the file, so that a full disk refuses
// before the file changes. Where the file system cannot reserve, a longer file gets its new end
// first, which is cut off again when it does not fit.
bool AtomicFile::Reserve(off_t newSize, const struct stat& old)
{
  if (newSize == 0 || fallocate(this->Replaced, FALLOC_FL_KEEP_SIZE, 0, newSize) == 0)
    return true;
  int error = errno;
  if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL)
  {
    if (newSize <= old.st_size)
      return true;
    error = CopyBytes(this->File, old.st_size, this->Replaced, old.st_size, newSize - old.st_size);
    if (!error)
      return true;
    (void)ftruncate(this->Replaced, old.st_size);
    return this->Fail(error);
  }
  // What a reservation that failed half way took is given back.
  struct stat now;
  if (fstat(this->Replaced, &now) == 0 && now.st_blocks > old.st_blocks)
    (void)ftruncate(this->Replaced, old.st_size);
  return this->Fail(error);
}

// After a failure that may have changed the file: its old content back from the copy.
bool AtomicFile::PutBack(int error, int copy, const std::string& name, off_t size)
{
  if (copy < 0)
    return this->Fail(error,
      "the file may be cut short: its old content could not be kept, as you may not read it");
  int back = CopyBytes(copy, 0, this->Replaced, 0, size);
  if (!back && ftruncate(this->Replaced, size) != 0)
    back = errno;
  if (!back && fsync(this->Replaced) != 0)
    back = errno;
  close(copy);
  if (back)
    return this->Fail(error, "its old content is kept in " + this->TemporaryFolderName() + name);
  (void)unlinkat(this->TemporaryFolder(), name.c_str(), 0);
  return this->Fail(error, "the old content was put back");
}

bool AtomicFile::WriteInPlace()
{
  struct stat mine, old;
  if (fstat(this->File, &mine) != 0 || fstat(this->Replaced, &old) != 0)
    return this->Fail(errno);
  int copy = -1;
  std::string copyName;
  this->WrittenInto = true;
  Step("copy");
  if (this->Readable && !this->KeepCopy(old.st_size, copy, copyName))
    return false;
  const auto dropCopy = [&] {
    if (copy >= 0)
    {
      close(copy);
      (void)unlinkat(this->TemporaryFolder(), copyName.c_str(), 0);
    }
  };
  Step("reserve");
  this->MarkCopy(copy, CopyWriting);
  if (!this->Reserve(mine.st_size, old))
  {
    dropCopy();
    return false;
  }

  int error = CopyBytes(this->File, 0, this->Replaced, 0, mine.st_size, "write");
  if (!error && old.st_size > mine.st_size)
  {
    Step("cut");
    if (ftruncate(this->Replaced, mine.st_size) != 0)
      error = errno;
  }
  if (!error)
    Step("flush the file");
  if (!error && fsync(this->Replaced) != 0)
    error = errno;
  if (error)
    return this->PutBack(error, copy, copyName, old.st_size);
  this->MarkCopy(copy, CopyWritten);

  // As a plain write by a user clears them.
  struct stat now;
  if (fstat(this->Replaced, &now) == 0 && (now.st_mode & (S_ISUID | S_ISGID)))
    (void)fchmod(this->Replaced, now.st_mode & 07777 & ~(S_ISUID | S_ISGID));
  Step("remove the copy");
  dropCopy();
  return true;
}
