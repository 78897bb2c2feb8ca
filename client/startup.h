// A client's start: the checks of the chat, the receiver made, the
// registration and the arrival, and the refusals with the lines that say why.
#pragma once

#include "client.h"

// Refuses a chat that the client may not use, before anything is made:
// status 1 after the lines that say why.
void CheckChat();

// Maps the page the two processes share and forks the receiver process.
void StartReceiver(Client& client);

// Registers the user and announces them; returns only when both succeeded.
void StartupClient(Client& client);
