// A volume file held open for one read. Every pass of the reader (the checks, VTK's XML parser and
// its data) reads this one file through its descriptor, whatever its name leads to meanwhile, and
// holds it shared while it reads, so that this program's saves do not write into it meanwhile.
#ifndef RUVEX_VOLUMEFILEINPUT_H
#define RUVEX_VOLUMEFILEINPUT_H

#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include <sys/stat.h>

class VolumeFileInput
{
public:
  VolumeFileInput();
  ~VolumeFileInput();
  VolumeFileInput(const VolumeFileInput&) = delete;
  VolumeFileInput& operator=(const VolumeFileInput&) = delete;

  enum Outcome
  {
    Held,       // open, and held for reading
    Missing,    // no file of that name
    NotRegular, // a folder, a FIFO, a device: never waited on
    Refused,    // not readable, or taken by a save beyond the wait
  };
  // Opens the file that path names and takes its turn to read it; where a save put another file
  // under the name meanwhile, that one. The reason of a refusal in `reason`.
  Outcome Open(const std::string& path, std::string& reason);
  // Opens path again for a later pass: only the very file held before, unchanged.
  Outcome OpenAgain(const std::string& path, std::string& reason);
  void Close();

  int Descriptor() const { return this->File; }
  long long Size() const { return static_cast<long long>(this->Status.st_size); }
  // A stream over the file from its first byte on.
  std::istream& Rewound();
  // The bytes that the stream gave from the first byte on, as far as the XML part of a volume file
  // goes (at most Cap), read once: the parser's and the check's.
  const std::string& Head() const { return this->HeadBytes; }
  static constexpr std::size_t Cap = (16u << 20) + (64u << 10);

private:
  class Buffer;
  Outcome Hold(const std::string& path, std::string& reason);

  int File = -1;
  struct stat Status = {};
  std::string HeadBytes;
  std::unique_ptr<Buffer> Bytes;
  std::unique_ptr<std::istream> Stream;
};

#endif
