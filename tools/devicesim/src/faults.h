#pragma once

namespace devicesim {

// Misbehaviours the simulated device can show; all off by default.
struct Faults {
    bool silent = false;      // reads, never answers
    int echoAfter = 0;        // the first N requests go unheard
    int glued = 0;            // the first N answers: echo and frame in one write
    bool badChecksum = false; // checksum byte off by one
    int extra = 0;            // bytes appended to every frame, same write
    bool flood = false;       // constant garbage, never answers
    int vanishAfter = 0;      // 0: never; N: the N-th request unplugs the device
};

} // namespace devicesim
