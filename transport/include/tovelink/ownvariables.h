/*
 * tovelink's own variables, in the order tovel_open sets them: set-variable
 * items of these names are tovelink's and never reach a plug-in.  A far side
 * keeps those a remote peer sets for that peer alone (see tovel_remote_cmd),
 * so they go with the peer's connection.
 */
#ifndef TOVELINK_OWNVARIABLES_H
#define TOVELINK_OWNVARIABLES_H

namespace tovelink {

inline constexpr const char* kOwnVariableNames[] = {
    "SPIDEBUG",           "SPIDEBUG_WIRE",       "SPIDEBUG_FILE",
    "SPIDEBUG_READS",     "SPIDEBUG_WRITES",     "SPIDEBUG_REPRODUCIBLE",
    "SPITEST_STOP_FAIL",  "SPITEST_FIXVAL_ADDR", "SPITEST_FIXVAL_DATA",
    "SPISHIFTPERIODMODE",
};

}  // namespace tovelink

#endif /* TOVELINK_OWNVARIABLES_H */
