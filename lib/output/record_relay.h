// The record stream of a threaded library call, carried to a thread of its own. Without it the
// thread that holds the head of the ordered output decodes the records and runs the caller's
// visitor itself, and every search thread waits behind that one while it does; with it the head
// only copies its bytes into a bounded queue, as the program writes them to its file, and the
// relay's thread decodes them in the same order while the search goes on.
#pragma once
#include <cstddef>

// Takes the bytes of the stream in order; runs on the relay's thread, one call at a time.
using RELAY_SINK = void (*)(const char* data, size_t len);

// Starts the relay's thread with its queue; false (nothing started) when the memory or the
// thread cannot be had, and the caller decodes on its own threads as before.
bool relay_start(RELAY_SINK sink);
// True between a relay_start that succeeded and relay_finish.
bool relay_active();
// Queues a copy of data[0, len) behind everything queued before; waits while the queue is full.
// Calls are made one at a time (by the head's holder), so the stream keeps their order.
void relay_put(const char* data, size_t len);
// Makes relay_put drop what it is given and the relay's thread drop what it still holds: the
// sink refused a record, or the run ends early.
void relay_drop();
// Waits until the sink has taken everything queued (or dropped it), then joins the thread. Every
// call of the sink has returned when this does. poll, when set, is called every 20 ms while it
// waits (the caller's stop may end the run there, and the sink then refuses the rest).
void relay_finish(void (*poll)() = nullptr);
