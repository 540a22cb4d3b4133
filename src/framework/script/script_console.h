// The script console: runs one Lua file with the whole script API on a headless engine.
#pragma once

namespace TamloFramework {

// tamlo [--frames N] [--dt S] [--fast] --script FILE.lua [ARGS...]
// Runs FILE in a fresh Lua state as the entry script is run at start-up (the script tables are read
// two frame ends after its chunk), then steps frames until the script calls os.exit(code), or its
// chunk has returned and none of its routines is running, or N frames have run. Frames are paced
// in real time at the target frame rate; --fast steps them back to back by --dt seconds (default
// 1/60). `arg` holds FILE at 0 and ARGS from 1. print and the logger write to standard output.
// Returns the exit code: os.exit's code (true 0, false 1, a number beyond an int 1), 1 after a
// script error or when FILE is no readable file, 2 for a usage error.
int runScriptConsole(int argc, char** argv);

}  // namespace TamloFramework
