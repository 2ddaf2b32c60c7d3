// The marker bits a source line carries in the editor's margin.
#pragma once

enum TextMarker {
    BreakpointEnabledMarker = 1,
    BreakpointDisabledMarker = 2,
    BreakpointMultipleMarker = 4,
    CurrentLocationMarker = 8,
    CursorLineMarker = 16,
    BreakpointPendingEnabledMarker = 32,
    BreakpointPendingDisabledMarker = 64,
    BreakpointPendingRemovedMarker = 128,
    AlternateLocationMarker = 256,
    SecondIconSetMarker = 0x8000,
};

// The breakpoint bits and the position bits.
inline constexpr int BreakpointMarkers = 0xE7;
inline constexpr int PositionMarkers = CurrentLocationMarker | CursorLineMarker | AlternateLocationMarker;
