#pragma once

#include <optional>
#include <vector>

namespace devicesim {

// Misbehaviours the simulated device can show; all off by default.
struct Faults {
    bool silent = false;      // reads, never answers
    int echoAfter = 0;        // the first N requests go unheard
    int glued = 0;            // the first N answers: echo and frame in one write
    bool badChecksum = false; // checksum byte off by one
    int extra = 0;            // bytes appended to every frame, in its last write
    bool flood = false;       // constant garbage, never answers
    int vanishAfter = 0;      // 0: never; N: the N-th request unplugs the device
    int pieceSize = 0;        // 0: the frame in one write; N: N frame bytes per write
    int pieceGapMs = 1;       // between two pieces of a frame
    std::optional<int> truncate; // only the first N frame bytes are ever sent, nothing after them

    bool loaderNoEcho = false;   // reset bytes go unheard
    bool loaderNoNak = false;    // the reset byte is echoed, the opening NAK never comes
    std::vector<int> nakBlocks;  // block counts (1-based, whole transfer) refused on first intact arrival
    bool nakStorm = false;       // every block refused
    int silentAfterBlock = 0;    // 0: never; K: nothing answered after block K is accepted
    int unplugAfterBlock = 0;    // 0: never; K: the next byte after block K's ACK unplugs the device
    bool strayBytes = false;     // "C" and a second echo before the opening NAK, "C" before each block's answer
    int wireBaud = 0;            // 0: no pacing; B: the device's side runs at B baud, 8N1
};

} // namespace devicesim
