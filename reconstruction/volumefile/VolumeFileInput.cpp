/*
 * Opens a regular file, takes a shared turn on it through AtomicFile and serves it as an istream
 * whose buffer reads with pread. Hold does the opening for both Open, which follows a file renamed
 * over the name, and OpenAgain, which accepts only the file held before. The buffer also gathers
 * the file's first bytes into HeadBytes as they are read, so that the parser's pass leaves them
 * for the layout check. Rewound needs a held file, since Close destroys the stream.
 */
#include "VolumeFileInput.h"

#include "AtomicFile.h"
#include "FrameIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// Reads the file at its own position with pread, so that nothing else moves it; keeps what it
// read from the first byte on, in one run, as the head.
class VolumeFileInput::Buffer : public std::streambuf
{
public:
  Buffer(int fd, long long size, std::string& head)
    : Fd(fd)
    , Size(size)
    , HeadBytes(head)
  {
    this->setg(this->Space, this->Space, this->Space);
  }

protected:
  int_type underflow() override
  {
    if (this->gptr() < this->egptr())
      return traits_type::to_int_type(*this->gptr());
    // The used-up buffer lies behind, so Start moves past it before the next read. At the end of
    // the file the buffer stays empty, and a further call adds nothing and tries again.
    this->Start += this->egptr() - this->eback();
    const ssize_t n = this->ReadAt(this->Start, this->Space, sizeof this->Space);
    this->setg(this->Space, this->Space, this->Space + std::max<ssize_t>(n, 0));
    return n > 0 ? traits_type::to_int_type(*this->gptr()) : traits_type::eof();
  }

