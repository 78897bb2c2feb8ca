/*
 * Enters a private IPC namespace before GoogleTest starts, then runs the tests.
 */
#include <gtest/gtest.h>

#include "namespace.h"

int main(int argc, char** argv) {
    EnterPrivateIpcNamespace();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
