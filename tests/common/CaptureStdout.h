#pragma once
// Captures what is printed on standard output while f runs.
#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

template <class F>
QByteArray captureStdout(F f)
{
  std::fflush(stdout);
  QTemporaryFile sink;
  sink.open();
  const int saved = dup(1);
  dup2(sink.handle(), 1);
  f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  sink.seek(0);
  return sink.readAll();
}
