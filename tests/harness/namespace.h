// Test isolation: every test binary runs in a private IPC namespace, and every
// test that uses IpcTest gets a fresh one of its own, so that no test sees or
// removes a user's real chat and test binaries can run side by side.
#pragma once

#include <gtest/gtest.h>

#include "private_ns.h"
#include "setup_step.h"

// A fixture whose every test starts in an empty IPC namespace of its own and
// checks at the end that it left no IPC object behind.
class IpcTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Set by a test whose objects are meant to outlive it (the namespace
    // disappears with the test anyway).
    bool objects_may_remain = false;
};

// A fresh, empty IPC namespace for one case of a table. Declared after the case's
// SCOPED_TRACE and before its programs: at its end it checks, under the case's name, that
// the case left no IPC object, and on entry the same of the namespace that it leaves.
class CaseNamespace {
public:
    CaseNamespace();
    ~CaseNamespace();
    CaseNamespace(const CaseNamespace&) = delete;
    CaseNamespace& operator=(const CaseNamespace&) = delete;
};

// True when a row's set-up succeeded. Otherwise, within the row's CaseNamespace, adds
// "; row (step: reason)" to skipped if the step lacked a right, else fails the test naming
// the row, the step and why, and removes what the set-up made.
bool RowIsSetUp(const Arranged& setup, const std::string& row, std::string& skipped);
