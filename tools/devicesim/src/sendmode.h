#pragma once

namespace devicesim {

// How the pty treats bytes it cannot write at once.
enum class SendMode {
    // Queued and written later, whole and in order (replies).
    Reliable,
    // Whatever does not fit now is dropped (line noise).
    DropWhenFull,
};

} // namespace devicesim
