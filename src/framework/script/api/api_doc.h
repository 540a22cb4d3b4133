// The script API reference, written from the class registry of a state bound as the client binds it.
#pragma once

#include <iosfwd>

namespace lua {
class State;
}

namespace TamloFramework {

// Markdown of every class, member and enumeration registered with `state`, sorted by name.
void writeScriptApiDoc(std::ostream& out, lua::State& state);
// The same for a fresh state bound with ScriptApi::registerAll: the text of docs/script-api.md.
void writeScriptApiDoc(std::ostream& out);

}  // namespace TamloFramework
