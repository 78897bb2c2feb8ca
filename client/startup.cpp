// The start of a client and its refusals (docs/design.md, The client).

#include "startup.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "chatsend.h"
#include "client.h"
#include "goodbye.h"
#include "ipc_msq.h"
#include "pause_point.h"
#include "procdir.h"
#include "putline.h"
#include "receiver.h"

namespace {

// Why the chat cannot be used: the line printed after "The process can not be
// executed.", and the one that says why (null when the first says it all).
struct Fault {
    const char* line;
    const char* why;
};

// Why a registration that gave -1 failed (-2: no server that runs).
Fault RegisterFault() {
    ChatView view{};
    if (!ShmIsExist()) return {"Error", "No server is running."};
    if (SelectChat(view) != 1) return {"Error", "The process directory cannot be read."};
    return {"Error", "The chat already has two users."};
}

// Why the chat as the directory names it now cannot be used, or a null line
// when it can: the directory and its queue must exist and be this user's.
Fault ChatFault() {
    const int directory = ShmIsOwn();
    if (directory == -1) return {"Error", "No server is running."};
    if (directory == 0) return {"The process directory belongs to another user.", nullptr};
    const int queue = MsqIsOwn(SelectMsqId());
    if (queue == -1) return {"The chat queue is missing.", nullptr};
    if (queue == 0) return {"The chat queue belongs to another user.", nullptr};
    return {nullptr, nullptr};
}

[[noreturn]] void Refuse(Fault fault) {
    PutText("The process can not be executed.\n");
    PutLine(fault.line);
    if (fault.why != nullptr) PutLine(fault.why);
    std::exit(1);
}

}  // namespace

// Registers the user and announces them. Returns only when both succeeded;
// otherwise the slot, if one was taken, is freed, the receiver is ended, and
// the client ends with status 1 after the lines that say why.
void StartupClient(Client& client) {
    // A chat still being made (or taken over) is waited for up to a second.
    const int registered = RegisterClient(getpid(), client.user_id, 1000);
    // The objects are checked again: they may have gone since the start.
    const Fault fault = registered == 0    ? Fault{"USER ID already in use.", nullptr}
                        : registered == -2 ? Fault{"Error", "No server is running."}
                        : registered == -1 ? RegisterFault()
                                           : ChatFault();
    if (fault.line != nullptr) {
        if (registered == 1) RemoveProcessStatus(getpid());
        EndReceiver(client);
        Refuse(fault);
    }
    // The receiver takes records from the moment the client is counted, and
    // holds them until the start line and the first prompt are out (the
    // input loop's): nothing it shows comes above them, and nothing is lost
    // while they wait (stty tostop). Its look at a job that runs shows what it
    // held then.
    client.shared->registered.store(1);
    syscall(SYS_futex, &client.shared->registered, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    PausePoint("client-counted");
    PutLine("  ! Chatting client started !");
    SendChat(client.sender, client.user_id, "startup", CHAT_ENTERED, ENTERED_BOUND_NS);
    PausePoint("client-announced");
}

// A chat that the client may not use is refused before the receiver is
// made, so that nothing of it is read, taken or written: status 1.
void CheckChat() {
    const Fault fault = ChatFault();
    if (fault.line != nullptr) Refuse(fault);
}

// Maps the page the two processes share and forks the receiver process, which
// never returns here. A failed map or fork ends the client with status 1,
// nothing made.
void StartReceiver(Client& client) {
    void* page = mmap(nullptr, sizeof(ClientShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) client.shared = new (page) ClientShared{};
    const pid_t parent = getpid();
    const pid_t child = page == MAP_FAILED ? -1 : fork();
    if (child == 0) RunReceiver(client.user_id, *client.shared, parent);
    if (child < 0) {
        PutLine("The receiver process can not be created.");
        std::exit(1);
    }
    client.receiver = child;
}

