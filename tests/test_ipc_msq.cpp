// The queue module, chat build, against the raw queue.

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "chat_records.h"
#include "ipc_msq.h"
#include "namespace.h"
#include "procs.h"
#include "raw_ipc.h"

// Calls the queue module to make, fill and drop the chat queue, then looks at the kernel's queue
// under MSQ_KEY through raw helpers, so a wrong result and a wrong queue state both show. The
// tests share that one key, so those that make a queue also drop it.
class MsqTest : public IpcTest {};

TEST_F(MsqTest, IsExistIsAPlainLookup) {
    EXPECT_EQ(MsqIsExist(), 0);
    EXPECT_EQ(QueueId(MSQ_KEY), -1) << "MsqIsExist created a queue";
    const int id = MsqCreate();
    ASSERT_GE(id, 0);
    EXPECT_EQ(MsqIsExist(), 1);
    EXPECT_EQ(MsqDrop(), 0);
    EXPECT_EQ(MsqIsExist(), 0);
}

TEST_F(MsqTest, CreateOpensTheSameQueueOwnerOnly) {
    const int first = MsqCreate();
    ASSERT_GE(first, 0);
    EXPECT_EQ(MsqCreate(), first);
    EXPECT_EQ(QueueId(MSQ_KEY), first);
    EXPECT_EQ(QueueMode(first), 0600);
    EXPECT_EQ(MsqDrop(), 0);
}

TEST_F(MsqTest, DropWithoutQueueLeavesNone) {
    EXPECT_EQ(MsqDrop(), 0);
    EXPECT_EQ(QueueId(MSQ_KEY), -1);
}

TEST_F(MsqTest, CreateAndDropFailWhenNoQueueCanBeMade) {
    REQUIRE_SETUP(SetIpcSysctl("kernel/msgmni", "0"));
    EXPECT_EQ(MsqCreate(), -1);
    // Differs from a drop that merely finds no queue, which gives 0.
    EXPECT_EQ(MsqDrop(), -1);
    ChatMsg msg = MakeChat(CHAT_LINE, "alice", "hi");
    EXPECT_EQ(MsqSend(&msg), -1);
}

TEST_F(MsqTest, SendPutsOneRecordAndCreatesAMissingQueue) {
    ChatMsg msg = MakeChat(CHAT_LINE, "alice", "hello");
    EXPECT_EQ(MsqSend(&msg), 0);
    const int id = QueueId(MSQ_KEY);
    ASSERT_GE(id, 0);
    EXPECT_EQ(QueueCount(id), 1u);
    auto raw = ReceiveRaw(id);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->mtype, 1);
    ASSERT_EQ(raw->body.size(), 2248u);
    // The 8 bytes skipped are the leading mtype, which msgrcv returns apart from the body.
    EXPECT_EQ(std::memcmp(raw->body.data(), reinterpret_cast<const char*>(&msg) + 8, 2248), 0);
    EXPECT_EQ(MsqDrop(), 0);
}

TEST_F(MsqTest, SendOnAFullQueueFailsAtOnce) {
    // Seven chat records fill a queue of the default size (16384 bytes).
    ChatMsg msg = MakeChat(CHAT_LINE, "alice", "x");
    for (int i = 0; i < 7; ++i) ASSERT_EQ(MsqSend(&msg), 0) << i;
    // Seven bodies take 7 * 2248 = 15736 bytes; an eighth would need 17984, over 16384.
    EXPECT_EQ(MsqSend(&msg), -1);
    EXPECT_EQ(QueueCount(QueueId(MSQ_KEY)), 7u);
    EXPECT_EQ(MsqDrop(), 0);
}

TEST_F(MsqTest, WaitingReceiveFailsWhenTheQueueIsDropped) {
    const int id = MsqCreate();
    const pid_t child = fork();
    if (child == 0) {
        ChatMsg msg;
        // Status 7 means the receive failed, 1 that it got a message; _exit keeps the child out of
        // the test runner's own exit work.
        _exit(msgrcv(id, &msg, MSQ_BODY_SIZE, 0, 0) == -1 ? 7 : 1);
    }
    // Without this wait the drop could come first, and msgrcv would fail on a stale id without
    // ever having blocked.
    ASSERT_TRUE(WaitBlockedInMsgrcv(child));
    EXPECT_EQ(MsqDrop(), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}
