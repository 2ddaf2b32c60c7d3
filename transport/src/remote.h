// Forwarding of tovelink operations to a chip on another host: the near
// side (REMOTE mode, whenever the plug-in exports spifns_remote_cmd) sends
// each operation as a message; the far side's tovel_remote_cmd performs it.
#pragma once

#include "internal.h"

#include "tovelink/remotewire.h"

#include <optional>
#include <string>
#include <vector>

namespace tovelink::remote {

// Whether the bound plug-in carries remote messages.
bool active();

// One exchange, read as the far side tells what became of the message: the
// reply of a message it ran (its result word tells whether it succeeded),
// or nothing when the message was lost on the way (the carrier's error is in
// the error state), the far side did not run it (error 15), or the reply is
// cut short of what a reply of its kind holds (error 17).  Every kind of
// remote call reads its reply through here.
std::optional<Reply> exchange(const std::vector<unsigned char>& message);

// A message of a tag and an optional payload.
std::vector<unsigned char> message(const char tag[4]);
void put16(std::vector<unsigned char>& m, unsigned value);
// A text with its zero (a "cmnd" or "getv" argument).
void putText(std::vector<unsigned char>& m, const char* text);

// Operations with a result word only; a failed exchange gives `failed`.
int simple(const char tag[4], int failed);
// The reply's second word as a signed number, or `failed`.
int query(const char tag[4], int failed);
// A text answer (empty on a failed exchange), at most 255 characters.
std::string text(const char tag[4], const char* argument);
int sequence(TovelSequenceItem* items, int count);
int lock(int timeoutMs);
int setType(const char tag[4], int type);

}  // namespace tovelink::remote
