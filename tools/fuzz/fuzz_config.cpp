// libFuzzer target: any byte string is read as ruvex.cfg. What is read must be written so that it
// reads back the same, and no value may be taken beyond what its panel allows (on/off values are
// 1 or 0, the directory is no longer than a path).
#include "RuvexConfig.h"

#include <climits>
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
  for (double rate : { c.stillUpdateRate, c.desiredUpdateRate })
    if (!(rate >= 0 && rate <= RuvexConfig::RateMax))
      std::abort();
  if (!(std::abs(c.eyeAngle) <= RuvexConfig::EyeAngleLimit))
    std::abort();
  for (int flag : { c.twoSidedLighting, c.backingStore, c.parallelProjection, c.pointSmoothing,
         c.lineSmoothing, c.polygonSmoothing, c.stereoRender, c.target, c.lightFollowCamera })
    if (flag != 0 && flag != 1)
      std::abort();
  if (c.stereoType < RuvexConfig::StereoTypeMin || c.stereoType > RuvexConfig::StereoTypeMax ||
    c.style < 0 || c.style > RuvexConfig::StyleMax || c.viewingStyle < 0 ||
    c.viewingStyle > RuvexConfig::ViewingStyleMax || c.hardwareAccelerationType < 0 ||
    c.hardwareAccelerationType > RuvexConfig::AccelerationTypeMax)
    std::abort();
  if (c.defaultDirectory.toUtf8().size() >= PATH_MAX)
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
