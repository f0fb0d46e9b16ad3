// Bruker frames (formats 86 and 100): the C-style frame module and the header-record helpers the
// frame record's Bruker header reader shares with it. Diagnostics go to standard output with the
// prefix FRM2FRM; the debug level comes from SAXI$DBGLEVEL or SAXI_DBGLEVEL.
#ifndef RUVEX_BRUKERFRAME_H
#define RUVEX_BRUKERFRAME_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace DI {

constexpr int BrukerRecordLength = 80;
constexpr int BrukerRecordCount = 96;
constexpr int BrukerHeaderBlockBytes = BrukerRecordLength * BrukerRecordCount;  // 7680
constexpr int BrukerBlockSize = 512;
// readBytes and friends: a read that ended early without a stream error.
constexpr int BrukerShortRead = -2;

// Opens a frame file for binary reading (mode 0) and checks the FORMAT and VERSION records.
// Returns the open file, or null with *error set (the system error number, or -1 when the file is
// no Bruker frame). *format receives the number after "FORMAT :".
FILE *openBrukerFrame(const char *path, int mode, int *format, int *error);
int closeFrameFile(FILE *file);
// Reads the header: its length is 512 bytes times the block count of record 2. The first
// BrukerHeaderBlockBytes bytes go to block (records past a shorter header are zero-filled), the
// rest is skipped, so the file is left at the first pixel. *headerBytes receives the length.
// Returns 0, the system error number, BrukerShortRead, or -1 for a block count that is no count.
int readHeaderBlock(FILE *file, char *block, long *headerBytes);
int readPixelBlock(FILE *file, void *buffer, size_t rows, size_t bytesPerRow, size_t *bytesRead);
// Reads n bytes; 0 when all arrived, else the system error number or BrukerShortRead.
int readBytes(FILE *file, void *buffer, size_t n, size_t *bytesRead = nullptr);
// Copies text up to its first carriage return or line feed into an 80-character record, padded
// with blanks.
void setHeaderLine(char *record, const char *text);
int getBrukerDebugLevel();
// Forgets the cached debug level so the next call reads the environment again (for tests).
void forgetBrukerDebugLevel();

// Reads a whole frame: returns rows x columns pixels (row after row) with the overflow and
// underflow tables, baseline and linear scale applied, or null after printing why. headerBlock is
// a caller's area of BrukerHeaderBlockBytes bytes that receives the header.
std::unique_ptr<int32_t[]> readBrukerFrame(const char *path, char *headerBlock);

// A header record's value as the header reader sees it: the record's first 79 characters up to
// any zero byte; shorter than 10 characters reads "empty field", else the text from position 8.
std::string brukerRecordValue(const char *headerBlock, int record);
// Up to max numbers read from the start of text; returns how many were read.
int brukerInts(const std::string &text, long *out, int max);
int brukerReals(const std::string &text, double *out, int max);

} // namespace DI

#endif
