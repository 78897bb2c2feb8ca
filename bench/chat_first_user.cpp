// The first user alone: fresh chats (a server, alice alone, then bob, then
// both leave); whether the server's screen shows exactly one arrival each, one
// pair line naming both and two departures.

#include <cstdio>
#include <string>
#include <vector>

#include "chat_harness.h"
#include "chat_scenarios.h"

// Every kind at once, each round: a server, alice alone, then bob, then both
// leave by exit and the server stops. A bare chat's round counts only without
// any pair line.
void FreshChats(const std::vector<Kind>& kinds, int rounds, std::vector<int>& right) {
    for (int round = 0; round < rounds; ++round) {
        std::vector<Chat> chats(kinds.size());
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            chats[k].kind = &kinds[k];
            StartServer(chats[k]);
        }
        for (Chat& chat : chats)
            if (!StartClient(chat, "alice", chat.alice, chat.alice_receiver))
                Fail(std::string(chat.name()) + ": alice did not start");
        for (Chat& chat : chats)
            if (!AllWait(chat, {chat.alice->Pid()}, {chat.server->Pid(), chat.alice_receiver}))
                Fail(std::string(chat.name()) + ": the chat does not come to rest after alice");
        for (Chat& chat : chats) StartBob(chat);
        for (Chat& chat : chats)
            if (!AllWait(chat, {chat.alice->Pid(), chat.bob->Pid()},
                         {chat.server->Pid(), chat.alice_receiver, chat.bob_receiver}))
                Fail(std::string(chat.name()) + ": the chat does not come to rest after bob");
        for (Chat& chat : chats) {
            chat.alice->TypeLine("exit");
            chat.bob->TypeLine("exit");
        }
        for (Chat& chat : chats) {
            if (chat.alice->WaitExit() != 0 || chat.bob->WaitExit() != 0)
                Fail(std::string(chat.name()) + ": a client did not leave");
            if (!AllWait(chat, {}, {chat.server->Pid()})) Fail(std::string(chat.name()) + ": the server does not wait");
        }
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            Chat& chat = chats[k];
            chat.server->Settled();
            const std::string screen = chat.server->Screen();
            chat.server->Interrupt();
            chat.server->WaitExit();
            const bool pair = chat.bare() ? CountIn(screen, "enjoy chatting") == 0
                                          : CountIn(screen, "enjoy chatting") == 1 &&
                                                CountIn(screen, "# [alice] & [bob] enjoy chatting\n") == 1;
            if (CountIn(screen, "has entered. #") == 2 && CountIn(screen, "# [alice] has entered. #\n") == 1 &&
                CountIn(screen, "# [bob] has entered. #\n") == 1 && pair &&
                CountIn(screen, "Disconnect... #") == 2)
                ++right[k];
        }
    }
}

void FreshTable(const std::vector<Chat>& chats, int idle_rounds, const std::vector<int>& idle, int loaded_rounds,
                const std::vector<int>& loaded, const char* judged, bool judge) {
    std::printf("\nThe first user alone: fresh chats whose server screen was exactly right%s\n", judged);
    Header(chats, "");
    std::printf("%-30s", "idle");
    for (int n : idle) std::printf(" %16d of %3d", n, idle_rounds);
    std::printf("\n%-30s", "loaded");
    for (int n : loaded) std::printf(" %16d of %3d", n, loaded_rounds);
    std::printf("\n");
    if (judge) std::printf("chat: at least 39 of 40 idle: %s\n", idle[0] >= idle_rounds - 1 ? "met" : "MISSED");
}
