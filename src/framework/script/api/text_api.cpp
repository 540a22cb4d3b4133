// Script registration of the word filter.
#include "framework/script/api/script_api.h"
#include "framework/text/word_filter.h"

namespace TamloFramework {

void ScriptApi::registerText(lua::State& state) {
    using Utility::WordFilter;
    lua::module(state, "TamloFramework.Utility")
        .cls<WordFilter>("WordFilter")
        .ctor<>()
        .staticProperty("Instance", []() { return WordFilter::Instance(); })
        .method("loadFile", &WordFilter::loadFile)
        .method("startLoad", &WordFilter::startLoad)
        .method("hasFilterStr", &WordFilter::hasFilterStr)
        .method("filterStr", &WordFilter::filterStr);
}

}  // namespace TamloFramework
