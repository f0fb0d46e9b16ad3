#pragma once
// How long a test waits for a state (a window on screen, a row listed, a focus) before it fails.
// The wait ends as soon as the state is reached; the bound only keeps a broken test from hanging,
// and is long enough for a machine busy with other work.
constexpr int StateWaitMs = 60000;
