// queuetalk: the parent sends each word it reads, the child prints it under the
// parent's id; "exit" ends both and removes the queue. Output is stdio, none
// before the fork; the prompt is flushed by hand: read(2) flushes nothing.

#include "queuetalk.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "field.h"
#include "retry.h"
#include "usage.h"
#include "words.h"

MsgContent MakeMsg(int type, int pid, const char* data, int status) {
    MsgContent msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msgtype = type;
    msg.pid = pid;
    // Never read past WORD_MAX characters of data, whatever the caller passes.
    CopyField(msg.data, std::string_view(data, strnlen(data, WORD_MAX)));
    msg.status = status;
    return msg;
}

#ifndef QUEUETALK_NO_MAIN  // the unit tests of MakeMsg take the file without the program

namespace {

constexpr const char* USAGE =
    "usage: %s\n"
    "Forks: the parent reads words after \"[asdf]>\", and the child prints each\n"
    "under the parent's process id; they talk over a queue of their own (key\n"
    "555557). \"exit\" or Ctrl-D ends both and removes the queue. Other\n"
    "arguments are ignored.\n";

// Waits until child has ended and reaps it; returns at once when there is no
// such child (a failed fork, or one reaped already).
void WaitForChild(pid_t child) {
    if (child > 0) RetryOnEintr([&] { return waitpid(child, nullptr, 0); });
}

// The parent: at "exit" it sends the leave record, waits for child (-1: the
// fork failed) to end and removes the queue; the end of input counts as "exit",
// so that the receiver is told to end and no queue stays behind.
int RunSender(int parent_pid, pid_t child) {
    WordReader reader{};
    reader.fd = STDIN_FILENO;
    char text[WORD_MAX + 1];
    for (;;) {
        std::fputs("[asdf]>", stdout);
        std::fflush(stdout);
        if (ReadWord(reader, text) == 0) CopyField(text, "exit");
        const bool leaving = std::strcmp(text, "exit") == 0;
        const MsgContent msg1 = MakeMsg(1, parent_pid, text, leaving ? -1 : 1);
        // A record that the queue does not take at once is lost.
        const bool sent = msgsnd(MsqCreate(), &msg1, MSQ_BODY_SIZE, IPC_NOWAIT) == 0;
        if (leaving) {
            // The queue goes only once the receiver has taken the leave
            // record and ended. A lost leave record never reaches it: then
            // the removal of the queue is what ends it.
            if (sent) WaitForChild(child);
            MsqDrop();
            WaitForChild(child);
            std::puts("parents end");
            return 0;
        }
    }
}

// The child: prints every record under the parent's id until the leave record
// comes or the receive fails (the queue was removed, or a signal came).
int RunReceiver(int msg_id, int parent_pid) {
    MsgContent msg2;
    for (;;) {
        std::memset(&msg2, 0, sizeof msg2);
        if (msgrcv(msg_id, &msg2, MSQ_BODY_SIZE, 1, 0) == -1) {
            std::puts("end");
            MsqDrop();
            std::puts("chiled end");
            return 0;
        }
        if (msg2.status == -1) {
            std::printf("%d is leave.\n", parent_pid);
            std::puts("chiled end");
            return 0;
        }
        const std::string_view word = FieldView(msg2.data);
        std::printf("%d's say: %.*s\n", parent_pid, static_cast<int>(word.size()), word.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        std::fputs(UsageText(USAGE, CalledName(argc, argv, "queuetalk")).c_str(), stdout);
        return 0;
    }
    const int parent_pid = getpid();
    // The queue is opened before the fork, so both processes hold the same
    // one: a receiver that opened it only after the sender had sent "exit" and
    // removed it would create a new queue and wait on it for ever.
    const int msg_id = MsqCreate();
    const pid_t forked_pid = fork();
    // A failed fork (-1) leaves the one process as the sender, with no child
    // to wait for.
    if (forked_pid == 0) return RunReceiver(msg_id, parent_pid);
    return RunSender(parent_pid, forked_pid);
}
#endif
