// What every scenario of bench_chat uses: the kinds of chat run side by
// side, starting and ending their servers and clients, reading their screens,
// the cores they run on, the timing and the printing of the tables.
#pragma once

#include <sched.h>
#include <sys/ipc.h>
#include <sys/types.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "procs.h"
#include "pty.h"

void Fail(const std::string& what);

// The options, from the environment: BENCH_SHORT (a few words of each, only
// to show that it works), BENCH_ONLY=typed, BENCH_PIN and BENCH_LANDED.
struct Options {
    bool short_mode = false;
    bool judge = true;          // figures held against their goals: not in a short run
    const char* judged = "";    // said after each title of a short run
    bool only_typed = false;    // the typed word alone, idle and loaded
    bool pin_roles = false;     // the idle typed word with every role on a core of its own
    std::string landed;         // the build directory of an earlier version, or empty
};

Options ReadOptions();

// One kind of chat: where its programs are and which keys and IPC namespace
// it uses.
struct Kind {
    std::string name;  // "chat", "bare" or "landed"
    std::string server_program, client_program;
    key_t msq_key, shm_key;
    int ns_fd = -1;    // its own IPC namespace, or -1: the driver's
    int home_ns = -1;  // the driver's own IPC namespace, to come back to from ns_fd
};

// The chat and the bare chat, whose programs stand beside the driver's, and
// "landed" when the options name an earlier build, in an IPC namespace of its own.
std::vector<Kind> MakeKinds(const std::string& argv0, const Options& options);

// While it lives, the driver is in the kind's IPC namespace: processes started
// then are in it, and keys are looked up in it.
class InKindNamespace {
public:
    explicit InKindNamespace(const Kind& kind);
    ~InKindNamespace();
    InKindNamespace(const InKindNamespace&) = delete;
    InKindNamespace& operator=(const InKindNamespace&) = delete;

private:
    int ns_, home_;
};

struct Chat {
    const Kind* kind = nullptr;
    std::unique_ptr<Terminal> server, alice, bob;
    pid_t alice_receiver = -1, bob_receiver = -1;
    Clock::time_point last_typed{};  // when the last typed word of the typed-word figure was typed
    const char* name() const { return kind->name.c_str(); }
    bool bare() const { return kind->name == "bare"; }
};

// ---- starting and ending -----------------------------------------------------

// Everything the terminals have shown is read, so that no program waits on
// a full terminal.
void PumpAll(std::vector<Chat>& chats);

// Nothing is on the chat's queue.
bool QueueEmpty(const Chat& chat);

// Both senders are back at their prompt (every copy of the last word is out)
// and the three receivers wait: the next word's copies go one to each.
bool WaitIdle(Chat& chat);

// The senders of the chat wait for input, the receivers named wait in
// msgrcv and the queue is empty.
bool AllWait(Chat& chat, std::initializer_list<pid_t> senders, std::initializer_list<pid_t> receivers);

// Starts a client of the chat as user on a terminal of its own, and waits
// until it prompts and its receiver exists: its receiver in receiver. False,
// the terminal kept, when it does not start within timeout.
bool StartClient(Chat& chat, const char* user, std::unique_ptr<Terminal>& terminal, pid_t& receiver,
                 Clock::duration timeout = LONG_WAIT);

void StartBob(Chat& chat);
void StartServer(Chat& chat);

// A server, alice, then bob, each once the chat rests. Alice's arrival meets
// whatever receivers there are: no stand-in takes a copy for anyone.
void StartChat(Chat& chat);

void EndChat(Chat& chat);

// ---- screens and lines -------------------------------------------------------

int CountIn(const std::string& screen, const std::string& text);

// How often the line of word stands on bob's screen.
int Shown(Chat& chat, const std::string& word);

struct Delivery {
    int typed = 0;
    int at_least_once = 0;
    int exactly_once = 0;
};

// Each word typed by alice, counted by how often bob's screen shows it.
void Count(Chat& chat, const std::vector<std::string>& words, Delivery& delivery);

// Everything is over when every receiver waits again and a while has passed.
void Settle(std::vector<Chat>& chats, Chat& chat);

std::vector<std::string> Words(const std::string& prefix, int count);
std::string Line(const std::vector<std::string>& words);

// Types words on alice's terminal as one line, in a quiet chat, and waits until
// it is over. The milliseconds until bob's screen showed every word at least
// once, or a negative number when it never did.
double TypeLineAndWatch(std::vector<Chat>& chats, Chat& chat, const std::vector<std::string>& words);

// ---- cores -------------------------------------------------------------------

// BENCH_PIN: every role (the driver, the server, each client's sender and
// receiver) on a core of its own, the same core for the same role of every
// kind, so that the kinds differ in their code and not in their placement.
struct PinnedRoles {
    cpu_set_t all{};
    std::vector<pid_t> pids;
};

// Pins the roles; fails when the driver may use fewer than six cores.
PinnedRoles PinRoles(std::vector<Chat>& chats);
void UnpinRoles(const PinnedRoles& pinned);

// The processes named, the driver itself (and so every process it starts
// meanwhile), and two busy loops, on the first two cores that the driver may
// use; Unload puts everything back.
struct LoadedCores {
    cpu_set_t all{};
    std::vector<pid_t> pids;
    std::vector<pid_t> loops;
};

std::vector<pid_t> ChatPids(std::vector<Chat>& chats);
LoadedCores LoadTwoCores(const std::vector<pid_t>& processes);
void Unload(LoadedCores& load);

// ---- figures and tables ------------------------------------------------------

double Median(std::vector<double> values);
double Percentile(std::vector<double> values, double p);

std::string Percent(int part, int whole);
std::string Pair(const Delivery& d);  // "at least once / exactly once"

// The first column's title, then the name of each kind.
void Header(const std::vector<Chat>& chats, const char* first, int width = 22);
