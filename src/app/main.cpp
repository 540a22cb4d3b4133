// The tamlo client executable.
#include "platform/engine/log/log.h"

int main() {
    engine::Log::info("tamlo: starting");
    return 0;
}
