#pragma once

namespace devicesim {

// How the pty treats bytes it cannot write at once.
enum class SendMode {
    // Queued and written later, whole and in order (replies).
    Reliable,
    // Whatever does not fit now is dropped (line noise).
    DropWhenFull,
    // Reliable, and already paced by its sender at the line's rate: the
    // device's line pacer lets it straight through when it holds nothing
    // else (tunnel frames, whose write time is recorded).
    PacedBySender,
};

} // namespace devicesim
