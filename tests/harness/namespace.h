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

// A fresh, empty IPC namespace for one case of a table, for as long as the
// case runs. Declared after the case's SCOPED_TRACE and before its programs:
// when it goes out of scope the programs have ended, and it checks that the
// case left no IPC object behind, under the case's name. On entry it checks
// the namespace that it leaves, so that what the test made before its first
// case is checked too.
class CaseNamespace {
public:
    CaseNamespace();
    ~CaseNamespace();
    CaseNamespace(const CaseNamespace&) = delete;
    CaseNamespace& operator=(const CaseNamespace&) = delete;
};

// Reports a row of a table whose set-up did not succeed, within the row's
// CaseNamespace: adds "; row (step: reason)" to skipped when the failed step
// lacked a right, and otherwise a failure of the test that names the row,
// its step and why; then removes what the set-up made before it failed. True
// when the set-up succeeded and the row runs.
bool RowIsSetUp(const Arranged& setup, const std::string& row, std::string& skipped);
