#pragma once
// The reference relays the hub benchmark runs beside zvserver (hub_relay.cpp).

enum { HUBRELAY_PER_FRAME = 1, HUBRELAY_BATCHING = 2 };

// Serves the loopback port until killed; ends the process when the port cannot be opened.
[[noreturn]] void HUBRELAY_run(int mode, int port);
