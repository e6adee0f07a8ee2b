// The thread's message queue seen from the program: the drain that an import run calls between
// entries.
#pragma once

// Takes every message that is pending for the thread's windows and dispatches it, then returns;
// it never waits. What it takes is not pre-translated by any dialog, so Enter, Escape and Tab
// are not dialog keys and tooltips learn nothing. Paints requested while draining follow the
// screen's refresh rate, not the rate of the drains; the last state is always painted.
void DrainMessageQueue();
