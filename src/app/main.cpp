#include "app/front.h"

int main(int argc, char** argv) {
    (void)argc;  // the vector is walked to its terminating null
    return tamblor::runMain(argv);
}
