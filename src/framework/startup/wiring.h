// The composition root's wiring: what only the top of the framework knows, set once per process
// before the first scene, shared by the client and the script console.
#pragma once

namespace TamloFramework::Startup {

// Hands the Lua host the script API registration and fills the start-up's stand-ins for the
// subsystems not built yet. Safe to call more than once.
void wireSubsystems();
// After wireSubsystems: no content at all, scripts from files (the script console without a
// package). The update step takes the default settings and checks nothing; the resource manager
// loads nothing and counts the first Lua group as in at once.
void useScriptFilesOnly();

// The first scene of the app: the object carrying Main, the main camera and the start screen's
// objects. Registered as "Start" and loaded.
void loadFirstScene();

}  // namespace TamloFramework::Startup