  std::streamsize xsgetn(char* s, std::streamsize n) override
  {
    std::streamsize done = std::min<std::streamsize>(n, this->egptr() - this->gptr());
    std::memcpy(s, this->gptr(), static_cast<std::size_t>(done));
    this->gbump(static_cast<int>(done));
    // With 1000 bytes buffered, a request for 100000 leaves 99000, at least the 65536 of Space,
    // and is read directly; one for 60000 leaves 59000 and goes through underflow.
    if (n - done >= static_cast<std::streamsize>(sizeof this->Space))
    {
      // Large reads go straight into the caller's memory.
      const long long at = this->Start + (this->egptr() - this->eback());
      const ssize_t got = this->ReadAt(at, s + done, static_cast<std::size_t>(n - done));
      this->Start = at + std::max<ssize_t>(got, 0);
      // Start already stands past the bytes just delivered, so the buffer must be empty for the
      // position to stay true.
      this->setg(this->Space, this->Space, this->Space);
      return done + std::max<ssize_t>(got, 0);
    }
    for (; done < n && this->underflow() != traits_type::eof(); )
    {
      const std::streamsize more = std::min<std::streamsize>(n - done, this->egptr() - this->gptr());
      std::memcpy(s + done, this->gptr(), static_cast<std::size_t>(more));
      this->gbump(static_cast<int>(more));
      done += more;
    }
    return done;
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
  {
    const long long here = this->Start + (this->gptr() - this->eback());
    const long long at = dir == std::ios_base::beg ? off : dir == std::ios_base::cur ? here + off
                                                                                    : this->Size + off;
    return this->seekpos(at, std::ios_base::in);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode) override
  {
    const long long at = pos;
    if (at < 0)
      return pos_type(off_type(-1));
    // A target right at the buffer's end keeps it too: the next read finds it used up and moves
    // Start there. With Start at 65536, position 70000 is byte 4464 of Space.
    if (at >= this->Start && at <= this->Start + (this->egptr() - this->eback()))
      this->setg(this->eback(), this->eback() + (at - this->Start), this->egptr());
    else
    {
      this->Start = at;
      this->setg(this->Space, this->Space, this->Space);
    }
    return pos;
  }

private:
  ssize_t ReadAt(long long at, char* to, std::size_t n)
  {
    std::size_t got = 0;
    while (got < n)
    {
      const ssize_t r = pread(this->Fd, to + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        break;
      got += static_cast<std::size_t>(r);
    }
    // The head, as long as the reads go on from its end.
    const long long held = static_cast<long long>(this->HeadBytes.size());
    // With 1000 bytes held, a read of 800 at 500 ends at 1300 and adds its last 300; a read
    // starting at 2000 would leave a gap and adds none.
    if (at <= held && at + static_cast<long long>(got) > held && held < static_cast<long long>(Cap))
    {
      const std::size_t from = static_cast<std::size_t>(held - at);
      const std::size_t take = std::min(got - from, Cap - this->HeadBytes.size());
      this->HeadBytes.append(to + from, take);
    }
    // The end of the file and a read error both give -1 when nothing came; bytes that came before
    // either are delivered first.
    return got > 0 || n == 0 ? static_cast<ssize_t>(got) : -1;
  }

  int Fd;
  long long Size;
  std::string& HeadBytes;
  long long Start = 0; // the file's offset of eback()
  char Space[1 << 16];
};

VolumeFileInput::VolumeFileInput() = default;

VolumeFileInput::~VolumeFileInput()
{
  this->Close();
}

void VolumeFileInput::Close()
{
  // The stream points to the buffer, so it goes first.
  this->Stream.reset();
  this->Bytes.reset();
  this->HeadBytes.clear();
  if (this->File >= 0)
    close(this->File); // lets go of the turn
  this->File = -1;
}

VolumeFileInput::Outcome VolumeFileInput::Hold(const std::string& path, std::string& reason)
{
  this->Close();
  // A FIFO or a device is never waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
  {
    const int error = errno;
    reason = error == ENOENT ? "The file does not exist."
                             : std::string("The file cannot be read: ") + std::strerror(error) + ".";
    return error == ENOENT ? Missing : Refused;
  }
  this->File = fd;
  if (fstat(fd, &this->Status) != 0 || !S_ISREG(this->Status.st_mode))
  {
    reason = std::string("The file is ") + DI::fileKind(this->Status.st_mode) + ".";
    this->Close();
    return NotRegular;
  }
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (AtomicFile::HoldForReading(fd) != 0)
  {
    reason = "Another save of the file is under way: it can be opened once that save has ended.";
    this->Close();
    return Refused;
  }
  // What a save changed before it let go.
  (void)fstat(fd, &this->Status);
  // Size() now comes from the second fstat, so seeks from the end use the length that the last
  // save left.
  this->Bytes = std::make_unique<Buffer>(fd, this->Size(), this->HeadBytes);
  this->Stream = std::make_unique<std::istream>(this->Bytes.get());
  return Held;
}

VolumeFileInput::Outcome VolumeFileInput::Open(const std::string& path, std::string& reason)
{
  // A save that renamed its new file over the name while this one waited for its turn: the
  // new file is read instead, a few times over at most, else the one held.
  for (int attempt = 0;; ++attempt)
  {
    // Hold first closes the file of the round before. Rounds 0 to 8 make at most nine openings.
    const Outcome held = this->Hold(path, reason);
    struct stat named;
    if (held != Held || attempt == 8 || stat(path.c_str(), &named) != 0 ||
      (named.st_dev == this->Status.st_dev && named.st_ino == this->Status.st_ino))
      return held;
  }
}

VolumeFileInput::Outcome VolumeFileInput::OpenAgain(const std::string& path, std::string& reason)
{
  // Copied first because Hold overwrites Status, which Close leaves in place for this comparison.
  const struct stat before = this->Status;
  const Outcome held = this->Hold(path, reason);
  if (held != Held)
    return held;
  if (this->Status.st_dev == before.st_dev && this->Status.st_ino == before.st_ino &&
    this->Status.st_size == before.st_size && this->Status.st_mtim.tv_sec == before.st_mtim.tv_sec &&
    this->Status.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
    return Held;
  reason = "The file was changed after its first part was read: open it again.";
  this->Close();
  return Refused;
}

std::istream& VolumeFileInput::Rewound()
{
  // A pass that ran to the end leaves the stream's end and fail bits set, and the next pass would
  // read nothing.
  this->Stream->clear();
  this->Stream->rdbuf()->pubseekpos(0, std::ios_base::in);
  return *this->Stream;
}
