/*
 * What a tovel_open that succeeded has to tell the user, for every program
 * that opens a transport for one: the settings of the options that a remote
 * transport did not carry to the far host.
 */
#ifndef TOVELINK_OPENNOTICE_H
#define TOVELINK_OPENNOTICE_H

#include "tovelink/tovelink.h"

#include <string>

namespace tovelink {

using LastErrorFunction = int (*)(unsigned short* address, const char** text);

// What tovelink's error state tells the user right after a tovel_open that
// succeeded: code 13, which names the settings that did not reach the far
// host (a -PORT that asked for another adapter than the far host's own, for
// one).  The transport works, on what the far host's netlaced options name,
// so the user must be told.  Empty for any other state.  tovel_open leaves an
// error from before it as it was: clear the error state ahead of the open.
// `lastError` is tovelink's tovel_get_last_error, linked or looked up by name.
inline std::string openNotice(LastErrorFunction lastError = &tovel_get_last_error) {
    const char* text = nullptr;
    if (!lastError || lastError(nullptr, &text) != TOVEL_ERR_NOT_FORWARDED || !text)
        return std::string();
    return text;
}

}  // namespace tovelink

#endif /* TOVELINK_OPENNOTICE_H */
