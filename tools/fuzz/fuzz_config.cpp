// libFuzzer target: any byte string is read as ruvex.cfg. What is read must be written so that it
// reads back the same, and no value out of range may be taken.
#include "RuvexConfig.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  RuvexConfig c;
  c.ReadText(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));
  for (double v : c.background)
    if (!(v >= 0 && v <= 1))
      std::abort();
  if (!(c.stillUpdateRate >= 0) || !(c.desiredUpdateRate >= 0) || !std::isfinite(c.eyeAngle))
    std::abort();
  for (const QChar ch : c.defaultDirectory)
    if (ch.category() == QChar::Other_Control)
      std::abort();
  const QByteArray text = c.Format(c.defaultDirectory);
  RuvexConfig back;
  back.ReadText(text);
  if (back.Format(back.defaultDirectory) != text || back.defaultDirectory != c.defaultDirectory)
    std::abort();
  return 0;
}
