// Where the reconstruction's user-visible failures ("Too many scans!", "No sufficient memory!")
// go. The default shows a modal warning box on the user-interface thread; tests install their own.
// Only the calling (user-interface) thread reports; worker threads never do.
#ifndef RUVEX_RECONSTRUCTIONREPORTER_H
#define RUVEX_RECONSTRUCTIONREPORTER_H

class ReconstructionReporter {
public:
  virtual ~ReconstructionReporter() = default;
  // title and text are untranslated; the default translates them.
  virtual void Report(const char *title, const char *text) = 0;

  // The reporter in use (never null). Install sets a new one (not owned; null restores the
  // default) and returns the previous one.
  static ReconstructionReporter *Current();
  static ReconstructionReporter *Install(ReconstructionReporter *reporter);
};

#endif
