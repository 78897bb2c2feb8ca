/*
 * Gives tests and table cases fresh IPC namespaces through unshare, counting objects on entry and
 * exit to catch leftovers.
 */
#include "namespace.h"

#include <sched.h>

#include "raw_ipc.h"

void IpcTest::SetUp() {
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(unshare(CLONE_NEWIPC), 0) << "a fresh IPC namespace for the test";
    ASSERT_EQ(CountIpcObjects(), 0u);
}

void IpcTest::TearDown() {
    if (!objects_may_remain) {
        EXPECT_EQ(CountIpcObjects(), 0u) << "the test left IPC objects behind";
    }
}

CaseNamespace::CaseNamespace() {
    EXPECT_EQ(CountIpcObjects(), 0u) << "IPC objects left behind before this case";
    // EXPECT, because GoogleTest's ASSERT macros return and cannot be used in a constructor.
    EXPECT_EQ(unshare(CLONE_NEWIPC), 0) << "a fresh IPC namespace for the case";
    EXPECT_EQ(CountIpcObjects(), 0u);
}

CaseNamespace::~CaseNamespace() {
    EXPECT_EQ(CountIpcObjects(), 0u) << "the case left IPC objects behind";
    // Reported once: the next case's entry and the test's end look at this
    // namespace again.
    RemoveAllIpcObjects();
}

bool RowIsSetUp(const Arranged& setup, const std::string& row, std::string& skipped) {
    if (!setup) return true;
    if (setup->lacks_right) {
        skipped += "; " + row + " (" + Describe(*setup) + ")";
    } else {
        ADD_FAILURE() << "set-up of \"" << row << "\" failed: " << Describe(*setup);
    }
    // Needed after either kind of failure, or ~CaseNamespace would report the partial set-up as
    // leftovers.
    RemoveAllIpcObjects();
    return false;
}
