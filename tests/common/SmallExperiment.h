// A small simulated experiment for the GUI tests: a monoclinic crystal in a general orientation,
// a 64 x 64 detector and a 20-frame omega scan, quick enough to reconstruct in a test.
#ifndef RUVEX_TEST_SMALLEXPERIMENT_H
#define RUVEX_TEST_SMALLEXPERIMENT_H

#include "FrameSimulator.h"

inline sim::Experiment smallExperiment()
{
  sim::Experiment e;
  e.Xtal = sim::Crystal::FromCell(4.6, 5.1, 5.6, 90, 103, 90);
  e.Xtal.Rotate({ 0.3, -0.5, 0.8 }, 37);
  e.WaveLength = 0.71073;
  e.Det.Rows = e.Det.Columns = 64;
  e.Det.PixelSize = 0.1;
  e.Det.Distance = 5.0;
  e.Det.BeamRow = 30.3;
  e.Det.BeamColumn = 33.8;
  e.Goni.Frames = 20;
  e.Goni.Increment = 1.0;
  e.SpotSigma = 0.025;
  e.SpotPeak = 20000;
  e.Background = 10;
  e.SubSteps = 2;
  return e;
}

#endif
