// The set-up of a test or of a table row, step by step: a step that fails says which it
// was and why, and whether the account lacks a right for it (the test skips and says so)
// or the set-up is broken (the test fails).
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// A set-up step that did not succeed.
struct StepFailure {
    std::string step;    // what the step did, as "shmget of a 40-byte segment"
    std::string reason;  // why it failed: strerror of the call's errno, or what was found instead
    bool lacks_right;    // the step needs a right, and its own call was refused for want of it
};

// The outcome of a set-up: nothing when every step succeeded, else the step
// that failed (and the later steps were not tried).
using Arranged = std::optional<StepFailure>;

// A step whose call failed with err. Only a step that needs a right (writing
// a limit of the IPC namespace, acting as another account, giving an object
// away) can lack one, and only when its call said so: EPERM or EACCES.
inline StepFailure StepFailed(std::string step, int err, bool needs_right = false) {
    return {std::move(step), err != 0 ? std::strerror(err) : "failed without an errno",
            needs_right && (err == EPERM || err == EACCES)};
}

// A step that succeeded when ok holds; otherwise its failure, with errno as
// the failed call left it. The step is named by a literal, so that nothing
// runs between the call and the look at errno.
inline Arranged CheckStep(bool ok, const char* step, bool needs_right = false) {
    const int err = errno;
    if (ok) return std::nullopt;
    return StepFailed(step, err, needs_right);
}

// One line for a failure or a skip: "step: reason".
inline std::string Describe(const StepFailure& failure) {
    return failure.step + ": " + failure.reason;
}

// The skip of a whole test after rows were skipped for rights.
#define SKIP_IF_ROWS_SKIPPED(skipped)                                                                      \
    do {                                                                                                   \
        if (!(skipped).empty())                                                                            \
            GTEST_SKIP() << "rows skipped for a right that this account lacks:" << (skipped).substr(1);    \
    } while (false)

// In a test's body: goes on when the set-up succeeded; skips when its failed
// step lacked a right, and fails otherwise, naming the step and why.
#define REQUIRE_SETUP(setup)                                                                               \
    do {                                                                                                   \
        const Arranged required_setup_ = (setup);                                                          \
        if (required_setup_ && required_setup_->lacks_right)                                               \
            GTEST_SKIP() << "a right that this account lacks: " << Describe(*required_setup_);             \
        if (required_setup_) FAIL() << "set-up failed: " << Describe(*required_setup_);                    \
    } while (false)

// Whether the suite runs in CI (.ci/run sets CHAT_CI=1), where every tool that
// the README's packages install is there.
inline bool RunsInCi() {
    const char* ci = std::getenv("CHAT_CI");
    return ci != nullptr && std::string_view(ci) == "1";
}

// For a case whose tool is missing: a failure in CI, which installs it, and a
// skip that says so elsewhere.
#define REQUIRE_TOOL(present, tool)                                                                        \
    do {                                                                                                   \
        if (!(present)) {                                                                                  \
            if (RunsInCi()) FAIL() << tool << " is missing, and CI installs it";                           \
            GTEST_SKIP() << tool << " is not installed: the case is skipped";                              \
        }                                                                                                  \
    } while (false)
