// The thread's message queue seen from the program: the drain that an import run calls between
// entries, and the end of every loop that waits for the user.
#pragma once

// Takes every message that is pending for the thread's windows and dispatches it, then returns;
// it never waits. What it takes is not pre-translated by any dialog, so Enter, Escape and Tab
// are not dialog keys and tooltips learn nothing. Paints requested while draining follow the
// screen's refresh rate, not the rate of the drains; the last state is always painted.
void DrainMessageQueue();

// Ends every modal loop that runs on the thread, for a program that must end without waiting for
// its user: each dialog's modal loop ends with IDCANCEL (once the handler that runs in it has
// returned, as EndDialog says), an open menu closes, and the folder picker and message boxes are
// cancelled.
void EndAllModalLoops();
