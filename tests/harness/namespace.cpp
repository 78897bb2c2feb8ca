#include "namespace.h"

#include <sched.h>

#include "raw_ipc.h"

void IpcTest::SetUp() {
    ASSERT_EQ(unshare(CLONE_NEWIPC), 0) << "a fresh IPC namespace for the test";
    ASSERT_EQ(CountIpcObjects(), 0u);
}

void IpcTest::TearDown() {
    if (!objects_may_remain) {
        EXPECT_EQ(CountIpcObjects(), 0u) << "the test left IPC objects behind";
    }
}
