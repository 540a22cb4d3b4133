// The script console: runs one Lua file as the client's entry script, on a headless engine.
#pragma once

namespace TamloFramework {

// tamlo [--frames N] [--dt S] [--fast] [--package DIR] [--data-dir DIR] --script FILE.lua [ARGS...]
// Brings the client up exactly as the app does (Main, GameManager, the update step, the Lua host,
// network, resource and sound managers, the main camera, the UI set-up, the per-frame tick), with
// FILE run in place of the entry script "MainGame/Base/Main". The console ends when the script
// calls os.exit(code); or when the script tables have been read (two frame ends after the chunk)
// and the chunk has returned with none of its routines running; or after N frames; or when the
// start-up stops. Frames are paced in real time at the target frame rate; --fast steps them back
// to back by --dt seconds (default 1/60). `arg` holds FILE at 0 and ARGS from 1. print and the
// logger write to standard output.
// Returns the exit code: os.exit's code (true 0, false 1, a number beyond an int 1), 1 after a
// script error, when FILE is no readable file or when the start-up stops, 2 for a usage error.
int runScriptConsole(int argc, char** argv);

}  // namespace TamloFramework
