#pragma once

#include <optional>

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
};

} // namespace devicesim
