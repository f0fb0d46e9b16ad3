// The message of the frame library's exception thrown by a call, or NothingThrown.
#ifndef RUVEX_TEST_THROWNMESSAGE_H
#define RUVEX_TEST_THROWNMESSAGE_H

#include "DiffractionImage.h"

#include <functional>
#include <string>

constexpr const char *NothingThrown = "<nothing thrown>";

inline std::string thrownMessage(const std::function<void()> &f)
{
  try {
    f();
  } catch (const DI::DiffractionImageException &e) {
    return e.message;
  }
  return NothingThrown;
}

#endif
