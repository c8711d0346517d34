#pragma once
// The program's start and end, all on the main thread, with the application
// object already made.
//
// RunProgram runs the module start-ups in this order, then the program body,
// then the modules' ends in the reverse order:
//   1. the media framework          InitializeMediaFramework / FinalizeMediaFramework
//   2. the settings key             EnsureSettingsKey
//   3. the long time format and     InitializeOutputLink / FinalizeOutputLink
//      the layer table (the handshake with the card-output program)
//   4. the custom colours           CreateCustomColors / FreeCustomColors
//   5. "GPIMessage" registered      RegisterGPIMessage
//   6. ProgramBody
// All of 1 to 5 run in a second instance too, which ends only in the body.
//
// ProgramBody: anti-aliased fonts, "PavrinLogo" registered, the
// single-instance lock "PavrinLogoMutex". When another instance holds it,
// "PavrinLogo" is broadcast (the running instance comes to the front) and the
// body ends without a window. Otherwise the splash is shown, the main window
// made, the splash closed and the message loop run until the main window
// closes; then the lock is dropped and the main window destroyed, while the
// layer table still exists. When no lock can be made the body runs as a
// first instance, unprotected.
//
// RunProgram logs the start (name, version, process id, settings file), the
// handshake's report and each layer's format, and the end (its reason:
// the main window closed, a stop signal, another instance runs; and the
// exit code). SIGTERM, SIGINT, SIGHUP and SIGQUIT (StopSignal) quit the message loop, so the
// body and the modules end as after the main window closed; a stop that
// comes during the start-up ends the program once the main window is made.
//
// Both return the program's exit code; ProgramBody gives its reason for
// ending in *endReason when that is set.

class QString;

int RunProgram();
int ProgramBody(QString* endReason = nullptr);
