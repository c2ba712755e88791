#include "app/front.h"

#include "app/console.h"

namespace tamblor {

int runMain(char** argv) {
    (void)argv;
    setupConsole();
    return 0;
}

}  // namespace tamblor
