// The chat beside a peer written from the record formats alone: a client that
// registers and leaves by writing whole slot records and sends three copies of
// every record at once (the bare C client of bench/, on the chat's keys).

#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "chat_session.h"
#include "namespace.h"
#include "pause_before.h"
#include "procdir.h"
#include "procs.h"
#include "pty.h"
#include "raw_ipc.h"

namespace {

class InteropTest : public IpcTest {};

// alice, then the peer bob, then carol in the slot that bob's whole-record write freed. The
// peer's copies go at once, so it types only when every receiver waits.
TEST_F(InteropTest, APeerThatWritesWholeSlotRecords) {
    RunningServer server;
    RunningClient alice("alice");
    const int msq_id = QueueId(MSQ_KEY);
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver}, {alice.Sender()}));

    // Held before its arrival's copies until its own receiver waits too.
    Terminal bob(PEER_PROGRAM, {"client", "bob"}, PauseBefore("msgsnd"));
    ASSERT_TRUE(WaitStopped(bob.Pid()));
    EXPECT_EQ(SelectProcessPID("alice"), alice.Sender());
    EXPECT_EQ(SelectProcessPID("bob"), bob.Pid()) << "the peer's whole record beside a claimed slot";
    const pid_t bob_receiver = WaitOnlyChild(bob.Pid());
    ASSERT_GT(bob_receiver, 0);
    ASSERT_TRUE(AllWaiting({server.Pid(), alice.receiver, bob_receiver}));
    ASSERT_TRUE(ContinueProcess(bob.Pid()));
    ASSERT_TRUE(bob.WaitFor(CLIENT_STARTED)) << bob.Screen();
    ASSERT_TRUE(alice.term.WaitFor("\n[bob] entered.\n")) << alice.term.Screen();
    ASSERT_TRUE(server.term.WaitFor("# [alice] & [bob] enjoy chatting\n")) << server.term.Screen();
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob_receiver}, {alice.Sender(), bob.Pid()}));

    alice.term.TypeLine("hello there");
    ASSERT_TRUE(bob.WaitFor("[alice]: there\n")) << bob.Screen();
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob_receiver}, {alice.Sender(), bob.Pid()}));
    for (const char* word : {"hi", "you"}) {
        bob.TypeLine(word);
        ASSERT_TRUE(alice.term.WaitFor("[bob]: " + std::string(word) + "\n")) << alice.term.Screen();
        ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob_receiver}, {alice.Sender(), bob.Pid()}));
    }

    // The peer's SIGTERM: its goodbye from the handler, then its pause, held stopped until alice's
    // receiver has read the peer's name; then its slot freed.
    bob.Signal(SIGTERM);
    ASSERT_TRUE(WaitInPause(bob.Pid()));
    ASSERT_TRUE(StopProcess(bob.Pid()));
    ASSERT_TRUE(alice.term.WaitFor("\n[bob] Disconnect.\n")) << alice.term.Screen();
    ASSERT_TRUE(ContinueProcess(bob.Pid()));
    ASSERT_TRUE(WaitUntil([] { return SelectProcessPID("bob") == -1; })) << "the peer freed its slot";
    kill(-bob.Pid(), SIGKILL);
    EXPECT_TRUE(bob.WaitAllGone());
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver}, {alice.Sender()}));

    RunningClient carol("carol");
    ASSERT_TRUE(alice.term.WaitFor("\n[carol] entered.\n")) << alice.term.Screen();
    ASSERT_TRUE(server.term.WaitFor("# [alice] & [carol] enjoy chatting\n")) << server.term.Screen();
    carol.term.TypeLine("hey");
    ASSERT_TRUE(alice.term.WaitFor("[carol]: hey\n")) << alice.term.Screen();
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, carol.receiver}, {alice.Sender(), carol.Sender()}));

    ASSERT_TRUE(alice.term.Settled() && bob.Settled() && server.term.Settled());
    for (const char* line : {"[alice]: hello\n", "[alice]: there\n"}) EXPECT_EQ(bob.Count(line), 1) << line;
    for (const char* line : {"[bob] entered.\n", "[bob]: hi\n", "[bob]: you\n", "[bob] Disconnect.\n",
                             "[carol] entered.\n", "[carol]: hey\n"})
        EXPECT_EQ(alice.term.Count(line), 1) << line;
    EXPECT_EQ(server.term.Screen(), std::string(SERVER_STARTED) +
                                        "# [alice] has entered. #\n"
                                        "# [bob] has entered. #\n"
                                        "# [alice] & [bob] enjoy chatting\n"
                                        "# [STRANGER] Disconnect... #\n"
                                        "# [carol] has entered. #\n"
                                        "# [alice] & [carol] enjoy chatting\n");
    Leave(carol);
    Leave(alice);
    server.Stop();
}

}  // namespace
